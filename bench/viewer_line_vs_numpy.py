#!/usr/bin/python3
"""The viewer's line profile with spot search beside numpy/scipy, in one run.

Usage: bench/viewer_line_vs_numpy.py [build-dir]   (default: build)

A 4150 x 4371 UINT32 frame (Poisson background with bright spots along the
diagonal) and its detector gap mask (UINT32, written by the timing program);
the full diagonal from (0, 0) to (4149, 4370). Both sides do the whole
computation: the runs of the line through the pixel grid with their weights,
the masked weighted integral, mean and sigma, three passes of 3-sigma
clipping over the line pixels, the spot bitmap of the window around the line
(mask zero and value above mean + 3 sigma), its connected components
(scipy.ndimage.label with the structure [[1,1,0],[1,1,1],[0,1,1]]) and the
strongest line pixel of every component the line touches. Prints the best
time of each over the same repeats, the ratio numpy / ours (above 1: we are
faster) and whether the spots and sums agree.
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy import ndimage

W, H = 4150, 4371
LINE = (0, 0, W - 1, H - 1)
REPEATS = 7
STRUCTURE = np.array([[1, 1, 0], [1, 1, 1], [0, 1, 1]])
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")
prog = os.path.join(build, "bench", "timing_viewer_line")

rng = np.random.default_rng(24)
frame = rng.poisson(30.0, size=(H, W)).astype(np.uint32)
yy, xx = np.mgrid[-4:5, -4:5]
blob = np.exp(-(xx ** 2 + yy ** 2) / 4.0)
for k in range(40):
    cx = int(100 + k * 100 + rng.integers(-3, 4))
    cy = int(round(cx * (H - 1) / (W - 1))) + int(rng.integers(-2, 3))
    frame[cy - 4:cy + 5, cx - 4:cx + 5] += (blob * rng.uniform(500, 5000)).astype(np.uint32)


def numpy_line(img, msk, x1, y1, x2, y2):
    sx, sy, ex, ey = x1 + 0.5, y1 + 0.5, x2 + 0.5, y2 + 0.5
    gx = (np.arange(min(x1, x2) + 1, max(x1, x2) + 1) - sx) / (ex - sx)
    gy = (np.arange(min(y1, y2) + 1, max(y1, y2) + 1) - sy) / (ey - sy)
    t = np.unique(np.concatenate(([0.0, 1.0], gx, gy)))
    mid = (t[:-1] + t[1:]) * 0.5
    px = np.floor(sx + mid * (ex - sx)).astype(np.int64)
    py = np.floor(sy + mid * (ey - sy)).astype(np.int64)
    wt = np.diff(t) * np.hypot(ex - sx, ey - sy)
    v = img[py, px].astype(np.float64)
    keep = (msk[py, px] & 31) == 0
    wk, vk = wt[keep], v[keep]
    weight = wk.sum()
    integral = (wk * vk).sum()
    mean = integral / weight
    sigma = np.sqrt(max((wk * vk * vk).sum() / weight - mean * mean, 0.0))
    lx, ly, lv = px[keep], py[keep], vk
    m, s = mean, sigma
    for _ in range(3):
        inside = (lv >= m - 3 * s) & (lv <= m + 3 * s)
        if not inside.any():
            break
        c = lv[inside]
        m = c.mean()
        s = np.sqrt(max((c * c).mean() - m * m, 0.0))
    threshold = m + 3 * s
    left, top = max(min(x1, x2) - 10, 0), max(min(y1, y2) - 10, 0)
    right, bottom = min(max(x1, x2) + 10, W), min(max(y1, y2) + 10, H)
    field = (msk[top:bottom, left:right] == 0) & (img[top:bottom, left:right] > threshold)
    labels, _ = ndimage.label(field, structure=STRUCTURE)
    ll = labels[ly - top, lx - left]
    on = np.nonzero(ll > 0)[0]
    # Per component: the first line pixel gives the order, the strongest (the
    # earliest of equals) the spot.
    order = np.lexsort((on, -lv[on], ll[on]))
    firsts = np.unique(ll[on], return_index=True)[1]
    strongest = on[order[np.searchsorted(ll[on][order], ll[on][firsts])]]
    first_pos = on[firsts]
    spots = [(int(lx[i]), int(ly[i])) for i in strongest[np.argsort(first_pos)]]
    return integral, mean, sigma, len(px), spots


def best(fn):
    t = float("inf")
    result = None
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        result = fn()
        t = min(t, (time.perf_counter() - t0) * 1e3)
    return t, result


with tempfile.TemporaryDirectory() as tmp:
    frame_path = os.path.join(tmp, "frame.u32")
    mask_path = os.path.join(tmp, "mask.u32")
    frame.tofile(frame_path)
    out = subprocess.run([prog, frame_path, str(W), str(H), *map(str, LINE), str(REPEATS), mask_path],
                         check=True, capture_output=True, text=True).stdout.split("\n")
    first = out[0].split()
    our_ms = float(first[0])
    ours = (float(first[1]), float(first[2]), float(first[3]), int(first[4]),
            [tuple(map(int, l.split())) for l in out[1:] if l.strip()])
    mask = np.fromfile(mask_path, dtype=np.uint32).reshape(H, W)

peer_ms, peer = best(lambda: numpy_line(frame, mask, *LINE))
same_spots = ours[4] == peer[4]
close = all(abs(a - b) <= 1e-9 * (1 + abs(b)) for a, b in zip(ours[:3], peer[:3])) and ours[3] == peer[3]
print(f"line {W}x{H} UINT32, gap mask, diagonal {LINE}: {len(peer[4])} spots, {peer[3]} runs")
print(f"  numpy+scipy {peer_ms:9.2f} ms   ours {our_ms:9.2f} ms   ratio {peer_ms / our_ms:6.2f}"
      f"   spots {'same' if same_spots else 'DIFFER'}   sums {'same' if close else 'DIFFER'}")
if not (same_spots and close):
    print("  ours:", ours[:4], ours[4][:10])
    print("  peer:", peer[:4], peer[4][:10])
    sys.exit(1)
