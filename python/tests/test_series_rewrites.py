"""HDF5 series whose data files a writer changes under the reader: with a
writer that locks, every frame read is one version the writer wrote, whole,
or a YException; never a mix of two versions, never zeros the writer did not
write (a writer that takes no lock has what the reader met counted). The writers are
h5py (with Debian's filter plug-ins) and a raw pwrite writer, each in a
process of its own; our reader in another, with its own locking setting.
Also our own writer of the same process, and a damaged compressed chunk."""
import os

import numpy as np
import pytest

import yimage
from yimage import YImageSeries

from files_support import PEER_PYTHON, PRELUDE, poisson_frames, run_ours, run_peer, save_arrays

SHAPE = (48, 64)
PER_FILE = 3
VERSIONS = 3  # of data file 1: the first written, then the writer's two in turn


def version_frames(kind, seed):
    """The frames of data file 1 in each version and of data file 2, uint32
    with no zero row: each row tells its version (rows of versions differ by
    100 in every pixel, or are random words), so a frame of rows of two
    versions shows. "random" frames do not compress: the compressed chunks
    of every version have the same size, for a writer that overwrites them
    in place."""
    rng = np.random.default_rng(seed)
    if kind == "random":
        def frames():
            return rng.integers(1, 2**32 - 1, (PER_FILE,) + SHAPE, dtype=np.uint32, endpoint=True)
    else:
        def frames():
            return rng.poisson(3.0, (PER_FILE,) + SHAPE).astype(np.uint32) + np.uint32(1)
    versions = [frames() + np.uint32(0 if kind == "random" else 100 * v) for v in range(VERSIONS)]
    return versions, frames()


# The series (h5py): a master linking two data files of PER_FILE frames,
# bitshuffle/LZ4 (filter 32008) a frame a chunk, as a detector writes it.
# Data file 1 is version 0; each version is also written to a file of its
# own beside it, whose chunks' places and sizes are printed. With files=1
# data file 1 is the series' only one.
SERIES_WRITE = """
import h5py
def data_file(path, frames, low):
    with h5py.File(path, "w") as d:
        d.create_group("entry/data").attrs["NX_class"] = np.bytes_("NXdata")
        ds = d.create_dataset("entry/data/data", data=frames, chunks=(1,) + frames.shape[1:], compression=32008,
                              compression_opts=(0, 2))
        ds.attrs["image_nr_low"] = np.int32(low)
        ds.attrs["image_nr_high"] = np.int32(low + len(frames) - 1)
base, name = args["base"], os.path.basename(args["base"])
with h5py.File(base + "_master.h5", "w") as m:
    m.create_group("entry").attrs["NX_class"] = np.bytes_("NXentry")
    m.create_group("entry/data").attrs["NX_class"] = np.bytes_("NXdata")
    for k in range(1, args.get("files", 2) + 1):
        m["entry/data/data_%06d" % k] = h5py.ExternalLink("%s_data_%06d.h5" % (name, k), "/entry/data/data")
versions = [np.load(p) for p in args["versions"]]
data_file(base + "_data_000001.h5", versions[0], 1)
if args.get("files", 2) == 2:
    data_file(base + "_data_000002.h5", np.load(args["file2"]), 1 + len(versions[0]))
chunks = []
for v, frames in enumerate(versions):
    path = "%s_version_%d.h5" % (base, v)
    data_file(path, frames, 1)
    with h5py.File(path, "r") as f:
        ds = f["entry/data/data"]
        chunks.append([[ds.id.get_chunk_info(i).byte_offset, ds.id.get_chunk_info(i).size]
                       for i in range(ds.id.get_num_chunks())])
with h5py.File(base + "_data_000001.h5", "r") as f:
    ds = f["entry/data/data"]
    places = [ds.id.get_chunk_info(i).byte_offset for i in range(ds.id.get_num_chunks())]
print(json.dumps({"chunks": chunks, "places": places}))
"""

# The writer: once told to go, writes the versions 1, 2, 1, 2, ... of data
# file 1 for the time given and at least `least` times, then prints how often:
# as fast as it can for 50 ms, then not for 50 ms (a reader that waits for a
# quiet file finds one), and so on.
#   r+      h5py opens the file "r+" and writes all its frames anew
#   w       h5py makes the file anew ("w": truncated), as a detector's next
#           run under the same names: the data set of all its frames, then
#           frame after frame, each flushed to the file
#   pwrite  the chunks' bytes of the version written over those in the file,
#           4 KiB a call, the file's size and its HDF5 structure unchanged
#   master  a new master, linking the same data files, written beside the
#           old one and renamed over it
# An open that libhdf5 refuses for a reader's lock is tried again.
REWRITER = """
import time
path, mode = args["path"], args["mode"]
versions = [np.load(p) for p in args["versions"]]
if mode == "pwrite":
    def chunk_bytes(v):
        with open("%s_version_%d.h5" % (args["base"], v), "rb") as f:
            return [os.pread(f.fileno(), size, offset) for offset, size in args["chunks"][v]]
    pieces = [chunk_bytes(v) for v in range(len(versions))]
    fd = os.open(path, os.O_WRONLY)
    def write(v):
        for place, data in zip(args["places"], pieces[v]):
            for at in range(0, len(data), 4096):
                os.pwrite(fd, data[at:at + 4096], place + at)
elif mode == "master":
    import h5py
    def write(v):
        name = os.path.basename(args["base"])
        with h5py.File(path + ".part", "w") as m:
            m.create_group("entry").attrs["NX_class"] = np.bytes_("NXentry")
            m.create_group("entry/data").attrs["NX_class"] = np.bytes_("NXdata")
            for k in range(1, args["files"] + 1):
                m["entry/data/data_%06d" % k] = h5py.ExternalLink("%s_data_%06d.h5" % (name, k), "/entry/data/data")
        os.replace(path + ".part", path)
else:
    import h5py
    def write(v):
        with h5py.File(path, mode) as d:
            if mode == "r+":
                d["entry/data/data"][...] = versions[v]
                return
            d.create_group("entry/data").attrs["NX_class"] = np.bytes_("NXdata")
            ds = d.create_dataset("entry/data/data", shape=versions[v].shape, dtype=np.uint32,
                                  chunks=(1,) + versions[v].shape[1:], compression=32008, compression_opts=(0, 2))
            ds.attrs["image_nr_low"] = np.int32(1)
            ds.attrs["image_nr_high"] = np.int32(len(versions[v]))
            d.flush()
            for i, f in enumerate(versions[v]):
                ds[i] = f
                d.flush()
print("ready", flush=True)
sys.stdin.readline()
end, count, refused = time.monotonic() + args["seconds"], 0, 0
while time.monotonic() < end or count < args["least"]:
    burst = time.monotonic() + 0.05
    while time.monotonic() < burst:
        try:
            write(1 + count % (len(versions) - 1))
        except OSError:
            refused += 1
            continue
        count += 1
    time.sleep(0.05)
print(json.dumps({"rewrites": count, "refused": refused}), flush=True)
"""

# The start of our reader's scripts: the module with the reader's locking,
# the writer started with its own (h5py as a user has it) and ready, and
# what a frame read is judged by: the versions of data file 1, data file 2.
REWRITER_STARTED = """
import subprocess
os.environ.pop("HDF5_USE_FILE_LOCKING", None)
if args["reader_locking"]:
    os.environ["HDF5_USE_FILE_LOCKING"] = args["reader_locking"]
import yimage
env = dict(os.environ)
env.pop("PYTHONPATH", None)
env.pop("HDF5_PLUGIN_PATH", None)
env.pop("HDF5_USE_FILE_LOCKING", None)
if args["writer_locking"]:
    env["HDF5_USE_FILE_LOCKING"] = args["writer_locking"]
writer = subprocess.Popen([args["python"], "-c", args["writer"], sys.argv[1]], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
assert writer.stdout.readline().strip() == "ready", writer.communicate()
versions = [np.load(p) for p in args["versions"]]
file2 = np.load(args["file2"])
per_file = len(file2)
def known(n):
    return [v[n - 1] for v in versions] if n <= per_file else [file2[n - per_file - 1]]
def judge(a, n):
    if any(a.shape == k.shape and a.dtype == k.dtype and np.array_equal(a, k) for k in known(n)):
        return "one version"
    if a.size == 0 or (a.ndim == 2 and (~a.any(axis=1)).any()):
        return "zeros"
    return "torn"
"""

# Our reader: opens the series while the writer waits, then reads frame after
# frame of both data files while it writes, and tells what each read gave.
# Once the writer is done, the series is updated and read once more.
READ_WHILE_REWRITTEN = REWRITER_STARTED + """
s = yimage.YImageSeries(args["base"] + "_master.h5")
out = {"reads": 0, "one version": 0, "torn": 0, "zeros": 0, "errors": 0, "messages": {}, "bad": []}
writer.stdin.write("go\\n")
writer.stdin.flush()
n = 0
while writer.poll() is None:
    n = n % (2 * per_file) + 1
    out["reads"] += 1
    try:
        a = s[n].data()
    except yimage.YException as e:
        out["errors"] += 1
        key = "%s: %s" % (type(e).__name__, str(e)[:300])
        out["messages"][key] = out["messages"].get(key, 0) + 1
        continue
    verdict = judge(a, n)
    out[verdict] += 1
    if verdict != "one version" and len(out["bad"]) < 5:  # the version of each row (-1: none)
        rows = [next((v for v, k in enumerate(known(n)) if np.array_equal(row, k[r])), -1)
                for r, row in enumerate(a)] if a.shape == known(n)[0].shape else []
        out["bad"].append([n, verdict, rows])
report, err = writer.communicate()
if writer.returncode:
    raise SystemExit("the writer failed (%d): %s" % (writer.returncode, err[-3000:]))
out["writer"] = json.loads(report.strip().splitlines()[-1])
last = versions[1 + (out["writer"]["rewrites"] - 1) % (len(versions) - 1)]
s.update()
out["after"] = [s.first(), s.last()] + [bool(np.array_equal(s[n].data(), k))
                                        for n, k in enumerate(list(last) + list(file2), start=1)]
print(json.dumps(out))
"""


def times_show_every_write(directory):
    """Whether the file times here change with every write that follows a
    look at them (multigrain or fine timestamps): a writer that keeps a
    file's size is then still seen to have written. With times of a coarse
    grain, writes within one tick leave the times as they were."""
    path = os.path.join(str(directory), "grain.probe")
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o644)
    try:
        os.pwrite(fd, b"x", 0)
        for k in range(200):
            before = os.fstat(fd).st_mtime_ns
            os.pwrite(fd, b"y", k % 8)
            if os.fstat(fd).st_mtime_ns == before:
                return False
        return True
    finally:
        os.close(fd)
        os.unlink(path)


# mode, the writer's HDF5_USE_FILE_LOCKING (None: unset, libhdf5's locking
# on), the reader's, whether the writer's writes may leave the file's size as
# it was (what a reader then has to see them by is the file's times).
REWRITE_CASES = {
    "r+ locking on": ("r+", None, None, False),
    "r+ locking on, reader FALSE": ("r+", None, "FALSE", False),
    "r+ locking off": ("r+", "FALSE", "FALSE", True),
    "pwrite": ("pwrite", None, None, True),
    "w locking on": ("w", None, None, False),
    "w locking off": ("w", "FALSE", "FALSE", False),
}


@pytest.mark.parametrize("case", list(REWRITE_CASES))
def test_frames_read_while_a_writer_rewrites_data_file_1_are_each_one_version(tmp_path, case):
    mode, writer_locking, reader_locking, keeps_size = REWRITE_CASES[case]
    base = str(tmp_path / "rw")
    for seed in range(20):  # random frames whose compressed chunks are of one size in every version
        versions, file2 = version_frames("random" if mode == "pwrite" else "poisson", seed)
        version_paths = save_arrays(tmp_path, versions, "version")
        (file2_path,) = save_arrays(tmp_path, [file2], "file2")
        layout = run_peer(SERIES_WRITE, base=base, versions=version_paths, file2=file2_path)
        if mode != "pwrite" or all([size for _, size in c] == [size for _, size in layout["chunks"][0]]
                                   for c in layout["chunks"]):
            break
    else:
        pytest.fail("no frames found whose chunks are of one size")
    out = run_ours(READ_WHILE_REWRITTEN, python=PEER_PYTHON, writer=PRELUDE + REWRITER, reader_locking=reader_locking,
                   writer_locking=writer_locking, base=base, versions=version_paths, file2=file2_path,
                   path=base + "_data_000001.h5", mode=mode, chunks=layout["chunks"], places=layout["places"],
                   seconds=1.5, least=20)
    print("%s: %d reads, %d one version, %d torn, %d zeros, %d errors; writer %s; errors %s; first bad %s" % (
        case, out["reads"], out["one version"], out["torn"], out["zeros"], out["errors"], out["writer"],
        out["messages"], out["bad"][:1]))
    assert out["writer"]["rewrites"] >= 20 and out["one version"] > 0, out
    assert out["after"] == [1, 2 * PER_FILE] + [True] * (2 * PER_FILE), out["after"]
    if mode == "pwrite" or writer_locking == "FALSE" or reader_locking == "FALSE":
        # A writer that takes no lock, or a reader that looks up none: the
        # kernel sets the file's times early in a write call, so a read that
        # begins after that and ends before the write does meets no change,
        # and a file emptied and written anew may be read while short of the
        # frame, so a read that met them cannot be told from one of a file
        # at rest. Its torn and zero frames are counted (printed above), not
        # refused; with no other load they are rare.
        if keeps_size and not times_show_every_write(tmp_path):
            print("%s: this file system's times do not show every write" % case)
        return
    assert (out["torn"], out["zeros"]) == (0, 0), out


# Our reader: opens the series again and again while the writer rewrites
# one of its files, reads every frame of each open, and tells what each
# open and each frame gave; what the library printed is kept. Once the
# writer is done, the series is opened and read once more.
OPEN_WHILE_REWRITTEN = REWRITER_STARTED + """
printed = os.path.join(os.path.dirname(args["base"]), "printed.txt")
saved = os.dup(1)
os.dup2(os.open(printed, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644), 1)
total = per_file * args["files"]
name = os.path.basename(args["base"])
out = {"opens": 0, "spans": {}, "out of range": [], "unnamed": [], "errors": {}, "one version": 0, "torn": 0,
       "zeros": 0}
def failed(what, e):
    key = "%s %s: %s" % (what, type(e).__name__, str(e)[:300])
    out["errors"][key] = out["errors"].get(key, 0) + 1
    if isinstance(e, IndexError) and len(out["out of range"]) < 5:
        out["out of range"].append(key)
    elif name not in str(e) and len(out["unnamed"]) < 5:
        out["unnamed"].append(key)
def read_all(s):
    for n in range(1, total + 1):
        try:
            out[judge(s[n].data(), n)] += 1
        except yimage.YException as e:
            failed("frame %d" % n, e)
master = args["base"] + "_master.h5"
writer.stdin.write("go\\n")
writer.stdin.flush()
while writer.poll() is None:
    out["opens"] += 1
    try:
        s = yimage.YImageSeries(master)
        span = "%d-%d" % (s.first(), s.last())
    except yimage.YException as e:
        failed("open", e)
        continue
    out["spans"][span] = out["spans"].get(span, 0) + 1
    read_all(s)
report, err = writer.communicate()
if writer.returncode:
    raise SystemExit("the writer failed (%d): %s" % (writer.returncode, err[-3000:]))
out["writer"] = json.loads(report.strip().splitlines()[-1])
last = versions[1 + (out["writer"]["rewrites"] - 1) % (len(versions) - 1)] if args["mode"] != "master" else versions[0]
s = yimage.YImageSeries(master)
out["after"] = [s.first(), s.last()] + [bool(np.array_equal(s[n].data(), k))
                                        for n, k in enumerate((list(last) + list(file2))[:total], start=1)]
sys.stdout.flush()
os.dup2(saved, 1)
with open(printed) as f:
    out["printed"] = f.read()[:2000]
print(json.dumps(out))
"""

# The writer's mode, the file it rewrites, its HDF5_USE_FILE_LOCKING (None:
# unset, libhdf5's locking on) and the series' number of data files: a
# detector's next run under the same names, file by file.
REOPEN_CASES = {
    "data file 1 of 2, w, locking on": ("w", "data_000001", None, 2),
    "data file 1 of 2, w, locking off": ("w", "data_000001", "FALSE", 2),
    "the only data file, w, locking on": ("w", "data_000001", None, 1),
    "the master renamed over": ("master", "master", None, 2),
}


@pytest.mark.parametrize("case", list(REOPEN_CASES))
def test_a_series_opened_while_its_writer_recreates_a_file_keeps_every_frame(tmp_path, case):
    mode, rewritten, writer_locking, files = REOPEN_CASES[case]
    base = str(tmp_path / "ro")
    versions, file2 = version_frames("poisson", 0)
    version_paths = save_arrays(tmp_path, versions, "version")
    (file2_path,) = save_arrays(tmp_path, [file2], "file2")
    run_peer(SERIES_WRITE, base=base, versions=version_paths, file2=file2_path, files=files)
    total = PER_FILE * files
    out = run_ours(OPEN_WHILE_REWRITTEN, python=PEER_PYTHON, writer=PRELUDE + REWRITER, reader_locking=writer_locking,
                   writer_locking=writer_locking, base=base, versions=version_paths, file2=file2_path,
                   path="%s_%s.h5" % (base, rewritten), mode=mode, files=files, seconds=1.5, least=20)
    print("%s: %d opens, spans %s, %d one version, %d torn, %d zeros; writer %s; errors %s" % (
        case, out["opens"], out["spans"], out["one version"], out["torn"], out["zeros"], out["writer"],
        out["errors"]))
    assert out["writer"]["rewrites"] >= 20 and out["opens"] > 0, out
    # Every open that stood holds every frame, from the first: never a series
    # that starts after the file being written, nor one taken for the older
    # layout; what failed named the file, never as out of range.
    assert set(out["spans"]) <= {"1-%d" % total}, out["spans"]
    assert out["out of range"] == [] and out["unnamed"] == [], out
    assert "legacy" not in out["printed"] and "Failed to read h5 file" not in out["printed"], out["printed"]
    assert out["after"] == [1, total] + [True] * total, out["after"]
    if writer_locking != "FALSE":
        assert (out["torn"], out["zeros"]) == (0, 0), out
    # (A writer that takes no lock and empties the file: a frame read while
    # the file is short of it reads as zeros, counted above, not refused.)


# Our writer in the reader's own process, idle with its files open: the
# series opens on what it wrote, then follows it as it writes on.
SAME_PROCESS_WRITER = """
os.environ.pop("HDF5_USE_FILE_LOCKING", None)
if args["locking"]:
    os.environ["HDF5_USE_FILE_LOCKING"] = args["locking"]
import yimage
def frame(n):
    return np.random.default_rng(n).poisson(2.0, (40, 56)).astype(np.uint32) + np.uint32(n)
w = yimage.YHdf5Writer(args["base"] + ".h5", 2, None, "bs4lz4")
for n in (1, 2, 3):
    w.write(yimage.YImage(frame(n)))
out = {}
try:
    s = yimage.YImageSeries(args["base"] + "_master.h5")
    out["opened"] = [s.first(), s.last()] + [bool(np.array_equal(s[n].data(), frame(n))) for n in (1, 2, 3)]
    for n in (4, 5):
        w.write(yimage.YImage(frame(n)))
    s.update()
    out["updated"] = [s.first(), s.last()] + [bool(np.array_equal(s[n].data(), frame(n))) for n in (4, 5)]
except yimage.YException as e:
    out["error"] = "%s: %s" % (type(e).__name__, e)
w.close()
print(json.dumps(out))
"""


@pytest.mark.parametrize("locking", [None, "FALSE"])
def test_a_series_its_own_process_writes_opens_and_follows_the_writer(tmp_path, locking):
    out = run_ours(SAME_PROCESS_WRITER, base=str(tmp_path / "own"), locking=locking)
    assert out == {"opened": [1, 3, True, True, True], "updated": [1, 5, True, True]}, out


# Damage to the compressed chunk of frame 2 (bitshuffle/LZ4, written by
# h5py), the file then left so: where in the chunk, and the bytes written
# there. (Flipped bytes within a block's LZ4 literals would decode to other
# pixels without a word of complaint: no checksum guards them.)
DAMAGES = {
    "4 KiB flipped": lambda chunk: (len(chunk) // 3, bytes(b ^ 0xFF for b in chunk[len(chunk) // 3:][:4096])),
    "block length word": lambda chunk: (12, b"\x7f\xff\xff\xf0"),
    "second half zero": lambda chunk: (len(chunk) // 2, bytes(len(chunk) - len(chunk) // 2)),
    "header words": lambda chunk: (0, b"\xff" * 12),
}

CHUNK_PLACE = """
import h5py
with h5py.File(args["path"], "r") as f:
    c = f["/entry/data/data"].id.get_chunk_info(1)
    print(json.dumps([c.byte_offset, c.size]))
"""

ONE_DATA_FILE = """
import h5py
base, name = args["base"], os.path.basename(args["base"])
frames = np.stack([np.load(p) for p in args["frames"]])
with h5py.File(base + "_data_000001.h5", "w") as d:
    d.create_group("entry/data").attrs["NX_class"] = np.bytes_("NXdata")
    ds = d.create_dataset("entry/data/data", data=frames, chunks=(1,) + frames.shape[1:], compression=32008,
                          compression_opts=(0, 2))
    ds.attrs["image_nr_low"] = np.int32(1)
    ds.attrs["image_nr_high"] = np.int32(len(frames))
with h5py.File(base + "_master.h5", "w") as m:
    m.create_group("entry").attrs["NX_class"] = np.bytes_("NXentry")
    m.create_group("entry/data").attrs["NX_class"] = np.bytes_("NXdata")
    m["entry/data/data_000001"] = h5py.ExternalLink(name + "_data_000001.h5", "/entry/data/data")
"""


@pytest.mark.parametrize("damage", list(DAMAGES))
def test_a_damaged_chunk_is_corrupted_data_naming_its_file_never_out_of_range(tmp_path, rng, damage):
    arrays = poisson_frames(rng, 3, (512, 1024))
    base = str(tmp_path / "dmg")
    run_peer(ONE_DATA_FILE, base=base, frames=save_arrays(tmp_path, arrays))
    data_file = base + "_data_000001.h5"
    offset, size = run_peer(CHUNK_PLACE, path=data_file)
    with open(data_file, "r+b") as f:
        chunk = os.pread(f.fileno(), size, offset)
        at, data = DAMAGES[damage](chunk)
        os.pwrite(f.fileno(), data, offset + at)
    s = YImageSeries(base + "_master.h5")
    for _ in range(2):  # the file stays as it is: the same answer again
        with pytest.raises(yimage.YException) as e:
            s[2]
        assert not isinstance(e.value, IndexError), "%s: %s" % (type(e.value).__name__, e.value)
        assert isinstance(e.value, yimage.YImageCorruptedException), "%s: %s" % (type(e.value).__name__, e.value)
        assert os.path.basename(data_file) in str(e.value), str(e.value)
        for n in (1, 3):  # the series goes on
            np.testing.assert_array_equal(s[n].data(), arrays[n - 1])
