#!/usr/bin/python3
"""Median filters of YImage beside scipy.ndimage.median_filter, in one run.

Usage: bench/median_vs_scipy.py [build-dir] [--quick]   (default: build)

Rows: the 5x5 filter on a 4150 x 4371 float32 detector-like frame, then square
windows from 3 to 15 on 1024 x 1024 crops of it as float32 and uint16. scipy
runs in a child process twice: as it is, and with
GLIBC_TUNABLES=glibc.malloc.hugetlb=1 (huge pages for every malloc, as our
buffers have), which is the fair comparison on machines where a 4 KiB page
fault is dear. Each ratio is scipy's best time over ours (above 1: we are
faster). The check compares the pixels whose whole window lies inside the
frame (at the borders scipy reflects the frame, we clip the window): they must
be identical. Ours uses as many threads as the process may run on; pin the run
with taskset to measure 1 or 2 cores.
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

HUGE = "glibc.malloc.hugetlb=1"


def peer_main(argv):
    # --peer FRAME DTYPE W H K REPEATS RESULT: scipy's best time in ms.
    from scipy import ndimage

    path, dtype, w, h, k, repeats, result = argv
    a = np.fromfile(path, dtype=dtype).reshape(int(h), int(w))
    best = float("inf")
    out = None
    for _ in range(int(repeats)):
        t0 = time.perf_counter()
        out = ndimage.median_filter(a, size=int(k))
        best = min(best, (time.perf_counter() - t0) * 1e3)
    if result != "-":
        out.tofile(result)
    print(f"{best:.3f}")


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    quick = "--quick" in sys.argv
    build = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build")
    prog = os.path.join(build, "bench", "timing_algo")
    names = {np.dtype(np.float32): "f32", np.dtype(np.uint16): "u16", np.dtype(np.uint8): "u8"}

    rng = np.random.default_rng(11)
    W, H = 4150, 4371
    counts = rng.poisson(lam=rng.gamma(2.0, 800.0, size=(H, W)))
    full = (counts * 0.37).astype(np.float32)
    crop_f32 = np.ascontiguousarray(full[:1024, :1024])
    crop_u16 = np.ascontiguousarray(np.minimum(counts[:1024, :1024], 65535).astype(np.uint16))

    def peer(path, a, k, repeats, result, huge):
        env = dict(os.environ)
        env.pop("GLIBC_TUNABLES", None)
        if huge:
            env["GLIBC_TUNABLES"] = HUGE
        h, w = a.shape
        cmd = [sys.executable, os.path.abspath(__file__), "--peer", path, a.dtype.str, str(w), str(h), str(k),
               str(repeats), result]
        return float(subprocess.run(cmd, check=True, capture_output=True, text=True, env=env).stdout)

    def ours(path, a, k, repeats, result):
        h, w = a.shape
        cmd = [prog, f"medianFilter{k}", names[a.dtype], str(w), str(h), path, str(repeats), result]
        return float(subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.split()[0])

    rows = []

    def case(name, a, k, peer_repeats, our_repeats=5):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "frame.raw")
            a.tofile(path)
            ref_path, out_path = os.path.join(d, "ref.raw"), os.path.join(d, "out.raw")
            plain = peer(path, a, k, peer_repeats, ref_path, False)
            huge = peer(path, a, k, peer_repeats, "-", True)
            mine = ours(path, a, k, our_repeats, out_path)
            ref = np.fromfile(ref_path, dtype=a.dtype).reshape(a.shape)
            out = np.fromfile(out_path, dtype=a.dtype).reshape(a.shape)
        r = k // 2
        inner = (slice(r, a.shape[0] - r), slice(r, a.shape[1] - r))
        same = np.array_equal(out[inner].view(np.uint8), ref[inner].view(np.uint8))
        rows.append((name, plain, huge, mine, "interior same" if same else "DIFFERS"))
        print(f"  {name} done", file=sys.stderr, flush=True)

    case(f"5x5 f32 {W}x{H}", full, 5, 1)
    sizes = (3, 5, 7) if quick else (3, 5, 7, 9, 11, 13, 15)
    for a in (crop_f32, crop_u16):
        for k in sizes:
            case(f"{k}x{k} {names[a.dtype]} 1024x1024", a, k, 1 if k > 7 else 2)

    try:
        cores = len(os.sched_getaffinity(0))
    except AttributeError:
        cores = os.cpu_count()
    print(f"median filter vs scipy.ndimage.median_filter, {cores} core(s) available to us")
    print(f"{'case':24s} {'scipy ms':>10s} {'scipy+hp ms':>12s} {'ours ms':>9s} {'ratio':>8s} {'ratio hp':>9s}  check")
    for name, plain, huge, mine, check in rows:
        print(f"{name:24s} {plain:10.1f} {huge:12.1f} {mine:9.2f} {plain / mine:8.1f} {huge / mine:9.1f}  {check}")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--peer":
        peer_main(sys.argv[2:])
    else:
        main()
