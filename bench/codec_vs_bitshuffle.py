#!/usr/bin/python3
"""Our bitshuffle/LZ4 chunk codec beside Debian's bitshuffle module, one run,
on a 4150 x 4371 frame of Poisson-like 32-bit counts. The module runs single
threaded (OMP_NUM_THREADS=1); ours runs in timing_codec, a separate process.

Usage: bench/codec_vs_bitshuffle.py [build-dir] [rounds]   (default: build, 3)
Prints the best time of each over the same number of repeats and the ratio
module / ours (above 1 means we are faster), and checks that the bytes agree.
Ours runs twice: at the default number of threads and at one thread
(HALVREN_NUM_THREADS=1); the ratio is that of one thread, the module's own.

Then the decode beside its floor, a warm copy of the frame's bytes (timed in
the same process as ours: by one thread, and split over ours), and beside the
module, each in fresh processes, alternating, the best of `rounds`: both
sides as they are and both with huge pages for every malloc (the normalised
form, bench/peer_forms.py); ours at the default number of threads (those of
the cores this script runs on), the module single threaded.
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
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
prog = os.path.join(build, "bench", "timing_codec")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_forms  # noqa: E402

MODULE_DECODE = r"""
import json, sys, time
import bitshuffle
import numpy as np
frame = np.load(sys.argv[1])
packed = bitshuffle.compress_lz4(frame)
best = float("inf")
for _ in range(int(sys.argv[2])):
    t0 = time.perf_counter()
    out = bitshuffle.decompress_lz4(packed, frame.shape, frame.dtype)
    best = min(best, time.perf_counter() - t0)
    del out
print(json.dumps({"ms": best * 1e3}))
"""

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



def timing(raw, threads, form=None):
    env = {k: v for k, v in (os.environ if form is None else peer_forms.environment(form)).items()
           if k != "HALVREN_NUM_THREADS"}
    if threads is not None:
        env["HALVREN_NUM_THREADS"] = str(threads)
    lines = subprocess.run([prog, raw, str(WIDTH), str(HEIGHT), str(REPEATS)], check=True,
                           capture_output=True, text=True, env=env).stdout.splitlines()
    return {name: (float(ms), int(size)) for name, ms, size in (line.split() for line in lines)}


with tempfile.NamedTemporaryFile(suffix=".raw") as f, tempfile.NamedTemporaryFile(suffix=".npy") as npy:
    f.write(frame.tobytes())
    f.flush()
    np.save(npy, frame)
    npy.flush()
    ours = timing(f.name, None)
    ours1 = timing(f.name, 1)
    floor = {}
    for _ in range(rounds):
        for form in peer_forms.FORMS:
            t = timing(f.name, None, form)
            module = peer_forms.run(MODULE_DECODE, npy.name, REPEATS, form=form)["ms"]
            best_of = floor.setdefault(form, {"ours": float("inf"), "copy": float("inf"),
                                              "copy_threads": float("inf"), "module": float("inf")})
            best_of["ours"] = min(best_of["ours"], t["setFilter_decompress"][0])
            best_of["copy"] = min(best_of["copy"], t["warm_copy"][0])
            best_of["copy_threads"] = min(best_of["copy_threads"], t["warm_copy_threads"][0])
            best_of["threads"] = t["warm_copy_threads"][1]
            best_of["module"] = min(best_of["module"], module)

assert ours["setFilter_compress"][1] == packed.nbytes + 12, "compressed sizes differ from the module's"
print(f"frame {WIDTH} x {HEIGHT} uint32, {frame.nbytes} bytes -> {packed.nbytes + 12} bytes; "
      f"bitshuffle SSE2={bitshuffle.using_SSE2()} AVX2={bitshuffle.using_AVX2()}, OMP_NUM_THREADS=1")
print(f"ours at the default of {len(os.sched_getaffinity(0))} threads and at 1 thread")
print(f"{'case':34s} {'module ms':>10s} {'ours ms':>10s} {'1 thread':>10s} {'module/ours(1)':>15s}")
for name, ref in (("setFilter_compress", ref_compress), ("encode_reused_buffer", ref_compress),
                  ("setFilter_decompress", ref_decompress), ("decode_reused_buffer", ref_decompress)):
    ms, ms1 = ours[name][0], ours1[name][0]
    print(f"{name:34s} {ref:10.2f} {ms:10.2f} {ms1:10.2f} {ref / ms1:15.2f}")

print(f"decode (setFilter_decompress) beside its floor, a warm copy of the {frame.nbytes} bytes, and beside "
      f"the module; best of {rounds} fresh processes each")
print(f"{'form':12s} {'module ms':>10s} {'ours ms':>8s} {'copy 1 ms':>10s} {'copy n ms':>10s} "
      f"{'module/ours':>12s} {'ours/copy 1':>12s} {'ours/copy n':>12s}")
for form in peer_forms.FORMS:
    b = floor[form]
    label = "as is" if form == peer_forms.AS_IS else "normalised"
    print(f"{label:12s} {b['module']:10.2f} {b['ours']:8.2f} {b['copy']:10.2f} {b['copy_threads']:10.2f} "
          f"{b['module'] / b['ours']:12.2f} {b['ours'] / b['copy']:12.2f} {b['ours'] / b['copy_threads']:12.2f}")
print(f"ours and copy n at {floor[peer_forms.AS_IS]['threads']} threads, copy 1 at one; the module single threaded")
print(peer_forms.note())
