#!/usr/bin/python3
"""The viewer's circle statistics beside numpy, in one run.

Usage: bench/viewer_circle_vs_numpy.py [build-dir]   (default: build)

A 4150 x 4371 UINT32 frame (detector-like counts) with its module gap mask
(uint32, 1 in the gaps, as the library's detector layout makes it); a circle
of radius 500 around a centre whose disc and ring cross module gaps, with its
background ring out to 600 and the diameter profile at 30 degrees.

numpy computes the same numbers from the same frame and mask: the disc and
ring weights of every pixel of the ring's bounding box (the same chord
approximation, vectorised) are made outside the timing; the timed part is the
mask test, the weighted sums, the extremes and the final formulas. Our time
includes the weights, the walk and the diameter profile. Prints the best time
of each, the ratio numpy / ours (above 1: we are faster) and the largest
relative difference of the eleven numbers.
"""
import math
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

W, H = 4150, 4371
CX, CY, R, THETA = 2070, 2200, 500, math.pi / 6
REPEATS = 7
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")
prog = os.path.join(build, "bench", "timing_viewer_circle")


def coverage(dx, dy, r):
    """Part of the pixels at folded offsets (dx, dy) inside the circle of radius r."""
    dx = dx.astype(np.int64)
    dy = dy.astype(np.int64)
    q = 4 * r * r
    pm, pp = (2 * dx - 1) ** 2, (2 * dx + 1) ** 2
    qm, qp = (2 * dy - 1) ** 2, (2 * dy + 1) ** 2
    a_in = q >= pm + qp  # inner column edge, outer row edge
    b_in = q >= pp + qm
    x = dx.astype(np.float64)
    y = dy.astype(np.float64)
    with np.errstate(invalid="ignore"):
        s_pm, s_pp = np.sqrt(q - pm), np.sqrt(q - pp)
        s_qm, s_qp = np.sqrt(q - qm), np.sqrt(q - qp)
        both = 1 + 0.5 * (0.5 * s_pp - y - 0.5) * ((x + 0.5) - 0.5 * s_qp)
        rows = (0.5 - x) + 0.25 * (s_qm + s_qp)
        cols = (0.5 - y) + 0.25 * (s_pm + s_pp)
        tri = 0.5 * ((0.5 - y) + 0.5 * s_pm) * ((0.5 - x) + 0.5 * s_qm)
    cut = np.where(a_in & b_in, both, np.where(a_in, rows, np.where(b_in, cols, tri)))
    general = np.where(q <= pm + qm, 0.0, np.where(q >= pp + qp, 1.0, cut))
    on_axis = lambda d: np.where(d < r, 1.0, np.where(d == r, 0.5, 0.0))
    return np.where(dx == 0, on_axis(dy), np.where(dy == 0, on_axis(dx), general))


def weights():
    m = (6 * R + 4) // 5
    off = np.abs(np.arange(-m, m + 1))
    dx, dy = np.meshgrid(off, off)  # [row, column]: dy varies along rows
    a = coverage(dx, dy, R)
    c = coverage(dx, dy, m)
    b = np.where(a >= 1, 0.0, c - a)
    return m, a, b


def numpy_circle(frame, mask, m, a, b):
    ys, xs = slice(CY - m, CY + m + 1), slice(CX - m, CX + m + 1)
    v = frame[ys, xs].astype(np.float64)
    keep = (mask[ys, xs] & 31) == 0
    wa = np.where(keep, a, 0.0)
    wb = np.where(keep, b, 0.0)
    av = wa * v
    sa, wsum = av.sum(), wa.sum()
    qa = (av * v).sum()
    bv = wb * v
    sb, wbsum, qb = bv.sum(), wb.sum(), (bv * v).sum()
    xa = (av.sum(axis=0) * (np.arange(CX - m, CX + m + 1) + 0.5)).sum()
    ya = (av.sum(axis=1) * (np.arange(CY - m, CY + m + 1) + 0.5)).sum()
    disc = v[keep & (a > 0)]
    bg_mean = sb / wbsum
    bg_sigma = math.sqrt(max(qb / wbsum - bg_mean * bg_mean, 0.0))
    mean = sa / wsum
    sigma = math.sqrt(max(qa / wsum - mean * mean, 0.0))
    return [sa, mean, sigma, bg_mean, bg_sigma, sa - bg_mean * wsum, math.sqrt(sa + bg_sigma ** 2 * wsum),
            xa / sa, ya / sa, disc.min(), disc.max()]


def main():
    rng = np.random.default_rng(24)
    frame = rng.poisson(lam=rng.gamma(2.0, 400.0, size=(H, W))).astype(np.uint32)
    with tempfile.TemporaryDirectory() as d:
        path, mask_path = os.path.join(d, "frame.raw"), os.path.join(d, "mask.raw")
        frame.tofile(path)
        args = [prog, str(W), str(H), path, str(REPEATS), str(CX), str(CY), str(R), repr(THETA), mask_path]
        out = subprocess.run(args, check=True, capture_output=True, text=True).stdout.split()
        mask = np.fromfile(mask_path, dtype=np.uint32).reshape(H, W)
    ours_ms = float(out[0])
    ours = [float(t) for t in out[1:12]]
    length, points = float(out[12]), int(out[13])

    m, a, b = weights()  # outside the timing
    peer_ms = float("inf")
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        peer = numpy_circle(frame, mask, m, a, b)
        peer_ms = min(peer_ms, (time.perf_counter() - t0) * 1e3)

    gaps = int((mask[CY - m:CY + m + 1, CX - m:CX + m + 1] & 31 != 0).sum())
    diff = max(abs(o - p) / max(abs(p), 1e-300) for o, p in zip(ours, peer))
    print(f"circle R = {R} (ring {m}) at ({CX}, {CY}) on a {W} x {H} UINT32 frame, "
          f"UINT32 gap mask ({gaps} masked pixels in the box), profile length {length:.6f} with {points} points")
    print(f"{'case':<28}{'numpy ms':>10}{'ours ms':>10}{'numpy/ours':>12}  max rel. diff")
    print(f"{'circle statistics':<28}{peer_ms:>10.2f}{ours_ms:>10.2f}{peer_ms / ours_ms:>12.2f}  {diff:.2e}")
    if diff > 1e-9:
        print("MISMATCH:", ours, peer)
        sys.exit(1)


if __name__ == "__main__":
    main()
