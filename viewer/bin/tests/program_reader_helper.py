"""The program ostrel whose reader helper stops answering or is killed while a
daemon shows HDF5 series, as a person meets a helper held up (a reader stuck
on a hung network file system, in the field; SIGSTOP here) or gone.

Run under an X server of its own (viewer/with-xvfb.sh):
    program_reader_helper.py <path of ostrel>
with PYTHONPATH naming the directory of the module yimage.

For a helper stopped and for one killed, in a daemon with two views that
each show a series written by h5py:
- "loadFile" of another series in the first view answers at once, and the
  second view's "close" answers within a second meanwhile, the daemon
  answering the next request at once too; the second view's reader ends.
- The first view shows the new series' frame with the stripes h5py reads,
  within the reader helper's limit (the reader time limit, 5 s at least)
  and a margin for a busy machine, from a new helper (a child of the
  daemon) that is not the one stopped or killed, which has gone; the
  daemon's warning says a new one was started, and the old one is reaped:
  no zombie of it is left 5 s after its replacement serves.
The helper killed 50 times, a second apart, while a view shows a series of
four frames, a goTo to another frame after each kill: each goTo shows its
frame, with no error told and no dialog; each helper killed is replaced and
reaped. A helper killed while nothing is asked is gone from /proc (no zombie)
within a second, and a new one runs.
Killed at the end, the daemon leaves no helper, no reader and no reader's
segment.

Exits 0 when every check holds, 1 otherwise.
"""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_screen as screen  # noqa: E402
from program_screen import children, command, ended, segments_of, state  # noqa: E402

# The reader's time limit; the helper's is 5 s at least.
LIMIT = 3
HELPER_LIMIT = 5
# What a busy machine may add to a load after the helper's limit.
MARGIN = 20
CONTRAST = 20000
check = screen.check

# A series of one data file, one frame: the tests' four vertical stripes of
# 64 columns, their values times the given factor.
H5PY_WRITE = """
import sys, h5py, numpy
base = sys.argv[1]
values = [int(sys.argv[2]) * v for v in (500, 1000, 2000, 3000)]
frame = numpy.tile(numpy.repeat(numpy.array(values, dtype=numpy.int32), 64), (128, 1))[numpy.newaxis]
name = base.rsplit("/", 1)[1]
with h5py.File(base + "_data_000001.h5", "w") as d:
    d.create_group("entry/data").attrs["NX_class"] = numpy.bytes_("NXdata")
    ds = d.create_dataset("entry/data/data", data=frame, chunks=(1, 128, 256))
    ds.attrs["image_nr_low"] = numpy.int32(1)
    ds.attrs["image_nr_high"] = numpy.int32(1)
with h5py.File(base + "_master.h5", "w") as m:
    m.create_group("entry").attrs["NX_class"] = numpy.bytes_("NXentry")
    data = m.create_group("entry/data")
    data.attrs["NX_class"] = numpy.bytes_("NXdata")
    data["data_000001"] = h5py.ExternalLink(name + "_data_000001.h5", "/entry/data/data")
"""

# A series of one data file of FRAMES frames: frame j (from 1) the stripes
# times j.
H5PY_WRITE_FRAMES = """
import sys, h5py, numpy
base, count = sys.argv[1], int(sys.argv[2])
row = numpy.repeat(numpy.array([500, 1000, 2000, 3000], dtype=numpy.int32), 64)
frames = numpy.stack([numpy.tile(j * row, (128, 1)) for j in range(1, count + 1)])
name = base.rsplit("/", 1)[1]
with h5py.File(base + "_data_000001.h5", "w") as d:
    d.create_group("entry/data").attrs["NX_class"] = numpy.bytes_("NXdata")
    ds = d.create_dataset("entry/data/data", data=frames, chunks=(1, 128, 256))
    ds.attrs["image_nr_low"] = numpy.int32(1)
    ds.attrs["image_nr_high"] = numpy.int32(count)
with h5py.File(base + "_master.h5", "w") as m:
    m.create_group("entry").attrs["NX_class"] = numpy.bytes_("NXentry")
    data = m.create_group("entry/data")
    data.attrs["NX_class"] = numpy.bytes_("NXdata")
    data["data_000001"] = h5py.ExternalLink(name + "_data_000001.h5", "/entry/data/data")
"""

# The first row's four stripes as h5py reads them.
H5PY_READ = """
import sys, h5py
with h5py.File(sys.argv[1], "r") as f:
    row = f["/entry/data/data_000001"][0, 0]
print(" ".join(str(int(row[64 * s])) for s in range(4)))
"""

# Each frame's first row's four stripes as h5py reads them, a line a frame.
H5PY_READ_FRAMES = """
import sys, h5py
with h5py.File(sys.argv[1], "r") as f:
    for frame in f["/entry/data/data_000001"]:
        print(" ".join(str(int(frame[0, 64 * s])) for s in range(4)))
"""
# How often the helper is killed, a second apart, and the frames of the
# series the view steps over meanwhile.
KILLS = 50
FRAMES = 4


def write_series(root, name, factor):
    base = os.path.join(root, name)
    subprocess.run(["/usr/bin/python3", "-c", H5PY_WRITE, base, str(factor)], check=True, env=dict(os.environ))
    master = base + "_master.h5"
    out = subprocess.run(["/usr/bin/python3", "-c", H5PY_READ, master], check=True, capture_output=True,
                         text=True, env=dict(os.environ)).stdout
    return master, tuple(int(v) for v in out.split())


def write_frames(root, name):
    """The master of a series of FRAMES frames and each frame's stripes as
    h5py reads them."""
    base = os.path.join(root, name)
    subprocess.run(["/usr/bin/python3", "-c", H5PY_WRITE_FRAMES, base, str(FRAMES)], check=True,
                   env=dict(os.environ))
    master = base + "_master.h5"
    out = subprocess.run(["/usr/bin/python3", "-c", H5PY_READ_FRAMES, master], check=True, capture_output=True,
                         text=True, env=dict(os.environ)).stdout
    return master, [tuple(int(v) for v in line.split()) for line in out.splitlines()]


def helper_of(pid):
    """The daemon's reader helper that runs; 0 for none."""
    for child in children(pid):
        if command(child) == "ostrel readers" and not ended(child):
            return child
    return 0


def reaped(helper, name):
    """Checks that the helper replaced has been reaped by the daemon (its
    parent): gone from /proc, not a zombie, 5 s after its replacement is
    seen serving."""
    gone = screen.until(lambda: state(helper) == "", 5)
    check(gone, name + ": no zombie of the old helper 5 s after its replacement (state %r)" % state(helper))


def shows(call, sub, values):
    """Whether a view shows the stripes of these values, under a contrast
    that tells the factors 1 to 4 apart (and none of them from the view's
    background)."""
    levels = screen.grey_levels((CONTRAST, 0), values)
    return call(sub, "setContrast", str(CONTRAST), "0") == screen.ok("") and \
        screen.find_stripes(screen.grab(), levels)


def round_of(daemon, main, name, sig, first, second, fresh, seen):
    call = daemon.call
    sub1 = screen.identifier(call(main, "openSubFrame"))
    sub2 = screen.identifier(call(main, "openSubFrame"))
    check(call(sub1, "loadFile", first[0]) == screen.ok(""), name + ": loadFile in the first view")
    check(screen.until(lambda: shows(call, sub1, first[1]), 60), name + ": the first view shows its series")
    check(call(sub2, "loadFile", second[0]) == screen.ok(""), name + ": loadFile in the second view")
    check(screen.until(lambda: shows(call, sub2, second[1]), 60), name + ": the second view shows its series")
    helper = helper_of(daemon.process.pid)
    check(helper > 0, name + ": the daemon has a reader helper")
    readers = children(helper)
    seen.update([helper] + readers)
    check(len(readers) >= 2, name + ": a reader for each view")

    os.kill(helper, sig)
    if sig == signal.SIGSTOP:
        check(screen.until(lambda: state(helper) == "T", 30), name + ": the helper is stopped")
    start = time.monotonic()
    check(call(sub1, "loadFile", fresh[0]) == screen.ok(""), name + ": loadFile of another series answers")
    # The other view closes while that load waits for the helper.
    closing = time.monotonic()
    closed = call(sub2, "close") == screen.ok("") and call("0", "noCommand") is not None
    took = time.monotonic() - closing
    check(closed and took < 1.0, name + ": the second view's close is answered within a second (%.2f s)" % took)
    check(screen.until(lambda: all(ended(r) for r in readers[1:]) or sig == signal.SIGKILL, 30),
          name + ": the second view's reader ends")

    shown = screen.until(lambda: shows(call, sub1, fresh[1]), HELPER_LIMIT + MARGIN)
    taken = time.monotonic() - start
    check(bool(shown) and taken < HELPER_LIMIT + MARGIN,
          name + ": the new series shows %s as h5py reads it, after %.1f s" % (fresh[1], taken))
    replacement = helper_of(daemon.process.pid)
    check(replacement > 0 and replacement != helper, name + ": a new reader helper serves the views")
    reaped(helper, name)
    check(screen.until(lambda: ended(helper), 30), name + ": the old helper has gone")
    seen.update([replacement] + children(replacement))
    said = daemon.error_output().decode("latin-1")
    check("and a new one (process %d) starts the readers from now on" % replacement in said,
          name + ": the warning says a new helper was started")
    check(call(sub1, "close") == screen.ok(""), name + ": the first view closes")


def new_helper(daemon, killed, limit=30):
    """The daemon's helper once one runs that was not killed; 0 when none
    comes within limit seconds."""
    return screen.until(lambda: (lambda h: h if h not in killed else 0)(helper_of(daemon.process.pid)), limit)


def told_errors(daemon, before):
    """The errors the daemon has told (its dialog's lines on standard error)
    since it had written `before` bytes there."""
    return [line for line in daemon.error_output()[before:].decode("latin-1").splitlines()
            if line.startswith("ostrel: ") or "Cannot" in line]


def kills_in_a_row(daemon, main, series, seen):
    """The helper killed KILLS times, a second apart, a goTo to another frame
    after each kill; then once with nothing asked."""
    call = daemon.call
    master, frames = series
    windows = screen.shown_windows()
    view = screen.identifier(call(main, "openSubFrame"))
    check(call(view, "loadFile", master) == screen.ok(""), "kills: loadFile")
    check(screen.until(lambda: shows(call, view, frames[0]), 60), "kills: the view shows the first frame")
    told = len(daemon.error_output())
    killed = []
    shown, dialogs, answers = 0, 0, []
    pace = time.monotonic()
    for k in range(KILLS):
        # The replacement of the last one killed, however long the machine
        # takes to start it.
        helper = new_helper(daemon, killed)
        if not helper:
            check(False, "kills: a new reader helper runs before kill %d" % (k + 1))
            break
        time.sleep(max(0.0, pace - time.monotonic()))
        pace = time.monotonic() + 1.0
        os.kill(helper, signal.SIGKILL)
        killed.append(helper)
        target = (k + 1) % FRAMES + 1
        answers.append(call(view, "goTo", str(target)))
        if screen.until(lambda: shows(call, view, frames[target - 1]), HELPER_LIMIT + MARGIN):
            shown += 1
        else:
            print("kill %d: frame %d is not shown" % (k + 1, target), flush=True)
        if len(screen.shown_windows()) > len(windows):
            dialogs += 1
            screen.close_dialogs(windows[0])
    check(shown == KILLS, "kills: each goTo after a kill shows its frame (%d of %d)" % (shown, KILLS))
    bad = [a for a in answers if a != screen.ok("")]
    check(not bad, "kills: every goTo answers without error (not: %s)" % bad[:3])
    errors = told_errors(daemon, told)
    check(not errors, "kills: no error told (%d: %s)" % (len(errors), errors[:3]))
    check(dialogs == 0 and screen.shown_windows() == windows, "kills: no error dialog (%d)" % dialogs)
    reaped_all = screen.until(lambda: all(state(h) == "" for h in killed), 5)
    check(reaped_all, "kills: every helper killed is reaped (not: %s)" % [h for h in killed if state(h) != ""])
    seen.update(killed)

    # Killed while nothing is asked: reaped on its end, and replaced.
    helper = new_helper(daemon, killed)
    if not check(helper > 0, "idle kill: a reader helper runs"):
        return
    os.kill(helper, signal.SIGKILL)
    killed.append(helper)
    start = time.monotonic()
    gone = screen.until(lambda: state(helper) == "", 1.0)
    check(gone, "idle kill: the helper is gone from /proc within a second (state %r after %.2f s)"
          % (state(helper), time.monotonic() - start))
    replacement = new_helper(daemon, killed)
    check(replacement > 0, "idle kill: a new helper runs with nothing asked")
    seen.update([helper, replacement] + children(replacement))
    check(call(view, "goTo", "1") == screen.ok("") and
          screen.until(lambda: shows(call, view, frames[0]), HELPER_LIMIT + MARGIN),
          "idle kill: the next goTo shows its frame")
    check(not told_errors(daemon, told), "idle kill: no error told")
    check(call(view, "close") == screen.ok(""), "kills: the view closes")


def main():
    if not screen.begin(600):
        return 2
    with screen.program_folder("ostrel_helper_", OSTREL_READER_TIME_LIMIT=str(LIMIT)) as (root, run_dir, env):
        plain, other, after_stop, after_kill = (write_series(root, name, k + 1) for k, name in
                                                enumerate(("plain", "other", "after_stop", "after_kill")))
        steps = write_frames(root, "steps")
        daemon = screen.Daemon(env, run_dir, "ostrel_helper_%d" % os.getpid(), reply_limit=60)
        seen = set()
        try:
            main_frame = screen.identifier(daemon.call("0", "openMainFrame"))
            check(bool(screen.until(lambda: screen.shown_windows(), 30)), "the main window is on the screen")
            round_of(daemon, main_frame, "stopped", signal.SIGSTOP, plain, other, after_stop, seen)
            round_of(daemon, main_frame, "killed", signal.SIGKILL, other, plain, after_kill, seen)
            kills_in_a_row(daemon, main_frame, steps, seen)
        finally:
            daemon.end()
        check(screen.until(lambda: all(ended(p) for p in seen), 30),
              "the killed daemon leaves no helper and no reader")
        check(screen.until(lambda: not segments_of(seen), 30),
              "the killed daemon leaves no reader's segment: %s" % segments_of(seen))
    return screen.outcome()


if __name__ == "__main__":
    sys.exit(main())
