"""The detector clients YBrenkDetector, YBrenkMonitor and YBrenkFileWriter
against the project's detector simulator (imagelib/tests/detector_sim), run as
a child process on a free loopback port: the requests on the wire (from the
simulator's log), the results and their Python types, the error classes with
their class attributes, downloads, and interrupting a waiting call."""
import base64
import errno
import json
import os
import pathlib
import re
import select
import signal
import socket
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import yimage
from yimage import YBrenkDetector, YBrenkFileWriter, YBrenkMonitor

SIM_SCRIPT = (pathlib.Path(__file__).resolve().parents[2] / "imagelib" / "tests" / "detector_sim"
              / "detector_sim.py")
SIM_PYTHON = "/usr/bin/python3"
MONITOR_VERSION = "1.9.3"
FILEWRITER_VERSION = "1.7.0"
DET = "/detector/api/1.0.0/"
MON = "/monitor/api/%s/" % MONITOR_VERSION
FW = "/filewriter/api/%s/" % FILEWRITER_VERSION


class Sim:
    """The simulator as a child process, driven over its JSON line channel;
    every wait is bounded."""

    def __init__(self, *args):
        assert SIM_SCRIPT.is_file(), "detector simulator missing: %s" % SIM_SCRIPT
        self.proc = subprocess.Popen([SIM_PYTHON, str(SIM_SCRIPT), *args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE)
        self._pending = b""
        try:
            hello = json.loads(self._readline(20))
            assert hello["event"] == "listening", hello
        except BaseException:
            self.close()
            raise
        self.host = hello["host"]
        self.port = hello["port"]

    def _readline(self, seconds):
        deadline = time.monotonic() + seconds
        fd = self.proc.stdout.fileno()
        while b"\n" not in self._pending:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("the detector simulator did not answer in %g s" % seconds)
            if select.select([fd], [], [], left)[0]:
                chunk = os.read(fd, 1 << 16)
                if not chunk:
                    raise RuntimeError("the detector simulator ended")
                self._pending += chunk
        line, self._pending = self._pending.split(b"\n", 1)
        return line

    def cmd(self, command, /, **args):
        args["cmd"] = command
        self.proc.stdin.write(json.dumps(args).encode() + b"\n")
        self.proc.stdin.flush()
        reply = json.loads(self._readline(30))
        assert reply["ok"], reply
        return reply

    def log(self):
        """The requests since the last call: (method, path, body, headers by
        lower-case name)."""
        out = []
        for r in self.cmd("log", clear=True)["log"]:
            headers = {k.lower(): v for k, v in r["headers"]}
            out.append((r["method"], r["path"], base64.b64decode(r["body"]), headers))
        return out

    def reply(self, method, path, status, body, content_type="text/plain", times=-1, **extra):
        action = {"type": "reply", "status": status, "body": body, "content_type": content_type, **extra}
        self.cmd("fault", method=method, path=path, times=times, action=action)

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(timeout=5)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait(timeout=5)
        self.proc.stdout.close()


@pytest.fixture(autouse=True)
def keep_exception_class_attributes():
    """The class attributes status and elapsed are process-wide; put them back
    as they were, so that later tests see the process as they would alone."""
    saved = {(cls, name): cls.__dict__.get(name, None)
             for cls, name in ((yimage.YHttpException, "status"), (yimage.YTimeoutException, "elapsed"))}
    yield
    for (cls, name), value in saved.items():
        if value is None:
            if name in cls.__dict__:
                delattr(cls, name)
        else:
            setattr(cls, name, value)


@pytest.fixture
def sim():
    s = Sim("--monitor-version", MONITOR_VERSION, "--filewriter-version", FILEWRITER_VERSION)
    yield s
    s.close()


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pattern(width, height, seed, frame, bits=16):
    """The simulator's pixel pattern of one integer frame, as rows."""
    i = np.arange(width * height, dtype=np.uint64)
    return ((i + np.uint64(seed + 7919 * frame)) % np.uint64(1 << bits)).reshape(height, width)


# --- construction and argument errors --------------------------------------

def test_construction_sends_nothing_and_keeps_host_and_port(sim):
    assert YBrenkDetector("somewhere.invalid").port() == 80
    det = YBrenkDetector(port=sim.port, host=b"127.0.0.1")
    assert det.host() == "127.0.0.1" and type(det.host()) is str
    assert det.port() == sim.port
    assert YBrenkDetector("h\u00e9", 1).host() == "h\u00e9"
    # The monitor and the file writer keep them too: they talk to the same place.
    assert YBrenkMonitor(port=sim.port, host=b"127.0.0.1").version() == MONITOR_VERSION
    assert YBrenkFileWriter(sim.host).timeout() == 30.0
    sim.log()
    for cls in (YBrenkDetector, YBrenkMonitor, YBrenkFileWriter):
        assert cls.__doc__ == "%s(host: object, port: int = 80)" % cls.__name__
        cls("somewhere.invalid")
        for args, kwargs in (((), {}), ((None,), {}), ((None, 80), {}), (("h", "80"), {}),
                             (("h",), {"foo": 1}), (("h", 1.5), {})):
            with pytest.raises(TypeError):
                cls(*args, **kwargs)
    assert sim.log() == []


def test_argument_errors_do_not_call_the_library(sim):
    det = YBrenkDetector(sim.host, sim.port)
    mon = YBrenkMonitor(sim.host, sim.port)
    fw = YBrenkFileWriter(sim.host, sim.port)
    calls = [lambda: det.setNImages("3"), lambda: det.setNImages(2**40), lambda: det.setCountTime("1"),
             lambda: det.setCountTime(), lambda: det.version(1), lambda: det.setPhotonEnergy(value=1.0),
             lambda: mon.monitor("0"), lambda: mon.next(1.5), lambda: mon.setBufferSize(None),
             lambda: fw.download(None, "/tmp"), lambda: fw.download("a"), lambda: fw.remove(3),
             lambda: fw.remove(None)]
    for call in calls:
        with pytest.raises(TypeError):
            call()
    assert sim.log() == []
    assert YBrenkDetector.setCountTime.__doc__ == "setCountTime(self, time: float)"
    assert YBrenkMonitor.monitor.__doc__ == "monitor(self, timeout: int = 0) -> YImage"
    assert YBrenkFileWriter.download.__doc__ == "download(self, fileName: object, targetDir: object) -> int"


# --- requests on the wire ----------------------------------------------------

JSON_GET = ("accept", "application/json")
JSON_PUT = ("content-type", "application/json; charset=utf-8")
TIFF_GET = ("accept", "image/tiff, application/tiff")


def put(path, body):
    return ("PUT", path, body, JSON_PUT)


def get(path, header=JSON_GET):
    return ("GET", path, b"", header)


def command(name):
    return ("PUT", DET + "command/" + name, b"", None)


MON_VERSION = get("/monitor/api/version/")
FW_VERSION = get("/filewriter/api/version/")

# (object, call, result, requests). The detector's calls run in this order:
# the simulator arms only an initialised detector and triggers only an armed one.
DETECTOR_CASES = [
    (lambda d: d.initialize(), None, [command("initialize")]),
    (lambda d: d.setCountTime(1), None, [put(DET + "config/count_time", b'{"value":1}\n')]),
    (lambda d: d.setFrameTime(time=0.02), None, [put(DET + "config/frame_time", b'{"value":0.02}\n')]),
    (lambda d: d.setPhotonEnergy(12400.5), None, [put(DET + "config/photon_energy", b'{"value":12400.5}\n')]),
    (lambda d: d.setNImages(nImages=2), None, [put(DET + "config/nimages", b'{"value":2}\n')]),
    (lambda d: d.countTime(), (0.02, 1e-7, 3600.0), [get(DET + "config/count_time")]),
    (lambda d: d.frameTime(), (0.02, 1e-7, 3600.0), [get(DET + "config/frame_time")]),
    (lambda d: d.photonEnergy(), (12400.5, 2500.0, 40000.0), [get(DET + "config/photon_energy")]),
    (lambda d: d.nImages(), (2, 1, 1000000), [get(DET + "config/nimages")]),
    (lambda d: d.arm(), None, [command("arm")]),
    (lambda d: d.status(), "ready", [get(DET + "status/state")]),
    (lambda d: d.isError(), False, [get(DET + "status/state")]),
    (lambda d: d.trigger(), None, [command("trigger")]),
    (lambda d: d.disarm(), None, [command("disarm")]),
    (lambda d: d.abort(), None, [command("abort")]),
    (lambda d: d.version(), "1.0.0", [get("/detector/api/version/")]),
]

MONITOR_CASES = [
    (lambda m: m.version(), MONITOR_VERSION, [MON_VERSION]),
    (lambda m: m.setBufferSize(7), None, [MON_VERSION, put(MON + "config/buffer_size", b'{"value":7}\n')]),
    (lambda m: m.bufferSize(), 7, [MON_VERSION, get(MON + "config/buffer_size")]),
    (lambda m: m.setEnabled(False), None, [MON_VERSION, put(MON + "config/mode", b'{"value":"disabled"}\n')]),
    (lambda m: m.enabled(), False, [MON_VERSION, get(MON + "config/mode")]),
    (lambda m: m.setEnabled(enabled=True), None,
     [MON_VERSION, put(MON + "config/mode", b'{"value":"enabled"}\n')]),
    (lambda m: m.enabled(), True, [MON_VERSION, get(MON + "config/mode")]),
    (lambda m: m.monitor(), yimage.YImage, [MON_VERSION, get(MON + "images/monitor?timeout=0", TIFF_GET)]),
    (lambda m: m.monitor(timeout=500), yimage.YImage,
     [MON_VERSION, get(MON + "images/monitor?timeout=500", TIFF_GET)]),
    (lambda m: m.monitorAll(3), tuple, [MON_VERSION, get(MON + "images/monitor?timeout=3", TIFF_GET)]),
    (lambda m: m.next(), yimage.YImage, [MON_VERSION, get(MON + "images/next?timeout=0", TIFF_GET)]),
    (lambda m: m.nextAll(timeout=2000), tuple, [MON_VERSION, get(MON + "images/next?timeout=2000", TIFF_GET)]),
]

FILEWRITER_CASES = [
    (lambda f, d: f.version(), FILEWRITER_VERSION, [FW_VERSION]),
    (lambda f, d: f.setEnabled(False), None, [FW_VERSION, put(FW + "config/mode", b'{"value":"disabled"}\n')]),
    (lambda f, d: f.enabled(), False, [FW_VERSION, get(FW + "config/mode")]),
    (lambda f, d: f.listFiles(), [b"a b.h5", b"x.h5"], [FW_VERSION, get(FW + "files/")]),
    (lambda f, d: f.download("a b.h5", d), 5, [("GET", "/data/a%20b.h5", b"", None)]),
    (lambda f, d: f.remove(fileName="x.h5"), None, [("DELETE", "/data/x.h5", b"", None)]),
    (lambda f, d: f.listFiles(), [b"a b.h5"], [FW_VERSION, get(FW + "files/")]),
]


def check_requests(log, expected, what):
    assert [(m, p) for m, p, _, _ in log] == [(m, p) for m, p, _, _ in expected], what
    for (_, _, body, headers), (_, _, want_body, header) in zip(log, expected):
        assert body == want_body, what
        if header is not None:
            assert headers.get(header[0]) == header[1], what


def check_result(got, want, what):
    if isinstance(want, type):
        assert isinstance(got, want), what
    elif isinstance(want, tuple):
        assert got == want and type(got) is tuple, what
        assert [type(v) for v in got] == [type(v) for v in want], what
    else:
        assert got == want and type(got) is type(want), what


def test_detector_requests_and_results(sim):
    det = YBrenkDetector(sim.host, sim.port)
    for i, (call, result, requests) in enumerate(DETECTOR_CASES):
        check_result(call(det), result, i)
        check_requests(sim.log(), requests, i)


def test_monitor_requests_and_results(sim):
    sim.cmd("push_frames", count=3)
    mon = YBrenkMonitor(sim.host, sim.port)
    for i, (call, result, requests) in enumerate(MONITOR_CASES):
        check_result(call(mon), result, i)
        check_requests(sim.log(), requests, i)


def test_filewriter_requests_and_results(sim, tmp_path):
    sim.cmd("add_file", name="a b.h5", content_b64=base64.b64encode(b"12345").decode())
    sim.cmd("add_file", name="x.h5", size=10)
    fw = YBrenkFileWriter(sim.host, sim.port)
    for i, (call, result, requests) in enumerate(FILEWRITER_CASES):
        check_result(call(fw, str(tmp_path)), result, i)
        check_requests(sim.log(), requests, i)


# --- results -----------------------------------------------------------------

def test_detector_values_and_texts(sim):
    det = YBrenkDetector(sim.host, sim.port)
    # JSON integers come back as floats in the float tuples; reals are cut
    # toward zero in the int tuple.
    sim.cmd("config", key="count_time", record={"value": 2, "min": 0, "max": 10})
    sim.cmd("config", key="nimages", record={"value": 5.9, "min": 1, "max": 10})
    assert det.countTime() == (2.0, 0.0, 10.0) and all(type(v) is float for v in det.countTime())
    assert det.nImages() == (5, 1, 10) and all(type(v) is int for v in det.nImages())
    # status reads "value", isError reads "state".
    sim.cmd("state", value="idle", state="error")
    assert (det.status(), det.isError()) == ("idle", True)
    sim.cmd("state", value="error", state="normal")
    assert (det.status(), det.isError()) == ("error", False)
    # Texts are str when valid UTF-8, else bytes of the same bytes.
    sim.reply("GET", DET + "status/state", 200, '{"value": "f\u00fcnf"}', "application/json", times=1)
    assert det.status() == "f\u00fcnf"
    raw = base64.b64encode(b'{"value": "a\xffb"}').decode()
    sim.reply("GET", DET + "status/state", 200, "", "application/json", times=1, body_b64=raw)
    assert det.status() == b"a\xffb"


def test_monitor_images_hold_the_served_pixels(sim):
    mon = YBrenkMonitor(sim.host, sim.port)
    sim.cmd("set_frame", width=7, height=5, dtype="uint16", seed=65530)
    sim.cmd("push_frames", count=3)
    first = mon.next()
    assert type(first) is yimage.YImage
    assert (first.width(), first.height(), first.dataType()) == (7, 5, "uint16")
    np.testing.assert_array_equal(first.data(), pattern(7, 5, 65530, 0))
    img, series, frame = mon.nextAll()
    np.testing.assert_array_equal(img.data(), pattern(7, 5, 65530, 1))
    assert type(series) is int and type(frame) is int
    _, series2, frame2 = mon.nextAll(0)
    assert (series2, frame2) == (series, frame + 1)
    latest, _, _ = mon.monitorAll()
    np.testing.assert_array_equal(latest.data(), pattern(7, 5, 65530, 2))
    sim.cmd("set_frame", width=6, height=4, dtype="int32", seed=2**31 - 10, rows_per_strip=1, big_endian=True)
    sim.cmd("push_frames", count=1)
    img = mon.monitor()
    assert img.dataType() == "int32"
    np.testing.assert_array_equal(img.data(), pattern(6, 4, 2**31 - 10, 3, 32).astype(np.uint32).view(np.int32))
    # A body that is no TIFF: the reader's error.
    sim.reply("GET", MON + "images/monitor", 200, "not a tiff", "image/tiff", times=1)
    with pytest.raises(yimage.YImageCorruptedException, match=r"^Image http://127\.0\.0\.1:\d+" + MON +
                       r"images/monitor is corrupted\. "):
        mon.monitor()


def test_list_files_gives_bytes_up_to_a_zero_byte(sim):
    fw = YBrenkFileWriter(sim.host, sim.port)
    assert fw.listFiles() == []
    sim.reply("GET", FW + "files/", 200, json.dumps({"value": ["plain.h5", "caf\u00e9.h5", "cut\u0000here"]}),
              "application/json", times=1)
    assert fw.listFiles() == [b"plain.h5", "caf\u00e9.h5".encode(), b"cut"]


# --- downloads ---------------------------------------------------------------

def test_download_writes_the_body_under_target_dir(sim, tmp_path):
    content = bytes(range(256)) * 40 + b"\x00end"
    sim.cmd("add_file", name="data_000001.h5", content_b64=base64.b64encode(content).decode())
    fw = YBrenkFileWriter(sim.host, sim.port)
    length = fw.download("data_000001.h5", targetDir=str(tmp_path).encode())
    assert type(length) is int and length == len(content)
    # On POSIX the file lands in the directory, joined with "/".
    assert sorted(p.name for p in tmp_path.iterdir()) == ["data_000001.h5"]
    assert (tmp_path / "data_000001.h5").read_bytes() == content
    # An error reply leaves an existing file alone.
    with pytest.raises(yimage.YHttpException) as info:
        fw.download("missing.h5", str(tmp_path))
    assert type(info.value).status == 404 and yimage.YHttpException.status == 404
    assert sorted(p.name for p in tmp_path.iterdir()) == ["data_000001.h5"]
    # Names that would leave the directory are refused before anything is sent.
    sim.log()
    for bad in ("../x.h5", "a/b.h5", "a\\b.h5", ".."):
        with pytest.raises(yimage.YBadParameterException):
            fw.download(bad, str(tmp_path))
    assert sim.log() == []


def test_download_content_length_rules(sim, tmp_path):
    fw = YBrenkFileWriter(sim.host, sim.port)

    def serve(length, body):
        headers = [["Content-Length", length]] if length is not None else []
        sim.cmd("clear_faults")
        sim.reply("GET", "/data/f", 200, body, "application/octet-stream", times=1,
                  no_content_length=True, headers=headers)

    serve("12", "x" * 12)
    assert fw.download("f", str(tmp_path)) == 12
    serve(None, "no length")
    with pytest.raises(yimage.YRuntimeException, match="^Missing content-length in http return header$"):
        fw.download("f", str(tmp_path))


FULL_DISK_SCRIPT = textwrap.dedent("""
    import resource, sys
    import yimage
    # Files of this process may not pass 1000 bytes, as on a full disk.
    resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))
    fw = yimage.YBrenkFileWriter("127.0.0.1", int(sys.argv[1]))
    try:
        fw.download("g", sys.argv[2])
    except yimage.YRuntimeException as e:
        print(e)
""")


def test_download_that_cannot_be_stored_names_the_temporary_file(sim, tmp_path):
    target = tmp_path / "dir"
    target.mkdir()
    (target / "g").write_bytes(b"old")
    sim.reply("GET", "/data/g", 200, "x" * 5000, "application/octet-stream", times=1)
    script = tmp_path / "full.py"
    script.write_text(FULL_DISK_SCRIPT)
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(yimage.__file__).resolve().parent))
    out = subprocess.run([sys.executable, str(script), str(sim.port), str(target)], capture_output=True,
                         text=True, env=env, timeout=60)
    assert re.fullmatch(r"Writing data to %s/g\.[A-Za-z0-9]{6}\.tmp failed with errno %d\n"
                        % (re.escape(str(target)), errno.EFBIG), out.stdout), (out.stdout, out.stderr)
    assert os.listdir(target) == ["g"] and (target / "g").read_bytes() == b"old"


def test_download_and_remove_refuse_names_with_a_nul(sim, tmp_path):
    fw = YBrenkFileWriter(sim.host, sim.port)
    sim.log()
    for call in (lambda: fw.download("a\0b.h5", str(tmp_path)), lambda: fw.download(b"a\0b", str(tmp_path)),
                 lambda: fw.download("a.h5", str(tmp_path) + "\0x"), lambda: fw.remove("a\0b.h5"),
                 lambda: fw.remove("../escape.h5")):
        with pytest.raises(yimage.YBadParameterException):
            call()
    assert sim.log() == [] and os.listdir(tmp_path) == []


def test_download_returns_lengths_past_4_gib_in_full(sim, tmp_path):
    # The library counts 64 bits: an announced 2^32 + 10 comes back whole, not
    # as 10. The body itself comes in chunked coding, which takes precedence
    # over the announced length, so that the test writes 3 bytes to disk; the
    # byte-exact content of downloads past 2 GiB is checked in C++.
    size = (1 << 32) + 10
    sim.reply("GET", "/data/big.h5", 200, "abc", "application/octet-stream", times=1,
              headers=[["Content-Length", str(size)]], chunked=True)
    fw = YBrenkFileWriter(sim.host, sim.port)
    assert fw.download("big.h5", str(tmp_path)) == size
    assert os.listdir(tmp_path) == ["big.h5"] and (tmp_path / "big.h5").read_bytes() == b"abc"


# --- errors ------------------------------------------------------------------

def test_unreachable_host_fails_on_the_first_request():
    port = closed_port()
    for obj in (YBrenkDetector("127.0.0.1", port), YBrenkMonitor("127.0.0.1", port),
                YBrenkFileWriter("127.0.0.1", port)):
        with pytest.raises(yimage.YRuntimeException, match="^Http request failed: "):
            obj.version()
        with pytest.raises(yimage.YRuntimeException, match="^Http request failed: "):
            obj.version()  # the object stays usable


def test_error_classes_and_their_class_attributes(sim):
    det = YBrenkDetector(sim.host, sim.port)
    sim.reply("GET", DET + "config/count_time", 404, "no such thing", times=1)
    with pytest.raises(yimage.YHttpException) as info:
        det.countTime()
    assert str(info.value) == "no such thing"
    assert type(info.value).status == 404 and yimage.YHttpException.status == 404
    sim.reply("PUT", DET + "command/arm", 408, "late", times=1)
    with pytest.raises(yimage.YTimeoutException) as info:
        det.arm()
    assert not isinstance(info.value, yimage.YHttpException)
    assert str(info.value).startswith("Operation timed out after ") and str(info.value).endswith("ms")
    assert type(yimage.YTimeoutException.elapsed) is float
    assert yimage.YHttpException.status == 404  # untouched by the time-out
    # Refused by the detector (400) with the detector's text.
    with pytest.raises(yimage.YHttpException, match="^value out of range$"):
        det.setNImages(0)
    assert yimage.YHttpException.status == 400
    sim.reply("GET", DET + "config/frame_time", 200, "<html/>", "text/html", times=1)
    with pytest.raises(yimage.YRuntimeException, match="^Expected application/json, got text/html$"):
        det.frameTime()
    for body in ("{not json", '{"min": 1}', '{"value": "x", "min": 0, "max": 1}'):
        sim.reply("GET", DET + "config/photon_energy", 200, body, "application/json", times=1)
        with pytest.raises(yimage.YRuntimeException, match="^Error while parsing json string$"):
            det.photonEnergy()
    assert det.photonEnergy()[1:] == (2500.0, 40000.0)  # the object stays usable
    fw = YBrenkFileWriter(sim.host, sim.port)
    with pytest.raises(yimage.YHttpException):
        fw.remove("unknown.h5")
    assert yimage.YHttpException.status == 404


def test_monitor_wait_ends_in_408_while_other_threads_run(sim):
    mon = YBrenkMonitor(sim.host, sim.port)
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.01)

    t = threading.Thread(target=ticker)
    t.start()
    try:
        with pytest.raises(yimage.YTimeoutException):
            mon.next(timeout=400)
    finally:
        stop.set()
        t.join(5)
    assert yimage.YTimeoutException.elapsed >= 0.4
    assert len(ticks) >= 10  # the interpreter lock was free while the call waited


def test_version_first_rule(sim, tmp_path):
    sim.cmd("add_file", name="d.h5", content_b64=base64.b64encode(b"data").decode())
    mon = YBrenkMonitor(sim.host, sim.port)
    fw = YBrenkFileWriter(sim.host, sim.port)
    sim.reply("GET", "/monitor/api/version/", 503, "monitor busy")
    sim.reply("GET", "/filewriter/api/version/", 503, "writer busy")
    sim.log()
    for call in (mon.version, mon.enabled, mon.bufferSize, mon.monitor, mon.next, mon.monitorAll, mon.nextAll,
                 lambda: mon.setEnabled(True), lambda: mon.setBufferSize(3)):
        with pytest.raises(yimage.YHttpException, match="^monitor busy$"):
            call()
        assert yimage.YHttpException.status == 503
        assert [(m, p) for m, p, _, _ in sim.log()] == [("GET", "/monitor/api/version/")]
    for call in (fw.version, fw.enabled, fw.listFiles, lambda: fw.setEnabled(False)):
        with pytest.raises(yimage.YHttpException, match="^writer busy$"):
            call()
        assert [(m, p) for m, p, _, _ in sim.log()] == [("GET", "/filewriter/api/version/")]
    # download and remove use unversioned paths and still work.
    assert fw.download("d.h5", str(tmp_path)) == 4
    fw.remove("d.h5")
    assert [(m, p) for m, p, _, _ in sim.log()] == [("GET", "/data/d.h5"), ("DELETE", "/data/d.h5")]


# --- time bounds, interrupts and threads ------------------------------------

def test_time_bound_ends_a_request_to_a_dead_detector(sim):
    det = YBrenkDetector(sim.host, sim.port)
    assert det.timeout() == 30.0
    for bad in (0, -1.0, float("nan"), float("inf")):
        with pytest.raises(yimage.YBadParameterException):
            det.setTimeout(bad)
    det.setTimeout(1)
    assert det.timeout() == 1.0
    sim.cmd("fault", method="GET", path="/detector/api/version/", times=1,
            action={"type": "hang", "max_seconds": 30})
    t0 = time.monotonic()
    with pytest.raises(yimage.YRuntimeException, match="^Http request failed: "):
        det.version()
    assert time.monotonic() - t0 < 5
    sim.cmd("release")
    assert det.version() == "1.0.0"


def test_deadline_ends_a_trickled_reply(sim):
    mon = YBrenkMonitor(sim.host, sim.port)
    assert mon.deadline() == 3600.0
    with pytest.raises(yimage.YBadParameterException):
        mon.setDeadline(0)
    mon.setTimeout(1)
    mon.setDeadline(1.5)
    assert mon.deadline() == 1.5
    sim.cmd("fault", method="GET", path="/monitor/api/version/", times=1,
            action={"type": "trickle", "length": 100, "bytes_per_second": 4, "max_seconds": 20})
    t0 = time.monotonic()
    with pytest.raises(yimage.YRuntimeException,
                       match="^Http request failed: no complete reply within the deadline of 1.5 s$"):
        mon.version()
    assert time.monotonic() - t0 < 5
    assert mon.version() == MONITOR_VERSION


def test_calls_on_one_object_from_several_threads_are_serialised(sim):
    det = YBrenkDetector(sim.host, sim.port)
    results, errors = [], []

    def work():
        try:
            for _ in range(15):
                results.append((det.version(), det.countTime()[1:]))
        except Exception as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert errors == [] and not any(t.is_alive() for t in threads)
    assert results == [("1.0.0", (1e-7, 3600.0))] * 60


INTERRUPT_SCRIPT = textwrap.dedent("""
    import signal, sys, time
    import yimage
    signal.signal(signal.SIGINT, signal.default_int_handler)
    mon = yimage.YBrenkMonitor("127.0.0.1", int(sys.argv[1]))
    print("ready", flush=True)
    try:
        mon.monitor(timeout=60000)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
        print("version", mon.version(), flush=True)
        raise
    print("not interrupted", flush=True)
""")


def test_ctrl_c_ends_a_waiting_call_with_keyboard_interrupt(sim, tmp_path):
    sim.cmd("fault", method="GET", path=MON + "images/monitor", action={"type": "hang", "max_seconds": 60})
    script = tmp_path / "interrupt.py"
    script.write_text(INTERRUPT_SCRIPT)
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(yimage.__file__).resolve().parent))
    proc = subprocess.Popen([sys.executable, str(script), str(sim.port)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, text=True)
    try:
        # Wait until the image request hangs in the simulator, then press Ctrl-C.
        deadline = time.monotonic() + 15
        while not any(p.startswith(MON + "images/monitor") for _, p, _, _ in sim.log()):
            assert time.monotonic() < deadline, "the script's image request never arrived"
            assert proc.poll() is None, proc.communicate()
            time.sleep(0.05)
        t0 = time.monotonic()
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=10)
        elapsed = time.monotonic() - t0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
        sim.cmd("release")
    assert out.splitlines() == ["ready", "interrupted", "version " + MONITOR_VERSION], err
    assert proc.returncode != 0 and err.rstrip().endswith("KeyboardInterrupt"), err
    assert elapsed < 4
