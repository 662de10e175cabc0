#!/usr/bin/python3
"""Detector corrections beside numpy on a 4150 x 4371 frame, in one run.

Usage: bench/corrections_vs_numpy.py [build-dir]   (default: build)

The frame is UINT 32 with the Brenk module layout of its size (64 half-modules
of four 256 x 256 chips) and a gap mask. For each case: the best time of the
numpy implementation of the same per-pixel formula and of ours over the same
number of repeats, the ratio numpy / ours (above 1 means we are faster) and a
check of our result against numpy's:
  efficiency build+apply  1 / ((1 - e^(-pS)) e^(-pW)) per pixel, times the frame
  efficiency apply        the frame times the kept correction image
  count-rate apply        per chip, unmasked counts below the table length
                          replaced by their table entry (tables kept)
"""
import math
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

W, H = 4150, 4371
REPEATS = 5
here = os.path.dirname(os.path.abspath(__file__))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build")
prog = os.path.join(build, "bench", "timing_corrections")
table_cpp = os.path.join(here, "..", "imagelib", "corr", "YAttenuationTable.cpp")

rng = np.random.default_rng(5)
frame = rng.poisson(lam=rng.gamma(2.0, 400.0, size=(H, W))).astype(np.uint32)
yy, xx = np.mgrid[0:H, 0:W]
mask = ((yy % 551 >= 514) | (xx % 1040 >= 1030)).astype(np.uint32)


def best(fn, repeats=REPEATS):
    t = float("inf")
    result = None
    for _ in range(repeats):
        t0 = time.perf_counter()
        result = fn()
        t = min(t, (time.perf_counter() - t0) * 1e3)
    return t, result


def write_simulation(d):
    # Paralyzable dead time on a 2 x 2 grid of settings.
    for v in (100, 200):
        for t in (400, 600):
            tau = 1.5e-7 + 0.2e-9 * v + 0.1e-9 * t
            with open(os.path.join(d, "ratecorr_vrf_m0p%03d_thr_0p%03d.dat" % (v, t)), "w") as f:
                for i in range(400):
                    x = np.float32(i * 25000.0)
                    f.write("%.9e %.9e\n" % (x, np.float32(x * math.exp(-x * tau))))


def ours(op, d, dtype):
    res = os.path.join(d, "result.raw")
    out = subprocess.run([prog, op, os.path.join(d, "frame.raw"), os.path.join(d, "mask.raw"), d, str(REPEATS), res],
                         check=True, capture_output=True, text=True).stdout.split("\n")
    ms = float([line for line in out if line.strip()][-1])
    return ms, np.fromfile(res, dtype=dtype).reshape(H, W)


def attenuation(wavelength):
    rows = []
    for line in open(table_cpp):
        line = line.strip()
        if line.startswith('"') and not line.startswith('"#'):
            rows.append([np.float32(v) for v in line[1:line.index("\\n")].split()])
    t = np.array(rows, dtype=np.float32).astype(np.float64)
    e = 12.39842 / wavelength
    i = 0
    while i < len(t) - 2 and e > t[i + 1, 0]:
        i += 1
    return [(t[i, c] + (t[i + 1, c] - t[i, c]) * (e - t[i, 0]) / (t[i + 1, 0] - t[i, 0])) * 1000 for c in (1, 2, 3)]


def efficiency_numpy():
    mu = attenuation(float(np.float32(1.0)))
    w = 4.5e-7 * mu[0] + 6e-7 * mu[1] + 4e-7 * mu[2]
    s = mu[0] * float(np.float32(450e-6))
    bx, by = float(np.float32(2075.3)), float(np.float32(2185.7))
    px = float(np.float32(75e-6))
    dist = float(np.float32(0.2))
    dx2 = ((np.arange(W) - bx) * px) ** 2
    dy2 = ((np.arange(H) - by) * px) ** 2
    p = np.sqrt(1.0 + (dx2[None, :] + dy2[:, None]) / (dist * dist))
    corr = 1.0 / ((1.0 - np.exp(-p * s)) * np.exp(-p * w))
    corr[mask != 0] = 1.0
    return corr


rows = []


def report(name, peer_ms, our_ms, check):
    rows.append((name, peer_ms, our_ms, peer_ms / our_ms, check))


with tempfile.TemporaryDirectory() as d:
    frame.tofile(os.path.join(d, "frame.raw"))
    mask.tofile(os.path.join(d, "mask.raw"))
    write_simulation(d)

    peer_ms, expected = best(lambda: frame * efficiency_numpy())
    our_ms, got = ours("efficiency-build", d, np.float64)
    err = np.max(np.abs(got - expected) / np.maximum(expected, 1))
    report("efficiency build+apply", peer_ms, our_ms, "same" if err < 1e-12 else "DIFFERS %g" % err)

    corr = efficiency_numpy()
    peer_ms, expected = best(lambda: frame * corr)
    our_ms, got = ours("efficiency-apply", d, np.float64)
    err = np.max(np.abs(got - expected) / np.maximum(expected, 1))
    report("efficiency apply", peer_ms, our_ms, "same" if err < 1e-12 else "DIFFERS %g" % err)

    # The tables as the library builds them: read back from a frame of counts.
    # (the first 16 rows of the first chip hold the counts 0 ... 4095).
    counts = np.zeros((H, W), dtype=np.uint32)
    counts[:16, :256] = np.arange(4096, dtype=np.uint32).reshape(16, 256)
    counts.tofile(os.path.join(d, "frame.raw"))
    np.zeros((H, W), dtype=np.uint32).tofile(os.path.join(d, "mask.raw"))
    _, table_image = ours("ratecorr-apply", d, np.uint32)
    table = table_image[:16, :256].ravel().astype(np.uint32)
    frame.tofile(os.path.join(d, "frame.raw"))
    mask.tofile(os.path.join(d, "mask.raw"))
    chips = []
    for f in range((H // 551) * 2 + 2):
        top = (f // 2) * 551 + (f % 2) * 257 + (f % 2)
        for c in range(W // 1040 + 1):
            for i in range(4):
                left = c * 1040 + 258 * i
                chips.append((slice(top, top + 256), slice(left, left + 256)))

    def rate_numpy():
        out = frame.copy()
        for (ys, xs) in chips:
            sub = out[ys, xs]
            valid = (mask[ys, xs] == 0) & (sub < 4096)
            sub[valid] = table[sub[valid]]
        return out

    peer_ms, expected = best(rate_numpy)
    our_ms, got = ours("ratecorr-apply", d, np.uint32)
    report("count-rate apply", peer_ms, our_ms, "same" if np.array_equal(got, expected) else "DIFFERS")

print("%-26s %10s %10s %10s  %s" % ("case", "numpy ms", "ours ms", "numpy/ours", "check"))
for (name, p, o, r, c) in rows:
    print("%-26s %10.2f %10.2f %10.2f  %s" % (name, p, o, r, c))
