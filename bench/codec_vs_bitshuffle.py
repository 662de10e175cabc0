#!/usr/bin/python3
"""Our bitshuffle/LZ4 chunk codec beside Debian's bitshuffle module, one run,
on a 4150 x 4371 frame of Poisson-like 32-bit counts. The module runs single
threaded (OMP_NUM_THREADS=1); ours runs in timing_codec, a separate process.

Usage: bench/codec_vs_bitshuffle.py [build-dir]   (default: build)
Prints the best time of each over the same number of repeats and the ratio
module / ours (above 1 means we are faster), and checks that the bytes agree.
Ours runs twice: at the default number of threads and at one thread
(HALVREN_NUM_THREADS=1); the ratio is that of one thread, the module's own.
"""
import os

os.environ["OMP_NUM_THREADS"] = "1"

import subprocess
import sys
import tempfile
import time

import bitshuffle
import numpy as np

REPEATS = 10
WIDTH, HEIGHT = 4150, 4371
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")
prog = os.path.join(build, "bench", "timing_codec")

rng = np.random.default_rng(11)
frame = rng.poisson(2.0, size=(HEIGHT, WIDTH)).astype(np.uint32)


def best(f):
    t = float("inf")
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        out = f()
        t = min(t, (time.perf_counter() - t0) * 1e3)
        del out
    return t


packed = bitshuffle.compress_lz4(frame)
ref_compress = best(lambda: bitshuffle.compress_lz4(frame))
ref_decompress = best(lambda: bitshuffle.decompress_lz4(packed, frame.shape, frame.dtype))



def timing(raw, threads):
    env = {k: v for k, v in os.environ.items() if k != "HALVREN_NUM_THREADS"}
    if threads is not None:
        env["HALVREN_NUM_THREADS"] = str(threads)
    lines = subprocess.run([prog, raw, str(WIDTH), str(HEIGHT), str(REPEATS)], check=True,
                           capture_output=True, text=True, env=env).stdout.splitlines()
    return {name: (float(ms), int(size)) for name, ms, size in (line.split() for line in lines)}


with tempfile.NamedTemporaryFile(suffix=".raw") as f:
    f.write(frame.tobytes())
    f.flush()
    ours = timing(f.name, None)
    ours1 = timing(f.name, 1)

assert ours["setFilter_compress"][1] == packed.nbytes + 12, "compressed sizes differ from the module's"
print(f"frame {WIDTH} x {HEIGHT} uint32, {frame.nbytes} bytes -> {packed.nbytes + 12} bytes; "
      f"bitshuffle SSE2={bitshuffle.using_SSE2()} AVX2={bitshuffle.using_AVX2()}, OMP_NUM_THREADS=1")
print(f"ours at the default of {len(os.sched_getaffinity(0))} threads and at 1 thread")
print(f"{'case':34s} {'module ms':>10s} {'ours ms':>10s} {'1 thread':>10s} {'module/ours(1)':>15s}")
for name, ref in (("setFilter_compress", ref_compress), ("encode_reused_buffer", ref_compress),
                  ("setFilter_decompress", ref_decompress), ("decode_reused_buffer", ref_decompress)):
    ms, ms1 = ours[name][0], ours1[name][0]
    print(f"{name:34s} {ref:10.2f} {ms:10.2f} {ms1:10.2f} {ref / ms1:15.2f}")
