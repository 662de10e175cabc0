#!/usr/bin/python3
"""The viewer's radial profile beside numpy on a 4150 x 4371 UINT 32 frame, in one run.

Usage: bench/viewer_radial_vs_numpy.py [build-dir]   (default: build)

The frame carries the detector's gap mask (UINT 32, 1 in the gaps between
modules). Ours computes everything per call: mask test, annulus weight of
each pixel, sections of the whole-radius circles, sums and profile. The numpy
reference gets every geometric weight computed beforehand, outside the
timing (annulus weights, the radii and sections of each kept pixel, the
section sums per radius); its timed part is what depends on the pixel values:
gathering them, the weighted sums, minimum and maximum, and np.bincount of
value times section over the radii. Prints the best times, the ratio
numpy / ours (above 1: ours faster) and the largest relative difference of
the results.
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

W, H = 4150, 4371
CX, CY = 2075.3, 2185.7
R0, R1 = 0, 2000
REPEATS = 5
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")
prog = os.path.join(build, "bench", "timing_viewer_radial")


def gap_mask():
    """1 in the gaps between the 1030 x 514 modules (gaps 10 and 37), as YDetector gives it."""
    x = (np.arange(W) % 1040) >= 1030
    y = (np.arange(H) % 551) >= 514
    return (x[None, :] | y[:, None]).astype(np.uint32)


def rt(a):
    return np.sqrt(np.maximum(a, 0.0))


def sides(n, c):
    a, b = np.abs(np.arange(n) - c), np.abs(np.arange(n) + 1.0 - c)
    return np.minimum(a, b), np.maximum(a, b)


def coverage(xn, xf, yn, yf, k0, kc, kr, k3, r2):
    col, row = kc <= r2, kr <= r2
    with np.errstate(invalid="ignore"):
        a1 = (rt(r2 - yn**2) - xn) * (rt(r2 - xn**2) - yn) * 0.5
        a2c = (rt(r2 - yn**2) + rt(r2 - yf**2) - 2 * xn) * 0.5
        a2r = (rt(r2 - xn**2) + rt(r2 - xf**2) - 2 * yn) * 0.5
        a3 = 1 - (yf - rt(r2 - xf**2)) * (xf - rt(r2 - yf**2)) * 0.5
    return np.select([~(k0 <= r2), k3 <= r2, col & row, col, row], [0.0, 1.0, a3, a2c, a2r], a1)


def section(xn, xf, yn, yf, k0, kc, kr, k3, r2):
    col, row = kc <= r2, kr <= r2
    s1 = np.hypot(rt(r2 - xn**2) - yn, rt(r2 - yn**2) - xn)
    s2c = np.sqrt(((rt(r2 - yn**2) - xn) - (rt(r2 - yf**2) - xn)) ** 2 + 1)
    s2r = np.sqrt(((rt(r2 - xn**2) - yn) - (rt(r2 - xf**2) - yn)) ** 2 + 1)
    s3 = np.hypot(xf - rt(r2 - yf**2), yf - rt(r2 - xf**2))
    return np.select([~(k0 <= r2) | (k3 <= r2), col & row, col, row], [0.0, s3, s2c, s2r], s1)


def geometry(masked):
    """Kept pixels (flat index), annulus weights, point index and section of both radii."""
    n = R1 - R0 + 1
    xn, xf = sides(W, CX)
    parts = []
    for y0 in range(0, H, 128):
        yn, yf = sides(H, CY)
        yn, yf = yn[y0 : y0 + 128, None], yf[y0 : y0 + 128, None]
        k0, kc, kr, k3 = xn**2 + yn**2, xn**2 + yf**2, xf**2 + yn**2, xf**2 + yf**2
        g = (xn, xf, yn, yf, k0, kc, kr, k3)
        inner = coverage(*g, float(R0) ** 2)
        w = coverage(*g, float(R1) ** 2) - inner
        keep = (inner != 1.0) & (w != 0) & ~masked[y0 : y0 + 128]
        t = np.ceil(np.sqrt(k0))
        ra = np.where(t * t <= k3, t, -1.0)
        rb = np.where((ra >= 0) & ((t + 1) ** 2 <= k3), t + 1, -1.0)
        sa = np.where(ra > 0, section(*g, np.maximum(ra, 1) ** 2), 0.0)
        sb = np.where(rb > 0, section(*g, np.maximum(rb, 1) ** 2), 0.0)
        ka = np.where((ra >= R0) & (ra <= R1), ra - R0, n).astype(np.int32)
        kb = np.where((rb >= R0) & (rb <= R1), rb - R0, n).astype(np.int32)
        idx = (np.arange(y0, min(y0 + 128, H))[:, None] * W + np.arange(W)[None, :]).astype(np.int32)
        parts.append([a[keep] for a in (idx, np.minimum(w, 1.0), ka, sa, kb, sb)])
    return [np.concatenate([p[i] for p in parts]) for i in range(6)]


def main():
    rng = np.random.default_rng(5)
    frame = rng.poisson(lam=rng.gamma(2.0, 800.0, size=(H, W))).astype(np.uint32)
    masked = (gap_mask() & 31) != 0

    t0 = time.perf_counter()
    idx, w, ka, sa, kb, sb = geometry(masked)
    n = R1 - R0 + 1
    wsum = w.sum()
    ssum = np.bincount(ka, sa, minlength=n + 1)[:n] + np.bincount(kb, sb, minlength=n + 1)[:n]
    safe = np.where(ssum != 0, ssum, 1.0)
    print(f"numpy weights (untimed): {len(idx)} pixels in {time.perf_counter() - t0:.1f} s")
    flat = frame.ravel()

    def numpy_profile():
        v = flat[idx].astype(np.float64)
        integral = np.dot(w, v)
        squares = np.dot(w, v * v)
        lo, hi = v.min(), v.max()
        vs = np.bincount(ka, v * sa, minlength=n + 1)[:n] + np.bincount(kb, v * sb, minlength=n + 1)[:n]
        profile = np.where(ssum != 0, vs / safe, 0.0)
        mean = integral / wsum
        sigma = np.sqrt(max(squares / wsum - mean * mean, 0.0))
        return integral, mean, sigma, lo, hi, profile

    best = float("inf")
    for _ in range(REPEATS):
        t = time.perf_counter()
        ref = numpy_profile()
        best = min(best, (time.perf_counter() - t) * 1e3)
    # The centre point holds the centre pixel and its mask element.
    ref[5][0] = frame[int(CY), int(CX)]

    with tempfile.TemporaryDirectory() as d:
        path, prof = os.path.join(d, "frame.raw"), os.path.join(d, "profile.raw")
        frame.tofile(path)
        args = [prog, path, str(W), str(H), repr(CX), repr(CY), str(R0), str(R1), str(REPEATS), prof]
        line = subprocess.run(args, check=True, capture_output=True, text=True).stdout.split()
        ours_ms = float(line[0])
        ours = [float(x) for x in line[1:]] + [np.fromfile(prof, dtype=np.float64)]

    diff = max(abs(ours[i] - ref[i]) / max(1.0, abs(ref[i])) for i in range(5))
    diff = max(diff, float(np.max(np.abs(ours[5] - ref[5]) / np.maximum(1.0, np.abs(ref[5])))))
    print(f"{'case':<34} {'numpy ms':>10} {'ours ms':>10} {'ratio':>7}  max rel diff")
    print(f"{'radial profile R0 0, R1 2000':<34} {best:>10.1f} {ours_ms:>10.1f} {best / ours_ms:>7.2f}  {diff:.1e}")
    return 0 if diff < 1e-9 else 1


if __name__ == "__main__":
    sys.exit(main())
