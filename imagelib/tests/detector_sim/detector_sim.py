#!/usr/bin/python3
"""Simulated detector for tests: the control, monitor and file-writer REST
interfaces and the data-file store of a pixel detector, served over HTTP/1.1
on a loopback address.

    detector_sim.py [--host 127.0.0.1] [--port 0] [--control stdio|none]
                    [--monitor-version 1.8.0] [--filewriter-version 1.8.0]

On start it prints one JSON line {"event": "listening", "host": ..., "port": N}
to standard output (port 0 picks a free port). With --control stdio (the
default) it then reads one JSON command per line from standard input and
answers each with one JSON line on standard output; end of input stops the
simulator. With --control none it serves until SIGINT or SIGTERM.

Commands ({"cmd": NAME, ...}); every answer has "ok" (true or false, with
"error"):
  log [clear]                  requests so far: method, path (with query, as
                               sent), headers as [name, value] pairs in order,
                               body and head (request and header lines, bytes
                               as sent) in base64, and "image": true once the request
                               (images/next) has taken a frame from the buffer
  clear_log
  fault method? path|prefix times? action
                               the next `times` (default: all) matching requests
                               get the action instead of normal handling:
                               {"type": "reply", "status", "body" | "body_b64",
                                "content_type" (null: no such header),
                                "headers": [[n, v]], "no_content_length",
                                "delay" (seconds before the answer),
                                "chunked" (the body in chunked transfer coding,
                                beside any headers given)}
                               {"type": "hang", "max_seconds"}: no answer until
                                "release" (or max_seconds, at most 120), then the
                                connection is closed
                               {"type": "hold", "max_seconds"}: the normal answer
                                once "release" is sent (or max_seconds, at most
                                120)
                               (a release sent once the request is in the log
                                ends its hang or hold)
                               {"type": "drop"}: connection closed, no answer
                               {"type": "delay", "seconds"}: normal answer late
                               {"type": "trickle", "status", "content_type",
                                "length", "bytes_per_second", "max_seconds"}:
                                announces length bytes and sends them one at a
                                time at that rate, for at most max_seconds (at
                                most 120), then closes the connection
                               {"type": "endless", "status", "content_type",
                                "max_seconds"}: a chunked body of 64 KiB chunks
                                as fast as the client takes them, never ended,
                                until the client goes or max_seconds (at most
                                120) have passed
  clear_faults, release
  config key record            replaces a parameter's JSON record
  state value state            the status record ("value" and "state" words)
  set_frame width height dtype seed? rows_per_strip? big_endian?
                               frame template; dtype uint8|uint16|uint32|uint64|
                               int8|int16|int32|int64|float32. Pixel i (row after
                               row) of frame k is (i + seed + 7919 k) mod 2^bits,
                               read as dtype; float32 frames hold that value mod
                               65536 times 0.25
  push_frames count            count frames into the monitor buffer
  add_file name (content_b64 | size seed?)
                               a data file; a sized one holds byte
                               (offset + seed) mod 256 at each offset and is
                               generated while it is sent
  snapshot                     parameters, modes, buffer and file names
  stop
"""

import argparse
import base64
import copy
import ipaddress
import json
import signal
import socket
import struct
import sys
import threading
import time
import urllib.parse
from array import array
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_WAIT = 120.0          # longest any request is held, whatever it asks
MAX_SERIES_SECONDS = 600.0

DTYPES = {
    # name: (array code, bits, TIFF sample format)
    "uint8": ("B", 8, 1), "uint16": ("H", 16, 1), "uint32": ("I", 32, 1), "uint64": ("Q", 64, 1),
    "int8": ("b", 8, 2), "int16": ("h", 16, 2), "int32": ("i", 32, 2), "int64": ("q", 64, 2),
    "float32": ("f", 32, 3),
}
UNSIGNED = {8: "B", 16: "H", 32: "I", 64: "Q"}


def default_config():
    def rng(value, lo, hi, unit, vtype="float"):
        return {"value": value, "min": lo, "max": hi, "value_type": vtype, "access_mode": "rw", "unit": unit}

    def flag(value):
        return {"value": value, "value_type": "bool", "access_mode": "rw"}

    def text(value, mode="rw"):
        return {"value": value, "value_type": "string", "access_mode": mode}

    return {
        "count_time": rng(0.5, 1e-7, 3600.0, "s"),
        "frame_time": rng(0.5, 1e-7, 3600.0, "s"),
        "photon_energy": rng(8041.0, 2500.0, 40000.0, "eV"),
        "threshold_energy": rng(4020.5, 1250.0, 20000.0, "eV"),
        "nimages": rng(1, 1, 1000000, "", "uint"),
        "element": {"value": "Cu", "allowed_values": ["Ag", "Cr", "Cu", "Fe", "Mo", "Ti"],
                    "value_type": "string", "access_mode": "rw"},
        "trigger_mode": {"value": "ints", "allowed_values": ["exte", "exts", "inte", "ints"],
                         "value_type": "string", "access_mode": "rw"},
        "calibration_type": text("standard"),
        "countrate_correction_bunch_mode": text("continuous"),
        "auto_summation": flag(True),
        "flatfield_correction_applied": flag(True),
        "countrate_correction_applied": flag(True),
        "pixel_mask_applied": flag(True),
        "virtual_pixel_correction_applied": flag(True),
        "description": text("Simulated detector", "r"),
        "detector_number": text("SIM-0001", "r"),
    }


ELEMENT_ENERGY = {"Ag": 22163.0, "Cr": 5414.7, "Cu": 8041.0, "Fe": 6403.8, "Mo": 17479.3, "Ti": 4510.8}


def pattern_bytes(width, height, dtype, offset, big_endian=False):
    """Pixel bytes of one frame: value i + offset mod 2^bits, row after row."""
    code, bits, fmt = DTYPES[dtype]
    n = width * height
    if fmt == 3:
        period = 65536
        start = offset % period
        base = array("f", (v * 0.25 for v in range(period)))
        data = _cycle(base, start, n, "f")
    else:
        period = 1 << bits
        start = offset % period
        ucode = UNSIGNED[bits]
        if period <= 1 << 16:
            base = array(ucode, range(period))
            data = _cycle(base, start, n, ucode)
        else:
            first = min(n, period - start)
            data = array(ucode, range(start, start + first))
            if first < n:
                data.extend(range(0, n - first))
    if big_endian:
        data.byteswap()
    return data.tobytes()


def _cycle(base, start, n, code):
    out = array(code)
    out.extend(base[start:])
    while len(out) < n:
        out.extend(base)
    del out[n:]
    return out


def tiff_bytes(width, height, dtype, pixels, rows_per_strip=None, big_endian=False):
    """An uncompressed one-sample TIFF holding pixels (already in file order)."""
    _, bits, fmt = DTYPES[dtype]
    bo = ">" if big_endian else "<"
    row_bytes = width * bits // 8
    rps = rows_per_strip or height
    rps = max(1, min(rps, height))
    strips = (height + rps - 1) // rps
    counts = [min(rps, height - s * rps) * row_bytes for s in range(strips)]
    tags = 10
    ifd_size = 2 + 12 * tags + 4
    extra_at = 8 + ifd_size
    arrays_size = 8 * strips if strips > 1 else 0
    data_at = extra_at + arrays_size
    offsets = []
    pos = data_at
    for c in counts:
        offsets.append(pos)
        pos += c

    entries = []

    def entry(tag, typ, count, value):
        entries.append(struct.pack(bo + "HHI", tag, typ, count) + value)

    def short(v):
        return struct.pack(bo + "HH", v, 0)

    def long_(v):
        return struct.pack(bo + "I", v)

    entry(256, 4, 1, long_(width))
    entry(257, 4, 1, long_(height))
    entry(258, 3, 1, short(bits))
    entry(259, 3, 1, short(1))
    entry(262, 3, 1, short(1))
    if strips > 1:
        entry(273, 4, strips, long_(extra_at))
    else:
        entry(273, 4, 1, long_(offsets[0]))
    entry(277, 3, 1, short(1))
    entry(278, 4, 1, long_(rps))
    if strips > 1:
        entry(279, 4, strips, long_(extra_at + 4 * strips))
    else:
        entry(279, 4, 1, long_(counts[0]))
    entry(339, 3, 1, short(fmt))
    head = (b"II*\x00" if not big_endian else b"MM\x00*") + struct.pack(bo + "I", 8)
    ifd = struct.pack(bo + "H", tags) + b"".join(entries) + struct.pack(bo + "I", 0)
    arrays = b""
    if strips > 1:
        arrays = struct.pack(bo + "%dI" % strips, *offsets) + struct.pack(bo + "%dI" % strips, *counts)
    return head + ifd + arrays + pixels


class Fault:
    def __init__(self, spec):
        self.method = spec.get("method")
        self.path = spec.get("path")
        self.prefix = spec.get("prefix")
        self.times = int(spec.get("times", -1))
        self.action = spec["action"]
        if self.path is None and self.prefix is None:
            raise ValueError("a fault needs path or prefix")

    def matches(self, method, path):
        if self.method and self.method != method:
            return False
        if self.path is not None:
            return path == self.path
        return path.startswith(self.prefix)


class Simulator:
    def __init__(self, monitor_version, filewriter_version):
        self.lock = threading.RLock()
        self.cond = threading.Condition(self.lock)
        self.log = []
        self.faults = []
        self.release_generation = 0
        self.monitor_version = monitor_version
        self.filewriter_version = filewriter_version
        self.config = default_config()
        self.state = {"value": "na", "state": "normal"}
        self.monitor_mode = "enabled"
        self.buffer_size = 100
        self.buffer = []            # TIFF bytes, oldest first
        self.latest = None
        self.frame_counter = 0
        self.frame = {"width": 4, "height": 3, "dtype": "uint16", "seed": 0, "rows_per_strip": None,
                      "big_endian": False}
        self.filewriter_mode = "enabled"
        self.files = {}             # name -> bytes or ("pattern", size, seed)
        self.series = 0
        self.abort_generation = 0

    # --- control ---------------------------------------------------------
    def command(self, cmd):
        name = cmd.get("cmd")
        with self.lock:
            if name == "log":
                out = list(self.log)
                if cmd.get("clear"):
                    self.log.clear()
                return {"ok": True, "log": out}
            if name == "clear_log":
                self.log.clear()
                return {"ok": True}
            if name == "fault":
                self.faults.append(Fault(cmd))
                return {"ok": True}
            if name == "clear_faults":
                self.faults.clear()
                return {"ok": True}
            if name == "release":
                self.release_generation += 1
                self.cond.notify_all()
                return {"ok": True}
            if name == "config":
                self.config[cmd["key"]] = cmd["record"]
                return {"ok": True}
            if name == "state":
                self.state = {"value": cmd.get("value", "idle"), "state": cmd.get("state", "normal")}
                return {"ok": True}
            if name == "set_frame":
                if cmd["dtype"] not in DTYPES:
                    raise ValueError("unknown dtype " + cmd["dtype"])
                self.frame = {"width": int(cmd["width"]), "height": int(cmd["height"]), "dtype": cmd["dtype"],
                              "seed": int(cmd.get("seed", 0)), "rows_per_strip": cmd.get("rows_per_strip"),
                              "big_endian": bool(cmd.get("big_endian", False))}
                return {"ok": True}
            if name == "push_frames":
                for _ in range(int(cmd.get("count", 1))):
                    self._add_frame()
                return {"ok": True, "buffered": len(self.buffer)}
            if name == "add_file":
                if "content_b64" in cmd:
                    self.files[cmd["name"]] = base64.b64decode(cmd["content_b64"])
                else:
                    self.files[cmd["name"]] = ("pattern", int(cmd["size"]), int(cmd.get("seed", 0)))
                return {"ok": True}
            if name == "snapshot":
                return {"ok": True, "config": self.config, "state": self.state,
                        "monitor_mode": self.monitor_mode, "buffer_size": self.buffer_size,
                        "buffered": len(self.buffer), "filewriter_mode": self.filewriter_mode,
                        "files": sorted(self.files), "series": self.series}
        raise ValueError("unknown command %r" % name)

    def _add_frame(self):
        f = self.frame
        k = self.frame_counter
        self.frame_counter += 1
        pixels = pattern_bytes(f["width"], f["height"], f["dtype"], f["seed"] + 7919 * k, f["big_endian"])
        tif = tiff_bytes(f["width"], f["height"], f["dtype"], pixels, f["rows_per_strip"], f["big_endian"])
        self.latest = tif
        self.buffer.append(tif)
        while len(self.buffer) > max(1, self.buffer_size):
            self.buffer.pop(0)
        self.cond.notify_all()

    # --- faults ----------------------------------------------------------
    def take_fault(self, method, path):
        with self.lock:
            for f in self.faults:
                if f.matches(method, path):
                    if f.times > 0:
                        f.times -= 1
                        if f.times == 0:
                            self.faults.remove(f)
                    return f.action
        return None

    def wait_release(self, seconds, arrival):
        """Waits, at most `seconds`, for a release sent after the request
        arrived (when the release generation was `arrival`)."""
        deadline = time.monotonic() + min(float(seconds), MAX_WAIT)
        with self.lock:
            while self.release_generation == arrival:
                left = deadline - time.monotonic()
                if left <= 0:
                    return
                self.cond.wait(left)


class RecordingReader:
    """Keeps the bytes of the request line and header lines as they came."""

    def __init__(self, raw):
        self.raw = raw
        self.lines = []

    def readline(self, *args):
        line = self.raw.readline(*args)
        self.lines.append(line)
        return line

    def read(self, *args):
        return self.raw.read(*args)

    def take(self):
        head = b"".join(self.lines)
        self.lines = []
        return head

    def __getattr__(self, name):
        return getattr(self.raw, name)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "DetectorSim/1.0"
    sim = None  # set per server

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.rfile = RecordingReader(self.rfile)

    def log_message(self, *args):
        pass

    def _read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    self.rfile.readline()
                    break
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
            return b"".join(chunks)
        n = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(n) if n > 0 else b""

    def _handle(self):
        sim = self.sim
        head = self.rfile.take()
        body = self._read_body()
        self.rfile.take()
        split = urllib.parse.urlsplit(self.path)
        entry = {"method": self.command, "path": self.path,
                 "headers": [[k, v] for k, v in self.headers.raw_items()],
                 "body": base64.b64encode(body).decode("ascii"),
                 "head": base64.b64encode(head).decode("ascii"), "image": False}
        self._entry = entry
        with sim.lock:
            sim.log.append(entry)
            arrival = sim.release_generation
        action = sim.take_fault(self.command, split.path)
        if action is not None:
            kind = action.get("type")
            if kind == "reply":
                time.sleep(min(float(action.get("delay", 0)), MAX_WAIT))
                data = base64.b64decode(action["body_b64"]) if "body_b64" in action else \
                    action.get("body", "").encode("utf-8")
                headers = list(action.get("headers", []))
                ctype = action.get("content_type", "text/plain")
                if ctype is not None:
                    headers.insert(0, ["Content-Type", ctype])
                if action.get("chunked"):
                    return self._send_chunked(int(action.get("status", 500)), data, headers)
                return self._send(int(action.get("status", 500)), data, headers,
                                  length=not action.get("no_content_length", False))
            if kind == "trickle":
                return self._trickle(action)
            if kind == "endless":
                return self._endless(action)
            if kind == "hang":
                sim.wait_release(action.get("max_seconds", MAX_WAIT), arrival)
                self.close_connection = True
                return
            if kind == "hold":
                sim.wait_release(action.get("max_seconds", MAX_WAIT), arrival)
            if kind == "drop":
                self.close_connection = True
                return
            if kind == "delay":
                time.sleep(min(float(action.get("seconds", 0)), MAX_WAIT))
        query = urllib.parse.parse_qs(split.query)
        self._route(split.path, query, body)

    do_GET = do_PUT = do_POST = do_DELETE = _handle

    # --- replies -----------------------------------------------------------
    def _send(self, status, data, headers=(), length=True):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if length:
            self.send_header("Content-Length", str(len(data)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command != "HEAD" and data:
            self.wfile.write(data)

    def _send_chunked(self, status, data, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        if data:
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.write(b"0\r\n\r\n")

    def _slow_reply_head(self, action, extra):
        self.send_response(int(action.get("status", 200)))
        ctype = action.get("content_type", "application/octet-stream")
        if ctype is not None:
            self.send_header("Content-Type", ctype)
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True

    def _trickle(self, action):
        length = int(action.get("length", 1000))
        pause = 1.0 / max(float(action.get("bytes_per_second", 2)), 1e-3)
        deadline = time.monotonic() + min(float(action.get("max_seconds", MAX_WAIT)), MAX_WAIT)
        self._slow_reply_head(action, [["Content-Length", str(length)]])
        try:
            for _ in range(length):
                if time.monotonic() > deadline:
                    return
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(pause)
        except OSError:
            pass  # the client went away

    def _endless(self, action):
        deadline = time.monotonic() + min(float(action.get("max_seconds", MAX_WAIT)), MAX_WAIT)
        self._slow_reply_head(action, [["Transfer-Encoding", "chunked"]])
        chunk = b"%x\r\n%s\r\n" % (65536, b"x" * 65536)
        try:
            while time.monotonic() < deadline:
                self.wfile.write(chunk)
        except OSError:
            pass  # the client went away

    def _json(self, obj, status=200):
        self._send(status, json.dumps(obj).encode("utf-8"), [["Content-Type", "application/json"]])

    def _text(self, status, text):
        self._send(status, text.encode("utf-8"), [["Content-Type", "text/plain"]])

    def _parse_value(self, body):
        try:
            obj = json.loads(body.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            return None, "body is not JSON"
        if not isinstance(obj, dict) or "value" not in obj:
            return None, "body has no member value"
        return obj["value"], None

    # --- routing -----------------------------------------------------------
    def _route(self, path, query, body):
        sim = self.sim
        m = self.command
        if path == "/detector/api/version/" and m == "GET":
            return self._json({"value": "1.0.0", "value_type": "string"})
        if path.startswith("/detector/api/1.0.0/"):
            return self._detector(path[len("/detector/api/1.0.0/"):], body)
        if path == "/monitor/api/version/" and m == "GET":
            return self._json({"value": sim.monitor_version, "value_type": "string"})
        mprefix = "/monitor/api/%s/" % sim.monitor_version
        if path.startswith(mprefix):
            return self._monitor(path[len(mprefix):], query, body)
        if path == "/filewriter/api/version/" and m == "GET":
            return self._json({"value": sim.filewriter_version, "value_type": "string"})
        fprefix = "/filewriter/api/%s/" % sim.filewriter_version
        if path.startswith(fprefix):
            return self._filewriter(path[len(fprefix):], body)
        if path.startswith("/data/"):
            return self._data(urllib.parse.unquote(path[len("/data/"):]))
        self._text(404, "no such resource")

    def _detector(self, rest, body):
        sim = self.sim
        m = self.command
        if rest == "status/state" and m == "GET":
            with sim.lock:
                return self._json(dict(sim.state, value_type="string"))
        if rest.startswith("command/") and m == "PUT":
            return self._command(rest[len("command/"):])
        if rest.startswith("config/"):
            key = rest[len("config/"):]
            with sim.lock:
                record = sim.config.get(key)
                if record is None:
                    return self._text(404, "no such parameter " + key)
                if m == "GET":
                    return self._json(copy.deepcopy(record))
            if m == "PUT":
                value, err = self._parse_value(body)
                if err:
                    return self._text(400, err)
                return self._set_config(key, value)
        self._text(404, "no such resource")

    def _set_config(self, key, value):
        sim = self.sim
        with sim.lock:
            rec = sim.config[key]
            if rec.get("access_mode") == "r":
                return self._text(400, key + " is read-only")
            vtype = rec.get("value_type")
            if vtype == "bool":
                if not isinstance(value, bool):
                    return self._text(400, "expected a boolean")
            elif vtype in ("float", "uint"):
                if isinstance(value, bool) or not isinstance(value, (int, float)):
                    return self._text(400, "expected a number")
                if vtype == "uint":
                    if value != int(value):
                        return self._text(400, "expected an integer")
                    value = int(value)
                if value < rec["min"] or value > rec["max"]:
                    return self._text(400, "value out of range")
            elif not isinstance(value, str):
                return self._text(400, "expected a string")
            if "allowed_values" in rec and value not in rec["allowed_values"]:
                return self._text(400, "value not allowed")
            rec["value"] = value
            changed = [key]
            cfg = sim.config
            if key == "count_time" and cfg["frame_time"]["value"] < value:
                cfg["frame_time"]["value"] = value
                changed.append("frame_time")
            if key == "frame_time" and cfg["count_time"]["value"] > value:
                cfg["count_time"]["value"] = value
                changed.append("count_time")
            if key == "element":
                cfg["photon_energy"]["value"] = ELEMENT_ENERGY[value]
                changed.append("photon_energy")
                key = "photon_energy"
            if key == "photon_energy":
                cfg["threshold_energy"]["value"] = cfg["photon_energy"]["value"] / 2.0
                changed.append("threshold_energy")
        self._json(changed)

    def _command(self, name):
        sim = self.sim
        with sim.lock:
            if name == "initialize":
                sim.state = {"value": "idle", "state": "normal"}
                return self._send(200, b"")
            if name == "arm":
                if sim.state["value"] not in ("idle", "ready"):
                    return self._text(400, "cannot arm in state " + sim.state["value"])
                sim.series += 1
                sim.state = {"value": "ready", "state": "normal"}
                return self._json({"sequence id": sim.series})
            if name == "disarm":
                if sim.state["value"] == "ready":
                    sim.state = {"value": "idle", "state": "normal"}
                return self._json({"sequence id": sim.series})
            if name in ("abort", "cancel"):
                sim.abort_generation += 1
                sim.state = {"value": "idle", "state": "normal"}
                sim.cond.notify_all()
                return self._json({"sequence id": sim.series})
            if name != "trigger":
                return self._text(404, "no such command " + name)
            if sim.state["value"] != "ready":
                return self._text(400, "not armed")
            sim.state = {"value": "acquire", "state": "normal"}
            nimages = int(sim.config["nimages"]["value"])
            frame_time = float(sim.config["frame_time"]["value"])
            gen = sim.abort_generation
        # The series: one frame per frame time; an abort ends it early.
        start = time.monotonic()
        aborted = False
        for k in range(nimages):
            due = start + (k + 1) * frame_time
            with sim.lock:
                while sim.abort_generation == gen:
                    left = due - time.monotonic()
                    if left <= 0 or time.monotonic() - start > MAX_SERIES_SECONDS:
                        break
                    sim.cond.wait(left)
                if sim.abort_generation != gen:
                    aborted = True
                    break
                if sim.monitor_mode == "enabled":
                    sim._add_frame()
            if time.monotonic() - start > MAX_SERIES_SECONDS:
                break
        with sim.lock:
            if not aborted:
                sim.state = {"value": "idle", "state": "normal"}
                if sim.filewriter_mode == "enabled":
                    sim.files["series_%d_master.h5" % sim.series] = ("pattern", 4096, sim.series)
                    sim.files["series_%d_data_000001.h5" % sim.series] = ("pattern", 65536, sim.series)
        self._json({"sequence id": sim.series})

    def _config_mode(self, attr, body):
        """GET or PUT of the "enabled"/"disabled" mode kept in sim.<attr>."""
        sim = self.sim
        if self.command == "GET":
            with sim.lock:
                return self._json({"value": getattr(sim, attr), "allowed_values": ["enabled", "disabled"],
                                   "value_type": "string", "access_mode": "rw"})
        value, err = self._parse_value(body)
        if err or value not in ("enabled", "disabled"):
            return self._text(400, err or "value not allowed")
        with sim.lock:
            setattr(sim, attr, value)
        return self._json(["mode"])

    def _monitor(self, rest, query, body):
        sim = self.sim
        m = self.command
        if rest == "config/mode" and m in ("GET", "PUT"):
            return self._config_mode("monitor_mode", body)
        if rest == "config/buffer_size":
            if m == "GET":
                with sim.lock:
                    return self._json({"value": sim.buffer_size, "min": 1, "max": 1000,
                                       "value_type": "uint", "access_mode": "rw"})
            if m == "PUT":
                value, err = self._parse_value(body)
                if err or isinstance(value, bool) or not isinstance(value, int) or not 1 <= value <= 1000:
                    return self._text(400, err or "value out of range")
                with sim.lock:
                    sim.buffer_size = value
                    del sim.buffer[:max(0, len(sim.buffer) - value)]
                return self._json(["buffer_size"])
        if rest == "command/clear" and m == "PUT":
            with sim.lock:
                sim.buffer.clear()
                sim.latest = None
            return self._send(200, b"")
        if rest in ("images/monitor", "images/next") and m == "GET":
            try:
                wait_ms = int(query.get("timeout", ["0"])[0])
            except ValueError:
                return self._text(400, "bad timeout")
            deadline = time.monotonic() + min(max(wait_ms, 0) / 1000.0, MAX_WAIT)
            with sim.lock:
                while True:
                    if rest == "images/monitor" and sim.latest is not None:
                        data = sim.latest
                        break
                    if rest == "images/next" and sim.buffer:
                        data = sim.buffer.pop(0)
                        self._entry["image"] = True
                        break
                    left = deadline - time.monotonic()
                    if left <= 0:
                        data = None
                        break
                    sim.cond.wait(left)
            if data is None:
                return self._text(408, "no image")
            return self._send(200, data, [["Content-Type", "image/tiff"]])
        self._text(404, "no such resource")

    def _filewriter(self, rest, body):
        sim = self.sim
        m = self.command
        if rest == "config/mode" and m in ("GET", "PUT"):
            return self._config_mode("filewriter_mode", body)
        if rest == "files/" and m == "GET":
            with sim.lock:
                return self._json({"value": sorted(sim.files), "value_type": "list"})
        self._text(404, "no such resource")

    def _data(self, name):
        sim = self.sim
        m = self.command
        with sim.lock:
            content = sim.files.get(name)
            if content is not None and m == "DELETE":
                del sim.files[name]
                return self._send(204, b"")
        if content is None:
            return self._text(404, "no such file " + name)
        if m != "GET":
            return self._text(405, "method not allowed")
        if isinstance(content, bytes):
            return self._send(200, content, [["Content-Type", "application/octet-stream"]])
        _, size, seed = content
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        block = bytes((i + seed) % 256 for i in range(256)) * 4096  # 1 MiB, whole periods
        left = size
        while left > 0:
            n = min(left, len(block))
            self.wfile.write(block[:n] if n < len(block) else block)
            left -= n


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that went away (an aborted or timed-out request) is normal.
        exc = sys.exc_info()[1]
        if isinstance(exc, (ConnectionError, TimeoutError)):
            return
        super().handle_error(request, client_address)


def main():
    ap = argparse.ArgumentParser(description="Simulated detector REST server on a loopback address.")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--control", choices=["stdio", "none"], default="stdio")
    ap.add_argument("--monitor-version", default="1.8.0")
    ap.add_argument("--filewriter-version", default="1.8.0")
    args = ap.parse_args()
    try:
        loopback = ipaddress.ip_address(args.host).is_loopback
    except ValueError:
        loopback = False
    if not loopback:
        ap.error("only loopback addresses are served")

    sim = Simulator(args.monitor_version, args.filewriter_version)
    handler = type("BoundHandler", (Handler,), {"sim": sim})
    server = Server((args.host, args.port), handler)
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
    thread.start()
    print(json.dumps({"event": "listening", "host": args.host, "port": server.server_address[1]}), flush=True)

    if args.control == "none":
        stop = threading.Event()
        signal.signal(signal.SIGTERM, lambda *a: stop.set())
        signal.signal(signal.SIGINT, lambda *a: stop.set())
        while not stop.wait(1.0):
            pass
    else:
        for line in sys.stdin:
            line = line.strip()
            if not line:
                continue
            try:
                cmd = json.loads(line)
                if cmd.get("cmd") == "stop":
                    print(json.dumps({"ok": True}), flush=True)
                    break
                reply = sim.command(cmd)
            except Exception as e:  # answer every line, whatever went wrong
                reply = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
            print(json.dumps(reply), flush=True)
    with sim.lock:
        sim.release_generation += 1
        sim.abort_generation += 1
        sim.cond.notify_all()
    server.shutdown()
    server.server_close()


if __name__ == "__main__":
    main()
