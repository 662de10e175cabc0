#!/usr/bin/python3
"""Frame-by-frame reading of a 100-frame bitshuffle/LZ4 data set of 4150 x 4371
uint32 Poisson-like counts: our YH5Data::readSlice (timing_h5read, a separate
process) beside h5py's dset[i] with Debian's filter plug-ins, single threaded
(OMP_NUM_THREADS=1), in one run, on the same file (written by h5py and
Debian's plug-in). h5py runs in a process of its own, as it is and with huge
pages for every malloc (bench/peer_forms.py); both ratios are printed, the
second the normalised one. Also prints our peak resident memory after 1, 10,
50 and 100 frames, and the floor of a frame's read: a warm copy of its bytes
(timed by timing_h5read, one thread), with our time per frame over it.

Then the same file opened and its first frame read (the file, the data set
and the frame into a new image, all closed again): timing_h5read "open"
beside h5py's File(...)["data"][0], each once untimed and then the best of
OPEN_REPEATS in a fresh process, the best of the rounds; h5py again in both
forms, with the floor of the frame beside.

Usage: bench/h5read_vs_h5py.py [build-dir] [h5py-frames] [rounds]   (default: build, 10, 3)
In each round h5py reads the first h5py-frames frames (it takes a fraction of
a second each) and ours reads all 100; the rounds alternate, and the best
round of each is compared by its mean time per frame.
"""
import os

os.environ["OMP_NUM_THREADS"] = "1"
os.environ.pop("HDF5_PLUGIN_PATH", None)

import resource
import subprocess
import sys
import tempfile
import time

import h5py
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_forms  # noqa: E402

FRAMES, HEIGHT, WIDTH = 100, 4371, 4150
OPEN_REPEATS = 5
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")
h5py_frames = int(sys.argv[2]) if len(sys.argv) > 2 else 10
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
prog = os.path.join(build, "bench", "timing_h5read")

H5PY_READER = r"""
import json, sys, time
import h5py
import numpy as np
path, frames = sys.argv[1], int(sys.argv[2])
with h5py.File(path, "r") as f:
    ds = f["data"]
    ds[0]  # loads the plug-in
    t0, c0 = time.perf_counter(), time.process_time()
    for k in range(frames):
        frame = ds[k]
    wall, cpu = time.perf_counter() - t0, time.process_time() - c0
print(json.dumps({"wall": wall, "cpu": cpu, "sum": int(frame.sum(dtype=np.uint64))}))
"""

H5PY_OPEN = r"""
import json, sys, time
import h5py
import numpy as np
path, repeats = sys.argv[1], int(sys.argv[2])
def step():
    with h5py.File(path, "r") as f:
        return f["data"][0]
frame = step()
best = float("inf")
for _ in range(repeats):
    t0 = time.perf_counter()
    frame = step()
    best = min(best, time.perf_counter() - t0)
print(json.dumps({"wall": best, "sum": int(frame.sum(dtype=np.uint64))}))
"""

with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, "frames.h5")
    rng = np.random.default_rng(5)
    distinct = [rng.poisson(2.0, (HEIGHT, WIDTH)).astype(np.uint32) for _ in range(4)]
    t0 = time.perf_counter()
    with h5py.File(path, "w") as f:
        ds = f.create_dataset("data", shape=(FRAMES, HEIGHT, WIDTH), dtype=np.uint32, chunks=(1, HEIGHT, WIDTH),
                              compression=32008, compression_opts=(0, 2))
        for k in range(FRAMES):
            ds[k] = distinct[k % len(distinct)]
    print(f"wrote {FRAMES} frames in {time.perf_counter() - t0:.1f} s, {os.path.getsize(path) / 1e6:.0f} MB")

    best = {}
    theirs = {}
    opened = None
    theirs_open = {}
    for _ in range(rounds):
        out = subprocess.run([prog, path, "data", str(OPEN_REPEATS), "open"], check=True, capture_output=True,
                             text=True).stdout
        result = dict(line.split() for line in out.splitlines())
        if opened is None or float(result["open_first_ms"]) < float(opened["open_first_ms"]):
            opened = result
        for form in peer_forms.FORMS:
            t = peer_forms.run(H5PY_OPEN, path, OPEN_REPEATS, form=form)
            assert t["sum"] == int(distinct[0].sum(dtype=np.uint64))
            if form not in theirs_open or t["wall"] < theirs_open[form]["wall"]:
                theirs_open[form] = t
        for mode in ("fresh", "unfilled", "reuse"):
            out = subprocess.run([prog, path, "data", "0", mode], check=True, capture_output=True, text=True).stdout
            result = dict(line.split() for line in out.splitlines())
            if mode not in best or float(result["mean_ms"]) < float(best[mode]["mean_ms"]):
                best[mode] = result
        for form in peer_forms.FORMS:
            t = peer_forms.run(H5PY_READER, path, h5py_frames, form=form)
            assert t["sum"] == int(distinct[(h5py_frames - 1) % len(distinct)].sum(dtype=np.uint64))
            if form not in theirs or t["wall"] < theirs[form]["wall"]:
                theirs[form] = t

theirs_ms = {form: t["wall"] * 1e3 / h5py_frames for form, t in theirs.items()}
print(f"{'reader':42s} {'frames':>7s} {'ms/frame':>9s} {'cpu ms':>8s}  h5py/this")
for form in peer_forms.FORMS:
    label = f"h5py dset[i] (Debian plug-in, {form})"
    print(f"{label:42s} {h5py_frames:7d} {theirs_ms[form]:9.1f} {theirs[form]['cpu'] * 1e3 / h5py_frames:8.1f}")
for label, r in (("readSlice, a new image per frame", best["fresh"]),
                 ("readSlice, a new unfilled image per frame", best["unfilled"]),
                 ("readSlice, one image reused", best["reuse"])):
    ms, cpu = float(r["mean_ms"]), float(r["mean_cpu_ms"])
    print(f"{label:42s} {int(r['frames']):7d} {ms:9.1f} {cpu:8.1f}  {peer_forms.ratios(theirs_ms, ms)}")
copy_ms = min(float(r["warm_copy_ms"]) for r in best.values())
print(f"{'floor: a warm copy of the frame':42s} {'':7s} {copy_ms:9.1f}")
print("ours / floor: " + ", ".join(f"{mode} {float(r['mean_ms']) / copy_ms:.2f}x" for mode, r in best.items()))
open_ms = float(opened["open_first_ms"])
open_copy_ms = float(opened["warm_copy_ms"])
theirs_open_ms = {form: t["wall"] * 1e3 for form, t in theirs_open.items()}
print(f"open + first frame, best of {OPEN_REPEATS} after one untimed, best of {rounds} processes:")
for form in peer_forms.FORMS:
    label = f"h5py File(...)['data'][0] ({form})"
    print(f"{label:42s} {theirs_open_ms[form]:9.1f}")
print(f"{'ours: YH5File, dataset, readSlice':42s} {open_ms:9.1f}  {peer_forms.ratios(theirs_open_ms, open_ms)}")
print(f"{'floor: a warm copy of the frame':42s} {open_copy_ms:9.1f}  ours / floor {open_ms / open_copy_ms:.2f}x")
print("our peak resident memory (MiB): " + ", ".join(
    f"{key.split('_')[-1]} frames {int(value) / 1024:.0f}" for key, value in best["fresh"].items() if key.startswith("peak_kib_after")))
print(f"frame size {HEIGHT * WIDTH * 4 / 2**20:.0f} MiB")
print(peer_forms.note())
