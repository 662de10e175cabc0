#!/usr/bin/python3
"""The library's main paths beside their peers on 4150 x 4371 frames, each
side in fresh processes pinned to the same cores, alternating, in one run.

Usage: bench/library_vs_peers.py [build-dir] [--cores 1CORE 2CORES] [--rounds N] [--rows a,b,...]
       (default: build, the last two cores of this process: "7" and "6,7", 3 rounds, all rows)

Rows (ours / the peer):
  cbf-read      yimage.readImage / fabio.open(...).data: a byte-offset INT 32
                frame whose module gaps hold -2, with its MD5, written by fabio
  cbf-read floor  the least a verified read costs (the body's MD5, on one core
                plus a warm copy of the frame) / fabio: the ratio no reader
                that checks the MD5 can pass on these cores
  cbf-write     yimage.YImageWriter.write / fabio CbfImage.write, in /dev/shm
                and on the disk (our writer flushes the file to the disk before
                it replaces the old one, fabio does not); "u32" the same frame's
                bits as unsigned 32-bit pixels (the same file)
  h5-open       opening a master file and reading its first frame (bitshuffle/LZ4
                UINT 32, written by our writer): yimage.YImageSeries(...).front()
                / h5py with Debian's plug-in
  bs-encode     bitshuffle/LZ4 of one UINT 32 frame: timing_codec / the
  bs-decode     bitshuffle module's compress_lz4 and decompress_lz4 (bytes compared)
  mean-f32      5 x 5 mean: YImage.meanFilter / scipy.ndimage.uniform_filter,
  mean-u16      on FLOAT 32 and UINT 16 frames
  colour        YColorMap.rgb (hdr table, no mask) / np.take on the table of
                the same mapping for the values 0 ... 99999

Every process makes its inputs, runs the step once, then times it REPEATS
times and prints its best; per side, core set and form the best of the
rounds counts, and a round runs ours and the peer one after the other, so
that load from elsewhere hits both. Both sides run as they are and with huge
pages for every malloc (GLIBC_TUNABLES=glibc.malloc.hugetlb=1, the normalised
form: bench/peer_forms.py). The peers run single threaded (OMP_NUM_THREADS=1);
ours use the threads their cores allow. Ratios are peer / ours: above 1 means
we are faster. The load average before and after the run is printed.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import peer_forms  # noqa: E402

H, W = 4371, 4150
REPEATS = 3

parser = argparse.ArgumentParser()
parser.add_argument("build", nargs="?", default=os.path.join(here, "..", "build"))
cpus = sorted(os.sched_getaffinity(0))
parser.add_argument("--cores", nargs=2, default=[str(cpus[-1]), f"{cpus[-2]},{cpus[-1]}"])
parser.add_argument("--rounds", type=int, default=3)
parser.add_argument("--rows", default="")
args = parser.parse_args()
build = os.path.abspath(args.build)

# The timed part of each process: PRELUDE, the row's set-up, then step().
PRELUDE = r"""
import json, os, sys, time
import numpy as np
a = json.loads(sys.argv[1])
"""
TIMER = r"""
step()
best = float("inf")
for _ in range(int(a["repeats"])):
    t0 = time.perf_counter()
    r = step()
    best = min(best, time.perf_counter() - t0)
    del r
print(json.dumps({"ms": best * 1e3}))
"""

OURS = "import yimage\n"
CBF_READ = (OURS + "step = lambda: yimage.readImage(a['cbf'])",
            "import fabio\nstep = lambda: fabio.open(a['cbf']).data")
CBF_WRITE = (OURS + "img = yimage.YImage(np.load(a['frame']))\n"
             "step = lambda: yimage.YImageWriter.write(img, os.path.join(a['dir'], 'ours.cbf'), 'cbf')",
             "import fabio.cbfimage\ndata = np.load(a['frame'])\n"
             "step = lambda: fabio.cbfimage.CbfImage(data=data).write(os.path.join(a['dir'], 'peer.cbf'))")
# The floor of a verified CBF read: the MD5 of the binary body at OpenSSL's
# speed (hashlib), which no reader can skip, plus on one core a warm copy of
# the frame (the least a decoder writes); on two cores the copy runs beside
# the checksum, so the checksum alone. Printed against fabio like a reader.
CBF_FLOOR = ("import hashlib\n"
             "raw = open(a['cbf'], 'rb').read()\n"
             "start = raw.index(b'\\x0c\\x1a\\x04\\xd5') + 4\n"
             "size = int(raw[:start].split(b'X-Binary-Size:')[1].split()[0])\n"
             "body = memoryview(raw)[start:start + size]\n"
             "frame = np.ones((int(a['h']), int(a['w'])), np.int32)\n"
             "out = np.empty_like(frame)\n"
             "one = len(os.sched_getaffinity(0)) == 1\n"
             "def step():\n"
             "    hashlib.md5(body).digest()\n"
             "    if one:\n"
             "        np.copyto(out, frame)\n",
             CBF_READ[1])
H5_OPEN = (OURS + "step = lambda: yimage.YImageSeries(a['master']).front()",
           "import h5py\n"
           "def step():\n"
           "    with h5py.File(a['master'], 'r') as f:\n"
           "        return f['/entry/data/data_000001'][0]")
BS_PEER = "import bitshuffle\nframe = np.load(a['frame'])\n"
BS_ENCODE = (None, BS_PEER + "step = lambda: bitshuffle.compress_lz4(frame)")
BS_DECODE = (None, BS_PEER + "packed = bitshuffle.compress_lz4(frame)\n"
             "step = lambda: bitshuffle.decompress_lz4(packed, frame.shape, frame.dtype)")
MEAN = (OURS + "img = yimage.YImage(np.load(a['frame']))\nstep = lambda: img.meanFilter(5, 5)",
        "from scipy import ndimage\nframe = np.load(a['frame'])\n"
        "step = lambda: ndimage.uniform_filter(frame, size=5)")
COLOUR = (OURS + "img = yimage.YImage(np.load(a['frame']))\ntable = yimage.YColorTable.hdr()\n"
          "step = lambda: yimage.YColorMap.rgb(img, 100, 0, 1e6, table, 'RGBA')",
          "import math\nframe = np.load(a['frame'])\n"
          # The hdr table's mapping of 0 ... 99999 (bench/colormap_vs_numpy.py).
          "grey = [0xff000000 | (255 - i) * 0x010101 for i in range(256)]\n"
          "heat = [0xff000000 | (i << 16) for i in range(256)] + [0xffff0000 | (i << 8) for i in range(256)]"
          " + [0xffffff00 | i for i in range(256)]\n"
          "rot = lambda c: ((c << 8) | (c >> 24)) & 0xffffffff\n"
          "lin, log = np.array([rot(c) for c in grey], np.uint32), np.array([rot(c) for c in heat], np.uint32)\n"
          "v = np.arange(100000, dtype=np.float64)\n"
          "l = 767 / math.log(1e6 / 100)\n"
          "with np.errstate(divide='ignore'):\n"
          "    k = np.clip(np.trunc(-l * math.log(100) + l * np.log(v)), 0, 767).astype(np.int64)\n"
          "lut = np.where(v >= 100, log[k], lin[np.clip(np.trunc(np.trunc(v) * 2.56), 0, 255).astype(np.int64)])\n"
          "step = lambda: np.take(lut, frame, mode='clip')")


def environment(form, threads_of):
    env = peer_forms.environment(form)
    env["OMP_NUM_THREADS"] = "1"
    if threads_of:
        env["PYTHONPATH"] = os.path.join(build, "python")
    return env


def run_python(code, inputs, cores, form, ours):
    cmd = ["taskset", "-c", cores, "/usr/bin/python3", "-c", PRELUDE + code + "\n" + TIMER,
           json.dumps({**inputs, "repeats": REPEATS})]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True, env=environment(form, ours)).stdout
    return json.loads(out.strip().splitlines()[-1])["ms"]


def run_codec(name, raw, cores, form):
    cmd = ["taskset", "-c", cores, os.path.join(build, "bench", "timing_codec"), raw, str(W), str(H), str(REPEATS)]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True, env=environment(form, False)).stdout
    return {k: float(ms) for k, ms, _ in (line.split() for line in out.splitlines())}[name]


def detector_frame(dtype, gap, seed=1):
    """Poisson counts of a Brenk-sized frame with its gaps set to gap, a few hot pixels."""
    rng = np.random.default_rng(seed)
    data = rng.poisson(3.0, (H, W)).astype(dtype)
    for c in range(1040, W, 1040):
        data[:, c - 10:c] = gap
    for r in range(551, H, 551):
        data[r - 37:r, :] = gap
    spots = rng.integers(0, H * W, 2000)
    data.flat[spots] = rng.integers(1000, 60000, 2000)
    return data


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


with tempfile.TemporaryDirectory() as tmp, tempfile.TemporaryDirectory(dir="/dev/shm") as shm:
    import fabio.cbfimage

    def save(name, array):
        path = os.path.join(tmp, name + ".npy")
        np.save(path, array)
        return path

    i32 = detector_frame(np.int32, -2)
    u32 = np.random.default_rng(11).poisson(2.0, (H, W)).astype(np.uint32)
    raw = os.path.join(tmp, "u32.raw")
    u32.tofile(raw)
    cbf = os.path.join(tmp, "frame.cbf")
    fabio.cbfimage.CbfImage(data=i32).write(cbf)
    subprocess.run([os.path.join(build, "bench", "timing_io"), "h5-write", os.path.join(tmp, "series.h5"), raw,
                    str(W), str(H), "2", "2"], check=True, capture_output=True)
    disk = os.path.join(tmp, "disk")
    os.mkdir(disk)
    u16 = detector_frame(np.uint16, 0)
    f32 = u16.astype(np.float32) * np.float32(0.37)
    colour = detector_frame(np.uint32, 0)
    colour.flat[np.random.default_rng(3).integers(0, colour.size, 20000)] = 400000

    rows = {
        "cbf-read": (CBF_READ, {"cbf": cbf}),
        "cbf-read floor": (CBF_FLOOR, {"cbf": cbf, "h": H, "w": W}),
        "cbf-write shm": (CBF_WRITE, {"frame": save("i32", i32), "dir": shm}),
        "cbf-write disk": (CBF_WRITE, {"frame": save("i32", i32), "dir": disk}),
        "cbf-write shm u32": (CBF_WRITE, {"frame": save("u32bits", i32.view(np.uint32)), "dir": shm}),
        "h5-open": (H5_OPEN, {"master": os.path.join(tmp, "series_master.h5")}),
        "bs-encode": (BS_ENCODE, {"frame": save("u32", u32)}, "setFilter_compress"),
        "bs-decode": (BS_DECODE, {"frame": save("u32", u32)}, "setFilter_decompress"),
        "mean-f32": (MEAN, {"frame": save("f32", f32)}),
        "mean-u16": (MEAN, {"frame": save("u16", u16)}),
        "colour": (COLOUR, {"frame": save("colour", colour)}),
    }
    chosen = [r for r in args.rows.split(",") if r] or list(rows)
    print(f"load average before: {load()}; cores: 1 = {args.cores[0]}, 2 = {args.cores[1]}; "
          f"best of {args.rounds} fresh processes of {REPEATS} timed steps each")
    print(f"{'row':17s} {'cores':>5s} {'form':>10s} {'peer ms':>9s} {'ours ms':>9s} {'peer/ours':>9s}")
    for name in chosen:
        (ours_code, peer_code), inputs, *codec = rows[name]
        for label, cores in (("1", args.cores[0]), ("2", args.cores[1])):
            for form in peer_forms.FORMS:
                peer = ours = float("inf")
                for _ in range(args.rounds):
                    if codec:
                        ours = min(ours, run_codec(codec[0], raw, cores, form))
                    else:
                        ours = min(ours, run_python(ours_code, inputs, cores, form, True))
                    peer = min(peer, run_python(peer_code, inputs, cores, form, False))
                tag = "normalised" if form == peer_forms.HUGE else "as is"
                print(f"{name:17s} {label:>5s} {tag:>10s} {peer:9.2f} {ours:9.2f} {peer / ours:9.2f}", flush=True)
    print(f"load average after: {load()}")
    print(peer_forms.note())
