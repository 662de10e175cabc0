"""YImageWriter (CBF and TIFF, read back by fabio and PIL) and YHdf5Writer
(master and data files, read back by h5py with Debian's filter plug-ins),
the peers always in a separate process."""
import copy
import os
import json
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import yimage
from yimage import YHdf5Writer, YImage, YImageSeries, YImageWriter

from files_support import PRELUDE, H5PY_READ_MASTER, poisson_frames, run_ours, run_peer, save_arrays

# ---- YImageWriter -----------------------------------------------------------


@pytest.mark.parametrize("name,fmt,reported", [
    ("a.cbf", None, "cbf"), ("a.tif", None, "tif"), ("a.tiff", None, "none"), ("a.CBF", None, "none"),
    ("a", None, "none"), ("a.dat", "tiff", "tif"), ("a.dat", "tif", "tif"), ("a.tif", "cbf", "cbf"),
    (b"a.cbf", None, "cbf"), ("a.dat", b"cbf", "cbf"),
])
def test_format_names(name, fmt, reported):
    w = YImageWriter(name, fmt) if fmt is not None else YImageWriter(name)
    assert w.format() == reported
    assert w.fileName() == (name.decode() if isinstance(name, bytes) else name)
    copied = YImageWriter(w)
    assert (copied.format(), copied.fileName()) == (reported, w.fileName())
    assert YImageWriter(fileName=name, format=fmt).format() == reported


def test_format_names_are_compared_exactly(tmp_path):
    for bad in ("TIF", "Cbf", "none", "", "tif "):
        with pytest.raises(yimage.YRuntimeException) as info:
            YImageWriter(str(tmp_path / "x.cbf"), bad)
        assert str(info.value) == "Invalid format string: " + bad
    w = YImageWriter(str(tmp_path / "x.dat"), "cbf")
    with pytest.raises(yimage.YRuntimeException, match="^Invalid format string: none$"):
        w.setFormat("none")
    assert w.format() == "cbf"
    with pytest.raises(yimage.YRuntimeException, match="^Invalid format string: TIF$"):
        YImageWriter.write(YImage(2, 2), str(tmp_path / "y.cbf"), "TIF")
    assert not (tmp_path / "y.cbf").exists()


def test_set_file_name_decides_the_format_only_while_none():
    w = YImageWriter("a.tiff")
    assert w.format() == "none"
    w.setFileName("b.cbf")
    assert (w.format(), w.fileName()) == ("cbf", "b.cbf")
    t = YImageWriter("a.dat", "tif")
    t.setFileName(fileName="b.cbf")
    assert t.format() == "tif"
    t.setFormat(format="cbf")
    assert t.format() == "cbf"


def test_write_errors(tmp_path):
    img = YImage(np.ones((3, 4), np.int32))
    w = YImageWriter(str(tmp_path / "a.tiff"))
    with pytest.raises(yimage.YUnknownFormatException, match="^YImageWriter: File format is NONE$"):
        w.write(img)
    with pytest.raises(yimage.YUnknownFormatException):
        YImageWriter.write(img, str(tmp_path / "a.tiff"))
    missing = str(tmp_path / "no_such_dir" / "a.cbf")
    with pytest.raises(yimage.YNoFileAccessException) as info:
        YImageWriter(missing).write(image=img)
    assert str(info.value) == "No write access to " + missing
    assert not os.listdir(tmp_path)


def test_writer_argument_errors():
    w = YImageWriter("a.cbf")
    img = YImage(2, 2)
    calls = [lambda: YImageWriter(), lambda: YImageWriter(None), lambda: YImageWriter("a.cbf", 3),
             lambda: YImageWriter(w, "cbf"), lambda: YImageWriter(other=w), lambda: w.setFormat(None),
             lambda: w.setFormat(), lambda: w.setFileName(None), lambda: w.write(None), lambda: w.write(5),
             lambda: w.write(img, "b.cbf"), lambda: YImageWriter.write(None, "a.cbf"),
             lambda: YImageWriter.write(img), lambda: YImageWriter.write(img, None),
             lambda: YImageWriter.write(img, "a.cbf", 5), lambda: w.format(1), lambda: w.fileName(x=1)]
    for call in calls:
        with pytest.raises(TypeError):
            call()
    assert w.format() == "cbf"


FABIO_READ = """
import fabio
print(json.dumps([bool(np.array_equal(fabio.open(p).data.astype(np.int64), np.load(e).astype(np.int64)))
                  and str(fabio.open(p).data.dtype) for p, e in zip(args["paths"], args["expected"])]))
"""

PIL_READ = """
from PIL import Image
out = []
for p, e in zip(args["paths"], args["expected"]):
    im = Image.open(p)
    a = np.array(im)
    b = np.load(e)
    out.append([im.mode, str(a.dtype), bool(a.shape == b.shape and np.array_equal(a, b))])
print(json.dumps(out))
"""


def test_cbf_read_by_fabio(tmp_path, rng):
    # Counts with a few outliers, so that byte offset is kept (fabio reads no
    # uncompressed CBF), with jumps of the 8-, 16- and 32-bit levels.
    arrays = [rng.poisson(3.0, (41, 29)).astype(np.int32), poisson_frames(rng, 1, (41, 29), np.uint16)[0],
              rng.integers(-300, 300, (1, 517)).astype(np.int32)]
    arrays[0][0, :6] = [0, 2**31 - 1, 2**31 - 1, 1000000, 0, -70000]
    paths = [str(tmp_path / "a.cbf"), str(tmp_path / "b.dat"), str(tmp_path / "c.cbf")]
    YImageWriter(paths[0]).write(YImage(arrays[0]))
    w = YImageWriter(paths[1], "cbf")
    w.write(YImage(arrays[1]))
    YImageWriter.write(YImage(arrays[2]), paths[2])  # class-level form
    got = run_peer(FABIO_READ, paths=paths, expected=save_arrays(tmp_path, arrays))
    assert got == ["int32"] * 3


def test_cbf_with_the_64_bit_level_read_by_pycbf(tmp_path, rng):
    # Jumps across the whole 32-bit range (fabio 0.14 misreads these; CBFlib does not).
    a = rng.poisson(3.0, (19, 23)).astype(np.int32)
    a[0, :5] = [-2**31, 2**31 - 1, 0, -2**31, -1]
    path = str(tmp_path / "wide.cbf")
    YImageWriter.write(YImage(a), path)
    got = run_peer("""
import pycbf
h = pycbf.cbf_handle_struct()
h.read_file(args["path"].encode(), pycbf.MSG_DIGEST)
h.rewind_datablock()
h.select_datablock(0)
h.find_category(b"array_data")
h.find_column(b"data")
print(json.dumps(np.frombuffer(h.get_integerarray_as_string(), np.int32).tolist()))
""", path=path)
    assert got == a.ravel().tolist()


def test_tiff_read_by_pil(tmp_path, rng):
    ints = rng.integers(-2**31, 2**31 - 1, (33, 47), dtype=np.int32, endpoint=True)
    floats = rng.normal(0, 1000, (33, 47)).astype(np.float32)
    floats[0, :3] = [np.inf, -0.0, 1e-30]
    counts = poisson_frames(rng, 1, (33, 47), np.uint16)[0]
    paths = [str(tmp_path / n) for n in ("i.tif", "f.tif", "u.dat", "g.tif")]
    YImageWriter(paths[0]).write(YImage(ints))
    YImageWriter(paths[1]).write(YImage(floats))
    YImageWriter(paths[2], "tiff").write(YImage(counts))
    YImageWriter.write(YImage(ints), paths[3], "tif")
    expected = save_arrays(tmp_path, [ints, floats, counts.astype(np.int32), ints])
    got = run_peer(PIL_READ, paths=paths, expected=expected)
    assert got == [["I", "int32", True], ["F", "float32", True], ["I", "int32", True], ["I", "int32", True]]


def test_unicode_file_names(tmp_path):
    name = str(tmp_path / "bild_ä.cbf")
    w = YImageWriter(name)
    assert w.fileName() == name and w.format() == "cbf"
    w.write(YImage(np.eye(3, dtype=np.int32)))
    np.testing.assert_array_equal(yimage.readImage(name).data(), np.eye(3))


# ---- YHdf5Writer --------------------------------------------------------------

FILTER_IDS = {None: [], "none": [], "lz4": [32004], "bs2lz4": [32008], "bs4lz4": [32008]}


def read_master(master, expected_arrays, tmp_path, extra=()):
    return run_peer(H5PY_READ_MASTER, master=master, expected=save_arrays(tmp_path, expected_arrays, "exp"),
                    extra=list(extra))


@pytest.mark.parametrize("filter_name,dtype", [(None, np.uint32), ("none", np.int32), ("lz4", np.uint32),
                                               ("bs2lz4", np.uint16), ("bs4lz4", np.uint32),
                                               ("bs4lz4", np.float32)])
def test_hdf5_written_for_h5py(tmp_path, rng, filter_name, dtype):
    shape = (83, 127)
    if np.dtype(dtype).kind == "f":
        arrays = [rng.normal(0, 50, shape).astype(dtype) for _ in range(5)]
    else:
        arrays = poisson_frames(rng, 5, shape, dtype)
    w = YHdf5Writer(str(tmp_path / "scan.h5"), 2, None, filter_name)
    for a in arrays:
        w.write(YImage(a, a.dtype.name))
    w.close()
    names = sorted(os.listdir(tmp_path))
    assert [n for n in names if n.endswith(".h5")] == [
        "scan_data_000001.h5", "scan_data_000002.h5", "scan_data_000003.h5", "scan_master.h5"]
    got = read_master(str(tmp_path / "scan_master.h5"), arrays, tmp_path)
    assert got["count"] == 5 and all(got["equal"])
    assert got["nx_class"] == ["NXentry", "NXdata"]
    assert [s[:7] for s in got["sets"]] == [
        ["data_000001", "ExternalLink", "scan_data_000001.h5", 1, 2, [2, 83, 127], np.dtype(dtype).name],
        ["data_000002", "ExternalLink", "scan_data_000002.h5", 3, 4, [2, 83, 127], np.dtype(dtype).name],
        ["data_000003", "ExternalLink", "scan_data_000003.h5", 5, 5, [1, 83, 127], np.dtype(dtype).name]]
    assert all(s[7] == [1, 83, 127] for s in got["sets"])
    assert got["filters"] == [FILTER_IDS[filter_name]] * 3
    # and our own series reads what h5py read
    s = YImageSeries(str(tmp_path / "scan_master.h5"))
    for n, a in enumerate(arrays, start=1):
        np.testing.assert_array_equal(s[n].data(), a)


def test_hdf5_single_file_and_keywords(tmp_path, rng):
    arrays = poisson_frames(rng, 3, (16, 24))
    w = YHdf5Writer()
    w.open(fileName=str(tmp_path / "one.h5"), numImagePerFile=0, filter="bs4lz4")
    for a in arrays:
        w.write(img=YImage(a))
    w.flush()
    got = read_master(str(tmp_path / "one.h5"), arrays, tmp_path)
    assert [s[:6] for s in got["sets"]] == [["data_000001", "HardLink", "", 1, 3, [3, 16, 24]]]
    assert all(got["equal"]) and got["filters"] == [[32008]]


def test_filter_names_are_compared_exactly(tmp_path, rng):
    for bad in ("LZ4", "Lz4", "bs4LZ4", "", "zlib"):
        with pytest.raises(yimage.YRuntimeException) as info:
            YHdf5Writer(str(tmp_path / "bad.h5"), 1, None, bad)
        assert str(info.value) == "Unknown compression filter: " + bad
    assert os.listdir(tmp_path) == []
    # refused before the open writer is touched: it goes on writing its files
    arrays = poisson_frames(rng, 2, (5, 6))
    w = YHdf5Writer(str(tmp_path / "keep.h5"), 5, filter="lz4")
    w.write(YImage(arrays[0]))
    with pytest.raises(yimage.YRuntimeException, match="^Unknown compression filter: LZ4$"):
        w.open(str(tmp_path / "other.h5"), 5, None, "LZ4")
    w.write(YImage(arrays[1]))
    w.close()
    assert sorted(os.listdir(tmp_path)) == ["keep_data_000001.h5", "keep_master.h5"]
    got = read_master(str(tmp_path / "keep_master.h5"), arrays, tmp_path)
    assert got["count"] == 2 and all(got["equal"]) and got["filters"] == [[32004]]


def test_writer_that_is_not_open(tmp_path):
    with pytest.raises(yimage.YRuntimeException, match='^YHdf5Writer: no file name in ""$'):
        YHdf5Writer("", 1)
    for w in (YHdf5Writer(), YHdf5Writer(str(tmp_path / "f.h5"), 1)):
        w.flush()
        with pytest.raises(yimage.YRuntimeException, match="^YHdfWriter not open$"):
            w.write(YImage(2, 2))
        w.close()  # harmless when closed
        w.flush()


# In a process of its own, bounded: a writer that waits on a FIFO would hold
# the test run for good.
WRITER_ON_A_FIFO = """
import errno, os, sys, yimage
for name, per_file in (("scan.h5", 3), ("one.h5", 0)):
    fifo = os.path.join(sys.argv[1], "scan_master.h5" if per_file else name)
    try:
        yimage.YHdf5Writer(os.path.join(sys.argv[1], name), per_file)
        raise SystemExit("no error")
    except yimage.YNoFileAccessException as e:
        assert isinstance(e, OSError) and str(e) == "Not a regular file (a FIFO): " + fifo, e
        assert e.errno == errno.EINVAL and e.filename == fifo, (e.errno, e.filename)
print("refused")
"""


def test_a_fifo_in_place_of_the_master_is_refused_at_once(tmp_path):
    fifos = [str(tmp_path / name) for name in ("scan_master.h5", "one.h5")]
    for fifo in fifos:
        os.mkfifo(fifo)
    try:
        done = subprocess.run([sys.executable, "-c", WRITER_ON_A_FIFO, str(tmp_path)], capture_output=True,
                              text=True, timeout=60)
    finally:
        for fifo in fifos:  # a reader lets a waiting open go
            try:
                os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
            except OSError:
                pass
    assert (done.returncode, done.stdout) == (0, "refused\n"), done.stderr
    assert sorted(os.listdir(tmp_path)) == ["one.h5", "scan_master.h5"]


def test_open_on_an_open_writer_closes_the_old_files(tmp_path, rng):
    arrays = poisson_frames(rng, 3, (5, 6))
    w = YHdf5Writer(str(tmp_path / "first.h5"), 2)
    w.write(YImage(arrays[0]))
    w.open(str(tmp_path / "second.h5"), 2, None, None)
    w.write(YImage(arrays[1]))
    w.write(YImage(arrays[2]))
    del w  # the last handle closes the files
    first = read_master(str(tmp_path / "first_master.h5"), arrays[:1], tmp_path)
    second = read_master(str(tmp_path / "second_master.h5"), arrays[1:], tmp_path)
    assert first["count"] == 1 and all(first["equal"]) and first["sets"][0][3:5] == [1, 1]
    assert second["count"] == 2 and all(second["equal"]) and second["sets"][0][3:5] == [1, 2]


def test_copies_share_one_writer(tmp_path, rng):
    arrays = poisson_frames(rng, 4, (6, 7))
    w = YHdf5Writer(str(tmp_path / "c.h5"), 10, None, "bs4lz4")
    a, b = YHdf5Writer(w), copy.copy(w)
    assert isinstance(b, YHdf5Writer) and b is not w
    w.write(YImage(arrays[0]))
    a.write(YImage(arrays[1]))
    del w  # other handles remain: the writer stays open
    b.write(YImage(arrays[2]))
    a.write(YImage(arrays[3]))
    b.close()  # closes it for every handle, once
    with pytest.raises(yimage.YRuntimeException, match="^YHdfWriter not open$"):
        a.write(YImage(arrays[0]))
    a.close()
    del a, b
    got = read_master(str(tmp_path / "c_master.h5"), arrays, tmp_path)
    assert got["count"] == 4 and all(got["equal"]) and got["sets"][0][3:5] == [1, 4]
    # a handle copied from a writer that is not open shares what it opens later
    x = YHdf5Writer()
    y = copy.copy(x)
    x.open(str(tmp_path / "late.h5"), 0)
    y.write(YImage(arrays[0]))
    x.close()
    assert run_peer(H5PY_READ_MASTER, master=str(tmp_path / "late.h5"),
                    expected=save_arrays(tmp_path, arrays[:1], "late"))["equal"] == [True]


def test_close_while_another_thread_writes(tmp_path, rng):
    frame = YImage(poisson_frames(rng, 1, (256, 256))[0])
    w = YHdf5Writer(str(tmp_path / "t.h5"), 7, None, "bs4lz4")
    writer = copy.copy(w)
    written, errors = [], []
    started = threading.Event()

    def run():
        try:
            for k in range(100000):
                writer.write(frame)
                written.append(k)
                started.set()
        except yimage.YRuntimeException as e:
            errors.append(str(e))
        finally:
            started.set()

    t = threading.Thread(target=run)
    t.start()
    assert started.wait(60)
    w.close()
    t.join(60)
    assert not t.is_alive()
    assert errors == ["YHdfWriter not open"]
    n = len(written)
    got = run_peer("""
import h5py
with h5py.File(args["master"], "r") as f:
    d = f["/entry/data"]
    sets = [(int(d[k].attrs["image_nr_low"]), int(d[k].attrs["image_nr_high"]), d[k].shape[0]) for k in sorted(d)]
    last = d[sorted(d)[-1]]
    print(json.dumps([sets, bool(np.array_equal(last[last.shape[0] - 1], np.load(args["frame"])))]))
""", master=str(tmp_path / "t_master.h5"), frame=save_arrays(tmp_path, [frame.data()], "t")[0])
    sets, last_equal = got
    assert sum(s[2] for s in sets) == n and sets[-1][1] == n and last_equal
    assert all(hi - lo + 1 == size for lo, hi, size in sets)


def test_hdf5_writer_argument_errors(tmp_path):
    w = YHdf5Writer()
    calls = [lambda: YHdf5Writer(str(tmp_path / "a.h5")), lambda: YHdf5Writer(None, 1),
             lambda: YHdf5Writer(str(tmp_path / "a.h5"), 1.5), lambda: YHdf5Writer(str(tmp_path / "a.h5"), 1, 5),
             lambda: YHdf5Writer(str(tmp_path / "a.h5"), 1, None, 3), lambda: YHdf5Writer(other=w),
             lambda: YHdf5Writer(w, 1), lambda: w.open(str(tmp_path / "a.h5")), lambda: w.write(None),
             lambda: w.write(5), lambda: w.close(1), lambda: w.flush(x=1),
             lambda: w.open(str(tmp_path / "a.h5"), 1, neXus="tree")]
    for call in calls:
        with pytest.raises(TypeError):
            call()
    assert os.listdir(tmp_path) == []
    assert YHdf5Writer.__doc__.splitlines()[1] == (
        "YHdf5Writer(fileName: object, numImagePerFile: int, neXus: YNeXusTree = None, filter: object = None)")


def test_tree_given_to_open(tmp_path, rng):
    arrays = poisson_frames(rng, 1, (4, 5))
    tree = yimage.YNeXusTree()
    w = YHdf5Writer(str(tmp_path / "n.h5"), 1, tree, "none")
    w.write(YImage(arrays[0]))
    w.close()
    got = read_master(str(tmp_path / "n_master.h5"), arrays, tmp_path)
    assert got["count"] == 1 and all(got["equal"])
    # the metadata tree of an image, a view the image keeps
    img = YImage(arrays[0])
    img.optionalData().neXus().newPath("/entry/instrument/detector/sensor_thickness", yimage.DATA).setValue(4.5e-4)
    w = YHdf5Writer(str(tmp_path / "v.h5"), 1, img.optionalData().neXus(), "bs4lz4")
    w.write(img)
    w.close()
    got = read_master(str(tmp_path / "v_master.h5"), arrays, tmp_path,
                      extra=["/entry/instrument/detector/sensor_thickness"])
    assert all(got["equal"])
    assert got["extra"]["/entry/instrument/detector/sensor_thickness"] == pytest.approx(4.5e-4)


def test_changing_the_tree_after_open_leaves_the_master_file(tmp_path, rng):
    arrays = poisson_frames(rng, 1, (4, 5))
    tree = yimage.YNeXusTree()
    tree.fromXml('<?xml version="1.0"?>\n<entry type="GROUP"><instrument type="GROUP"><detector type="GROUP">'
                 '<count_time type="FLOAT" dataType="FLOAT" typeBits="32" shape="" value="0.5 "/>'
                 '</detector></instrument></entry>')
    node = tree.at("/entry/instrument/detector/count_time")
    w = YHdf5Writer(str(tmp_path / "m.h5"), 1, tree)
    node.setValue(2.5)  # the node the tree shares with nothing now
    tree.fromXml('<?xml version="1.0"?>\n<entry type="GROUP"><changed type="INT" dataType="INT" typeBits="32" '
                 'shape="" value="7 "/></entry>')
    tree.newPath("/entry/instrument/detector/count_time", yimage.DATA)
    w.write(YImage(arrays[0]))
    w.close()
    got = read_master(str(tmp_path / "m_master.h5"), arrays, tmp_path,
                      extra=["/entry/instrument/detector/count_time", "/entry/changed"])
    assert got["extra"] == {"/entry/instrument/detector/count_time": 0.5, "/entry/changed": None}
    assert all(got["equal"])


# ---- a writer killed at any moment ------------------------------------------

# Frame k of the killed writer's series: 1000 x 1000 counts, another in every frame.
KILLED_FRAME = """
base_frame = np.random.default_rng(7).poisson(2.0, (1000, 1000)).astype(np.uint32)
def frame(k):
    return base_frame + np.uint32(k)
"""

# Writes frames until it is killed; each number printed is a frame whose
# write() has returned.
KILLED_WRITER = KILLED_FRAME + """
import yimage
w = yimage.YHdf5Writer(args["base"] + ".h5", args["per_file"], None, args["filter"])
print(0, flush=True)
for k in range(1, 10000):
    w.write(yimage.YImage(frame(k)))
    print(k, flush=True)
"""

# Every frame each series holds, read by our module and compared with what
# was written: how far each series goes, and whether each frame is equal.
OURS_READ_KILLED = KILLED_FRAME + """
import yimage
out = []
for master in args["masters"]:
    if not os.path.exists(master):  # killed before it was made
        out.append([0, []])
        continue
    s = yimage.YImageSeries(master)
    last = s.last() if not s.empty() else 0
    out.append([last, [bool(np.array_equal(s[n].data(), frame(n))) for n in range(1, last + 1)]])
print(json.dumps(out))
"""

# The same with h5py: the data sets linked from /entry/data, each as far as
# its "image_nr_high" counts (h5py reads the number the writer left there).
H5PY_READ_KILLED = KILLED_FRAME + """
import h5py
out = []
for master in args["masters"]:
    if not os.path.exists(master):
        out.append([0, []])
        continue
    equal, last = [], 0
    with h5py.File(master, "r") as f:
        data = f.get("/entry/data", {})
        for name in sorted(data.keys()):
            if data.get(name) is None:  # a data file never finished
                continue
            ds = data[name]
            low, high = int(ds.attrs["image_nr_low"]), int(ds.attrs["image_nr_high"])
            assert low == last + 1 and high - low < ds.shape[0], (name, low, high, ds.shape)
            for n in range(low, high + 1):
                equal.append(bool(np.array_equal(ds[n - low], frame(n))))
            last = high
    out.append([last, equal])
print(json.dumps(out))
"""


@pytest.mark.parametrize("filter_name,per_file", [("none", 3), ("none", 100), ("bs4lz4", 3), ("bs4lz4", 100),
                                                  ("lz4", 0)])
def test_every_frame_a_killed_writer_reported_reads_back(tmp_path, filter_name, per_file):
    # Killed at random moments: before the first frame, inside one, after
    # some; with 3 frames a file also while a data file is begun and linked;
    # with 0 (the one file of a detector's series) while the master grows.
    rng = np.random.default_rng(per_file + len(filter_name))
    masters, reported = [], []
    for round_ in range(4):
        base = str(tmp_path / ("r%d" % round_) / "scan")
        os.mkdir(os.path.dirname(base))
        writer = subprocess.Popen([sys.executable, "-c", PRELUDE + KILLED_WRITER,
                                   json.dumps({"base": base, "per_file": per_file, "filter": filter_name})],
                                  stdout=subprocess.PIPE, text=True)
        target = 0 if round_ == 0 else int(rng.integers(1, 9))
        last = -1
        try:
            while last < target:
                line = writer.stdout.readline()
                assert line, "the writer ended"
                last = int(line)
            time.sleep(float(rng.uniform(0, 0.03)))
        finally:
            writer.kill()
        last = max([last] + [int(line) for line in writer.stdout.read().split()])
        writer.wait()
        masters.append(base + ("_master.h5" if per_file else ".h5"))
        reported.append(last)
    for read in (run_ours(OURS_READ_KILLED, masters=masters), run_peer(H5PY_READ_KILLED, masters=masters)):
        for (last, equal), written in zip(read, reported):
            # Every frame reported is there; one written as the writer died
            # may be too, never one that is not the frame written.
            assert written <= last <= written + 1, (reported, read)
            assert equal == [True] * last, (reported, read)
