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

Exits 0 when every check holds, 1 otherwise.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ostrel_remote  # noqa: E402
import program_screen as screen  # noqa: E402

OSTREL = sys.argv[1] if len(sys.argv) > 1 else "build/viewer/ostrel"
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

# The first row's four stripes of frame k as h5py reads the master.
H5PY_READ = """
import sys, h5py, numpy
with h5py.File(sys.argv[1], "r") as f:
    group = f["/entry/data"]
    stack = numpy.concatenate([group[k][()] for k in sorted(group.keys())])
row = stack[int(sys.argv[2]) - 1, 0]
print(" ".join(str(int(row[64 * s])) for s in range(4)))
"""


def h5py_values(master, frame, env):
    """Frame `frame` (from 1) as h5py reads it, in a process of its own: the
    four stripes of its first row."""
    out = subprocess.run(["/usr/bin/python3", "-c", H5PY_READ, master, str(frame)], check=True,
                         capture_output=True, text=True, env=env).stdout
    return tuple(int(v) for v in out.split())


def printed(stream):
    """What the program wrote so far, read without moving the file's offset,
    at which the program writes."""
    fd = stream.fileno()
    return os.pread(fd, os.fstat(fd).st_size, 0).decode("latin-1")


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
        try:
            self.process.stdin.close()
        except OSError:
            pass
        try:
            self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def session(env, run_dir, root, locking):
    """One daemon, its readers with file locking on (TRUE) or off (FALSE), as
    the writers."""
    env = dict(env, HDF5_USE_FILE_LOCKING=locking)
    daemon = ostrel_remote.Daemon(OSTREL, "ostrel_live_%s_%d" % (locking.lower(), os.getpid()), env, run_dir,
                                  reply_limit=60)
    screen.Program.pids.append(daemon.process.pid)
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

        def close_dialogs():
            for _ in range(20):
                if screen.shown_windows() == [main_box]:
                    return True
                subprocess.run(["xdotool", "key", "Return"], check=False)
                screen.until(lambda: screen.shown_windows() == [main_box], 2)
            return False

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
                    check(bool(dialog) and "holds it locked" in printed(daemon.err),
                          what + ": the open is an error that says the writer holds it locked")
                    check(close_dialogs(), what + ": the error dialog closes")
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
            close_dialogs()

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
                    loads = printed(daemon.out).count("TIME LOADING IMAGE:")
                    check(call(view, "loadFile", base + "_master.h5") == screen.ok(""),
                          "loadFile %d during the writing answers" % attempt)
                    screen.until(lambda: printed(daemon.out).count("TIME LOADING IMAGE:") > loads or
                                 len(screen.shown_windows()) > 1, 30)
                    if printed(daemon.out).count("TIME LOADING IMAGE:") > loads:
                        opened += 1
                    close_dialogs()
                check(opened == 5, "%d of 5 opens during the writing show a frame" % opened)
            finally:
                writer.stdin.close()
                writer.wait(timeout=60)
        check(call("0", "noCommand") is not None and daemon.running(), "the daemon answers at the end")
    finally:
        out, err = daemon.end()
        if screen.failures:
            print("the daemon's output:", out[-3000:], err[-3000:], sep="\n")


def main():
    if not screen.begin(600):
        return 2
    with ostrel_remote.program_folder("ostrel_live_") as (root, run_dir, env):
        session(env, run_dir, root, "FALSE")
        session(env, run_dir, root, "TRUE")
    return screen.outcome()


if __name__ == "__main__":
    sys.exit(main())
