#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: GoogleTest and
# Qt Test under CTest, then pytest with Debian's python3. Prints the times.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}
PY=/usr/bin/python3   # Debian's interpreter: the one with numpy, h5py, fabio

t0=$(date +%s)
bash scripts/setup.sh

# The main build: everything, header checks included, warnings as errors.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVREN_BUILD_TESTS=ON \
      -DHALVREN_HEADER_CHECKS=ON -DHALVREN_WERROR=ON -DPython3_EXECUTABLE=$PY > build-configure.log 2>&1 || { cat build-configure.log; exit 1; }
cmake --build build -j "$JOBS"
t1=$(date +%s)

status=0
# The test runs of each stage (scripts/test-stages.sh, shared with
# scripts/test-under-load.sh).
source scripts/test-stages.sh
# Layout and include form of every C++ file (clang-format, public headers as
# <halvren/X.h> / <yimage/X.h>).
bash scripts/check-format.sh || status=1
plain_tests "$ROOT/build" "$JOBS" || status=1
t2=$(date +%s)

# Every C++ test once more under AddressSanitizer and UBSan, built with clang
# (the labels corelib, imagelib and viewer: the Xvfb OpenGL tests and the
# program's tests included, none left out, and fuzz: the fuzz targets as
# libFuzzer programs replaying their seed corpus and regression inputs), and
# every test that starts threads (label threads: the library's pool and HDF5
# threads, the viewer's loaders, automatic loader, detector service, monitor
# and workers, preloader, remote server) under ThreadSanitizer. This stage
# always runs (HALVREN_SKIP_SANITIZE=1 leaves it out on a developer's
# request). Each build makes only the programs of its tests and their
# preloaded helpers, at -O1 with line tables, the test programs at -O0
# (CMakeLists.txt). Findings inside Qt, Mesa or libhdf5 are suppressed by the
# files in scripts/sanitizers/ (the fuzz targets: fuzz/lsan.supp), each line
# with its reason; anything else fails the run.
t_asan_build=$t2 t_asan=$t2 t_tsan_build=$t2 t3=$t2
if [ "${HALVREN_SKIP_SANITIZE:-0}" != 1 ]; then
  # clang by name: an older tree made with g++ is configured anew.
  cmake -S . -B build-asan -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=Release -DHALVREN_SANITIZE=ON \
        -DHALVREN_BUILD_TESTS=ON -DHALVREN_BUILD_BENCH=OFF -DHALVREN_BUILD_PYTHON=OFF \
        -DHALVREN_HEADER_CHECKS=OFF -DPython3_EXECUTABLE=$PY > build-asan-configure.log 2>&1 \
    || { cat build-asan-configure.log; exit 1; }
  cmake --build build-asan -j "$JOBS" --target halvren_sanitizer_tests
  t_asan_build=$(date +%s)
  asan_tests "$ROOT/build-asan" "$JOBS" || status=1
  t_asan=$(date +%s)
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVREN_TSAN=ON \
        -DHALVREN_BUILD_TESTS=ON -DHALVREN_BUILD_BENCH=OFF -DHALVREN_BUILD_PYTHON=OFF \
        -DHALVREN_HEADER_CHECKS=OFF -DPython3_EXECUTABLE=$PY > build-tsan-configure.log 2>&1 \
    || { cat build-tsan-configure.log; exit 1; }
  cmake --build build-tsan -j "$JOBS" --target halvren_thread_tests
  t_tsan_build=$(date +%s)
  tsan_tests "$ROOT/build-tsan" "$JOBS" || status=1
  t3=$(date +%s)
fi

# The whole project once more with clang, warnings as errors (the plain build
# is g++'s; the sanitizer builds make only the programs of their tests), and
# on it the peer checks (label peers: libhdf5 loads libHalvren into Debian's
# python as its filter plug-in, and unloads it, which no sanitized build
# can show) and the install (label package). No header checks and no
# benchmarks (the g++ build compiles those), to keep the stage cheap. CI
# never skips it (HALVREN_SKIP_CLANG=1 leaves it out on a developer's request).
t_clang_build=$t3 t4=$t3
if [ "${HALVREN_SKIP_CLANG:-0}" != 1 ]; then
  cmake -S . -B build-clang -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=Release -DHALVREN_WERROR=ON -DHALVREN_BUILD_TESTS=ON -DHALVREN_BUILD_BENCH=OFF \
        -DHALVREN_HEADER_CHECKS=OFF -DPython3_EXECUTABLE=$PY > build-clang-configure.log 2>&1 \
    || { cat build-clang-configure.log; exit 1; }
  cmake --build build-clang -j "$JOBS"
  t_clang_build=$(date +%s)
  clang_tests "$ROOT/build-clang" "$JOBS" || status=1
  t4=$(date +%s)
fi

echo "build: $((t1 - t0)) s, tests: $((t2 - t1)) s, ASan build: $((t_asan_build - t2)) s," \
     "ASan tests: $((t_asan - t_asan_build)) s, TSan build: $((t_tsan_build - t_asan)) s," \
     "TSan tests: $((t3 - t_tsan_build)) s, clang build: $((t_clang_build - t3)) s," \
     "clang tests: $((t4 - t_clang_build)) s, total: $((t4 - t0)) s"
exit $status
