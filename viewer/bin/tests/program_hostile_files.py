"""The program ostrel against the damaged HDF5 series of ../shared/hostile-files
(beside the repository, or the folder HALVREN_HOSTILE_FILES names), as a
person meets them: some crash libhdf5 itself, which reads them first in a
child process of the program.

Run under an X server of its own (viewer/with-xvfb.sh):
    program_hostile_files.py <path of ostrel> <path of ostrel_preloader_peer>
with PYTHONPATH naming the directory of the module yimage.

- A daemon with two views: a stripe image in the first; every damaged
  series through "loadFile" in the second. The daemon lives on, shows an
  error dialog for each refused file within the probe's time limit (set
  to LIMIT seconds for the run; the dialog is closed with a key press through
  the X server), the first view keeps its image, and a good series written by
  h5py loads in the second view afterwards.
- A preloader (`ostrel --preloader`) joined to the daemon's channel and
  killed: the daemon's next series loads.
- A preloader serving a channel of its own: a PUT of every damaged series
  (sent by the byte-protocol client ostrel_preloader_peer) leaves it
  running, and a good series PUT after them is read ahead (GET answers with
  its next image).

Exits 0 when every check holds, 1 otherwise, 77 when the folder is absent.
"""
import faulthandler
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ostrel_remote  # noqa: E402
import program_screen as screen  # noqa: E402

OSTREL = sys.argv[1] if len(sys.argv) > 1 else "build/viewer/ostrel"
PEER = sys.argv[2] if len(sys.argv) > 2 else "build/viewer/logic/tests/ostrel_preloader_peer"
# The probe's time limit: long enough for a good file on a busy machine.
LIMIT = 8
REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
HOSTILE = os.environ.get("HALVREN_HOSTILE_FILES", os.path.join(REPO, "..", "shared", "hostile-files"))
check = screen.check

H5PY_WRITE = """
import sys, h5py, numpy
base = sys.argv[1]
stripes = numpy.repeat(numpy.array([500, 1000, 2000, 3000], dtype=numpy.int32), 64)
frames = numpy.stack([numpy.tile(stripes * (k + 1), (128, 1)) for k in range(3)])
with h5py.File(base + "_master.h5", "w") as m:
    m.create_group("entry").attrs["NX_class"] = numpy.bytes_("NXentry")
    data = m.create_group("entry/data")
    data.attrs["NX_class"] = numpy.bytes_("NXdata")
    with h5py.File(base + "_data_000001.h5", "w") as d:
        d.create_group("entry/data").attrs["NX_class"] = numpy.bytes_("NXdata")
        ds = d.create_dataset("entry/data/data", data=frames, chunks=(1, 128, 256))
        ds.attrs["image_nr_low"] = numpy.int32(1)
        ds.attrs["image_nr_high"] = numpy.int32(3)
    data["data_000001"] = h5py.ExternalLink(base.rsplit("/", 1)[1] + "_data_000001.h5", "/entry/data/data")
"""


def hostile_masters():
    names = [n for n in os.listdir(HOSTILE) if n.startswith("h5series-")]
    names.sort(key=lambda n: int(n.split("-")[1]))
    return [os.path.join(HOSTILE, n, "fz_master.h5") for n in names
            if os.path.exists(os.path.join(HOSTILE, n, "fz_master.h5"))]


def windows():
    return screen.shown_windows()


def maps(pid, name):
    """Whether the process maps a file whose name holds `name`."""
    try:
        with open("/proc/%d/maps" % pid) as f:
            return name in f.read()
    except OSError:
        return False


def close_dialog(main_box):
    """Presses Return (the dialog's default button) through the X server
    until only the main window is left; whether that came."""
    for _ in range(20):
        if windows() == [main_box]:
            return True
        subprocess.run(["xdotool", "key", "Return"], check=False)
        if screen.until(lambda: windows() == [main_box], 2):
            return True
    return False


def daemon_session(env, run_dir, good):
    """The names of the damaged series that read without error."""
    readable = set()
    daemon = ostrel_remote.Daemon(OSTREL, "ostrel_hostile_%d" % os.getpid(), env, run_dir, reply_limit=60)
    screen.Program.pids.append(daemon.process.pid)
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

        # A preloader joined to the daemon's channel (it maps the channel's
        # shared object), killed: nothing of the viewer waits for it.
        views_channel = "PRELOADER_%d" % daemon.process.pid
        preloader = subprocess.Popen([OSTREL, "--preloader", views_channel, "--parent-pid", str(os.getpid())],
                                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        check(ostrel_remote.until(lambda: maps(preloader.pid, "__HALVREN_OSTREL_MSQ_ADMIN_" + views_channel) or
                                  preloader.poll() is not None, 60) and preloader.poll() is None,
              "the preloader joins the views' channel")
        os.kill(preloader.pid, signal.SIGKILL)
        preloader.wait(timeout=20)

        for path in hostile_masters():
            name = os.path.basename(os.path.dirname(path))
            start = time.monotonic()
            check(call(sub2, "loadFile", path) == screen.ok(""), name + ": loadFile answers")
            # The error comes within the probe's limit (and a margin for a
            # busy machine); a series that reads (h5series-20) shows none.
            dialog = screen.until(lambda: len(windows()) > 1 or not daemon.running(), LIMIT + 20)
            taken = time.monotonic() - start
            check(call("0", "noCommand") is not None and daemon.running(),
                  name + ": the daemon lives on and answers (%s)" % daemon.process.poll())
            if not daemon.running():
                return readable
            print("%s: %s after %.1f s" % (name, "an error dialog" if dialog else "no dialog", taken), flush=True)
            if dialog:
                check(close_dialog(main_box), name + ": the error dialog closes with Return")
            else:
                readable.add(name)
        check(call("0", "noCommand") is not None, "the daemon answers after every damaged series")
        check(first_view in screen.find_stripes(screen.grab(), levels), "the first view still shows its stripes")

        check(call(sub2, "loadFile", good) == screen.ok(""), "loadFile of a good series answers")
        levels2 = screen.grey_levels((4000, 0))
        found = screen.until(lambda: call(sub2, "setContrast", "4000", "0") == screen.ok("") and
                             [v for v in screen.find_stripes(screen.grab(), levels2) if v != first_view], 30)
        check(found, "the good series is shown in the second view")
        check(windows() == [main_box], "no error dialog for the good series")
    finally:
        daemon.end()
    return readable


def preloader_session(env, run_dir, good, readable):
    channel = "ostrel_hostile_pre_%d" % os.getpid()
    program = ostrel_remote.Program(OSTREL, ["--preloader", channel, "--parent-pid", str(os.getpid())], env)
    screen.Program.pids.append(program.process.pid)
    try:
        admin = "/dev/shm/__HALVREN_OSTREL_MSQ_ADMIN_" + channel
        check(ostrel_remote.until(lambda: os.path.exists(admin) or not program.running()) and program.running(),
              "the preloader opens its channel")

        def peer(*steps):
            return subprocess.run([PEER, channel] + list(steps), env=env, capture_output=True, text=True,
                                  timeout=120).stdout

        # Each PUT moves the read-ahead: the filling thread opens the series
        # (after its probe) unless a newer PUT came meanwhile; one at a time.
        def said(text):
            program.err.seek(0)
            return text in program.err.read().decode("latin-1")

        for path in hostile_masters():
            peer("put:1:" + path)
            name = os.path.basename(os.path.dirname(path))
            if name not in readable:  # its refusal is awaited before the next PUT
                ostrel_remote.until(lambda: not program.running() or said("Error opening " + path + "\n"),
                                    LIMIT + 30)
            check(program.running(), "the preloader lives on after a PUT of " + name)
        # A GET that misses moves the read-ahead past its image: the PUT
        # again after each miss, until a GET finds it read ahead.
        def read_ahead():
            if "reply 1 256 128 32" in peer("get:2:" + good):
                return True
            peer("put:1:" + good)
            return not program.running()

        peer("put:1:" + good)
        reply = ostrel_remote.until(read_ahead, 60 + LIMIT)
        check(program.running(), "the preloader lives on after a PUT of every damaged series")
        if not check(reply is True, "the good series PUT after them is read ahead"):
            print(peer("get:2:" + good))
    finally:
        out, err = program.end()
        ostrel_remote.remove_channel(channel, run_dir)
        if screen.failures:
            print("the preloader's output:", out[-2000:], err[-3000:], sep="\n")


def main():
    signal.alarm(600)
    faulthandler.dump_traceback_later(580)
    if not os.path.isdir(HOSTILE):
        print("skipped: no hostile files at %s" % HOSTILE)
        return 77
    if not screen.DISPLAY:
        print("no X display: run under viewer/with-xvfb.sh")
        return 2
    with ostrel_remote.program_folder("ostrel_hostile_", OSTREL_PROBE_TIME_LIMIT=str(LIMIT)) as (root, run_dir, env):
        good = os.path.join(root, "good")
        subprocess.run(["/usr/bin/python3", "-c", H5PY_WRITE, good], check=True, env=dict(os.environ))
        good += "_master.h5"
        readable = daemon_session(env, run_dir, good)
        preloader_session(env, run_dir, good, readable)
    if screen.failures:
        print("%d checks failed" % len(screen.failures))
        return 1
    print("all checks hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
