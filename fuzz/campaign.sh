#!/usr/bin/env bash
# A time-boxed fuzzing campaign for a developer: builds the libFuzzer targets
# with clang over the sanitized libraries in build-fuzz, then runs each
# target in turn, starting from its seed corpus and regression inputs.
#
#   fuzz/campaign.sh [seconds per target] [target...]
#
# Targets: cbf tif edf read_image h5_master h5_data h5_filter nexus_xml lz4
# bitshuffle rest_json shm_segment (all by default). Inputs that crash, leak, run out of
# memory or time are saved in fuzz-findings/<target>/ (FUZZ_FINDINGS sets
# another directory); the corpus each run grows stays in
# build-fuzz/fuzz-corpus/<target>/. Replay a finding through the plain
# build's target: build/fuzz/fuzz_<target> <file>.
# Environment: FUZZ_JOBS (default 4) build jobs, BUILD_DIR (build-fuzz).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(cbf tif edf read_image h5_master h5_data h5_filter nexus_xml lz4 bitshuffle rest_json shm_segment)
fi
build=${BUILD_DIR:-$root/build-fuzz}
findings=${FUZZ_FINDINGS:-$root/fuzz-findings}
jobs=${FUZZ_JOBS:-4}

launcher=()
if command -v ccache > /dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHALVREN_FUZZ=ON -DHALVREN_BUILD_TESTS=OFF -DHALVREN_BUILD_BENCH=OFF "${launcher[@]}" > /dev/null
ninja -C "$build" -j "$jobs" $(printf 'fuzz_%s ' "${targets[@]}")

# Regression inputs kept beside the tests of each area. The damaged HDF5
# files of imagelib/tests/io/data are left out: under the sanitizers they
# stop in libhdf5's own faults (fuzz/README.md) before any fuzzing starts;
# the plain build replays them.
regressions() {
  local codec=$root/corelib/tests/codec/data
  case $1 in
    edf) echo "$root/fuzz/regressions/edf" ;;
    shm_segment) echo "$root/fuzz/regressions/shm_segment" ;;
    h5_filter) ls "$codec"/filter_*.chunk ;;
    bitshuffle) ls "$codec"/block_size_*.chunk ;;
    nexus_xml) echo "$root/corelib/tests/nexus/data" ;;
  esac
}

# libhdf5 is not instrumented and leaks on damaged files: its leaks are
# not reported (fuzz/lsan.supp); its overreads through intercepted calls are.
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp:print_suppressions=0"
export HDF5_PLUGIN_PATH=

status=0
for t in "${targets[@]}"; do
  corpus=$build/fuzz-corpus/$t
  # libFuzzer takes corpus directories only: the regression inputs are
  # copied into one, named after their path.
  seeds=$build/fuzz-seeds/$t
  rm -rf "$seeds"
  mkdir -p "$corpus" "$seeds" "$findings/$t"
  for f in $(regressions "$t"); do
    find "$f" -type f | while read -r g; do
      cp "$g" "$seeds/$(realpath --relative-to="$root" "$g" | tr / _)"
    done
  done
  echo "== fuzz_$t: $seconds s, findings in $findings/$t"
  # Fork mode keeps going after a finding until the time is up.
  rc=0
  "$build/fuzz/fuzz_$t" "$corpus" "$root/fuzz/corpus/$t" "$seeds" \
      -fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
      -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len=65536 \
      -artifact_prefix="$findings/$t/" > "$findings/$t/log.txt" 2>&1 || rc=$?
  grep -E 'INFO: exiting|oom/timeout/crash' "$findings/$t/log.txt" | tail -2 || true
  n=$(find "$findings/$t" -type f ! -name log.txt | wc -l)
  echo "   $n finding(s), exit $rc"
  [ "$n" -eq 0 ] && [ "$rc" -eq 0 ] || status=1
done
exit $status
