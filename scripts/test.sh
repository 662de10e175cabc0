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
# Layout and include form of every C++ file (clang-format, public headers as
# <halvren/X.h> / <yimage/X.h>).
bash scripts/check-format.sh || status=1
ctest --test-dir build -j "$JOBS" --output-on-failure --timeout 600 || status=1

# Whenever the module is built its tests run: an empty or missing test
# directory makes pytest exit with 5, which fails the run like any other error.
if [ -f python/CMakeLists.txt ]; then
  PYTHONPATH="$ROOT/build/python${PYTHONPATH:+:$PYTHONPATH}" $PY -m pytest -q python/tests || status=1
fi
t2=$(date +%s)

# Every C++ test once more under AddressSanitizer and UBSan (the labels
# corelib, imagelib and viewer: the Xvfb OpenGL tests and the program's tests
# included, none left out), and every test that starts threads (label
# threads: the library's pool and HDF5 threads, the viewer's loaders,
# automatic loader, detector service, monitor and workers, preloader, remote
# server) under ThreadSanitizer. This stage always runs
# (HALVREN_SKIP_SANITIZE=1 leaves it out on a developer's request). Each
# build makes only the programs of its tests and their preloaded helpers, at
# -O1 with line tables, the test programs at -O0 (CMakeLists.txt). Findings inside Qt, Mesa or libhdf5
# are suppressed by the files in scripts/sanitizers/, each line with its
# reason; anything else fails the run.
SUPP=$ROOT/scripts/sanitizers
t_asan_build=$t2 t_asan=$t2 t_tsan_build=$t2 t3=$t2
if [ "${HALVREN_SKIP_SANITIZE:-0}" != 1 ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVREN_SANITIZE=ON \
        -DHALVREN_BUILD_TESTS=ON -DHALVREN_BUILD_BENCH=OFF -DHALVREN_BUILD_PYTHON=OFF \
        -DHALVREN_HEADER_CHECKS=OFF -DPython3_EXECUTABLE=$PY > build-asan-configure.log 2>&1 \
    || { cat build-asan-configure.log; exit 1; }
  cmake --build build-asan -j "$JOBS" --target halvren_sanitizer_tests
  t_asan_build=$(date +%s)
  # Mesa unloads its driver when a program ends, before LeakSanitizer looks:
  # the library preloaded here keeps every library mapped (its dlclose does
  # nothing; the runtime lets it come first), so that what a library keeps
  # for the life of the process is still found through its data, and a
  # finding inside it names its library.
  keep_loaded=$ROOT/build-asan/viewer/libostrel_asan_keep_loaded.so
  export LSAN_OPTIONS=suppressions=$SUPP/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$SUPP/ubsan.supp
  ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0 \
  LD_PRELOAD=$([ -f "$keep_loaded" ] && echo "$keep_loaded") \
    ctest --test-dir build-asan -j "$JOBS" --output-on-failure --timeout 900 \
      -L 'corelib|imagelib|viewer' || status=1
  unset LSAN_OPTIONS UBSAN_OPTIONS
  t_asan=$(date +%s)
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVREN_TSAN=ON \
        -DHALVREN_BUILD_TESTS=ON -DHALVREN_BUILD_BENCH=OFF -DHALVREN_BUILD_PYTHON=OFF \
        -DHALVREN_HEADER_CHECKS=OFF -DPython3_EXECUTABLE=$PY > build-tsan-configure.log 2>&1 \
    || { cat build-tsan-configure.log; exit 1; }
  cmake --build build-tsan -j "$JOBS" --target halvren_thread_tests
  t_tsan_build=$(date +%s)
  # The viewer's programs see Qt's waits, recursive mutexes, thread pool and
  # event queue through ostrel_tsan_qt (viewer/tsan/), loaded first. Qt
  # itself is not instrumented: what it allocates is not taken for an access
  # of ours (ignore_noninstrumented_modules). Children forked by the tests (QProcess,
  # the simulator) run exec at once (die_after_fork=0).
  tsan_qt=$ROOT/build-tsan/viewer/libostrel_tsan_qt.so
  TSAN_OPTIONS=suppressions=$SUPP/tsan.supp:second_deadlock_stack=1:halt_on_error=0:ignore_noninstrumented_modules=1:die_after_fork=0 \
  LD_PRELOAD=$([ -f "$tsan_qt" ] && echo "$tsan_qt") \
    ctest --test-dir build-tsan -j "$JOBS" --output-on-failure --timeout 900 -L threads || status=1
  t3=$(date +%s)
fi

echo "build: $((t1 - t0)) s, tests: $((t2 - t1)) s, ASan build: $((t_asan_build - t2)) s," \
     "ASan tests: $((t_asan - t_asan_build)) s, TSan build: $((t_tsan_build - t_asan)) s," \
     "TSan tests: $((t3 - t_tsan_build)) s, total: $((t3 - t0)) s"
exit $status
