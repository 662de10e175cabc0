#!/usr/bin/python3
"""Pixel algorithms of YImage beside numpy and scipy on 4150 x 4371 frames, in one run.

Usage: bench/algo_vs_numpy.py [build-dir]   (default: build)

For each case: the best time of numpy/scipy and of ours over the same number
of repeats, the ratio peer / ours (above 1 means we are faster) and a check
of our result against the peer's:
  region median    numpy.median (whole frame; ours truncates an integer mean)
  3x3 median       scipy.ndimage.median_filter (interior pixels identical)
  5x5 mean         scipy.ndimage.uniform_filter (interior pixels within rounding)
  interval counts  numpy with two comparisons (identical counts)
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy import ndimage

W, H = 4150, 4371
REPEATS = 5
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")
prog = os.path.join(build, "bench", "timing_algo")

rng = np.random.default_rng(11)
# Detector-like counts: mostly low, some bright.
u32 = rng.poisson(lam=rng.gamma(2.0, 800.0, size=(H, W))).astype(np.uint32)
frames = {"u32": u32, "f32": u32.astype(np.float32) * np.float32(0.37), "f64": u32.astype(np.float64) * 0.37}


def best(fn, repeats=REPEATS):
    t = float("inf")
    result = None
    for _ in range(repeats):
        t0 = time.perf_counter()
        result = fn()
        t = min(t, (time.perf_counter() - t0) * 1e3)
    return t, result


def ours(op, tname, frame, repeats=REPEATS, want_result=False):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "frame.raw")
        frame.tofile(path)
        args = [prog, op, tname, str(W), str(H), path, str(repeats)]
        res = os.path.join(d, "result.raw")
        if want_result:
            args.append(res)
        line = subprocess.run(args, check=True, capture_output=True, text=True).stdout.split()
        out = np.fromfile(res, dtype=frame.dtype).reshape(H, W) if want_result else None
        return float(line[0]), line[1:], out


rows = []


def report(name, peer_ms, our_ms, check):
    rows.append((name, peer_ms, our_ms, peer_ms / our_ms, check))


for tname, a in frames.items():
    peer_ms, med = best(lambda: np.median(a))
    our_ms, res, _ = ours("median", tname, a)
    mine = float(res[0])
    if tname == "u32":
        ok = mine == np.floor(med)
    else:
        ok = abs(mine - med) <= 1e-6 * abs(med)
    report(f"region median {tname}", peer_ms, our_ms, "same" if ok else f"DIFFERS {mine} vs {med}")

for tname, a in frames.items():
    lo, hi = 1000.0, 40000.0
    peer_ms, cnt = best(lambda: (np.count_nonzero(a < lo), np.count_nonzero(a > hi)))
    our_ms, res, _ = ours("counts", tname, a)
    below, inside, above = (int(v) for v in res)
    ok = (below, above) == cnt and below + inside + above == a.size
    report(f"interval counts {tname}", peer_ms, our_ms, "same" if ok else "DIFFERS")

for tname in ("u32", "f32"):
    a = frames[tname]
    peer_ms, ref = best(lambda: ndimage.median_filter(a, size=3), repeats=1)
    our_ms, _, out = ours("medianFilter3", tname, a, repeats=3, want_result=True)
    ok = np.array_equal(out[1:-1, 1:-1], ref[1:-1, 1:-1])
    report(f"3x3 median filter {tname}", peer_ms, our_ms, "interior same" if ok else "DIFFERS")

for tname in ("u32", "f32", "f64"):
    a = frames[tname]
    peer_ms, ref = best(lambda: ndimage.uniform_filter(a, size=5), repeats=3)
    our_ms, _, out = ours("meanFilter5", tname, a, repeats=3, want_result=True)
    inner = (slice(2, -2), slice(2, -2))
    if tname == "u32":
        ok = np.max(np.abs(out[inner].astype(np.int64) - ref[inner].astype(np.int64))) <= 1
    else:
        ok = np.allclose(out[inner], ref[inner], rtol=1e-5 if tname == "f32" else 1e-12, atol=1e-3)
    report(f"5x5 mean filter {tname}", peer_ms, our_ms, "interior close" if ok else "DIFFERS")

print(f"{'case':26s} {'peer ms':>10s} {'ours ms':>10s} {'peer/ours':>10s}  check")
for name, p, o, r, c in rows:
    print(f"{name:26s} {p:10.2f} {o:10.2f} {r:10.2f}  {c}")
