#!/usr/bin/python3
"""Image file input and output beside the peers, in one run.

Usage: bench/io_vs_fabio.py [build-dir] [--frames N] [--cbf-read]   (default: build, 100)
       --cbf-read: only the rows of the CBF read on one core and two

- CBF: reading and writing one byte-offset 4150 x 4371 INT 32 frame, fabio
  (in a process of its own, as it is and with huge pages for every malloc:
  bench/peer_forms.py) beside timing_io (best of REPEATS each), and the MD5 of
  the file's binary section alone (in memory, one thread), the floor both
  reach at best with a second core: ours/md5 is how far above it we are.
  Writing is also timed with both files in /dev/shm, where flushing them to
  the disk costs nothing;
- CBF read on one core and on two (the first one and two of the cores this
  script may use, e.g. taskset -c 13,14): a byte-offset frame fabio wrote
  from UINT 32 and from INT 32 pixels, ours, fabio and the floor in fresh
  processes taken in turn ROUNDS times (best of REPEATS in each), all with
  huge pages for every malloc: the floor is the MD5 of the binary section
  plus a copy of the frame into memory written before (timing_io
  cbf-floor), ours/floor how far above it a read is;
- HDF5: stepping through an N-frame bitshuffle/LZ4 series of that frame,
  h5py's dset[i] (in a process of its own, as it is and with huge pages for
  every malloc: bench/peer_forms.py) beside YImageSeries;
- memory: the peak resident size of one CBF read (after a smaller read has
  brought the code in) against the file's size plus twice the frame's bytes,
  and the peak while stepping through a 1000-frame
  series of 1030 x 514 frames after 1, 10, 100 and 1000 images.
Ratios are peer / ours: above 1 means we are faster. Our times are taken at
the default number of threads and at one thread (HALVREN_NUM_THREADS=1); the
ratio is that of the default.
"""
import argparse
import os
import subprocess
import sys
import tempfile

import fabio
import fabio.cbfimage
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_forms  # noqa: E402

REPEATS = 5
ROUNDS = 5
H, W = 4371, 4150

parser = argparse.ArgumentParser()
parser.add_argument("build", nargs="?", default=os.path.join(os.path.dirname(__file__), "..", "build"))
parser.add_argument("--frames", type=int, default=100)
parser.add_argument("--cbf-read", action="store_true")
args = parser.parse_args()
prog = os.path.join(args.build, "bench", "timing_io")

H5PY_STEP = r"""
import json, sys, time
import h5py
master, frames = sys.argv[1], int(sys.argv[2])
with h5py.File(master, "r") as f:
    dset = f["/entry/data/data_000001"]
    assert dset.shape[0] == frames
    t0 = time.perf_counter()
    for i in range(frames):
        dset[i]
print(json.dumps({"ms": (time.perf_counter() - t0) * 1e3}))
"""

FABIO_CBF = r"""
import json, sys, time
import fabio, fabio.cbfimage
import numpy as np
what, path, repeats = sys.argv[1], sys.argv[2], int(sys.argv[3])
if what == "write":
    h, w = int(sys.argv[5]), int(sys.argv[6])
    data = np.fromfile(sys.argv[4], dtype=np.int32).reshape(h, w)
    step = lambda: fabio.cbfimage.CbfImage(data=data).write(path)
else:
    step = lambda: fabio.open(path).data
t = float("inf")
for _ in range(repeats):
    t0 = time.perf_counter()
    step()
    t = min(t, time.perf_counter() - t0)
print(json.dumps({"ms": t * 1e3}))
"""


def fabio_cbf(*args):
    """fabio's best time in ms, per peer form, for args of FABIO_CBF."""
    return {form: peer_forms.run(FABIO_CBF, *args[:2], REPEATS, *args[2:], form=form)["ms"]
            for form in peer_forms.FORMS}


def cbf_rows(label, peer, ours_ms, ours_ms1, md5_ms):
    for form in peer_forms.FORMS:
        name = f"{label} (fabio{', huge pages' if form == peer_forms.HUGE else ''})"
        print(f"{name:42s} {peer[form]:10.1f} {ours_ms:10.1f} {ours_ms1:10.1f} {peer[form] / ours_ms:10.2f}"
              f"   md5 alone {md5_ms:.1f} ms, ours/md5 {ours_ms / md5_ms:.2f}")


def ours(*cmd, threads=None, env=None):
    env = {k: v for k, v in (os.environ if env is None else env).items() if k != "HALVREN_NUM_THREADS"}
    if threads is not None:
        env["HALVREN_NUM_THREADS"] = str(threads)
    return subprocess.run([prog, *map(str, cmd)], check=True, capture_output=True, text=True, env=env).stdout


def detector_frame(h, w, seed=1):
    """Counts of a Brenk-sized frame: gaps at -1, a few hot pixels."""
    rng = np.random.default_rng(seed)
    data = rng.poisson(3.0, (h, w)).astype(np.int32)
    for c in range(1040, w, 1040):
        data[:, c - 10 : c] = -1
    for r in range(551, h, 551):
        data[r - 37 : r, :] = -1
    spots = rng.integers(0, h * w, 2000)
    data.flat[spots] = rng.integers(1000, 1_000_000, 2000)
    return data


def cbf_read_floor(tmp, data):
    """Ours, fabio and the floor reading the frame on one core and on two."""
    cores = sorted(os.sched_getaffinity(0))
    huge = peer_forms.environment(peer_forms.HUGE, os.environ)
    print(f"CBF read {W}x{H} on one core and two (cores {cores[:2]}), fresh processes in turn, "
          f"best of {REPEATS} in each, {ROUNDS} rounds, all with {peer_forms.TUNABLE}")
    print(f"{'case':24s} {'ours ms':>9s} {'floor ms':>9s} {'fabio ms':>9s} {'ours/floor':>11s} "
          f"{'fabio/ours':>11s}   ours/floor per round")
    for dtype in (np.uint32, np.int32):
        path = os.path.join(tmp, f"read_{np.dtype(dtype).name}.cbf")
        fabio.cbfimage.CbfImage(data=data.astype(dtype)).write(path)
        for n in (1, 2):
            os.sched_setaffinity(0, cores[:n])
            try:
                runs = {"ours": [], "floor": [], "fabio": []}
                for _ in range(ROUNDS):
                    runs["ours"].append(float(ours("cbf-read", path, REPEATS, env=huge)))
                    runs["floor"].append(float(ours("cbf-floor", path, W, H, REPEATS, env=huge)))
                    runs["fabio"].append(peer_forms.run(FABIO_CBF, "read", path, REPEATS,
                                                        form=peer_forms.HUGE)["ms"])
            finally:
                os.sched_setaffinity(0, cores)
            best = {k: min(v) for k, v in runs.items()}
            per_round = " ".join(f"{o / f:.2f}" for o, f in zip(runs["ours"], runs["floor"]))
            label = f"{np.dtype(dtype).name}, {n} core{'s' if n > 1 else ''}"
            print(f"{label:24s} {best['ours']:9.1f} {best['floor']:9.1f} {best['fabio']:9.1f} "
                  f"{best['ours'] / best['floor']:11.2f} {best['fabio'] / best['ours']:11.2f}   {per_round}")
    with open("/proc/loadavg") as f:
        print(f"load average: {f.read().strip()}")


with tempfile.TemporaryDirectory() as tmp:
    data = detector_frame(H, W)
    if args.cbf_read:
        cbf_read_floor(tmp, data)
        sys.exit(0)
    raw = os.path.join(tmp, "frame.raw")
    data.tofile(raw)
    cbf_fabio = os.path.join(tmp, "fabio.cbf")
    cbf_ours = os.path.join(tmp, "ours.cbf")

    print(f"{'case':42s} {'peer ms':>10s} {'ours ms':>10s} {'1 thread':>10s} {'peer/ours':>10s}"
          f"   (ours at the default of {len(os.sched_getaffinity(0))} threads and at 1)")
    fabio_write = fabio_cbf("write", cbf_fabio, raw, H, W)
    ours_write = float(ours("cbf-write", raw, W, H, cbf_ours, REPEATS))
    ours_write1 = float(ours("cbf-write", raw, W, H, cbf_ours, REPEATS, threads=1))
    md5_write = float(ours("cbf-md5", cbf_ours, REPEATS))
    cbf_rows("CBF write 4150x4371", fabio_write, ours_write, ours_write1, md5_write)
    if os.path.isdir("/dev/shm"):
        # The same in memory: our writer flushes the file to the disk before it
        # replaces the old one (fabio does not), which on a slow disk takes
        # longer than the digest.
        with tempfile.TemporaryDirectory(dir="/dev/shm") as shm:
            shm_fabio, shm_ours = os.path.join(shm, "fabio.cbf"), os.path.join(shm, "ours.cbf")
            fabio_shm = fabio_cbf("write", shm_fabio, raw, H, W)
            ours_shm = float(ours("cbf-write", raw, W, H, shm_ours, REPEATS))
            ours_shm1 = float(ours("cbf-write", raw, W, H, shm_ours, REPEATS, threads=1))
        cbf_rows("CBF write in /dev/shm", fabio_shm, ours_shm, ours_shm1, md5_write)
    fabio_read = fabio_cbf("read", cbf_fabio)
    ours_read = float(ours("cbf-read", cbf_fabio, REPEATS))
    ours_read1 = float(ours("cbf-read", cbf_fabio, REPEATS, threads=1))
    md5_read = float(ours("cbf-md5", cbf_fabio, REPEATS))
    cbf_rows("CBF read 4150x4371", fabio_read, ours_read, ours_read1, md5_read)
    assert (fabio.open(cbf_ours).data == data).all()
    cbf_read_floor(tmp, data)

    # HDF5: the same frame N times, bitshuffle/LZ4, one data file.
    master = os.path.join(tmp, "series_master.h5")
    ours("h5-write", os.path.join(tmp, "series.h5"), raw, W, H, args.frames, args.frames)
    h5py_step = {form: peer_forms.run(H5PY_STEP, master, args.frames, form=form)["ms"]
                 for form in peer_forms.FORMS}
    ours_step = float(ours("h5-step", master, 2).split()[0])
    ours_step1 = float(ours("h5-step", master, 2, threads=1).split()[0])
    for form in peer_forms.FORMS:
        label = f"HDF5 step {args.frames} frames (h5py{', huge pages' if form == peer_forms.HUGE else ''})"
        print(f"{label:42s} {h5py_step[form]:10.1f} {ours_step:10.1f} {ours_step1:10.1f} "
              f"{h5py_step[form] / ours_step:10.2f}")
        print(f"{'  per frame':42s} {h5py_step[form] / args.frames:10.1f} {ours_step / args.frames:10.1f} "
              f"{ours_step1 / args.frames:10.1f}")

    # Memory.
    # A smaller read first brings the code in; the peak is then taken afresh.
    warm = os.path.join(tmp, "warm.cbf")
    fabio.cbfimage.CbfImage(data=detector_frame(1000, 1500, seed=3)).write(warm)
    before, after, frame_bytes = map(int, ours("peak-read", cbf_fabio, warm).split())
    file_bytes = os.path.getsize(cbf_fabio)
    peak = (after - before) * 1024
    bound = file_bytes + 2 * frame_bytes
    print(f"CBF read peak: {peak / 2**20:.1f} MiB above the start; file + 2 frames = {bound / 2**20:.1f} MiB")

    small = detector_frame(514, 1030, seed=2)
    small_raw = os.path.join(tmp, "small.raw")
    small.tofile(small_raw)
    ours("h5-write", os.path.join(tmp, "long.h5"), small_raw, 1030, 514, 1000, 100)
    lines = ours("peak-step", os.path.join(tmp, "long_master.h5"), 1000).split()
    steps = dict(zip(lines[::2], map(int, lines[1::2])))
    print("1000-frame series, max resident MiB after n images: " +
          ", ".join(f"{k}: {v / 1024:.1f}" for k, v in steps.items()))
    print(peer_forms.note())
