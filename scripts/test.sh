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

# The library tests once more under AddressSanitizer and UBSan, and the HDF5
# thread test under ThreadSanitizer, as long as the whole run stays within its
# budget: a slow machine that has already spent SANITIZE_BUDGET seconds
# (default 15 minutes) skips this stage and says so.
budget=${SANITIZE_BUDGET:-900}
if [ "${HALVREN_SKIP_SANITIZE:-0}" != 1 ] && [ $((t2 - t0)) -gt "$budget" ]; then
  echo "sanitizer stage skipped: build and tests took $((t2 - t0)) s (budget $budget s)"
elif [ "${HALVREN_SKIP_SANITIZE:-0}" != 1 ]; then
  # Only the programs of the tests run here (target halvren_library_tests):
  # no Python module, benchmarks, header checks or fuzz targets.
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVREN_SANITIZE=ON \
        -DHALVREN_BUILD_TESTS=ON -DHALVREN_BUILD_BENCH=OFF -DHALVREN_BUILD_PYTHON=OFF \
        -DHALVREN_HEADER_CHECKS=OFF -DPython3_EXECUTABLE=$PY > build-asan-configure.log 2>&1 \
    || { cat build-asan-configure.log; exit 1; }
  cmake --build build-asan -j "$JOBS" --target halvren_library_tests
  ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan -j "$JOBS" --output-on-failure --timeout 900 \
      -L 'corelib|imagelib' || status=1
  # The thread tests (HDF5 handles, the worker pool) under ThreadSanitizer:
  # only their own targets are built.
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVREN_TSAN=ON \
        -DHALVREN_BUILD_TESTS=ON -DHALVREN_BUILD_BENCH=OFF -DHALVREN_BUILD_PYTHON=OFF \
        -DHALVREN_HEADER_CHECKS=OFF -DPython3_EXECUTABLE=$PY > build-tsan-configure.log 2>&1 \
    || { cat build-tsan-configure.log; exit 1; }
  cmake --build build-tsan -j "$JOBS" --target test_hdf5_threads test_core_thread
  ctest --test-dir build-tsan --output-on-failure --timeout 600 -R '^(H5Threads|ThreadPool|ThreadSetting)\.' || status=1
fi
t3=$(date +%s)

echo "build: $((t1 - t0)) s, tests: $((t2 - t1)) s, sanitizer build and tests: $((t3 - t2)) s, total: $((t3 - t0)) s"
exit $status
