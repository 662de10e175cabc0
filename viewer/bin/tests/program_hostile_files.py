"""The program ostrel against the damaged HDF5 series of ../shared/hostile-files
(beside the repository, or the folder HALVREN_HOSTILE_FILES names), as a
person meets them: some crash libhdf5 itself, which the program only ever
runs in its reader processes.

Run under an X server of its own (viewer/with-xvfb.sh):
    program_hostile_files.py <path of ostrel> <path of ostrel_preloader_peer>
with PYTHONPATH naming the directory of the module yimage.

- A daemon with two views: a stripe image in the first; every damaged
  series through "loadFile" in the second. The daemon lives on, shows an
  error dialog for each refused file within the reader's time limit (set to
  LIMIT seconds for the run; the dialog is closed with a key press through
  the X server), and the first view keeps its image.
- In the second view, a series written by h5py whose second data file is
  the damaged master of h5series-2: its first frame and its third file's
  frames show as h5py reads them; "goTo" a frame of the damaged file is an
  error dialog (its reader crashed), the daemon answers, the first view
  keeps its image, and the next "goTo" shows its frame again (a new reader).
- A preloader (`ostrel --preloader`) joined to the daemon's channel and
  killed: the daemon's next series loads. A good series loads after all.
- Killed, the daemon leaves no reader and no reader's segment.
- A preloader serving a channel of its own (requests sent by the
  byte-protocol client ostrel_preloader_peer): a PUT of every damaged series,
  each waited for until its reader has opened the file or its error is
  printed, leaves it running; a PUT of the series with the damaged data file
  reads its first file ahead and reports the frame its reader crashed on;
  and a good series PUT after them is read ahead (GET answers with its next
  image).

Exits 0 when every check holds, 1 otherwise, 77 when the folder is absent.
"""
import ctypes
import ctypes.util
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_screen as screen  # noqa: E402
from program_screen import children, command, ended, segments_of  # noqa: E402

PEER = sys.argv[2] if len(sys.argv) > 2 else "build/viewer/logic/tests/ostrel_preloader_peer"
# The reader's time limit: long enough for a good file on a busy machine.
LIMIT = 8
REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
HOSTILE = os.environ.get("HALVREN_HOSTILE_FILES", os.path.join(REPO, "..", "shared", "hostile-files"))
check = screen.check

# A series of stripe frames, frame k (from 1) the stripes times k, two frames
# per data file; with a second argument, that many data files' worth.
H5PY_WRITE = """
import sys, h5py, numpy
base, files = sys.argv[1], int(sys.argv[2])
stripes = numpy.repeat(numpy.array([500, 1000, 2000, 3000], dtype=numpy.int32), 64)
name = base.rsplit("/", 1)[1]
with h5py.File(base + "_master.h5", "w") as m:
    m.create_group("entry").attrs["NX_class"] = numpy.bytes_("NXentry")
    data = m.create_group("entry/data")
    data.attrs["NX_class"] = numpy.bytes_("NXdata")
    for f in range(files):
        frames = numpy.stack([numpy.tile(stripes * (2 * f + k + 1), (128, 1)) for k in range(2)])
        with h5py.File(base + "_data_%06d.h5" % (f + 1), "w") as d:
            d.create_group("entry/data").attrs["NX_class"] = numpy.bytes_("NXdata")
            ds = d.create_dataset("entry/data/data", data=frames, chunks=(1, 128, 256))
            ds.attrs["image_nr_low"] = numpy.int32(2 * f + 1)
            ds.attrs["image_nr_high"] = numpy.int32(2 * f + 2)
        data["data_%06d" % (f + 1)] = h5py.ExternalLink(name + "_data_%06d.h5" % (f + 1), "/entry/data/data")
"""

# The values of frame k as h5py reads it: the first row's four stripes.
H5PY_READ = """
import sys, h5py
with h5py.File(sys.argv[1], "r") as f:
    row = f["/entry/data/data_%06d" % int(sys.argv[2])][int(sys.argv[3]), 0]
print(" ".join(str(int(row[64 * s])) for s in range(4)))
"""


def hostile_masters():
    names = [n for n in os.listdir(HOSTILE) if n.startswith("h5series-")]
    names.sort(key=lambda n: int(n.split("-")[1]))
    return [os.path.join(HOSTILE, n, "fz_master.h5") for n in names
            if os.path.exists(os.path.join(HOSTILE, n, "fz_master.h5"))]


def h5py_values(master, frame):
    """The stripes of frame `frame` (from 1) as h5py reads them, in a process
    of its own."""
    out = subprocess.run(["/usr/bin/python3", "-c", H5PY_READ, master, str((frame + 1) // 2), str((frame - 1) % 2)],
                         check=True, capture_output=True, text=True, env=dict(os.environ)).stdout
    return tuple(int(v) for v in out.split())


def windows():
    return screen.shown_windows()


def readers(pid):
    """The reader helper of a program and its readers."""
    helpers = [c for c in children(pid) if command(c) == "ostrel readers"]
    return helpers + [r for h in helpers for r in children(h)]


_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
IN_OPEN, IN_NONBLOCK, IN_CLOEXEC = 0x20, 0o4000, 0o2000000


class OpenWatch:
    """Whether any process opened the file since the watch began (inotify):
    a reader that finds a series empty closes its master at once, so that it
    is seen open only by luck."""

    def __init__(self, path):
        self.fd = _libc.inotify_init1(IN_NONBLOCK | IN_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if _libc.inotify_add_watch(self.fd, os.fsencode(path), IN_OPEN) < 0:
            error = ctypes.get_errno()
            os.close(self.fd)
            raise OSError(error, "inotify_add_watch " + path)
        self.opened = False

    def seen(self):
        if not self.opened:
            try:
                self.opened = bool(os.read(self.fd, 4096))
            except BlockingIOError:
                pass
        return self.opened

    def close(self):
        os.close(self.fd)


def has_open(pid, path):
    """Whether a reader of the program has the file open."""
    real = os.path.realpath(path)
    for reader in readers(pid)[1:]:
        try:
            for fd in os.listdir("/proc/%d/fd" % reader):
                if os.path.realpath("/proc/%d/fd/%s" % (reader, fd)) == real:
                    return True
        except OSError:
            pass
    return False


def maps(pid, name):
    """Whether the process maps a file whose name holds `name`."""
    try:
        with open("/proc/%d/maps" % pid) as f:
            return name in f.read()
    except OSError:
        return False


def daemon_session(env, run_dir, good, later):
    """The names of the damaged series that read without error."""
    readable = set()
    daemon = screen.Daemon(env, run_dir, "ostrel_hostile_%d" % os.getpid(), reply_limit=60)
    seen = set()
    try:
        call = daemon.call
        main = screen.identifier(call("0", "openMainFrame"))
        sub1 = screen.identifier(call(main, "openSubFrame"))
        sub2 = screen.identifier(call(main, "openSubFrame"))
        main_box = screen.until(lambda: windows() and windows()[0], 30)
        check(bool(main_box), "the main window is on the screen")
        check(call(sub1, "loadImage", follow=screen.stripe_image()) == screen.ok(""), "loadImage in the first view")
        levels = screen.grey_levels((4000, 0))
        shown = screen.until(lambda: call(sub1, "setContrast", "4000", "0") == screen.ok("") and
                             screen.find_stripes(screen.grab(), levels), 30)
        check(shown, "the first view shows its stripes")
        first_view = shown[0] if shown else None

        def first_view_kept(what, foreground=4000):
            # The views of one size share their contrast.
            kept = screen.find_stripes(screen.grab(), screen.grey_levels((foreground, 0)))
            check(first_view in kept, "the first view keeps its stripes " + what)

        # A preloader joined to the daemon's channel (it maps the channel's
        # shared object), killed: nothing of the viewer waits for it.
        views_channel = "PRELOADER_%d" % daemon.process.pid
        preloader = screen.Program(["--preloader", views_channel, "--parent-pid", str(os.getpid())], env,
                                   quiet=True)
        check(screen.until(lambda: maps(preloader.process.pid, "__HALVREN_OSTREL_MSQ_ADMIN_" + views_channel) or
                           not preloader.running(), 60) and preloader.running(),
              "the preloader joins the views' channel")
        # Killed (end() kills it).
        preloader.end()

        for path in hostile_masters():
            name = os.path.basename(os.path.dirname(path))
            start = time.monotonic()
            check(call(sub2, "loadFile", path) == screen.ok(""), name + ": loadFile answers")
            # The error comes within the reader's limit (and a margin for a
            # busy machine); a series that reads (h5series-20) shows none.
            dialog = screen.until(lambda: len(windows()) > 1 or not daemon.running(), LIMIT + 20)
            seen.update(readers(daemon.process.pid))
            taken = time.monotonic() - start
            check(call("0", "noCommand") is not None and daemon.running(),
                  name + ": the daemon lives on and answers (%s)" % daemon.process.poll())
            if not daemon.running():
                return readable
            print("%s: %s after %.1f s" % (name, "an error dialog" if dialog else "no dialog", taken), flush=True)
            if dialog:
                check(screen.close_dialogs(main_box), name + ": the error dialog closes with Return")
            else:
                readable.add(name)
        check(call("0", "noCommand") is not None, "the daemon answers after every damaged series")
        first_view_kept("after every damaged series")

        # The series whose second data file is damaged: frames of the first
        # and third files show as h5py reads them, one of the second is an
        # error in that view only.
        def shows_frame(frame):
            values = h5py_values(later, frame)
            grey = screen.grey_levels((4000 * 6, 0), values)
            found = screen.until(lambda: call(sub2, "setContrast", str(4000 * 6), "0") == screen.ok("") and
                                 [v for v in screen.find_stripes(screen.grab(), grey) if v != first_view], 30)
            return check(found, "frame %d shows with the stripes h5py reads, %s" % (frame, values))

        check(call(sub2, "loadFile", later) == screen.ok(""), "loadFile of the series with a damaged data file")
        shows_frame(1)
        check(call(sub2, "goTo", "5") == screen.ok(""), "goTo 5 answers")
        shows_frame(5)
        check(call(sub2, "goTo", "3") == screen.ok(""), "goTo 3, a frame of the damaged file, answers")
        dialog = screen.until(lambda: len(windows()) > 1 or not daemon.running(), LIMIT + 20)
        seen.update(readers(daemon.process.pid))
        check(daemon.running() and call("0", "noCommand") is not None, "the daemon lives on after goTo 3")
        check(bool(dialog), "goTo 3 is an error dialog")
        if dialog:
            check(screen.close_dialogs(main_box), "the error dialog of frame 3 closes with Return")
        first_view_kept("after the damaged frame", 4000 * 6)
        check(call(sub2, "goTo", "6") == screen.ok(""), "goTo 6 answers")
        shows_frame(6)
        seen.update(readers(daemon.process.pid))

        check(call(sub2, "loadFile", good) == screen.ok(""), "loadFile of a good series answers")
        levels2 = screen.grey_levels((4000, 0))
        found = screen.until(lambda: call(sub2, "setContrast", "4000", "0") == screen.ok("") and
                             [v for v in screen.find_stripes(screen.grab(), levels2) if v != first_view], 30)
        check(found, "the good series is shown in the second view")
        check(windows() == [main_box], "no error dialog for the good series")
        seen.update(readers(daemon.process.pid))
    finally:
        daemon.end()
    # Killed: its helper ends the readers and removes their segments.
    check(screen.until(lambda: all(ended(p) for p in seen), 30), "the killed daemon leaves no reader")
    check(screen.until(lambda: not segments_of(seen), 30),
          "the killed daemon leaves no reader's segment: %s" % segments_of(seen))
    return readable


def preloader_session(env, run_dir, good, later):
    channel = "ostrel_hostile_pre_%d" % os.getpid()
    program = screen.Program(["--preloader", channel, "--parent-pid", str(os.getpid())], env)
    try:
        admin = "/dev/shm/__HALVREN_OSTREL_MSQ_ADMIN_" + channel
        check(screen.until(lambda: os.path.exists(admin) or not program.running()) and program.running(),
              "the preloader opens its channel")

        def peer(*steps):
            return subprocess.run([PEER, channel] + list(steps), env=env, capture_output=True, text=True,
                                  timeout=120).stdout

        def said(text):
            return text in program.error_output().decode("latin-1")

        # Each PUT moves the read-ahead: the filling thread opens the series
        # in a reader unless a newer PUT came meanwhile; so each is waited
        # for until its reader has opened the file or its refusal is printed.
        for path in hostile_masters():
            watch = OpenWatch(path)
            try:
                peer("put:1:" + path)
                name = os.path.basename(os.path.dirname(path))
                taken = screen.until(lambda: not program.running() or said("Error opening " + path + "\n") or
                                            has_open(program.process.pid, path) or watch.seen(), LIMIT + 30)
            finally:
                watch.close()
            check(program.running() and taken, "the preloader lives on after a PUT of " + name)

        # The series with the damaged data file: its first file read ahead,
        # the crash of its reader on frame 3 reported.
        peer("put:1:" + later)
        check(screen.until(lambda: said("Error opening " + later + ":3\n"), LIMIT + 30),
              "the reader's crash on frame 3 of the later file is reported")
        check("reply 1 256 128 32" in peer("get:2:" + later), "frame 2 of that series was read ahead")

        # A GET that misses moves the read-ahead past its image: the PUT
        # again after each miss, until a GET finds it read ahead.
        def read_ahead():
            if "reply 1 256 128 32" in peer("get:2:" + good):
                return True
            peer("put:1:" + good)
            return not program.running()

        peer("put:1:" + good)
        reply = screen.until(read_ahead, 60 + LIMIT)
        check(program.running(), "the preloader lives on after a PUT of every damaged series")
        if not check(reply is True, "the good series PUT after them is read ahead"):
            print(peer("get:2:" + good))
    finally:
        program.end()
        screen.remove_channel(channel, run_dir)


def main():
    if not os.path.isdir(HOSTILE):
        print("skipped: no hostile files at %s" % HOSTILE)
        return 77
    if not screen.begin(600):
        return 2
    with screen.program_folder("ostrel_hostile_", OSTREL_READER_TIME_LIMIT=str(LIMIT)) as (root, run_dir, env):
        good = os.path.join(root, "good")
        subprocess.run(["/usr/bin/python3", "-c", H5PY_WRITE, good, "1"], check=True, env=dict(os.environ))
        good += "_master.h5"
        later = os.path.join(root, "later")
        subprocess.run(["/usr/bin/python3", "-c", H5PY_WRITE, later, "3"], check=True, env=dict(os.environ))
        with open(os.path.join(HOSTILE, "h5series-2", "fz_master.h5"), "rb") as damaged:
            with open(later + "_data_000002.h5", "wb") as copy:
                copy.write(damaged.read())
        later += "_master.h5"
        daemon_session(env, run_dir, good, later)
        preloader_session(env, run_dir, good, later)
    return screen.outcome()


if __name__ == "__main__":
    sys.exit(main())
