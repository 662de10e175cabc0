#!/usr/bin/env bash
# Runs the tests of every stage of scripts/test.sh over its existing build
# trees (the plain build: CTest, then pytest with Debian's python3; the
# ASan+UBSan build; the TSan build; the clang build, where it exists) while
# stress-ng keeps the processors busy, to show that no test depends on an
# idle machine.
#
#   scripts/test-under-load.sh [--cpus LIST] [--load N] [--runs N] [--build DIR]
#
# --cpus LIST  pins the tests and the load to these processors (taskset -c,
#              e.g. 0,1); default: every processor this script may use
# --load N     stress-ng CPU workers; default twice the processors in use
# --runs N     runs one after the other (default 1); all must pass
# --build DIR  the plain build tree (default build); the sanitizer trees are
#              build-asan and build-tsan beside it. All three are made by
#              scripts/test.sh.
# Prints each stage's result and time with the load average seen, and exits
# non-zero when a stage failed. The load ends with the script on every exit.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
PY=/usr/bin/python3

cpus="" load="" runs=1 build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --cpus) cpus=${2:?--cpus needs a list}; shift 2 ;;
    --load) load=${2:?--load needs a number}; shift 2 ;;
    --runs) runs=${2:?--runs needs a number}; shift 2 ;;
    --build) build=${2:?--build needs a directory}; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) echo "test-under-load: unknown argument $1" >&2; exit 2 ;;
  esac
done
for n in "$runs" ${load:+"$load"}; do
  [[ "$n" =~ ^[1-9][0-9]{0,3}$ ]] || { echo "test-under-load: not a count from 1 to 9999: $n" >&2; exit 2; }
done
[ -f "$build/CTestTestfile.cmake" ] || { echo "test-under-load: no test build in $build" >&2; exit 2; }
build=$(cd "$build" && pwd)
asan_build=$(dirname "$build")/build-asan
tsan_build=$(dirname "$build")/build-tsan
clang_build=$(dirname "$build")/build-clang   # its stage runs where the tree exists
for tree in "$asan_build" "$tsan_build"; do
  [ -f "$tree/CTestTestfile.cmake" ] || { echo "test-under-load: no sanitizer build in $tree (scripts/test.sh makes it)" >&2; exit 2; }
done
command -v stress-ng > /dev/null || { echo "test-under-load: stress-ng missing (scripts/setup.sh)" >&2; exit 2; }

pin=()
if [ -n "$cpus" ]; then
  [[ "$cpus" =~ ^[0-9]+([,-][0-9]+)*$ ]] || { echo "test-under-load: not a processor list: $cpus" >&2; exit 2; }
  pin=(taskset -c "$cpus")
fi
ncpu=$("${pin[@]}" nproc)
load=${load:-$((2 * ncpu))}

# The load: pinned like the tests, ended by the trap (and by its own time-out
# of a day should this script be killed outright).
"${pin[@]}" stress-ng --cpu "$load" --timeout 86400 --quiet &
stress=$!
trap 'kill "$stress" 2> /dev/null || true; wait "$stress" 2> /dev/null || true' EXIT
sleep 2
kill -0 "$stress" || { echo "test-under-load: stress-ng did not start" >&2; exit 1; }

source scripts/test-stages.sh
failed=0
for ((run = 1; run <= runs; run++)); do
  for stage in plain asan tsan $([ -f "$clang_build/CTestTestfile.cmake" ] && echo clang); do
    case $stage in
      plain) tree=$build ;;
      asan) tree=$asan_build ;;
      tsan) tree=$tsan_build ;;
      clang) tree=$clang_build ;;
    esac
    log=$tree/under-load-$run.log
    start=$(date +%s)
    ok=1
    "${stage}_tests" "$tree" "$ncpu" "${pin[@]}" > "$log" 2>&1 || ok=0
    end=$(date +%s)
    summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -1 || true)
    echo "run $run/$runs, $stage: $([ $ok = 1 ] && echo passed || echo FAILED) in $((end - start)) s" \
         "(processors ${cpus:-all} = $ncpu, stress-ng --cpu $load, load average $(cut -d' ' -f1-3 /proc/loadavg);" \
         "$summary; log $log)"
    if [ $ok = 0 ]; then
      failed=1
      grep -E '\*\*\*Failed|\(Failed\)|\(Timeout\)|^FAILED|[0-9]+ failed' "$log" | head -20 || true
    fi
  done
done
exit $failed
