#!/usr/bin/python3
"""Opening long HDF5 series: yimage.YImageSeries beside h5py.File on the same
masters, in fresh processes, alternating, in one run:

    taskset -c 0,1 /usr/bin/python3 bench/series_open_vs_h5py.py [build-dir] \\
        [--rounds N] [--frames 1000,5000,20000]

Each series is written by yimage.YHdf5Writer with the filter "bs4lz4":
frames of 64 x 80 uint32 (Poisson counts of a few photons), 100 frames a
data file (a 20,000-frame series links 200 data files from its master).
Each round runs, for every series in turn, ours and then h5py (as it is and
with huge pages, bench/peer_forms.py), each in a process of its own:

  open           ours: YImageSeries(master), which reads the master's
                 metadata and its table of frames (which data files are
                 there, the first and last frame numbers); h5py: the
                 same read and told by h5py.File(master, "r") (see H5PY)
  open again     the same once more in that process, the first closed
  open + first   from the first open to the first frame's pixels (h5py: the
                 first data set through its external link, [0])

The medians of the rounds are printed, with h5py's time over ours (above 1:
ours is faster). The files are in the page cache (one read of each first).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
parser = argparse.ArgumentParser(description="Opening long HDF5 series beside h5py.")
parser.add_argument("build", nargs="?", default=os.path.join(here, "..", "build"))
parser.add_argument("--rounds", type=int, default=15)
parser.add_argument("--frames", default="1000,5000,20000", help="the series' lengths, by commas")
options = parser.parse_args()
rounds = options.rounds
sizes = [int(x) for x in options.frames.split(",")]
build = os.path.abspath(options.build)
sys.path.insert(0, os.path.join(build, "python"))
sys.path.insert(0, here)
import peer_forms  # noqa: E402
import yimage  # noqa: E402

PER_FILE, HEIGHT, WIDTH = 100, 64, 80

OURS = r"""
import json, sys, time
import yimage
master, frames = sys.argv[1], int(sys.argv[2])
t0 = time.perf_counter()
s = yimage.YImageSeries(master)
t1 = time.perf_counter()
a = s[1].data()
t2 = time.perf_counter()
assert (s.first(), s.last()) == (1, frames) and a.shape == (64, 80)
del s
t3 = time.perf_counter()
s = yimage.YImageSeries(master)
t4 = time.perf_counter()
assert s.last() == frames
print(json.dumps({"open": t1 - t0, "again": t4 - t3, "first": t2 - t0}))
"""

# What our open reads and tells, through h5py as cheaply as it goes: the
# master, its metadata (every data set's value and the attributes, NXdata
# left out), the names of the links of /entry/data (h5py looks at no link's
# value, nor at any data file, until it is opened) and the first and last
# frame numbers, from the first and the last linked data set
# ("image_nr_low", "image_nr_high", the number of frames held).
H5PY = r"""
import json, sys, time
import h5py
master = sys.argv[1]
def nxdata(obj):
    return obj.attrs.get("NX_class") in (b"NXdata", "NXdata")
def walk(group, values):
    values.extend(group.attrs.values())
    for name, obj in group.items():
        if nxdata(obj):
            continue
        if isinstance(obj, h5py.Group):
            walk(obj, values)
        else:
            values.append(obj[()])
            values.extend(obj.attrs.values())
def read(f):
    values = []
    for name, obj in f.items():
        if isinstance(obj, h5py.Group) and not nxdata(obj):
            walk(obj, values)
    data = f["entry/data"]
    names = sorted(name for name in data if name.startswith("data_"))
    first, last = data[names[0]], data[names[-1]]
    low = int(first.attrs["image_nr_low"])
    high = min(int(last.attrs["image_nr_high"]), int(last.attrs["image_nr_low"]) + last.shape[0] - 1)
    return low, high, names
t0 = time.perf_counter()
f = h5py.File(master, "r")
links = read(f)
t1 = time.perf_counter()
a = f["entry/data/data_000001"][0]
t2 = time.perf_counter()
assert a.shape == (64, 80)
f.close()
t3 = time.perf_counter()
f = h5py.File(master, "r")
again = read(f)
t4 = time.perf_counter()
f.close()
assert links == again and links[:2] == (1, int(sys.argv[2])) and len(links[2]) == int(sys.argv[2]) // 100
print(json.dumps({"open": t1 - t0, "again": t4 - t3, "first": t2 - t0}))
"""

FIGURES = (("open", "open"), ("again", "open again"), ("first", "open + first frame"))


def write_series(directory, frames):
    rng = np.random.default_rng(7)
    base = os.path.join(directory, "s%d.h5" % frames)
    w = yimage.YHdf5Writer(base, PER_FILE, None, "bs4lz4")
    for n in range(frames):
        w.write(yimage.YImage(rng.poisson(2.0, (HEIGHT, WIDTH)).astype(np.uint32)))
    w.close()
    return os.path.join(directory, "s%d_master.h5" % frames)


def ours(master, frames):
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    out = subprocess.run(["/usr/bin/python3", "-c", OURS, master, str(frames)], check=True,
                         capture_output=True, text=True, env=env, timeout=3600).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    load = os.getloadavg()
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_TMP")) as tmp:
        masters = {}
        for frames in sizes:
            os.mkdir(os.path.join(tmp, str(frames)))  # each series in a folder of its own
            masters[frames] = write_series(os.path.join(tmp, str(frames)), frames)
        got = {frames: {"ours": [], **{form: [] for form in peer_forms.FORMS}} for frames in sizes}
        for k in range(rounds + 1):
            for frames in sizes:
                once = {"ours": ours(masters[frames], frames)}
                for form in peer_forms.FORMS:
                    once[form] = peer_forms.run(H5PY, masters[frames], frames, form=form)
                if k:  # the first round puts the files in the page cache
                    for who, r in once.items():
                        got[frames][who].append(r)

    print(f"load average {load[0]:.1f} at the start, {os.getloadavg()[0]:.1f} at the end "
          f"({os.cpu_count()} processors; this process on {len(os.sched_getaffinity(0))})")
    print(f"Series of 64 x 80 uint32 frames (bs4lz4), {PER_FILE} a data file; medians of {rounds} rounds, "
          f"fresh processes, ours and h5py alternating; h5py / yimage above 1: ours faster")
    print(f"{'':24s}" + "".join(f"{str(f) + ' frames':>34s}" for f in sizes))
    behind = []
    for key, label in FIGURES:
        row = f"{label:24s}"
        for frames in sizes:
            fig = {who: statistics.median(r[key] for r in rs) for who, rs in got[frames].items()}
            peer = {form: fig[form] for form in peer_forms.FORMS}
            ratio = min(peer.values()) / fig["ours"]
            if ratio < 1.0:
                behind.append(f"{label} at {frames} frames")
            row += f"{fig['ours'] * 1e3:8.2f} ms / h5py {ratio:5.2f}x" + "".rjust(7)
        print(row)
    print("(h5py's ratio is that of its faster form: " + ", ".join(peer_forms.FORMS) + ")")
    print(peer_forms.note())
    print("ahead of h5py" if not behind else "behind h5py: " + "; ".join(behind))


if __name__ == "__main__":
    main()
