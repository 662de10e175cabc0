#!/usr/bin/python3
"""YColorMap::rgb and YContrast beside numpy on one 4150 x 4371 UINT 32 frame
with a UINT 32 mask, in one run, single-threaded.

Usage: bench/colormap_vs_numpy.py [build-dir]   (default: build)

numpy maps the same frame by np.take on a colour table precomputed for the
values 0 ... 99999 (values above clipped to the last entry): once alone, and
once with the mask applied as the library applies it. Prints the best time of
each over the same number of repeats and the ratio numpy / ours (above 1 means
we are faster), then the times of the contrast estimate.
"""
import math
import os
import subprocess
import sys
import tempfile
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")
import numpy as np

REPEATS = 10
W, H = 4150, 4371
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")
prog = os.path.join(build, "bench", "timing_colormap")

# A detector-like frame: counts around 50, a few bright spots, some pixels
# at the saturation pattern; gaps between modules and scattered defects.
rng = np.random.default_rng(7)
frame = rng.poisson(50, size=(H, W)).astype(np.uint32)
frame.ravel()[rng.integers(0, frame.size, 20000)] = rng.integers(100, 500000, 20000, dtype=np.uint32)
frame.ravel()[rng.integers(0, frame.size, 2000)] = 0xffffffff
mask = np.zeros((H, W), dtype=np.uint32)
mask[:, (np.arange(W) % 1030) < 10] = 1
mask[(np.arange(H) % 514) < 37, :] = 1
mask.ravel()[rng.integers(0, mask.size, 5000)] = 4

# The colour table of the same linear and logarithmic mapping (hdr table,
# RGBA, background 0, foreground 100, log foreground 1e6), values 0 ... 99999.
grey = [0xff000000 | (255 - i) * 0x010101 for i in range(256)]
heat = [0xff000000 | (i << 16) for i in range(256)] + [0xffff0000 | (i << 8) for i in range(256)] + \
       [0xffffff00 | i for i in range(256)]
rot = lambda c: ((c << 8) | (c >> 24)) & 0xffffffff
lin, log = np.array([rot(c) for c in grey], np.uint32), np.array([rot(c) for c in heat], np.uint32)
v = np.arange(100000, dtype=np.float64)
l = 767 / math.log(1e6 / 100)
with np.errstate(divide="ignore"):
    log_index = np.clip(np.trunc(-l * math.log(100) + l * np.log(v)), 0, 767).astype(np.int64)
lut = np.where(v >= 100, log[log_index], lin[np.clip(np.trunc(np.trunc(v) * 2.56), 0, 255).astype(np.int64)])
black, defective = np.uint32(rot(0xff000000)), np.uint32(rot(0xff408000))


def numpy_take():
    return np.take(lut, frame, mode="clip")


def numpy_take_masked():
    out = np.take(lut, frame, mode="clip")
    out[(mask & 1) != 0] = black
    out[(mask & 0x1e) != 0] = defective
    return out


def best(f):
    t = float("inf")
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        r = f()
        t = min(t, (time.perf_counter() - t0) * 1e3)
        del r
    return t


with tempfile.TemporaryDirectory() as tmp:
    fpath, mpath = os.path.join(tmp, "frame.raw"), os.path.join(tmp, "mask.raw")
    frame.tofile(fpath)
    mask.tofile(mpath)
    lines = subprocess.run([prog, str(REPEATS), fpath, mpath], check=True, capture_output=True,
                           text=True).stdout.splitlines()
ours = {k: float(x) for k, x, *_ in (line.split() for line in lines) if k != "levels"}

take, take_masked = best(numpy_take), best(numpy_take_masked)
print(f"{'colour map, 4150 x 4371 UINT 32':40s} {'numpy ms':>9s} {'ours ms':>9s} {'numpy/ours':>10s}")
print(f"{'np.take vs rgb with UINT 32 mask':40s} {take:9.2f} {ours['rgb_uint32_mask']:9.2f} "
      f"{take / ours['rgb_uint32_mask']:10.2f}")
print(f"{'np.take + mask vs rgb with mask':40s} {take_masked:9.2f} {ours['rgb_uint32_mask']:9.2f} "
      f"{take_masked / ours['rgb_uint32_mask']:10.2f}")
print(f"{'np.take vs rgb without mask':40s} {take:9.2f} {ours['rgb_uint32_nomask']:9.2f} "
      f"{take / ours['rgb_uint32_nomask']:10.2f}")
print(f"automatic contrast with mask: 10000 draws {ours['contrast_10000']:.3f} ms, "
      f"100000 draws {ours['contrast_100000']:.3f} ms")
