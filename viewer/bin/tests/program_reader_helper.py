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

# The first row's four stripes as h5py reads them.
H5PY_READ = """
import sys, h5py
with h5py.File(sys.argv[1], "r") as f:
    row = f["/entry/data/data_000001"][0, 0]
print(" ".join(str(int(row[64 * s])) for s in range(4)))
"""


def write_series(root, name, factor):
    base = os.path.join(root, name)
    subprocess.run(["/usr/bin/python3", "-c", H5PY_WRITE, base, str(factor)], check=True, env=dict(os.environ))
    master = base + "_master.h5"
    out = subprocess.run(["/usr/bin/python3", "-c", H5PY_READ, master], check=True, capture_output=True,
                         text=True, env=dict(os.environ)).stdout
    return master, tuple(int(v) for v in out.split())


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


def main():
    if not screen.begin(400):
        return 2
    with screen.program_folder("ostrel_helper_", OSTREL_READER_TIME_LIMIT=str(LIMIT)) as (root, run_dir, env):
        plain, other, after_stop, after_kill = (write_series(root, name, k + 1) for k, name in
                                                enumerate(("plain", "other", "after_stop", "after_kill")))
        daemon = screen.Daemon(env, run_dir, "ostrel_helper_%d" % os.getpid(), reply_limit=60)
        seen = set()
        try:
            main_frame = screen.identifier(daemon.call("0", "openMainFrame"))
            check(bool(screen.until(lambda: screen.shown_windows(), 30)), "the main window is on the screen")
            round_of(daemon, main_frame, "stopped", signal.SIGSTOP, plain, other, after_stop, seen)
            round_of(daemon, main_frame, "killed", signal.SIGKILL, other, plain, after_kill, seen)
        finally:
            daemon.end()
        check(screen.until(lambda: all(ended(p) for p in seen), 30),
              "the killed daemon leaves no helper and no reader")
        check(screen.until(lambda: not segments_of(seen), 30),
              "the killed daemon leaves no reader's segment: %s" % segments_of(seen))
    return screen.outcome()


if __name__ == "__main__":
    sys.exit(main())
