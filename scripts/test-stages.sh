# The test runs of the stages of scripts/test.sh over build trees that exist,
# shared with scripts/test-under-load.sh (sourced by both, from the source
# root, with ROOT and PY set). Each takes the build directory and the number
# of tests run at once; further words go before every command (say taskset
# -c 0,1). Each returns non-zero when a test failed.

# Every call of ours into libhdf5 runs with its error printing off, the
# error stack's text going into our exception: a test whose output holds
# libhdf5's "HDF5-DIAG" block fails the stage, passed or not. Reads the logs
# that hold every test's whole output, CTest's (the "N/M Test: name" lines
# name the test) and pytest's JUnit record (its testcase elements), and
# prints the lines found with their test.
no_hdf5_diagnostics() {
  local found
  found=$(awk '/^[0-9]+\/[0-9]+ Test: / { test = $3 }
               /<testcase / && match($0, / name="[^"]*"/) { test = substr($0, RSTART + 7, RLENGTH - 8) }
               /HDF5-DIAG/ && !/^Command: / { print test ": " $0 }' "$@") || return 1
  [ -z "$found" ] && return 0
  echo "libhdf5 printed its error stack in these tests (every call of ours must run silenced):"
  printf '%s\n' "$found" | head -40
  return 1
}

# CTest over a build tree with the given words before it and further
# arguments after, then the scan of its log for libhdf5's printing.
ctest_scanned() {
  local build=$1 status=0
  shift
  local log=$build/Testing/Temporary/LastTest.log
  rm -f "$log"
  "$@" || status=1
  if [ -f "$log" ]; then no_hdf5_diagnostics "$log" || status=1; fi
  return $status
}

# The plain build: every test under CTest, then pytest with Debian's python3.
# Whenever the module is built its tests run: an empty or missing test
# directory makes pytest exit with 5, which fails the run like any other error.
# pytest keeps every test's output in its JUnit record for the scan.
plain_tests() {
  local build=$1 jobs=$2 status=0
  shift 2
  ctest_scanned "$build" "$@" ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 900 || status=1
  if [ -f python/CMakeLists.txt ]; then
    local record=$build/pytest-record.xml
    rm -f "$record"
    PYTHONPATH="$build/python${PYTHONPATH:+:$PYTHONPATH}" "$@" "$PY" -m pytest -q python/tests \
      -o junit_logging=all --junitxml="$record" || status=1
    if [ -f "$record" ]; then no_hdf5_diagnostics "$record" || status=1; fi
  fi
  return $status
}

# AddressSanitizer and UBSan (clang): labels corelib, imagelib and viewer,
# and fuzz, the fuzz targets as libFuzzer programs replaying their inputs.
# Mesa unloads its driver when a program ends, before LeakSanitizer looks:
# the library preloaded here keeps every library mapped (its dlclose does
# nothing; the runtime lets it come first), so that what a library keeps
# for the life of the process is still found through its data, and a
# finding inside it names its library.
# The runtime's __tls_get_addr interceptor (clang up to 16) takes a dynamic
# TLS block that malloc happens to place 16 bytes past a page's start for
# one of glibc 2.19 and reads the two words before it as the block's place
# and size: LeakSanitizer then scans that made-up range at exit, its tracer
# faults ("Tracer caught signal 11") and the program ends with code 1 though
# nothing leaked (a daemon whose OpenGL driver has dynamic TLS, about one
# exit in thirty on a busy machine). The interceptor stays off: glibc's
# dynamic TLS blocks are heap blocks reached from the thread's descriptor,
# searched like any other.
asan_tests() {
  local build=$1 jobs=$2
  shift 2
  local keep_loaded=$build/viewer/tests/sanitizers/libostrel_asan_keep_loaded.so
  ctest_scanned "$build" env \
    LSAN_OPTIONS=suppressions=$ROOT/scripts/sanitizers/lsan.supp:print_suppressions=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$ROOT/scripts/sanitizers/ubsan.supp \
    ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0:intercept_tls_get_addr=0 \
    LD_PRELOAD=$([ -f "$keep_loaded" ] && echo "$keep_loaded") \
    "$@" ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 900 \
      -L 'corelib|imagelib|viewer|fuzz'
}

# ThreadSanitizer: label threads. The viewer's programs see Qt's waits,
# recursive mutexes, thread pool and event queue through ostrel_tsan_qt
# (viewer/tests/sanitizers/tsan/), loaded first. Qt itself is not
# instrumented: what it allocates is not taken for an access of ours
# (ignore_noninstrumented_modules). Children forked by the tests (QProcess,
# the simulator) run exec at once (die_after_fork=0).
tsan_tests() {
  local build=$1 jobs=$2
  shift 2
  local tsan_qt=$build/viewer/tests/sanitizers/libostrel_tsan_qt.so
  ctest_scanned "$build" env \
    TSAN_OPTIONS=suppressions=$ROOT/scripts/sanitizers/tsan.supp:second_deadlock_stack=1:halt_on_error=0:ignore_noninstrumented_modules=1:die_after_fork=0 \
    LD_PRELOAD=$([ -f "$tsan_qt" ] && echo "$tsan_qt") \
    "$@" ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 900 -L threads
}

# The clang build with warnings as errors: the peer checks (label peers, the
# filter plug-in loaded into Debian's python among them) and the install
# (label package).
clang_tests() {
  local build=$1 jobs=$2
  shift 2
  ctest_scanned "$build" "$@" ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 900 \
    -L 'peers|package'
}
