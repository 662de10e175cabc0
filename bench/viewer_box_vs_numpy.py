#!/usr/bin/python3
"""The viewer's box statistics and peak finder beside numpy/scipy on a
4150 x 4371 UINT 32 frame with the detector's UINT 32 gap mask, in one run.

Usage: bench/viewer_box_vs_numpy.py [build-dir]   (default: build)

  box      the whole frame with both projections, against numpy masked sums
           (count, sum, sum of squares, extremes, column and row sums and
           their open flags), results compared
  peaks    the peak finder (at most 1000 strongest local maxima under the
           mask), against a scipy.ndimage.maximum_filter local-maximum search
           with the 1000 strongest kept (np.argpartition); the strongest
           values are compared

Prints the best time of each over the same number of repeats and the ratio
peer / ours (above 1 means ours is faster).
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy import ndimage

W, H = 4150, 4371
REPEATS = 7
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")


def best(fn, repeats=REPEATS):
    t = float("inf")
    result = None
    for _ in range(repeats):
        t0 = time.perf_counter()
        result = fn()
        t = min(t, (time.perf_counter() - t0) * 1e3)
    return t, result


def numpy_box(img, mask):
    good = (mask & 31) == 0
    v = np.where(good, img, 0).astype(np.float64)
    n = np.count_nonzero(good)
    s = v.sum()
    flat = v.ravel()
    sq = np.dot(flat, flat)
    mean = s / n
    sigma = np.sqrt(max(sq / n - mean * mean, 0.0))
    xproj = v.sum(axis=0) / img.shape[0]
    yproj = v.sum(axis=1) / img.shape[1]
    open_columns = good.any(axis=0)
    open_rows = good.any(axis=1)
    return s, mean, sigma, v.min(), v.max(), xproj, yproj, open_columns, open_rows


def scipy_peaks(img, mask):
    good = (mask & 31) == 0
    local = (ndimage.maximum_filter(img, size=3, mode="constant", cval=0) == img) & good
    idx = np.flatnonzero(local)
    vals = img.ravel()[idx]
    if idx.size > 1000:
        keep = np.argpartition(vals, idx.size - 1000)[-1000:]
        idx, vals = idx[keep], vals[keep]
    order = np.argsort(vals, kind="stable")[::-1]
    return idx[order], vals[order]


def main():
    rng = np.random.default_rng(24)
    # Detector-like counts: mostly low, some bright, a few strong spots.
    frame = rng.poisson(lam=rng.gamma(2.0, 800.0, size=(H, W))).astype(np.uint32)
    spots = rng.integers(0, W * H, size=3000)
    frame.ravel()[spots] += rng.integers(20000, 200000, size=spots.size).astype(np.uint32)

    rows = []
    with tempfile.TemporaryDirectory() as d:
        fpath = os.path.join(d, "frame.raw")
        mpath = os.path.join(d, "mask.raw")
        frame.tofile(fpath)
        out = subprocess.run([os.path.join(build, "bench", "timing_viewer_box"), fpath, str(W), str(H),
                              str(REPEATS), mpath], check=True, capture_output=True, text=True).stdout.split()
        mask = np.fromfile(mpath, dtype=np.uint32).reshape(H, W)
        ours_ms = float(out[0])
        integral, mean, sigma, mn, mx, sx, sy = (float(x) for x in out[1:8])
        open_cols, open_rows = int(out[8]), int(out[9])
        peer_ms, ref = best(lambda: numpy_box(frame, mask))
        ok = (abs(integral - ref[0]) <= 1e-12 * ref[0] and abs(mean - ref[1]) <= 1e-12 * ref[1]
              and abs(sigma - ref[2]) <= 1e-9 * ref[2] and mn == ref[3] and mx == ref[4]
              and abs(sx - ref[5].sum()) <= 1e-9 * abs(ref[5].sum()) and abs(sy - ref[6].sum()) <= 1e-9 * abs(ref[6].sum())
              and open_cols == int(ref[7].sum()) and open_rows == int(ref[8].sum()))
        rows.append(("box, both projections", peer_ms, ours_ms, "same" if ok else "DIFFERENT"))

        out = subprocess.run([os.path.join(build, "bench", "timing_viewer_peaks"), fpath, str(W), str(H),
                              str(REPEATS)], check=True, capture_output=True, text=True).stdout.split()
        ours_ms, count = float(out[0]), int(out[1])
        ours_vals = np.array([float(v) for v in out[4::3]][:count])
        peer_ms, (idx, vals) = best(lambda: scipy_peaks(frame, mask))
        # The two rules differ on plateaus and at row ends; the strongest peaks agree.
        top = min(100, count, vals.size)
        ok = count == min(1000, idx.size) and np.array_equal(ours_vals[:top], vals[:top].astype(np.float64))
        rows.append(("peaks, 1000 strongest", peer_ms, ours_ms, "same top %d" % top if ok else "DIFFERENT"))

    print("%-26s %12s %10s %7s  %s" % ("case (4150 x 4371 u32)", "numpy/scipy", "ours", "ratio", "check"))
    for name, peer, ours, check in rows:
        print("%-26s %9.1f ms %7.1f ms %6.2fx  %s" % (name, peer, ours, peer / ours, check))


if __name__ == "__main__":
    main()
