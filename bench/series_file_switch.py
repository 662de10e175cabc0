#!/usr/bin/python3
"""Reads of an HDF5 series that go from one data file to the next, beside the
same reads with the C library's heap kept whole, in one run:

    flock /tmp/bench.lock taskset -c 4,5 /usr/bin/python3 bench/series_file_switch.py \\
        [build-dir [other-build-dir ...]] [--rounds N]

The series: 1-megapixel frames (1030 x 1065 uint16, 2.2 MB, Poisson counts of
a few photons) written by yimage.YHdf5Writer with the filter "bs4lz4", 100
frames a data file, two data files. Each reader is a fresh process of its own
(build/bench/timing_series_switch, YImageSeries as the viewer reads) and reads,
after a first frame, 200 frames:

  one           of the first data file, cycling through it
  last          of the second, the last data file (which a writer may still
                add to: kept open between reads without a lock)
  alternating   taken in turn from the first and the second data file
  random        at random over both files (one seed for all)

once as a program runs (the C library's default heap) and once with glibc's
trim and mmap thresholds raised (MALLOC_TRIM_THRESHOLD_, MALLOC_MMAP_THRESHOLD_
at their largest): with them the heap never gives memory back, so what a read
costs there is its floor. The best of `rounds` alternating rounds counts; the
ratio default / raised is printed, and the minor page faults a read takes.
Several build directories (a build of another commit, for before and after)
are timed in turn in the same rounds, on the same files.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
args = sys.argv[1:]
rounds = 5
if "--rounds" in args:
    at = args.index("--rounds")
    rounds = int(args[at + 1])
    del args[at:at + 2]
builds = [os.path.abspath(b) for b in args] or [os.path.abspath(os.path.join(here, "..", "build"))]
build = builds[0]
HEIGHT, WIDTH, PER_FILE, FILES, READS = 1065, 1030, 100, 2, 200
PATTERNS = ("one", "last", "alternating", "random")
RAISED = {"MALLOC_TRIM_THRESHOLD_": str(2**62), "MALLOC_MMAP_THRESHOLD_": str(32 << 20)}


def run(tree, master, pattern, raised):
    env = dict(os.environ)
    for k in RAISED:
        env.pop(k, None)
    if raised:
        env.update(RAISED)
    program = os.path.join(tree, "bench", "timing_series_switch")
    out = subprocess.run([program, master, pattern, str(READS), str(PER_FILE)], check=True, capture_output=True,
                         text=True, env=env, timeout=600).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    sys.path.insert(0, os.path.join(build, "python"))
    import yimage  # noqa: E402

    rng = np.random.default_rng(3)
    distinct = [rng.poisson(2.0, (HEIGHT, WIDTH)).astype(np.uint16) for _ in range(10)]
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_TMP")) as tmp:
        base = os.path.join(tmp, "switch.h5")
        w = yimage.YHdf5Writer(base, PER_FILE, None, "bs4lz4")
        for k in range(PER_FILE * FILES):
            w.write(yimage.YImage(distinct[k % len(distinct)], "uint16"))
        w.close()
        # A series written a minute ago, as one is read after its run: its last
        # data file may then stay open between reads (one written in the last
        # seconds is closed after each read).
        for name in os.listdir(tmp):
            then = time.time() - 60
            os.utime(os.path.join(tmp, name), (then, then))
        master = os.path.join(tmp, "switch_master.h5")
        best = {}
        for _ in range(rounds):
            for tree in builds:
                for pattern in PATTERNS:
                    for raised in (False, True):
                        r = run(tree, master, pattern, raised)
                        key = (tree, pattern, raised)
                        if key not in best or r["wall"] < best[key]["wall"]:
                            best[key] = r
        for pattern in PATTERNS:
            assert len({best[(t, pattern, r)]["checksum"] for t in builds for r in (False, True)}) == 1, pattern

    print(f"{READS} reads of {WIDTH} x {HEIGHT} uint16 frames (bs4lz4, {PER_FILE} a data file, {FILES} files), "
          f"best of {rounds}, load average {os.getloadavg()[0]:.2f} on {len(os.sched_getaffinity(0))} cores")
    for tree in builds:
        print(tree)
        print(f"  {'reads':12s} {'default ms/read':>16s} {'raised ms/read':>15s} {'ratio':>7s} "
              f"{'faults/read':>12s} {'raised':>7s}")
        for pattern in PATTERNS:
            d, r = best[(tree, pattern, False)], best[(tree, pattern, True)]
            print(f"  {pattern:12s} {d['wall'] * 1e3 / READS:16.3f} {r['wall'] * 1e3 / READS:15.3f} "
                  f"{d['wall'] / r['wall']:6.2f}x {d['faults'] / READS:12.1f} {r['faults'] / READS:7.1f}")


if __name__ == "__main__":
    main()
