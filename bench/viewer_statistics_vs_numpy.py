#!/usr/bin/python3
"""The viewer's whole-image statistics and integrated histogram beside numpy
on 4150 x 4371 frames with the detector's UINT 32 gap mask, in one run.

Usage: bench/viewer_statistics_vs_numpy.py [build-dir]   (default: build)

Frames: detector-like counts (UINT 32), the same counts as FLOAT 32, and the
counts plus uniform noise in [0, 1) as FLOAT 32.

  statistics  the statistics pass (extremes, mean, deviation, sum, zero and
              saturated counts under the mask) against numpy
              v = frame[open]; v.min(), v.max(), v.mean(), v.std()
              (the selection is part of numpy's time)
  histogram   IntegratedHistogram::compute around the mean (mask test
              included) against np.histogram(frame[open], 256 bins over the
              value range), with the selection in numpy's time as in ours, and
              against np.histogram of the values selected beforehand (numpy's
              best case); the 256 counts are compared (the bin edges lie
              half-way between integers, so both count the same pixels)
  all         the whole statistics step of the loader (pass, histogram and
              display levels from 10000 samples), ours only
  first       the process's first histogram computation, on fresh memory
              (the best of the repeats reuses the frame-sized blocks that
              earlier computations released, as a series of frames of one
              size does), ours only

Prints the best time of each over the same number of repeats and the ratio
numpy / ours (above 1 means ours is faster).
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

W, H = 4150, 4371
REPEATS = 7
BINS = 256
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")


def best(fn, repeats=REPEATS):
    t = float("inf")
    result = None
    for _ in range(repeats):
        t0 = time.perf_counter()
        result = fn()
        t = min(t, (time.perf_counter() - t0) * 1e3)
    return t, result


def numpy_statistics(frame, good):
    v = frame[good].astype(np.float64) if frame.dtype != np.float64 else frame[good]
    return v.min(), v.max(), v.mean(), v.std(), v.sum()


def main():
    rng = np.random.default_rng(25)
    counts = rng.poisson(lam=rng.gamma(2.0, 800.0, size=(H, W))).astype(np.uint32)
    frames = [
        ("u32 counts", "u32", counts),
        ("f32 counts", "f32", counts.astype(np.float32)),
        ("f32 noisy", "f32", (counts + rng.random((H, W))).astype(np.float32)),
    ]
    rows = []
    with tempfile.TemporaryDirectory() as d:
        for name, kind, frame in frames:
            fpath = os.path.join(d, "frame.raw")
            mpath = os.path.join(d, "mask.raw")
            frame.tofile(fpath)
            lo, hi = float(frame.min()), float(frame.max())
            width = float(np.ceil((hi - lo + 1) / BINS))
            first = np.floor(lo) - 0.5
            out = subprocess.run([os.path.join(build, "bench", "timing_viewer_statistics"), fpath, kind, str(W),
                                  str(H), str(REPEATS), mpath, repr(first), repr(width), str(BINS)],
                                 check=True, capture_output=True, text=True).stdout.split()
            mask = np.fromfile(mpath, dtype=np.uint32).reshape(H, W)
            good = (mask & 31) == 0
            pass_ms, hist_ms, all_ms, first_ms = (float(x) for x in out[:4])
            mn, mx, mean, sigma, total = (float(x) for x in out[4:9])
            cumulative = np.array([int(x) for x in out[9:]], dtype=np.int64)

            peer_ms, ref = best(lambda: numpy_statistics(frame, good))
            ok = (mn == ref[0] and mx == ref[1] and abs(mean - ref[2]) <= 1e-12 * abs(ref[2])
                  and abs(sigma - ref[3]) <= 1e-9 * ref[3] and abs(total - ref[4]) <= 1e-12 * abs(ref[4]))
            rows.append((name + ", statistics", peer_ms, pass_ms, "same" if ok else "DIFFERENT"))

            v = frame[good]
            edges = first + width * np.arange(BINS + 1)
            peer_ms, (hist, _) = best(lambda: np.histogram(v, bins=BINS, range=(edges[0], edges[-1])))
            ours = np.diff(cumulative)
            if kind == "f32" and "noisy" in name:
                # Values may sit on a half-integer edge: compare the totals only.
                ok = cumulative[-1] - cumulative[0] == hist.sum()
                check = "same total" if ok else "DIFFERENT"
            else:
                ok = np.array_equal(ours, hist)
                check = "same" if ok else "DIFFERENT"
            rows.append((name + ", histogram", peer_ms, hist_ms, check))
            peer_ms, _ = best(lambda: np.histogram(frame[good], bins=BINS, range=(edges[0], edges[-1])))
            rows.append((name + ", histogram+select", peer_ms, hist_ms, check))
            rows.append((name + ", all (ours)", float("nan"), all_ms, ""))
            rows.append((name + ", first histogram", float("nan"), first_ms, ""))

    print("%-28s %11s %10s %7s  %s" % ("case (4150 x 4371, gap mask)", "numpy", "ours", "ratio", "check"))
    for name, peer, ours, check in rows:
        print("%-28s %8.1f ms %7.1f ms %6.2fx  %s" % (name, peer, ours, peer / ours, check))


if __name__ == "__main__":
    main()
