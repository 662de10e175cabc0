"""The program ostrel following HDF5 series that another process writes, as a
beamline user meets them: a daemon driven over its message queue opens a
series while a writer process adds to it, and follows it past its last frame
("goTo"); what it shows is read from screenshots and compared with what h5py
reads of the same frame in a process of its own.

Run under an X server of its own (viewer/with-xvfb.sh):
    program_live_series.py <path of ostrel>
with PYTHONPATH naming the directory of the module yimage.

- In place: yimage.YHdf5Writer adds two frames at a step to its open master,
  with HDF5's file locking off (HDF5_USE_FILE_LOCKING=FALSE for the writer
  and the daemon); each step's last frame is shown as h5py reads it.
- With locking on that writer holds its master locked: "loadFile" is an
  error that says so, and once the writer has closed the series the frames
  show.
- By rename: h5py writes a new master beside the old one and renames it over
  it, with locking on and off; each step's last frame is shown.
- A writer that adds a frame every 20 ms (one frame per data file, locking
  off, as a detector writes): "loadFile" during the writing shows a frame
  every time, with no error.
- Watch Series, switched on by clicks on the ribbon: a writer adds a frame
  every 0.3 s, 20 frames to a data file, yimage.YHdf5Writer (its master held
  open) and h5py appending to its open data file (a new master renamed over
  the old one for each data file). Each frame shows within a few seconds of
  its writing (about a second: the lags are printed), the view never steps
  back, and once the writer ends the very last frame shows as h5py reads it.
  The mode stays on from one series to the next, opened by "loadFile" in
  another folder: the watch follows the new series. With locking on, the
  data file h5py writes is locked until it is closed, so the frames of each
  data file show once it is closed; the YHdf5Writer series is then written
  without locking (its held master could not be read at all), read with
  locking on.
- With locking on, an h5py writer that closes its data file after each frame
  and opens it again ("r+") for the next (and the master for each new data
  file), a frame every 0.3 s, never trying again: it writes all its frames
  while the view follows it by "goTo" and by Watch Series, none of its opens
  refused, and every frame shown is as h5py reads it.

Exits 0 when every check holds, 1 otherwise.
"""
import os
import subprocess
import sys
import threading
import time

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_screen as screen  # noqa: E402

check = screen.check
STEPS = 4
CONTRAST = 26000

# Frame k (from 1): the four stripes times k. Each step writes two frames and
# prints how many are written, then waits for a line; after the last step
# one more line closes the series.
FRAME = """
import os, sys, numpy
def frame(k):
    stripes = numpy.repeat(numpy.array([500, 1000, 2000, 3000], dtype=numpy.int32) * k, 64)
    return numpy.ascontiguousarray(numpy.tile(stripes, (128, 1)))
"""
IN_PLACE_WRITER = FRAME + """
import yimage
base, steps = sys.argv[1], int(sys.argv[2])
writer = yimage.YHdf5Writer(base + ".h5", 2)
for step in range(1, steps + 1):
    for k in (2 * step - 1, 2 * step):
        writer.write(yimage.YImage(frame(k)))
    print(2 * step, flush=True)
    sys.stdin.readline()
writer.close()
print("closed", flush=True)
sys.stdin.readline()
"""
BY_RENAME_WRITER = FRAME + """
import h5py
base, steps = sys.argv[1], int(sys.argv[2])
name = os.path.basename(base)
for step in range(1, steps + 1):
    with h5py.File("%s_data_%06d.h5" % (base, step), "w") as d:
        d.create_group("entry/data").attrs["NX_class"] = numpy.bytes_("NXdata")
        ds = d.create_dataset("entry/data/data", data=numpy.stack([frame(2 * step - 1), frame(2 * step)]),
                              chunks=(1, 128, 256))
        ds.attrs["image_nr_low"] = numpy.int32(2 * step - 1)
        ds.attrs["image_nr_high"] = numpy.int32(2 * step)
    with h5py.File(base + "_master.h5.part", "w") as m:
        m.create_group("entry").attrs["NX_class"] = numpy.bytes_("NXentry")
        data = m.create_group("entry/data")
        data.attrs["NX_class"] = numpy.bytes_("NXdata")
        for j in range(1, step + 1):
            data["data_%06d" % j] = h5py.ExternalLink("%s_data_%06d.h5" % (name, j), "/entry/data/data")
    os.replace(base + "_master.h5.part", base + "_master.h5")
    print(2 * step, flush=True)
    sys.stdin.readline()
print("closed", flush=True)
sys.stdin.readline()
"""
# One frame per data file every 20 ms until its input closes; prints "started"
# once the first is written.
STREAM_WRITER = FRAME + """
import threading, time, yimage
writer = yimage.YHdf5Writer(sys.argv[1] + ".h5", 1)
done = threading.Event()
threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
k = 0
while not done.is_set() and k < 2000:
    k += 1
    writer.write(yimage.YImage(frame(1 + k % 7)))
    if k == 1:
        print("started", flush=True)
    time.sleep(0.02)
writer.close()
"""

# Frame k (1 to 63) of the watched series, at the contrast WATCH_CONTRAST:
# four stripes of 64 columns in the greys 240, 24 + 24 (k % 8), 36 + 24 (k //
# 8) and 0, so that the frame shown is read back from a screenshot.
WATCH_CONTRAST = 25500
WATCH_FRAME = """
import os, sys, time, numpy
def frame(k):
    greys = [240, 24 + 24 * (k % 8), 36 + 24 * (k // 8), 0]
    stripes = numpy.repeat(numpy.array([(255 - g) * 100 for g in greys], dtype=numpy.int32), 64)
    return numpy.ascontiguousarray(numpy.tile(stripes, (128, 1)))
base, total, pace, ready = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
"""
# Both write `total` frames, 20 to a data file, one every `pace` seconds
# after the first `ready` (written at once, then a line is waited for); each
# prints k once frame k is written and "file k" once the data file ending
# with frame k is closed, "closed" at the end, then waits for a line.
WATCH_YIMAGE_WRITER = WATCH_FRAME + """
import yimage
writer = yimage.YHdf5Writer(base + ".h5", 20)
for k in range(1, total + 1):
    if k > ready:
        time.sleep(pace)
    writer.write(yimage.YImage(frame(k)))
    print(k, flush=True)
    if k == ready:
        sys.stdin.readline()
writer.close()
print("file", total, flush=True)
print("closed", flush=True)
sys.stdin.readline()
"""
WATCH_H5PY_WRITER = WATCH_FRAME + """
import h5py
name = os.path.basename(base)
def master(files):
    with h5py.File(base + "_master.h5.part", "w") as m:
        m.create_group("entry").attrs["NX_class"] = numpy.bytes_("NXentry")
        data = m.create_group("entry/data")
        data.attrs["NX_class"] = numpy.bytes_("NXdata")
        for j in range(1, files + 1):
            data["data_%06d" % j] = h5py.ExternalLink("%s_data_%06d.h5" % (name, j), "/entry/data/data")
    os.replace(base + "_master.h5.part", base + "_master.h5")
for k in range(1, total + 1):
    if k > ready:
        time.sleep(pace)
    j = (k - 1) // 20 + 1
    if (k - 1) % 20 == 0:
        d = h5py.File("%s_data_%06d.h5" % (base, j), "w")
        d.create_group("entry/data").attrs["NX_class"] = numpy.bytes_("NXdata")
        ds = d.create_dataset("entry/data/data", data=frame(k)[numpy.newaxis], maxshape=(None, 128, 256),
                              chunks=(1, 128, 256))
        ds.attrs["image_nr_low"] = numpy.int32(k)
        ds.attrs["image_nr_high"] = numpy.int32(k)
        d.flush()
        master(j)
    else:
        # The frame first, then the count that takes it in.
        ds.resize(ds.shape[0] + 1, axis=0)
        ds[-1] = frame(k)
        d.flush()
        ds.attrs.modify("image_nr_high", numpy.int32(k))
        d.flush()
    closes = k % 20 == 0 or k == total
    if closes:
        d.close()
    print(k, flush=True)
    if closes:
        print("file", k, flush=True)
    if k == ready:
        sys.stdin.readline()
print("closed", flush=True)
sys.stdin.readline()
"""


# A detector's writer that opens its files for each frame and closes them
# again, HDF5's file locking on: a data file of 10 frames is made and linked
# from the master (opened "r+") when the one before is full, and each frame is
# added to its data file opened "r+". It never tries again: an open refused
# ends it with "refused", the file and the locks /proc/locks shows on it then
# (kind and process), exit status 1.
REOPENING_WRITER = WATCH_FRAME + """
import h5py
def holders(path):
    inode = ":%d " % os.stat(path).st_ino
    found = []
    with open("/proc/locks") as locks:
        for line in locks:
            if inode in line:
                f = line.split()
                pid = f[-4]
                try:
                    with open("/proc/%s/cmdline" % pid, "rb") as c:
                        who = b" ".join(c.read().split(b"\\0")[:3]).decode("latin-1")
                except OSError:
                    who = "gone"
                found.append("%s %s pid %s (%s)" % (f[-7], f[-5], pid, who))
    return "; ".join(found) or "none left"
k, opening = 0, base + "_master.h5"
try:
    with h5py.File(opening, "w") as m:
        m.create_group("entry").attrs["NX_class"] = numpy.bytes_("NXentry")
        m.create_group("entry/data").attrs["NX_class"] = numpy.bytes_("NXdata")
    for k in range(1, total + 1):
        if k > ready:
            time.sleep(pace)
        j, i = (k - 1) // 10 + 1, (k - 1) % 10
        path = "%s_data_%06d.h5" % (base, j)
        if i == 0:
            opening = path
            with h5py.File(path, "w") as d:
                d.create_group("entry/data").attrs["NX_class"] = numpy.bytes_("NXdata")
                ds = d.create_dataset("entry/data/data", shape=(0, 128, 256), maxshape=(None, 128, 256),
                                      dtype=numpy.int32, chunks=(1, 128, 256))
                ds.attrs["image_nr_low"] = numpy.int32(k)
            opening = base + "_master.h5"
            with h5py.File(opening, "r+") as m:
                m["entry/data/data_%06d" % j] = h5py.ExternalLink(os.path.basename(path), "/entry/data/data")
        opening = path
        with h5py.File(path, "r+") as d:
            ds = d["entry/data/data"]
            ds.resize(i + 1, axis=0)
            ds[i] = frame(k)
            ds.attrs["image_nr_high"] = numpy.int32(k)
        print(k, flush=True)
        if k == ready:
            sys.stdin.readline()
except OSError as e:
    print("refused at frame %d, opening %s: %s; locks then: %s" %
          (k, os.path.basename(opening), str(e).replace("\\n", " "), holders(opening)), flush=True)
    sys.exit(1)
print("closed", flush=True)
"""


# The first row's four stripes of frames k... as h5py reads the master, a
# line for each.
H5PY_READ = """
import sys, h5py, numpy
with h5py.File(sys.argv[1], "r") as f:
    group = f["/entry/data"]
    stack = numpy.concatenate([group[k][()] for k in sorted(group.keys())])
for k in sys.argv[2:]:
    row = stack[int(k) - 1, 0]
    print(" ".join(str(int(row[64 * s])) for s in range(4)))
"""


def h5py_frames(master, frames, env):
    """Frames (numbers from 1) as h5py reads them, in a process of its own:
    the four stripes of each one's first row, by number."""
    out = subprocess.run(["/usr/bin/python3", "-c", H5PY_READ, master] + [str(k) for k in frames], check=True,
                         capture_output=True, text=True, env=env).stdout
    return {k: tuple(int(v) for v in line.split()) for k, line in zip(frames, out.splitlines())}


def h5py_values(master, frame, env):
    """Frame `frame` (from 1) as h5py reads it: the four stripes of its first
    row."""
    return h5py_frames(master, [frame], env)[frame]


def end_writer(process):
    """Closes a writer process's standard input (a writer driven step by
    step ends then) and waits for it, a minute at most before it is
    killed."""
    try:
        process.stdin.close()
    except OSError:
        pass
    try:
        process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def watch_frame(shot, box):
    """The number of the watched series' frame shown in box, or None."""
    found = screen.stripes_on_screen(shot, box)
    if not found:
        return None
    greys = []
    for colour in found[3]:
        if max(colour) - min(colour) > 2:
            return None
        greys.append(colour[0])
    low, high = (greys[1] - 24) / 24.0, (greys[2] - 36) / 24.0
    if abs(greys[0] - 240) > 4 or greys[3] > 4 or abs(low - round(low)) > 0.2 or abs(high - round(high)) > 0.2:
        return None
    k = 8 * int(round(high)) + int(round(low))
    return k if 1 <= k < 64 else None


class Lines:
    """A writer's lines as they come, each with the time it came."""

    def __init__(self, process):
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, args=(process.stdout,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            with self.lock:
                self.lines.append((line.strip(), time.monotonic()))

    def seen(self, text):
        with self.lock:
            for line, at in self.lines:
                if line == text:
                    return at
        return None

    def newest(self):
        """The highest frame number said so far, 0 before any."""
        with self.lock:
            return max([int(line) for line, _ in self.lines if line.isdigit()], default=0)


def image_box(main_box):
    """The part of the main window below its ribbon, where the view shows."""
    x0, y0, x1, y1 = main_box
    return (x0, y0 + 86, x1, y1)


def switch_watch_on(main_box):
    """Opens the Auto Load page of the ribbon and clicks its second button,
    Watch Series; False, saying why, when the page shows no three buttons."""
    x0, y0 = main_box[:2]

    def texts():
        shot = screen.grab()
        row = (shot[y0 + 36:y0 + 55, x0:x0 + 700].min(axis=2) > 180).any(axis=0)
        cols = numpy.flatnonzero(row)
        words = numpy.split(cols, numpy.flatnonzero(numpy.diff(cols) > 9) + 1) if cols.size else []
        return [x0 + int(w[0] + w[-1]) // 2 for w in words]
    before = texts()
    screen.click(x0 + 197, y0 + 15)
    buttons = screen.until(lambda: (lambda b: b if b != before and len(b) == 3 else None)(texts()), 10)
    if not check(bool(buttons), "the Auto Load page shows its three buttons: %s" % (texts(),)):
        return False
    screen.click(buttons[1], y0 + 45)
    return True


def follow(box, process, lines, total, ready):
    """What the view in box shows while the writer writes, until it has ended
    (said "closed" or exited) and frame `total` has shown, or 20 s after its
    end: each frame's number with the time it first showed, the numbers in
    that order, and the four stripes' colours it showed with."""
    seen = {}
    order = []
    colours = {}
    end = None
    while True:
        shot = screen.grab()
        k = watch_frame(shot, box)
        now = time.monotonic()
        if k is not None and k not in seen:
            seen[k] = now
            order.append(k)
            colours[k] = screen.stripes_on_screen(shot, box)[3]
        if end is None and (lines.seen("closed") or process.poll() is not None):
            end = now
        if (end is not None and total in seen) or (end is not None and now - end > 20) or \
                now - seen.get(ready, now) > 120:
            return seen, order, colours
        time.sleep(0.02)


def watch_series(daemon, view, main_box, env, root, locking, watching):
    """Watch Series through the ribbon on two series written in turn, the
    second opened in another folder while the mode stays on (switched on
    here unless `watching`)."""
    call = daemon.call
    on = locking == "TRUE"
    total, pace = 50, 0.3
    box = image_box(main_box)

    runs = (("YHdf5Writer", WATCH_YIMAGE_WRITER, root), ("h5py appending", WATCH_H5PY_WRITER,
                                                         os.path.join(root, "watch_next_%s" % locking.lower())))
    for how, script, folder in runs:
        os.makedirs(folder, exist_ok=True)
        base = os.path.join(folder, "watch_%s_%s" % (how.split()[0].lower(), locking.lower()))
        master = base + "_master.h5"
        what = "Watch Series, %s, locking %s" % (how, "on" if on else "off")
        writer_env = env
        # With locking on h5py's data file is locked while it is written: the
        # first one is written whole before the view opens the series.
        ready = 20 if on and script is WATCH_H5PY_WRITER else 1
        if on and script is WATCH_YIMAGE_WRITER:
            # Its master, held open, would be locked throughout: written
            # without locks, read with them.
            writer_env = dict(env, HDF5_USE_FILE_LOCKING="FALSE")
            what += " (the writer's off)"
        process = subprocess.Popen(["/usr/bin/python3", "-c", script, base, str(total), str(pace), str(ready)],
                                   env=writer_env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        lines = Lines(process)
        try:
            if not check(screen.until(lambda: lines.seen(str(ready)), 30), what + ": the writer began"):
                continue
            check(call(view, "loadFile", master) == screen.ok(""), what + ": loadFile answers")
            check(call(view, "setContrast", str(WATCH_CONTRAST), "0") == screen.ok(""), what + ": setContrast")
            # (A view that watched the series before shows its last frame
            # until the new one is loaded.)
            shown = screen.until(lambda: (lambda k: k if k in (1, ready) else None)(
                watch_frame(screen.grab(), box)), 30)
            check(shown in (1, ready), what + ": the series shows, frame %s" % shown)
            if not watching:
                watching = switch_watch_on(main_box)
            check(screen.until(lambda: watch_frame(screen.grab(), box) == ready, 20),
                  what + ": the view shows the newest frame, %d" % ready)
            process.stdin.write("go\n")
            process.stdin.flush()
            seen, order, _ = follow(box, process, lines, total, ready)
            check(order == sorted(order), what + ": the view never steps back: %s" % order)
            # Each frame readable is reached within a few seconds of being
            # written: with locking on, h5py's frames once their file closes.
            due = [(k, lines.seen("file %d" % k)) for k in range(ready + 1, total + 1)] if \
                on and script is WATCH_H5PY_WRITER else [(k, lines.seen(str(k))) for k in range(ready + 1, total + 1)]
            lags = []
            for k, written in due:
                if written is None:
                    continue
                reached = min([at for j, at in seen.items() if j >= k], default=None)
                lags.append(None if reached is None else max(0.0, reached - written))
            late = [lag for lag in lags if lag is None or lag > 3.0]
            known = sorted(lag for lag in lags if lag is not None)
            print("%s: %d frames due, lags median %.2f s, max %.2f s" %
                  (what, len(lags), known[len(known) // 2] if known else -1, known[-1] if known else -1), flush=True)
            check(lags and not late, what + ": each frame shows within 3 s of its writing (late: %s)" % late)
            check(total in seen, what + ": the last frame, %d, shows after the writer ended" % total)
            values = h5py_values(master, total, env)
            grey = screen.grey_levels((WATCH_CONTRAST, 0), values)
            check(bool(screen.find_stripes(screen.grab(), grey)),
                  what + ": frame %d shows as h5py reads it, %s" % (total, values))
        finally:
            end_writer(process)
            check(process.returncode == 0, what + ": the writer wrote all its frames and ended well")


def reopening_writer(daemon, view, main_box, env, root):
    """With locking on, a writer that closes its data file after each frame
    and opens it again for the next writes all its frames while the view
    follows it, first by "goTo" to each newest frame as it is said, then by
    Watch Series (left on); every frame shown is as h5py reads it once the
    writer has ended. Gives whether Watch Series is on."""
    call = daemon.call
    total, pace, ready = 20, 0.3, 1
    box = image_box(main_box)
    watching = False
    for how in ("goTo", "Watch Series"):
        base = os.path.join(root, "reopening_%s" % how.split()[0].lower())
        master = base + "_master.h5"
        what = "a writer reopening its files for each frame, locking on, followed by " + how
        process = subprocess.Popen(["/usr/bin/python3", "-c", REOPENING_WRITER, base, str(total), str(pace),
                                    str(ready)], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        lines = Lines(process)
        shown = {}
        try:
            if not check(screen.until(lambda: lines.seen(str(ready)), 30), what + ": the writer began"):
                continue
            check(call(view, "loadFile", master) == screen.ok(""), what + ": loadFile answers")
            check(call(view, "setContrast", str(WATCH_CONTRAST), "0") == screen.ok(""), what + ": setContrast")
            check(screen.until(lambda: watch_frame(screen.grab(), box) == ready, 30),
                  what + ": frame %d shows" % ready)
            if how == "Watch Series" and not watching:
                watching = switch_watch_on(main_box)
            process.stdin.write("go\n")
            process.stdin.flush()
            if how == "goTo":
                asked, missed = ready, []
                while True:
                    newest = lines.newest()
                    if newest > asked:
                        asked = newest
                        answer = call(view, "goTo", str(asked))
                        shot = screen.until(lambda: (lambda shot: shot if watch_frame(shot, box) == asked else None)(
                            screen.grab()), 10)
                        if answer != screen.ok("") or shot is None:
                            missed.append((asked, answer))
                        else:
                            shown[asked] = screen.stripes_on_screen(shot, box)[3]
                    elif lines.seen("closed") or process.poll() is not None:
                        break
                    else:
                        time.sleep(0.02)
                check(not missed, what + ": each goTo answers and shows its frame (not: %s)" % missed)
            else:
                _, order, shown = follow(box, process, lines, total, ready)
                check(order == sorted(order), what + ": the view never steps back: %s" % order)
        finally:
            end_writer(process)
        refused = [line for line, _ in lines.lines if line.startswith("refused")]
        wrote = "%s: the writer wrote all its %d frames, no open refused (wrote %d, exit %s%s)" % (
            what, total, lines.newest(), process.returncode, "".join("; " + r for r in refused))
        check(process.returncode == 0 and lines.newest() == total and not refused, wrote)
        print("%s: %d of %d frames shown" % (what, len(shown), lines.newest()), flush=True)
        check(lines.newest() in shown, what + ": the last frame written, %d, shows" % lines.newest())
        values = h5py_frames(master, sorted(shown), env) if shown else {}
        differ = [k for k in sorted(shown) if any(
            max(c) - min(c) > 2 or abs(c[0] - g) > 4
            for c, g in zip(shown[k], screen.grey_levels((WATCH_CONTRAST, 0), values[k])))]
        check(shown and not differ,
              what + ": every frame shown is as h5py reads it (not: %s)" % [(k, shown[k]) for k in differ])
    return watching


class Writer:
    def __init__(self, script, base, env):
        self.process = subprocess.Popen(["/usr/bin/python3", "-c", script, base, str(STEPS)], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def report(self):
        return self.process.stdout.readline().strip()

    def next(self):
        self.process.stdin.write("go\n")
        self.process.stdin.flush()

    def end(self):
        end_writer(self.process)


def session(env, run_dir, root, locking):
    """One daemon, its readers with file locking on (TRUE: libhdf5's default,
    the variable unset, as a user has it) or off (FALSE), as the writers."""
    env = dict(env)
    env.pop("HDF5_USE_FILE_LOCKING", None)
    if locking == "FALSE":
        env["HDF5_USE_FILE_LOCKING"] = locking
    daemon = screen.Daemon(env, run_dir, "ostrel_live_%s_%d" % (locking.lower(), os.getpid()), reply_limit=60)
    try:
        call = daemon.call
        main = screen.identifier(call("0", "openMainFrame"))
        view = screen.identifier(call(main, "openSubFrame"))
        boxes = screen.until(screen.shown_windows, 30)
        check(bool(boxes), "the main window is on the screen")
        main_box = boxes[0] if boxes else None

        def shows(master, frame, what):
            values = h5py_values(master, frame, env)
            # No stripe of frames 1 to 8 takes the background's grey at this
            # contrast.
            grey = screen.grey_levels((CONTRAST, 0), values)
            found = screen.until(lambda: call(view, "setContrast", str(CONTRAST), "0") == screen.ok("") and
                                 screen.find_stripes(screen.grab(), grey), 30)
            return check(bool(found), "%s: frame %d shows as h5py reads it, %s" % (what, frame, values))

        for how, script in (("in place", IN_PLACE_WRITER), ("by rename", BY_RENAME_WRITER)):
            what = "%s, locking %s" % (how, "on" if locking == "TRUE" else "off")
            base = os.path.join(root, "%s_%s" % (how.replace(" ", "_"), locking.lower()))
            master = base + "_master.h5"
            writer = Writer(script, base, env)
            try:
                check(writer.report() == "2", what + ": the writer wrote its first frames")
                check(call(view, "loadFile", master) == screen.ok(""), what + ": loadFile answers")
                if how == "in place" and locking == "TRUE":
                    # Held locked by its writer: refused at once, with why.
                    dialog = screen.until(lambda: len(screen.shown_windows()) > 1, 30)
                    check(bool(dialog) and "holds it locked" in daemon.error_output().decode("latin-1"),
                          what + ": the open is an error that says the writer holds it locked")
                    check(screen.close_dialogs(main_box), what + ": the error dialog closes")
                    for step in range(2, STEPS + 1):
                        writer.next()
                        writer.report()
                    writer.next()
                    check(writer.report() == "closed", what + ": the writer closed the series")
                    check(call(view, "loadFile", master) == screen.ok(""), what + ": loadFile once closed")
                    shows(master, 1, what)
                    check(call(view, "goTo", str(2 * STEPS)) == screen.ok(""), what + ": goTo the last frame")
                    shows(master, 2 * STEPS, what)
                    continue
                shows(master, 1, what)
                for step in range(2, STEPS + 1):
                    writer.next()
                    reported = int(writer.report())
                    # Past the last frame the view has seen: the series is read again.
                    check(call(view, "goTo", str(reported)) == screen.ok(""), what + ": goTo %d answers" % reported)
                    shows(master, reported, what)
                check(screen.shown_windows() == [main_box], what + ": no error dialog")
            finally:
                writer.end()
            screen.close_dialogs(main_box)

        if locking == "FALSE":
            # A writer that never stops: every open while it writes shows a
            # frame.
            base = os.path.join(root, "stream")
            writer = subprocess.Popen(["/usr/bin/python3", "-c", STREAM_WRITER, base], env=env,
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            try:
                check(writer.stdout.readline().strip() == "started", "the streaming writer started")
                opened = 0
                for attempt in range(5):
                    loads = daemon.output_so_far().count("TIME LOADING IMAGE:")
                    check(call(view, "loadFile", base + "_master.h5") == screen.ok(""),
                          "loadFile %d during the writing answers" % attempt)
                    screen.until(lambda: daemon.output_so_far().count("TIME LOADING IMAGE:") > loads or
                                 len(screen.shown_windows()) > 1, 30)
                    if daemon.output_so_far().count("TIME LOADING IMAGE:") > loads:
                        opened += 1
                    screen.close_dialogs(main_box)
                check(opened == 5, "%d of 5 opens during the writing show a frame" % opened)
            finally:
                writer.stdin.close()
                writer.wait(timeout=60)
        watching = reopening_writer(daemon, view, main_box, env, root) if locking == "TRUE" else False
        watch_series(daemon, view, main_box, env, root, locking, watching)
        check(call("0", "noCommand") is not None and daemon.running(), "the daemon answers at the end")
    finally:
        daemon.end()


def main():
    if not screen.begin(600):
        return 2
    with screen.program_folder("ostrel_live_") as (root, run_dir, env):
        session(env, run_dir, root, "FALSE")
        session(env, run_dir, root, "TRUE")
    return screen.outcome()


if __name__ == "__main__":
    sys.exit(main())
