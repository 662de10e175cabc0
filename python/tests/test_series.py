"""YImageSeries: the in-memory stack, numbered CBF series written by fabio and
HDF5 master files written by h5py (both peers in a separate process), read
pixel for pixel against numpy."""
import itertools
import json
import os
import subprocess
import sys

import numpy as np
import pytest

import yimage
from yimage import YImage, YImageSeries

from files_support import PRELUDE, H5PY_READ_MASTER, poisson_frames, run_ours, run_peer, save_arrays


def image(value, shape=(3, 4)):
    return YImage(np.full(shape, value, dtype=np.int32))


# ---- stack ------------------------------------------------------------------


def test_empty_stack():
    s = YImageSeries()
    assert (s.size(), s.empty(), s.first(), s.last()) == (0, True, 0, -1)
    with pytest.raises(yimage.YOutOfRangeException, match="^Image Stack is empty$"):
        s.front()
    s.popFront()  # nothing to drop
    assert s.size() == 0
    s.setBlocking(True, 5)
    assert s.blocking() is False
    s.update()
    for call in (s.neXus, lambda: s.pathToImage(0)):
        with pytest.raises(yimage.YRuntimeException, match="^Invalid operation$"):
            call()


def test_stack_keeps_the_newest_images_up_to_its_size():
    s = YImageSeries(2)
    for v in (1, 2, 3):
        s.pushBack(image(v))
    assert (s.size(), s.first(), s.last(), s.empty()) == (2, 0, 1, False)
    assert s.at(0).data()[0, 0] == 2
    assert s[1].data()[0, 0] == 3
    assert s.front().data()[0, 0] == 2
    s.popFront()
    assert s.size() == 1 and s.front().data()[0, 0] == 3
    # open replaces the source by a new stack, here without a count limit
    assert s.open() is None
    assert s.size() == 0
    for v in range(5):
        s.pushBack(img=image(v))
    assert s.size() == 5
    s.open(listsize=1)
    s.pushBack(image(7))
    s.pushBack(image(8))
    assert s.size() == 1 and s[0].data()[0, 0] == 8


def test_stack_index_is_not_counted_from_the_end():
    s = YImageSeries()
    s.pushBack(image(1))
    for index in (-1, 1, 2**32, 2**40, -2**70):
        with pytest.raises(yimage.YOutOfRangeException, match="^YImageStack: index is out of range$"):
            s[index]
        with pytest.raises(yimage.YOutOfRangeException):
            s.at(index)
    assert s[np.int64(0)].data()[0, 0] == 1


def test_images_out_of_a_stack_are_copies_with_a_mask():
    s = YImageSeries()
    pushed = YImage(np.arange(12, dtype=np.int32).reshape(3, 4))
    s.pushBack(pushed)
    got = s.at(0)
    got.setPixel(0, 0, 99)
    pushed.setPixel(1, 0, 77)
    np.testing.assert_array_equal(s.at(0).data(), np.arange(12).reshape(3, 4))
    mask = got.optionalData().pixel_mask()
    assert mask.data().shape == (3, 4) and mask.data().dtype == np.uint32
    assert not mask.data().any()
    assert pushed.optionalData().pixel_mask() is None


def test_argument_errors():
    s = YImageSeries()
    s.pushBack(image(1))
    calls = [lambda: YImageSeries(None), lambda: YImageSeries(1.5), lambda: YImageSeries(listsize="a"),
             lambda: YImageSeries(1, 2), lambda: s.at(1.0), lambda: s.at("0"), lambda: s.at(),
             lambda: s["0"], lambda: s[0.0], lambda: s[0:1], lambda: s.pushBack(None), lambda: s.pushBack(5),
             lambda: s.open(None), lambda: s.open(1.5), lambda: s.setBlocking(None),
             lambda: s.setBlocking(True, 1.5), lambda: s.size(1), lambda: s.front(x=1),
             lambda: s.pathToImage(None), lambda: s.at(number=0)]
    for call in calls:
        with pytest.raises(TypeError):
            call()
    assert s.size() == 1
    assert YImageSeries.at.__doc__ == "at(self, index: int) -> YImage"
    assert YImageSeries.open.__doc__ == "open(self, listsize: int = 0)\nopen(self, fileName: object) -> int"
    assert YImageSeries.__doc__ == "YImageSeries(listsize: int = 0)\nYImageSeries(fileName: object)"


# ---- numbered CBF series written by fabio -------------------------------------

FABIO_WRITE = """
import fabio.cbfimage
for path, npy in zip(args["paths"], args["arrays"]):
    fabio.cbfimage.CbfImage(data=np.load(npy)).write(path)
"""


@pytest.fixture
def cbf_series(tmp_path, rng):
    arrays = [rng.integers(-5, 100000, (37, 53)).astype(np.int32) for _ in range(3)]
    arrays[1][4, 7] = -2**31 + 5
    arrays[2][0, 0] = 2**31 - 1
    paths = [str(tmp_path / ("scan_%05d.cbf" % n)) for n in (4, 5, 6)]
    run_peer(FABIO_WRITE, paths=paths, arrays=save_arrays(tmp_path, arrays))
    return paths, arrays


def test_cbf_series_written_by_fabio(cbf_series):
    paths, arrays = cbf_series
    s = YImageSeries(paths[1])
    assert (s.first(), s.last(), s.size(), s.empty()) == (4, 6, 3, False)
    for n, a in zip((4, 5, 6), arrays):
        np.testing.assert_array_equal(s[n].data(), a)
        np.testing.assert_array_equal(s.at(n).data(), a)
        assert s.pathToImage(n) == paths[n - 4]
    np.testing.assert_array_equal(s.front().data(), arrays[0])
    s.popFront()
    np.testing.assert_array_equal(s.front().data(), arrays[1])
    # a file of the series already open gives its number without reopening
    assert s.open(paths[2].encode()) == 6
    assert s.first() == 5
    with pytest.raises(yimage.YRuntimeException, match="^Cannot push back image to file series$"):
        s.pushBack(image(1))
    with pytest.raises(yimage.YRuntimeException, match="^Invalid operation$"):
        s.neXus()
    s.setBlocking(True, 10)
    assert s.blocking() is True
    with pytest.raises(yimage.YOutOfRangeException):
        s[-1]


def test_series_grows_on_update(cbf_series, tmp_path):
    paths, arrays = cbf_series
    s = YImageSeries()
    assert s.open(fileName=paths[0]) == 4
    assert s.last() == 6
    extra = np.arange(37 * 53, dtype=np.int32).reshape(37, 53)
    run_peer(FABIO_WRITE, paths=[str(tmp_path / "scan_00007.cbf")], arrays=save_arrays(tmp_path, [extra], "x"))
    s.update()
    assert s.last() == 7
    np.testing.assert_array_equal(s[7].data(), extra)


def test_failed_open_keeps_the_source(tmp_path, cbf_series):
    s = YImageSeries()
    s.pushBack(image(3))
    for bad in (str(tmp_path / "missing_00001.cbf"), str(tmp_path / "missing.h5")):
        with pytest.raises(yimage.YException):
            s.open(bad)
        with pytest.raises(yimage.YException):
            YImageSeries(bad)
    assert s.size() == 1 and s[0].data()[0, 0] == 3
    not_h5 = tmp_path / "plain.h5"
    not_h5.write_bytes(b"not an HDF5 file at all")
    with pytest.raises(yimage.YException):
        s.open(str(not_h5))
    assert s.size() == 1


H5PY_WRITE_GAP = """
import h5py
with h5py.File(args["path"], "w") as f:
    for k, (low, high) in enumerate(((1, 2), (4, 5)), 1):
        d = f.create_dataset("/entry/data_%d" % k, data=np.full((2, 3, 4), low, dtype=np.int32))
        d.attrs["NX_class"] = "NXdata"
        d.attrs["image_nr_low"] = np.int32(low)
        d.attrs["image_nr_high"] = np.int32(high)
"""


def test_a_file_that_fails_to_open_is_not_kept(tmp_path, cbf_series):
    # A master whose table of images has a gap (written by h5py): the open
    # fails and the series answers from what it had, never from that file.
    gap = str(tmp_path / "gap_master.h5")
    run_peer(H5PY_WRITE_GAP, path=gap)
    paths, arrays = cbf_series
    s = YImageSeries(paths[1])
    for bad in (gap, str(tmp_path / "missing_00001.cbf")):
        with pytest.raises(yimage.YException):
            s.open(bad)
        assert (s.empty(), s.size(), s.first(), s.last()) == (False, 3, 4, 6)
        np.testing.assert_array_equal(s[6].data(), arrays[2])
        assert s.pathToImage(6) == paths[2]


# Also in a process of its own, bounded: an open that waits on a FIFO would
# hold the test run for good.
BESIDE_A_FIFO = """
import errno, os, sys, yimage
d = sys.argv[1]
s = yimage.YImageSeries(os.path.join(d, "s_00001.cbf"))
assert (s.first(), s.last()) == (1, 3), (s.first(), s.last())
fifo, master = os.path.join(d, "s_00002.cbf"), os.path.join(d, "run_master.h5")
for call in (lambda: s[2], lambda: yimage.YImageSeries(fifo), lambda: yimage.readImage(fifo),
             lambda: yimage.YImageSeries(master)):
    try:
        call()
        raise SystemExit("no error")
    except yimage.YNoFileAccessException as e:
        assert isinstance(e, OSError) and not isinstance(e, FileNotFoundError), e
        assert str(e).startswith("Not a regular file (a FIFO): "), e
        assert e.errno == errno.EINVAL and e.filename in (fifo, master), (e.errno, e.filename)
print("refused")
"""


def test_a_fifo_beside_or_in_place_of_a_file_is_refused_never_waited_on(tmp_path, cbf_series):
    for n, path in ((1, cbf_series[0][0]), (3, cbf_series[0][2])):
        os.link(path, str(tmp_path / ("s_%05d.cbf" % n)))
    for name in ("s_00002.cbf", "run_master.h5"):
        os.mkfifo(str(tmp_path / name))
    try:
        done = subprocess.run([sys.executable, "-c", BESIDE_A_FIFO, str(tmp_path)], capture_output=True,
                              text=True, timeout=60)
    finally:
        for name in ("s_00002.cbf", "run_master.h5"):  # a writer lets a waiting open go
            try:
                os.close(os.open(str(tmp_path / name), os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass
    assert (done.returncode, done.stdout) == (0, "refused\n"), done.stderr
    with pytest.raises(yimage.YNoFileAccessException) as e:
        yimage.readImage(str(tmp_path / "s_00002.cbf"))
    assert e.value.filename == str(tmp_path / "s_00002.cbf")


def test_paths_that_are_not_utf8(tmp_path):
    directory = os.path.join(os.fsencode(str(tmp_path)), b"run\xff")
    os.mkdir(directory)
    name = os.path.join(directory, b"a_00001.cbf")
    a = np.arange(12, dtype=np.int32).reshape(3, 4)
    yimage.YImageWriter.write(YImage(a), name)
    s = YImageSeries(name)
    assert s.pathToImage(1) == name  # bytes, since the name is no UTF-8
    np.testing.assert_array_equal(s[1].data(), a)
    u = str(tmp_path / "bild_ä_00002.cbf")
    yimage.YImageWriter.write(YImage(a), u)
    assert YImageSeries(u).pathToImage(2) == u


# ---- HDF5 master files written by h5py ----------------------------------------

# Our writer's layout, made by h5py with Debian's filter plug-ins: a master
# file with metadata and /entry/data/data_00000k linked to data files.
H5PY_WRITE_MASTER = """
import h5py
arrays = [np.load(p) for p in args["arrays"]]
per_file = args["per_file"]
compression = {"none": {}, "lz4": {"compression": 32004},
               "bs": {"compression": 32008, "compression_opts": (0, 2)}}[args["filter"]]
base = args["base"]
with h5py.File(base + "_master.h5", "w") as m:
    entry = m.create_group("entry")
    entry.attrs["NX_class"] = np.bytes_("NXentry")
    det = m.create_group("entry/instrument/detector")
    det.create_dataset("count_time", data=np.float32(0.25))
    det.create_dataset("description", data=np.bytes_("Brenk 4M"))
    data = entry.create_group("data")
    data.attrs["NX_class"] = np.bytes_("NXdata")
    for k in range(0, len(arrays), per_file):
        part = np.stack(arrays[k:k + per_file])
        name = "%s_data_%06d.h5" % (os.path.basename(base), k // per_file + 1)
        with h5py.File(os.path.join(os.path.dirname(base), name), "w") as d:
            d.create_group("entry/data").attrs["NX_class"] = np.bytes_("NXdata")
            ds = d.create_dataset("entry/data/data", data=part, chunks=(1,) + part.shape[1:], **compression)
            ds.attrs["image_nr_low"] = np.int32(k + 1)
            ds.attrs["image_nr_high"] = np.int32(k + len(part))
        data["data_%06d" % (k // per_file + 1)] = h5py.ExternalLink(name, "/entry/data/data")
"""


@pytest.mark.parametrize("filter_name,dtype", [("none", np.int32), ("lz4", np.uint16), ("bs", np.uint32),
                                               ("bs", np.uint16), ("bs", np.float32)])
def test_hdf5_series_written_by_h5py(tmp_path, rng, filter_name, dtype):
    shape = (67, 131)
    if np.dtype(dtype).kind == "f":
        arrays = [rng.normal(0, 100, shape).astype(dtype) for _ in range(7)]
    elif np.dtype(dtype).kind == "i":
        arrays = [rng.integers(-2**31, 2**31 - 1, shape, dtype=dtype, endpoint=True) for _ in range(7)]
    else:
        arrays = poisson_frames(rng, 7, shape, dtype)
    base = str(tmp_path / "scan")
    run_peer(H5PY_WRITE_MASTER, arrays=save_arrays(tmp_path, arrays), per_file=3, filter=filter_name, base=base)
    master = base + "_master.h5"
    s = YImageSeries(master)
    assert (s.first(), s.last(), s.size()) == (1, 7, 7)
    for n, a in enumerate(arrays, start=1):
        got = s[n].data()
        assert got.dtype == a.dtype
        np.testing.assert_array_equal(got, a)
    assert s.pathToImage(3) == master
    for bad in (0, 8, -1):
        with pytest.raises(yimage.YOutOfRangeException, match="out of range"):
            s[bad]
    with pytest.raises(yimage.YRuntimeException, match="^Cannot push back image to hdf5 container$"):
        s.pushBack(image(1))
    img = s.front()
    assert img.optionalData().pixel_mask().data().shape == shape
    s.popFront()
    assert s.first() == 2
    s.setBlocking(True, 3)
    assert s.blocking() is True


def test_capital_extensions_open_hdf5(tmp_path, rng):
    arrays = poisson_frames(rng, 2, (8, 9))
    base = str(tmp_path / "cap")
    run_peer(H5PY_WRITE_MASTER, arrays=save_arrays(tmp_path, arrays), per_file=5, filter="bs", base=base)
    for ext in ("H5", "HDF5", "Hdf5"):
        path = str(tmp_path / ("copy_master." + ext))
        os.link(base + "_master.h5", path)
        s = YImageSeries()
        assert s.open(path) == 1
        np.testing.assert_array_equal(s[2].data(), arrays[1])


def test_neXus_of_an_hdf5_series_is_a_copy(tmp_path, rng):
    arrays = poisson_frames(rng, 2, (8, 9))
    base = str(tmp_path / "meta")
    run_peer(H5PY_WRITE_MASTER, arrays=save_arrays(tmp_path, arrays), per_file=5, filter="none", base=base)
    s = YImageSeries(base + "_master.h5")
    tree = s.neXus()
    assert isinstance(tree, yimage.YNeXusTree)
    xml = tree.toXml()
    assert "count_time" in xml and "Brenk 4M" in xml
    assert "image_nr_low" not in xml  # the images are not metadata
    tree.fromXml('<?xml version="1.0"?>\n<other type="GROUP"/>')
    assert "count_time" in s.neXus().toXml()
    assert "other" not in s.neXus().toXml()


# Groups added by h5py to a series' master: links back up the tree, a tree
# deeper than any detector writes, and a group reached on two paths.
H5PY_ADD_GROUPS = """
import h5py
with h5py.File(args["master"], "r+") as m:
    if args["case"] == "self":
        m["entry"]["entry"] = m["entry"]
    elif args["case"] == "root":
        m["entry/instrument"]["up"] = m["/"]
    elif args["case"] == "deep":
        m.create_group("entry/deep/" + "/".join("g%d" % i for i in range(70)))
    else:
        m["entry"]["alias"] = m["entry/instrument"]
"""

OURS_OPEN = """
import yimage
try:
    s = yimage.YImageSeries(args["master"])
    print(json.dumps({"size": s.size(), "xml": s.neXus().toXml()}))
except yimage.YException as e:
    print(json.dumps({"error": type(e).__name__, "message": str(e)}))
"""


@pytest.mark.parametrize("case,refusal", [("self", "links back to a group that holds it"),
                                          ("root", "links back to a group that holds it"),
                                          ("deep", "more than 64 groups deep"),
                                          ("diamond", None)])
def test_a_metadata_walk_ends_on_groups_that_link_back(tmp_path, rng, case, refusal):
    # In a process of its own with an alarm: an endless walk ends the test.
    arrays = poisson_frames(rng, 2, (8, 9))
    base = str(tmp_path / "loop")
    run_peer(H5PY_WRITE_MASTER, arrays=save_arrays(tmp_path, arrays), per_file=5, filter="bs", base=base)
    master = base + "_master.h5"
    run_peer(H5PY_ADD_GROUPS, master=master, case=case)
    got = run_ours(OURS_OPEN, master=master)
    if refusal is None:
        assert got.get("size") == 2, got
        assert got["xml"].count("Brenk 4M") == 2  # under instrument and under its alias
    else:
        assert got.get("error") == "YImageCorruptedException", got
        assert got["message"].startswith("Failed to read the metadata of " + master + ": ")
        assert refusal in got["message"]


PIL_WRITE = """
from PIL import Image
for path, npy in zip(args["paths"], args["arrays"]):
    Image.fromarray(np.load(npy)).save(path)
"""


def test_tiff_series_written_by_pil(tmp_path, rng):
    arrays = [poisson_frames(rng, 1, (29, 31), np.uint16)[0],
              rng.integers(-2**31, 2**31 - 1, (29, 31), dtype=np.int32, endpoint=True),
              rng.normal(0, 100, (29, 31)).astype(np.float32)]
    paths = [str(tmp_path / ("t_%03d.tif" % n)) for n in (8, 9, 10)]
    run_peer(PIL_WRITE, paths=paths, arrays=save_arrays(tmp_path, arrays))
    s = YImageSeries(paths[0])
    assert (s.first(), s.last(), s.size()) == (8, 10, 3)
    for n, a in zip((8, 9, 10), arrays):
        got = s[n].data()
        assert got.dtype.kind == a.dtype.kind
        np.testing.assert_array_equal(got, a)


@pytest.mark.parametrize("damage", ["inside", "header"])
def test_damaged_chunk_raises(tmp_path, rng, damage):
    # 4 MiB frames: decoded on several threads where there are several processors.
    # A damaged chunk is corrupted data, never taken for the series' end (IndexError).
    arrays = poisson_frames(rng, 2, (1024, 1024))
    base = str(tmp_path / "dmg")
    run_peer(H5PY_WRITE_MASTER, arrays=save_arrays(tmp_path, arrays), per_file=5, filter="bs", base=base)
    info = run_peer("""
import h5py
with h5py.File(args["path"], "r") as f:
    c = f["/entry/data/data"].id.get_chunk_info(1)
    print(json.dumps([c.byte_offset, c.size]))
""", path=base + "_data_000001.h5")
    offset, size = info
    with open(base + "_data_000001.h5", "r+b") as f:
        if damage == "inside":
            f.seek(offset + size * 2 // 3)
            f.write(b"\xff" * 4096)  # spans several blocks, their length words included
        else:  # a header announcing more bytes than the frame holds
            f.seek(offset)
            f.write(b"\x00\x00\x00\x00\x7f\xff\xff\xff")
    s = YImageSeries(base + "_master.h5")
    np.testing.assert_array_equal(s[1].data(), arrays[0])
    with pytest.raises(yimage.YImageCorruptedException) as raised:
        s[2]
    assert not isinstance(raised.value, IndexError)
    np.testing.assert_array_equal(s[1].data(), arrays[0])  # the series goes on


# ---- HDF5 series being written --------------------------------------------------

def test_a_series_this_process_writes_opens_while_its_writer_is_idle(tmp_path):
    # The writer of this process holds its files open to write (libhdf5's
    # lock included): it is no other writer, and its series reads as written.
    w = yimage.YHdf5Writer(str(tmp_path / "own.h5"), 3, None, "bs4lz4")
    frames = [np.full((64, 80), k, np.uint32) for k in range(1, 6)]
    for f in frames:
        w.write(YImage(f, "uint32"))
    s = YImageSeries(str(tmp_path / "own_master.h5"))
    assert (s.first(), s.last()) == (1, 5)
    for n, f in enumerate(frames, 1):
        np.testing.assert_array_equal(s[n].data(), f)
    w.write(YImage(np.full((64, 80), 6, np.uint32), "uint32"))
    s.update()
    assert s.last() == 6
    w.close()
    assert s[6].data()[0, 0] == 6

# Frame k of a series being written: detector-like counts, another in every frame.
LIVE_FRAME = """
def frame(k):
    return np.random.default_rng(1000 + k).poisson(3.0, (64, 80)).astype(np.uint32) + np.uint32(k)
"""

# Our writer, appending frames and links to the files in place. After each
# burst it reports the frames written and waits for the follower's go.
IN_PLACE_WRITER = LIVE_FRAME + """
import yimage
w = yimage.YHdf5Writer(args["base"] + ".h5", args["per_file"], None, "bs4lz4")
count = 0
for burst in args["bursts"]:
    for _ in range(burst):
        count += 1
        w.write(yimage.YImage(frame(count)))
    print(count, flush=True)
    sys.stdin.readline()
w.close()
print("closed", flush=True)
"""

# A detector's writer (h5py, without our module): every burst is a complete
# data file, then a whole new master, linking every data file so far, is
# renamed over the old one.
BY_RENAME_WRITER = LIVE_FRAME + """
import h5py
base, count = args["base"], 0
for k, burst in enumerate(args["bursts"], start=1):
    name = "%s_data_%06d.h5" % (os.path.basename(base), k)
    with h5py.File(os.path.join(os.path.dirname(base), name), "w") as d:
        d.create_group("entry/data").attrs["NX_class"] = np.bytes_("NXdata")
        part = np.stack([frame(count + i + 1) for i in range(burst)])
        ds = d.create_dataset("entry/data/data", data=part, chunks=(1,) + part.shape[1:], compression=32008,
                              compression_opts=(0, 2))
        ds.attrs["image_nr_low"] = np.int32(count + 1)
        ds.attrs["image_nr_high"] = np.int32(count + burst)
    count += burst
    with h5py.File(base + "_master.h5.part", "w") as m:
        m.create_group("entry").attrs["NX_class"] = np.bytes_("NXentry")
        m.create_dataset("entry/instrument/detector/count_time", data=np.float32(0.1))
        data = m.create_group("entry/data")
        data.attrs["NX_class"] = np.bytes_("NXdata")
        for j in range(1, k + 1):
            data["data_%06d" % j] = h5py.ExternalLink("%s_data_%06d.h5" % (os.path.basename(base), j),
                                                      "/entry/data/data")
    os.replace(base + "_master.h5.part", base + "_master.h5")
    print(count, flush=True)
    sys.stdin.readline()
print("closed", flush=True)
"""

# Starts the writer and follows its series with our module: opens it once the
# first burst is written, reads every frame it holds while the writer writes
# the next burst, and once the writer waits again reaches the frames it
# reported, by an index past the last one or by update(), in turn. Each frame
# read is kept for h5py.
FOLLOWER = LIVE_FRAME + """
import subprocess
import yimage
env = dict(os.environ)
if args["peer_writer"]:  # h5py as a user has it: without our module, with Debian's plug-ins
    env.pop("PYTHONPATH", None)
    env.pop("HDF5_PLUGIN_PATH", None)
writer = subprocess.Popen([sys.executable, "-c", args["writer"], sys.argv[1]], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, text=True, env=env)
def report():
    line = writer.stdout.readline()
    if not line:
        raise SystemExit("the writer ended")
    return line.strip()
def go():
    writer.stdin.write("go\\n")
    writer.stdin.flush()
out = {"seen": [], "equal": [], "refused": []}
kept = []
def read_up_to(s, last):
    while len(kept) < last:
        n = len(kept) + 1
        a = s[n].data()
        out["equal"].append(bool(a.dtype == np.uint32 and np.array_equal(a, frame(n))))
        kept.append(os.path.join(args["dir"], "got_%d.npy" % n))
        np.save(kept[-1], a)
master = args["base"] + "_master.h5"
reported = int(report())
if args["locked"]:
    # With file locking on, our writer holds the master locked while it writes.
    for _ in args["bursts"]:
        try:
            yimage.YImageSeries(master)
        except yimage.YRuntimeException as e:
            out["refused"].append(str(e))
        go()
        last = report()
    s = yimage.YImageSeries(master)
else:
    s = yimage.YImageSeries(master)
    out["seen"].append([reported, s.first(), s.last()])
    for step in range(1, len(args["bursts"])):
        go()
        read_up_to(s, s.last())  # while the writer writes
        reported = int(report())
        if step % 2:
            s[reported]
        else:
            s.update()
        out["seen"].append([reported, s.first(), s.last()])
    go()
    last = report()
s.update()
out["seen"].append([last, s.first(), s.last()])
read_up_to(s, s.last())
writer.wait()
out["kept"] = kept
print(json.dumps(out))
"""


@pytest.mark.parametrize("writer,locking", [("in place", "FALSE"), ("in place", "TRUE"),
                                            ("by rename", "TRUE"), ("by rename", "FALSE")])
def test_a_series_being_written_opens_and_grows(tmp_path, writer, locking):
    bursts = [3, 3, 1, 4, 2] if writer == "in place" else [2, 2, 2, 2, 1]
    script = IN_PLACE_WRITER if writer == "in place" else BY_RENAME_WRITER
    locked = writer == "in place" and locking == "TRUE"
    out = run_ours(FOLLOWER, env={"HDF5_USE_FILE_LOCKING": locking}, writer=PRELUDE + script,
                   peer_writer=writer == "by rename", bursts=bursts, per_file=2, base=str(tmp_path / "live"),
                   dir=str(tmp_path), locked=locked)
    total = sum(bursts)
    reported = list(itertools.accumulate(bursts))
    if locked:
        # Refused at once with why, while the writer holds it; read once it is closed.
        assert len(out["refused"]) == len(bursts)
        assert all("a process that writes it holds it locked" in e for e in out["refused"]), out["refused"]
        assert out["seen"] == [["closed", 1, total]]
    else:
        assert out["seen"] == [[r, 1, r] for r in reported] + [["closed", 1, total]]
    assert out["equal"] == [True] * total
    got = run_peer(H5PY_READ_MASTER, master=str(tmp_path / "live_master.h5"), expected=out["kept"])
    assert got["count"] == total and all(got["equal"])


# A detector's writer (h5py, without our module) that opens its files for each
# frame and closes them again: a new data file is made and linked from the
# master (opened "r+") when the one before is full, and each frame is added to
# its data file opened "r+". After each frame it reports its number and waits.
REOPENING_WRITER = LIVE_FRAME + """
import h5py
base, per_file = args["base"], args["per_file"]
with h5py.File(base + "_master.h5", "w") as m:
    m.create_group("entry").attrs["NX_class"] = np.bytes_("NXentry")
    m.create_group("entry/data").attrs["NX_class"] = np.bytes_("NXdata")
for n in range(1, args["frames"] + 1):
    k, i = (n - 1) // per_file + 1, (n - 1) % per_file
    path = "%s_data_%06d.h5" % (base, k)
    if i == 0:
        with h5py.File(path, "w") as d:
            d.create_group("entry/data").attrs["NX_class"] = np.bytes_("NXdata")
            ds = d.create_dataset("entry/data/data", shape=(0, 64, 80), maxshape=(None, 64, 80), dtype=np.uint32,
                                  chunks=(1, 64, 80), compression=32008, compression_opts=(0, 2))
            ds.attrs["image_nr_low"] = np.int32(n)
        with h5py.File(base + "_master.h5", "r+") as m:
            m["entry/data/data_%06d" % k] = h5py.ExternalLink(os.path.basename(path), "/entry/data/data")
    with h5py.File(path, "r+") as d:
        ds = d["entry/data/data"]
        ds.resize((i + 1, 64, 80))
        ds[i] = frame(n)
        ds.attrs["image_nr_high"] = np.int32(n)
    print(n, flush=True)
    sys.stdin.readline()
print("closed", flush=True)
"""

# Starts the writer (h5py as a user has it, without our module) and, after each
# frame it reports, reads that frame (a number past the last: the series is
# read again) and one of the data file before, which may stay open.
FOLLOW_EACH_FRAME = LIVE_FRAME + """
import subprocess
import yimage
env = dict(os.environ)
env.pop("PYTHONPATH", None)
env.pop("HDF5_PLUGIN_PATH", None)
writer = subprocess.Popen([sys.executable, "-c", args["writer"], sys.argv[1]], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, text=True, env=env)
out = {"reported": [], "equal": [], "kept": []}
s = None
while True:
    line = writer.stdout.readline().strip()
    if not line or line == "closed":
        break
    n = int(line)
    out["reported"].append(n)
    if s is None:
        s = yimage.YImageSeries(args["base"] + "_master.h5")
    a = s[n].data()
    out["equal"].append(bool(a.dtype == np.uint32 and np.array_equal(a, frame(n))))
    out["kept"].append(os.path.join(args["dir"], "got_%d.npy" % n))
    np.save(out["kept"][-1], a)
    if n > args["per_file"]:
        out["equal"].append(bool(np.array_equal(s[n - args["per_file"]].data(), frame(n - args["per_file"]))))
    writer.stdin.write("go\\n")
    writer.stdin.flush()
out["returncode"] = writer.wait()
out["last"] = s.last()
print(json.dumps(out))
"""


@pytest.mark.parametrize("locking", ["TRUE", "FALSE"])
def test_a_writer_that_reopens_its_files_for_each_frame_writes_them_all_while_followed(tmp_path, locking):
    frames, per_file = 7, 3
    out = run_ours(FOLLOW_EACH_FRAME, env={"HDF5_USE_FILE_LOCKING": locking}, writer=PRELUDE + REOPENING_WRITER,
                   base=str(tmp_path / "reopen"), dir=str(tmp_path), frames=frames, per_file=per_file)
    assert out["returncode"] == 0 and out["reported"] == list(range(1, frames + 1)), out
    assert out["last"] == frames
    assert out["equal"] == [True] * (2 * frames - per_file)
    got = run_peer(H5PY_READ_MASTER, master=str(tmp_path / "reopen_master.h5"), expected=out["kept"])
    assert got["count"] == frames and all(got["equal"]), got


# Our reader re-reading the series and its newest frame without a pause
# while that writer writes its frames as fast as it can (all its go's given
# at once), each in its files opened afresh.
READ_WITHOUT_PAUSE = LIVE_FRAME + """
import subprocess
import yimage
env = dict(os.environ)
env.pop("PYTHONPATH", None)
env.pop("HDF5_PLUGIN_PATH", None)
writer = subprocess.Popen([sys.executable, "-c", args["writer"], sys.argv[1]], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
writer.stdout.readline()  # frame 1
s = yimage.YImageSeries(args["base"] + "_master.h5")
writer.stdin.write("go\\n" * args["frames"])
writer.stdin.flush()
out = {"reads": 0, "wrong": [], "refused": []}
while writer.poll() is None:
    try:
        s.update()
        n = s.last()
        if not np.array_equal(s[n].data(), frame(n)):
            out["wrong"].append(n)
        out["reads"] += 1
    except Exception as e:
        out["refused"].append("%s: %s" % (type(e).__name__, e))
_, err = writer.communicate()
s.update()
out.update(returncode=writer.returncode, stderr=err[-3000:], last=s.last())
print(json.dumps(out))
"""


def test_a_reader_reading_without_pause_never_refuses_a_writer_that_reopens_its_files(tmp_path):
    # With file locking on (libhdf5's default): the reader takes no lock of its own, so however
    # often it opens the files, the writer's every open succeeds.
    frames = 150
    out = run_ours(READ_WITHOUT_PAUSE, writer=PRELUDE + REOPENING_WRITER,
                   base=str(tmp_path / "busy"), dir=str(tmp_path), frames=frames, per_file=50)
    assert out["returncode"] == 0, out["stderr"]
    assert out["last"] == frames and out["reads"] > 0 and not out["wrong"], out
    # What the reader may meet: the writer in a file at that moment, or at
    # work in it through every try of a read, told as such; never a table
    # or a frame read halfway through a write.
    assert all("a process that writes it holds it locked" in e or "was written while it was read" in e
               for e in out["refused"]), out["refused"][:3]


# A writer (h5py, without our module) that holds data file `held` of a series
# of two open ("r+") until it is told to go.
HOLDING_WRITER = LIVE_FRAME + """
import h5py
base = args["base"]
with h5py.File(base + "_master.h5", "w") as m:
    m.create_group("entry").attrs["NX_class"] = np.bytes_("NXentry")
    m.create_group("entry/data").attrs["NX_class"] = np.bytes_("NXdata")
    for k in (1, 2):
        m["entry/data/data_%06d" % k] = h5py.ExternalLink("%s_data_%06d.h5" % (os.path.basename(base), k),
                                                         "/entry/data/data")
for k in (1, 2):
    with h5py.File("%s_data_%06d.h5" % (base, k), "w") as d:
        d.create_group("entry/data").attrs["NX_class"] = np.bytes_("NXdata")
        ds = d.create_dataset("entry/data/data", data=np.stack([frame(2 * k - 1), frame(2 * k)]),
                              chunks=(1, 64, 80))
        ds.attrs["image_nr_low"] = np.int32(2 * k - 1)
        ds.attrs["image_nr_high"] = np.int32(2 * k)
with h5py.File("%s_data_%06d.h5" % (base, args["held"]), "r+"):
    print("held", flush=True)
    sys.stdin.readline()
"""

# Our reader of that series while the writer holds its data file: what each
# frame gives (equal or the exception's type and message), and all it printed.
READ_WHILE_HELD = LIVE_FRAME + """
import contextlib, io, subprocess
import yimage
env = dict(os.environ)
env.pop("PYTHONPATH", None)
env.pop("HDF5_PLUGIN_PATH", None)
writer = subprocess.Popen([sys.executable, "-c", args["writer"], sys.argv[1]], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, text=True, env=env)
assert writer.stdout.readline().strip() == "held"
out = {"frames": []}
def attempt(call):
    try:
        return call()
    except yimage.YException as e:
        return [type(e).__name__, str(e)]
os.dup2(os.open(os.path.join(args["dir"], "printed.txt"), os.O_WRONLY | os.O_CREAT), 1)
series = attempt(lambda: yimage.YImageSeries(args["base"] + "_master.h5"))
if isinstance(series, list):
    out["open"] = series
else:
    out["open"] = [series.first(), series.last()]
    for n in range(1, 5):
        out["frames"].append(attempt(lambda: bool(np.array_equal(series[n].data(), frame(n)))))
writer.stdin.write("go\\n")
writer.stdin.flush()
writer.wait()
sys.stdout.flush()
with open(os.path.join(args["dir"], "printed.txt")) as f:
    out["printed"] = f.read()
os.write(2, (json.dumps(out) + "\\n").encode())
"""


@pytest.mark.parametrize("held", [1, 2])
def test_a_data_file_its_writer_holds_reads_as_locked(tmp_path, held):
    base, err = str(tmp_path / "held"), tmp_path / "err.txt"
    done = subprocess.run([sys.executable, "-c", PRELUDE + READ_WHILE_HELD,
                           json.dumps({"writer": PRELUDE + HOLDING_WRITER, "base": base, "held": held,
                                       "dir": str(tmp_path)})],
                          capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, HDF5_USE_FILE_LOCKING="TRUE"))
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stderr.strip().splitlines()[-1])
    locked = ["YRuntimeException", "Failed to open %s_data_%06d.h5: a process that writes it holds it locked "
              "(HDF5 file locking; with HDF5_USE_FILE_LOCKING=FALSE in both it is read while written)" % (base, held)]
    if held == 1:
        assert out["open"] == locked
    else:  # the frames of the file before it are read
        assert out["open"] == [1, 2]
        assert out["frames"] == [True, True, locked, locked]
    assert "legacy" not in out["printed"] and "Failed to read h5 file" not in out["printed"], out["printed"]


# ---- HDF5 series of several sizes read in turn ------------------------------------

def test_frames_of_several_sizes_read_in_turn_are_those_h5py_reads(tmp_path, rng):
    # Frames below, at and above the sizes whose blocks are kept for the next
    # read (2 and 4 MiB), compressed and not, two frames a data file: read in
    # turn from series to series and from data file to data file in one
    # process, some kept meanwhile, each equals what h5py reads of it in a
    # process of its own.
    forms = [((1000, 1000), np.uint16, "bs4lz4"), ((1065, 1030), np.uint16, "bs2lz4"),
             ((1024, 1024), np.uint32, "bs4lz4"), ((1030, 1030), np.uint32, None), ((48, 64), np.int32, "lz4"),
             ((1200, 1100), np.float32, None)]
    masters, written = [], []
    for k, (shape, dtype, filter_name) in enumerate(forms):
        frames = poisson_frames(rng, 3, shape, dtype) if dtype != np.float32 else \
            [rng.random(shape, dtype=np.float32) for _ in range(3)]
        w = yimage.YHdf5Writer(str(tmp_path / ("s%d.h5" % k)), 2, None, filter_name)
        for f in frames:
            w.write(YImage(f, f.dtype.name))
        w.close()
        masters.append(str(tmp_path / ("s%d_master.h5" % k)))
        written.append(frames)
    series = [YImageSeries(m) for m in masters]
    got = [[None] * 3 for _ in forms]
    kept = []
    for n in (1, 3, 2, 3, 1, 2):
        for k, s in enumerate(series):
            image = s[n]
            got[k][n - 1] = image.data()
            if (n + k) % 3 == 0:
                kept.append((k, n, image))
    for k, n, image in kept:
        assert np.array_equal(image.data(), written[k][n - 1]), (k, n)
    for k, master in enumerate(masters):
        for n, (a, f) in enumerate(zip(got[k], written[k]), start=1):
            assert a.dtype == f.dtype and np.array_equal(a, f), (k, n)
        out = run_peer(H5PY_READ_MASTER, master=master,
                       expected=save_arrays(tmp_path, got[k], stem="got%d" % k))
        assert out["count"] == 3 and all(out["equal"]), (k, out)
