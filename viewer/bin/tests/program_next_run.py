"""The program ostrel following a detector that writes run after run under the
same names, as a beamline user meets it: a daemon driven over its message
queue shows an HDF5 series that a writer process (h5py, HDF5's file locking
on, as a user has it) writes frame by frame, closing its files after each
frame; the modes are switched by clicks through the X server and what is
shown is read from screenshots.

Run under an X server of its own (viewer/with-xvfb.sh):
    program_next_run.py <path of ostrel> [--steps | --goto]
with PYTHONPATH naming the directory of the module yimage; --steps runs
the last part below alone, --goto the one before it, the others run
without either.

Frame k of run r shows four stripes whose greys tell k and r, so that a
screenshot says which frame of which run is on the screen.

- Watch Series, clicked on in the ribbon, on three runs written one after
  another into the same files (the master and data files truncated and
  written anew): 12 frames, then 5 (shorter), then 15 (longer). Each frame
  shows within a few seconds of its writing (the lags are printed; about a
  second is meant), the last frame of each run shows, and once a frame of a
  run has shown no frame of a run before it shows again.
- Goto while watching a growing series: the drop-down of the title bar
  opened by a click, a number typed into its box with real keys while the
  series grows to its end (the box keeps it), then Return: that frame
  shows, and stays while the series does not grow.
- Movie Mode, clicked on in the title bar, at the end of a growing series:
  it goes on to the last frame written; then a next run under the same
  names, shorter: the movie goes on with its frames, up to its last, never
  an old run's frame after the new run's first.
- Goto and Return while watching a writer that adds a frame every second,
  Return timed by the writer's clock at moments of its cycle (just after a
  frame was written, before the view may show it, and mid-cycle): the
  typed frame shows and stays until the next frame is written after
  Return, and the watch then moves on.
- A writer that holds its data file 0.1 to 0.3 s for each frame, and one
  that renames a new master over the old one every second, 200 frames each,
  while "goTo" steps back and forth: no error dialog, no failed read told.

Exits 0 when every check holds, 1 otherwise.
"""
import os
import subprocess
import sys
import threading
import time

import numpy
from PIL import ImageGrab

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_screen as screen  # noqa: E402

OSTREL = sys.argv[1] if len(sys.argv) > 1 else "build/viewer/ostrel"
check = screen.check

CONTRAST = 25500

# Writes the runs of argv[2] ("12,5,15": frames per run) into base_master.h5
# and base_data_NNNNNN.h5, 10 frames to a data file, one frame every `pace`
# seconds, `gap` seconds between runs. Each run starts as a detector's does:
# the first data file made anew ("w", no frame counted yet), then the
# master ("w") linking it; a new data file is linked from the master as the
# one before is full. Each frame: the data file opened "r+", the frame
# added and counted, the file held `hold` seconds (a range "0.1-0.3" draws
# each hold) and closed. With `rename` 1 the master is written under a
# temporary name and renamed over the old one, at each new data file and
# every second. After frame 1 of run 1 it waits for a line. Prints "r k t"
# once frame k of run r is written, t its clock's time then (CLOCK_MONOTONIC,
# this script's time.monotonic()), "closed" at the end; it never tries
# again: a refused open ends it with "refused ..." and exit status 1.
WRITER = r"""
import os, random, sys, time
import h5py, numpy
def frame(k, r):
    k = 1 + (k - 1) % 63
    greys = [240, 24 + 24 * (k % 8), 36 + 24 * (k // 8), 10 * (r - 1)]
    stripes = numpy.repeat(numpy.array([(255 - g) * 100 for g in greys], dtype=numpy.int32), 64)
    return numpy.ascontiguousarray(numpy.tile(stripes, (128, 1)))
base, plan, pace, gap, hold, rename = sys.argv[1], [int(n) for n in sys.argv[2].split(",")], float(sys.argv[3]), \
    float(sys.argv[4]), [float(h) for h in sys.argv[5].split("-")], sys.argv[6] == "1"
name = os.path.basename(base)
master = base + "_master.h5"
def data_path(j):
    return "%s_data_%06d.h5" % (base, j)
def write_master(files):
    target = master + ".part" if rename else master
    with h5py.File(target, "w") as m:
        m.create_group("entry").attrs["NX_class"] = numpy.bytes_("NXentry")
        group = m.create_group("entry/data")
        group.attrs["NX_class"] = numpy.bytes_("NXdata")
        for j in range(1, files + 1):
            group["data_%06d" % j] = h5py.ExternalLink(os.path.basename(data_path(j)), "/entry/data/data")
    if rename:
        os.replace(target, master)
try:
    for r, total in enumerate(plan, 1):
        if r > 1:
            time.sleep(gap)
        renamed = time.monotonic()
        for k in range(1, total + 1):
            if k > 1:
                time.sleep(pace)
            j, i = (k - 1) // 10 + 1, (k - 1) % 10
            if i == 0:
                with h5py.File(data_path(j), "w") as d:
                    d.create_group("entry/data").attrs["NX_class"] = numpy.bytes_("NXdata")
                    ds = d.create_dataset("entry/data/data", shape=(0, 128, 256), maxshape=(None, 128, 256),
                                          dtype=numpy.int32, chunks=(1, 128, 256))
                    ds.attrs["image_nr_low"] = numpy.int32(k)
                if j == 1 or rename:
                    write_master(j)
                else:
                    with h5py.File(master, "r+") as m:
                        m["entry/data/data_%06d" % j] = h5py.ExternalLink(os.path.basename(data_path(j)),
                                                                          "/entry/data/data")
                renamed = time.monotonic()
            elif rename and time.monotonic() - renamed >= 1.0:
                write_master(j)
                renamed = time.monotonic()
            with h5py.File(data_path(j), "r+") as d:
                ds = d["entry/data/data"]
                ds.resize(i + 1, axis=0)
                ds[i] = frame(k, r)
                ds.attrs["image_nr_high"] = numpy.int32(k)
                d.flush()
                time.sleep(random.uniform(hold[0], hold[-1]))
            print(r, k, "%.6f" % time.monotonic(), flush=True)
            if r == 1 and k == 1:
                sys.stdin.readline()
except OSError as e:
    print("refused at run %d frame %d: %s" % (r, k, str(e).replace("\n", " ")), flush=True)
    sys.exit(1)
print("closed", flush=True)
"""


class Writer:
    """A writer process and its lines as they come, each with its time."""

    def __init__(self, base, plan, env, pace=0.25, gap=1.5, hold="0", rename=False):
        self.process = subprocess.Popen(
            ["/usr/bin/python3", "-c", WRITER, base, plan, str(pace), str(gap), hold, "1" if rename else "0"],
            env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.master = base + "_master.h5"
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            words = line.split()
            # A frame's line, "r k", at the time the writer gave.
            if len(words) == 3 and words[0].isdigit() and words[1].isdigit():
                entry = (" ".join(words[:2]), float(words[2]))
            else:
                entry = (line.strip(), time.monotonic())
            with self.lock:
                self.lines.append(entry)

    def seen(self, text):
        with self.lock:
            return next((at for line, at in self.lines if line == text), None)

    def written(self):
        """(run, frame) of each frame written, with its time."""
        with self.lock:
            return [(tuple(int(v) for v in line.split()), at) for line, at in self.lines
                    if len(line.split()) == 2 and line.replace(" ", "").isdigit()]

    def ended(self):
        return self.seen("closed") is not None or self.process.poll() is not None

    def go(self):
        self.process.stdin.write("go\n")
        self.process.stdin.flush()

    def end(self):
        """Waits for the writer (a minute at most, then it is killed); its
        exit status."""
        try:
            self.process.stdin.close()
        except OSError:
            pass
        try:
            self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        return self.process.returncode

    def refused(self):
        with self.lock:
            return [line for line, _ in self.lines if line.startswith("refused")]


def shown_frame(shot, box):
    """(run, frame) of the frame shown in box, or None."""
    found = screen.stripes_on_screen(shot, box)
    return decoded(found[3]) if found else None


def decoded(colours):
    """(run, frame) that the four stripes' colours tell, or None."""
    if any(max(c) - min(c) > 2 for c in colours):
        return None
    grey = [c[0] for c in colours]
    steps = ((grey[1] - 24) / 24.0, (grey[2] - 36) / 24.0, grey[3] / 10.0)
    if abs(grey[0] - 240) > 4 or any(abs(v - round(v)) > 0.2 for v in steps):
        return None
    low, high, run = (int(round(v)) for v in steps)
    return (run + 1, 8 * high + low) if 1 <= 8 * high + low < 64 else None


def ribbon_words(main_box):
    """The middles of the words on the second row of the ribbon."""
    x0, y0 = main_box[:2]
    bright = (screen.grab()[y0 + 36:y0 + 55, x0:x0 + 700].min(axis=2) > 180).any(axis=0)
    columns = numpy.flatnonzero(bright)
    if not columns.size:
        return []
    breaks = numpy.flatnonzero(numpy.diff(columns) > 9)
    starts = numpy.concatenate(([columns[0]], columns[breaks + 1]))
    ends = numpy.concatenate((columns[breaks], [columns[-1]]))
    return [x0 + int(s + e) // 2 for s, e in zip(starts, ends)]


def click_watch_series(main_box):
    """Auto Load in the ribbon, then its second button, Watch Series."""
    before = ribbon_words(main_box)
    screen.click(main_box[0] + 197, main_box[1] + 15)
    words = screen.until(lambda: (lambda w: w if w != before and len(w) == 3 else None)(ribbon_words(main_box)),
                         10)
    if not check(bool(words), "the Auto Load page shows three buttons: %s" % (ribbon_words(main_box),)):
        return False
    screen.click(words[1], main_box[1] + 45)
    return True


# Where the view's title bar has its buttons, from the main window's corner.
MOVIE_BUTTON = (148, 72)
GOTO_BUTTON = (193, 72)


def goto_open(main_box):
    """Whether the Goto drop-down is open: its blue below the button, where
    the view's grey is otherwise."""
    x0, y0 = main_box[:2]
    r, g, b = (int(v) for v in screen.grab()[y0 + 190, x0 + 185])
    return b > 200 and r < 100


def type_into_goto(main_box, number, what):
    """The drop-down of the title bar opened by a click, number typed into
    its box with real keys (Return not pressed); whether it opened."""
    x0, y0 = main_box[:2]
    screen.click(x0 + GOTO_BUTTON[0], y0 + GOTO_BUTTON[1])
    if not check(screen.until(lambda: goto_open(main_box), 10), what + ": the Goto drop-down opens"):
        return False
    # The number box right of the slider. The box follows the view until a
    # number is typed: the selection and the digits go in one burst, so
    # that no image shown between them puts the old number back unselected
    # (a digit added to it leaves no valid number, and the box refuses it).
    screen.xdo("mousemove", "--sync", x0 + 250, y0 + 135)
    screen.xdo("click", 1)
    screen.xdo("key", "--delay", 0, "ctrl+a", *str(number))
    return True


class Follower:
    """Records what the view in box shows, from a thread of its own: each
    (run, frame) with the time it first showed, and the order they showed
    in (a frame counted again when it comes back). With `fast`, the stripes
    stay where they are shown now, and only a row across them is grabbed,
    so that a frame shown for a moment is seen too."""

    def __init__(self, box, fast=False):
        self.box = box
        self.row = None
        if fast:
            found = screen.stripes_on_screen(screen.grab(), box)
            if found:
                bounds, y0, y1 = found[0], found[1], found[2]
                self.row = (bounds[0], (y0 + y1) // 2, bounds[4], (y0 + y1) // 2 + 1)
                self.middles = [(a + b) // 2 - bounds[0] for a, b in zip(bounds, bounds[1:])]
        self.first = {}
        self.order = []
        self.changes = []  # (run, frame) and the time it came on the screen
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _look(self):
        if self.row is None:
            return shown_frame(screen.grab(), self.box)
        line = numpy.asarray(ImageGrab.grab(bbox=self.row, xdisplay=screen.DISPLAY).convert("RGB"), dtype=numpy.int16)
        return decoded([tuple(int(v) for v in line[0, x]) for x in self.middles])

    def _run(self):
        while not self.stopping.is_set():
            shown = self._look()
            now = time.monotonic()
            if shown is not None:
                with self.lock:
                    self.first.setdefault(shown, now)
                    if not self.order or self.order[-1] != shown:
                        self.order.append(shown)
                        self.changes.append((shown, now))
            time.sleep(0.01)

    def has(self, shown):
        with self.lock:
            return shown in self.first

    def since(self, at):
        """What came on the screen from the time at on, with its time."""
        with self.lock:
            return [(shown, t) for shown, t in self.changes if t >= at]

    def stop(self):
        self.stopping.set()
        self.thread.join(10)
        return self.first, self.order


def old_after_new(order):
    """The frames of a run shown after a frame of a later run."""
    newest, wrong = 0, []
    for run, k in order:
        if run < newest:
            wrong.append((run, k))
        newest = max(newest, run)
    return wrong


def steps_back(order):
    """Steps back within one run."""
    return [(a, b) for a, b in zip(order, order[1:]) if a[0] == b[0] and b[1] < a[1]]


def lags(writer, first):
    """For each frame written, the seconds until it or a later one showed
    (None: never)."""
    result = {}
    for (run, k), written in writer.written():
        reached = [at for (r, j), at in first.items() if (r == run and j >= k) or r > run]
        result[(run, k)] = max(0.0, min(reached) - written) if reached else None
    return result


def start(writer, call, view, box, what):
    """Waits for the writer's first frame and opens the series; whether
    frame 1 of run 1 shows."""
    if not check(screen.until(lambda: writer.seen("1 1"), 30), what + ": the writer began"):
        return False
    check(call(view, "loadFile", writer.master) == screen.ok(""), what + ": loadFile answers")
    check(call(view, "setContrast", str(CONTRAST), "0") == screen.ok(""), what + ": setContrast answers")
    return check(screen.until(lambda: shown_frame(screen.grab(), box) == (1, 1), 30),
                 what + ": frame 1 shows")


def watch_next_runs(call, view, main_box, box, env, root):
    what = "Watch Series over runs of 12, 5 and 15 frames under the same names"
    plan = (12, 5, 15)
    writer = Writer(os.path.join(root, "runs"), ",".join(map(str, plan)), env)
    try:
        if not start(writer, call, view, box, what) or not click_watch_series(main_box):
            return False
        follower = Follower(box)
        writer.go()
        screen.until(lambda: writer.ended() and follower.has((len(plan), plan[-1])), 120)
        time.sleep(0.5)  # what shows right after the end is recorded too
        first, order = follower.stop()
    finally:
        status = writer.end()
    check(status == 0 and not writer.refused(), what + ": the writer wrote every frame (exit %s%s)" %
          (status, "".join("; " + r for r in writer.refused())))
    for run, total in enumerate(plan, 1):
        check((run, total) in first, what + ": the last frame of run %d, %d, shows" % (run, total))
    check(not old_after_new(order), what + ": no old run's frame after a new run's first: %s" % old_after_new(order))
    check(not steps_back(order), what + ": the view never steps back within a run: %s" % steps_back(order))
    waited = lags(writer, first)
    known = sorted(v for v in waited.values() if v is not None)
    print("%s: %d frames, lags median %.2f s, max %.2f s" % (what, len(waited), known[len(known) // 2] if known
                                                             else -1, known[-1] if known else -1), flush=True)
    late = {f: v for f, v in waited.items() if v is None or v > 3.0}
    check(waited and not late, what + ": each frame shows within 3 s of its writing (late: %s)" % late)
    return True


def goto_while_watching(call, view, main_box, box, env, root):
    """Watch Series is on: the view follows a new series while it grows."""
    what = "Goto typed while Watch Series follows a growing series"
    writer = Writer(os.path.join(root, "goto"), "40", env)
    try:
        if not start(writer, call, view, box, what):
            return
        writer.go()
        if not check(screen.until(lambda: (lambda s: s and s[1] >= 8)(shown_frame(screen.grab(), box)), 30),
                     what + ": the watch follows the series"):
            return
        if not type_into_goto(main_box, 3, what):
            return
        # The series grows to its end meanwhile, the view with it: the box
        # keeps what was typed.
        check(screen.until(lambda: writer.ended() and shown_frame(screen.grab(), box) == (1, 40), 60),
              what + ": the watch shows the last frame, 40, while the number is typed")
        screen.key("Return")
        check(screen.until(lambda: shown_frame(screen.grab(), box) == (1, 3), 20),
              what + ": Return loads frame 3, as typed (shown: %s)" % (shown_frame(screen.grab(), box),))
        check(not screen.until(lambda: goto_open(main_box), 2), what + ": Return closes the drop-down")
        # Watching still: the frame chosen stays while the series stays.
        time.sleep(1.0)
        stays = shown_frame(screen.grab(), box)
        check(stays == (1, 3), what + ": frame 3 stays while the series does not grow (shown: %s)" % (stays,))
    finally:
        status = writer.end()
    check(status == 0 and not writer.refused(), what + ": the writer wrote every frame (exit %s%s)" %
          (status, "".join("; " + r for r in writer.refused())))


def first_written_after(writer, at):
    """(frame, time) of the first frame written after the time at, or None."""
    return next(((k, t) for (_, k), t in writer.written() if t > at), None)


def goto_through_the_cycle(call, view, main_box, box, env, root):
    """Watch Series on, a writer adding a frame every second: each time a
    number is typed into Goto and Return is pressed a given time after a
    frame was written, by the writer's clock, before the view may have
    shown that frame. The typed frame shows and stays until a frame is
    written after Return; then the watch moves on to such a frame."""
    what = "Goto and Return while Watch Series follows a frame a second"
    # Seconds from a frame's writing to Return: just after it, about when
    # the watch's re-read finds it, mid-cycle; twice each.
    offsets = (0.03, 0.08, 0.1, 0.12, 0.5) * 2
    writer = Writer(os.path.join(root, "cycle"), "60", env, pace=1.0)
    done = 0
    try:
        if not start(writer, call, view, box, what) or not click_watch_series(main_box):
            return
        writer.go()
        if not check(screen.until(lambda: (lambda s: s and s[1] >= 3)(shown_frame(screen.grab(), box)), 30),
                     what + ": the watch follows the series"):
            return
        follower = Follower(box, fast=True)
        for number, offset in enumerate(offsets, 2):
            if not type_into_goto(main_box, number, what):
                break
            typed = time.monotonic()
            written = screen.until(lambda: first_written_after(writer, typed), 10)
            if not check(written, what + ": the writer writes on"):
                break
            time.sleep(max(0.0, written[1] + offset - time.monotonic()))
            pressed = time.monotonic()
            screen.key("Return")
            trial = "%s: Return %.2f s after frame %d was written (meant %.2f s)" % (
                what, pressed - written[1], written[0], offset)
            following = screen.until(lambda: first_written_after(writer, pressed), 10)
            if not check(following, trial + ": the writer writes on"):
                break
            moved = screen.until(lambda: any(k >= following[0] for (_, k), _ in follower.since(pressed)), 10)
            shown = follower.since(pressed)
            typed_at = next((i for i, (frame, _) in enumerate(shown) if frame == (1, number)), None)
            if not check(typed_at is not None, trial + ": frame %d, as typed, shows (shown: %s)" %
                         (number, [f for f, _ in shown])):
                continue
            then = shown[typed_at + 1] if typed_at + 1 < len(shown) else None
            check(then is not None and then[0][1] >= following[0],
                  trial + ": frame %d stays until frame %d is written, %.2f s after Return (then: %s)" %
                  (number, following[0], following[1] - pressed,
                   "frame %d at %+.2f s from that writing" % (then[0][1], then[1] - following[1]) if then
                   else "nothing"))
            check(moved, trial + ": the watch moves on to frame %d or later" % following[0])
            done += 1
        follower.stop()
    finally:
        status = writer.end()
    check(done == len(offsets), what + ": %d of %d Returns made" % (done, len(offsets)))
    check(status == 0 and not writer.refused(), what + ": the writer wrote every frame (exit %s%s)" %
          (status, "".join("; " + r for r in writer.refused())))


def movie_next_run(call, view, main_box, box, env, root):
    what = "Movie Mode at the end of a growing series, then a shorter next run"
    plan = (20, 6)
    writer = Writer(os.path.join(root, "movie"), ",".join(map(str, plan)), env, gap=3.0)
    try:
        if not start(writer, call, view, box, what):
            return
        x0, y0 = main_box[:2]
        follower = Follower(box)
        screen.click(x0 + MOVIE_BUTTON[0], y0 + MOVIE_BUTTON[1])
        # At the end of the one frame written it waits; then the series grows.
        writer.go()
        reached = screen.until(lambda: follower.has((1, plan[0])), 60)
        check(reached, what + ": the movie moves on to the last frame of the run, %d" % plan[0])
        screen.until(lambda: writer.ended() and follower.has((2, plan[1])), 60)
        time.sleep(0.5)
        first, order = follower.stop()
        screen.click(x0 + MOVIE_BUTTON[0], y0 + MOVIE_BUTTON[1])
    finally:
        status = writer.end()
    check(status == 0, what + ": the writer wrote every frame (exit %s)" % status)
    check((2, plan[1]) in first, what + ": the movie goes on to the next run's last frame, %d" % plan[1])
    check(not old_after_new(order), what + ": no old run's frame after the new run's first: %s" % old_after_new(order))
    check(not steps_back(order), what + ": the movie never steps back within a run: %s" % steps_back(order))


def steps_while_written(call, view, main_box, box, env, root, daemon):
    """Two writers of 200 frames each, in turn, while goTo steps back and
    forth over what they have written."""
    for what, options in (("a writer holding its data file 0.1-0.3 s for each frame",
                           dict(pace=0.2, hold="0.1-0.3")),
                          ("a writer renaming its master every second", dict(pace=0.05, rename=True))):
        base = os.path.join(root, "steps_%s" % ("rename" if options.get("rename") else "hold"))
        writer = Writer(base, "200", env, **options)
        told = daemon.error_output().decode("latin-1")
        try:
            if not start(writer, call, view, box, what):
                continue
            writer.go()
            answers, dialogs, back = [], 0, True
            while not writer.ended():
                newest = max([k for (_, k), _ in writer.written()], default=1)
                target = max(1, newest - 5) if back else newest
                back = not back
                answers.append(call(view, "goTo", str(target)))
                if len(screen.shown_windows()) > 1:
                    dialogs += 1
                time.sleep(0.15)
        finally:
            status = writer.end()
        check(status == 0 and not writer.refused(), what + ": the writer wrote its 200 frames (exit %s%s)" %
              (status, "".join("; " + r for r in writer.refused())))
        bad = [a for a in answers if a != screen.ok("")]
        check(not bad, what + ": every goTo of %d answers without error (not: %s)" % (len(answers), bad[:3]))
        check(dialogs == 0 and screen.shown_windows() == [main_box], what + ": no error dialog")
        screen.close_dialogs(main_box)
        failures = [line for line in daemon.error_output().decode("latin-1")[len(told):].splitlines()
                    if "Failed" in line or "locked" in line or "written while" in line]
        check(not failures, what + ": no failed read told (%s)" % failures[:3])


def session(env, run_dir, root, part):
    env = dict(env)
    env.pop("HDF5_USE_FILE_LOCKING", None)
    daemon = screen.Daemon(env, run_dir)
    try:
        call = daemon.call
        main = screen.identifier(call("0", "openMainFrame"))
        view = screen.identifier(call(main, "openSubFrame"))
        boxes = screen.until(screen.shown_windows, 30)
        if not check(bool(boxes), "the main window is on the screen"):
            return
        main_box = boxes[0]
        box = (main_box[0], main_box[1] + 86, main_box[2], main_box[3])
        if part == "--steps":
            steps_while_written(call, view, main_box, box, env, root, daemon)
        elif part == "--goto":
            goto_through_the_cycle(call, view, main_box, box, env, root)
        else:
            if watch_next_runs(call, view, main_box, box, env, root):
                goto_while_watching(call, view, main_box, box, env, root)
            movie_next_run(call, view, main_box, box, env, root)
        check(daemon.running(), "the daemon runs at the end")
    finally:
        told = daemon.end()[1]
        if screen.failures:
            print("what the daemon told on its standard error:\n" + told[-4000:])


def main():
    part = next((a for a in sys.argv[2:] if a in ("--steps", "--goto")), None)
    if screen.begin(600):
        with screen.program_folder("ostrel_next_run_") as (root, run_dir, env):
            session(env, run_dir, root, part)
        return screen.outcome()
    return 2


if __name__ == "__main__":
    sys.exit(main())
