"""The program ostrel on a real X server, as a person sees it; and the one
module of helpers that the program test scripts beside it import.

Run under an X server of its own (viewer/with-xvfb.sh):
    program_screen.py <path of ostrel>
with PYTHONPATH naming the directory of the module yimage.

The daemon is started as a child process and driven over its message queue
by this script (yimage.YMessageQueue); what it shows is read from
screenshots of the X screen (PIL's ImageGrab) at the positions where the
image's stripes are found. Every remote-callable slot is called once.
The interactive mode is started without and with arguments. Exits 0 when
every check holds, 1 otherwise, naming the failed checks.

As a module: the checks and their outcome (check, begin, outcome), one wait
for a condition (until), ostrel as a child process (Program, Daemon,
program_folder), what the system tells of processes (children, state,
ended, rss), the screen as read from screenshots (grab, find_stripes,
stripes_on_screen, program_windows, MainWindow) and input through the X
server (xdo, click, key). A program whose run saw a check fail prints its
output when it is ended; Program.ends() checks an ending and prints the
program's standard error when it fails.
"""
import contextlib
import faulthandler
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

import numpy
from PIL import ImageGrab

import yimage

OSTREL = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/viewer/ostrel")
DISPLAY = os.environ.get("DISPLAY", "")
# A folder that keeps the screen of each failure (and a script's shots of
# its steps), when set.
SHOTS = os.environ.get("OSTREL_SCREEN_SHOTS")
failures = []

# Every slot a script may call, by class.
CALLABLE = {
    "hideToolButtons", "showToolButtons", "setActiveColor", "setNonActiveColor",  # sub-window frame
    "showToolBar", "hideToolBar", "enableKeyboardShortcuts", "disableKeyboardShortcuts",  # main window
    "disableClose", "enableClose", "subFrames", "synchronizeViewport", "synchronizeContrast",
    "synchronizeStatistics",
    "loadFile", "loadImage", "addToPaintList", "setPaintList", "clearPaintList", "goTo",  # image view
    "setOffsetX", "setOffsetY", "setZoomPower", "setViewport", "setForeground", "setBackground",
    "setContrast", "setTitle", "unsetTitle", "setColorMode", "showResolutionRings",
    "hideResolutionRings",
}

# The image of the view: four vertical stripes of 64 columns, 128 rows,
# values 500, 1000, 2000 and 3000 (32-bit integers).
STRIPES = (500, 1000, 2000, 3000)
STRIPE_WIDTH, IMAGE_HEIGHT = 64, 128

# Where a program's main window lies when it is started without a window
# manager: at the top left of the screen, 1200 x 800.
MAIN_AREA = (0, 0, 1200, 800)

CHANNEL_OBJECTS = ("__HALVREN_OSTREL_MSQ_ADMIN_", "__HALVREN_OSTREL_MSQ_DATA_1", "__HALVREN_OSTREL_MSQ_DATA_2",
                   "__HALVREN_OSTREL_MSQ_1_", "__HALVREN_OSTREL_MSQ_2_")
# The shared objects of the reader processes, named after their maker.
SEGMENTS = "__HALVREN_OSTREL_RDR_"


# ---- checks ----------------------------------------------------------------

def save_shot(name, shot=None):
    """Keeps the screen (or the PIL image given) as name.png in SHOTS, when
    that is set."""
    if SHOTS:
        image = ImageGrab.grab(xdisplay=DISPLAY) if shot is None else shot
        image.save(os.path.join(SHOTS, name + ".png"))


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, flush=True)
        save_shot("failure_%02d" % len(failures))
    else:
        print("ok: " + what, flush=True)
    return condition


def begin(limit):
    """Arms the alarm that ends a run gone wrong after limit seconds (the
    threads' tracebacks are printed 20 s before); False, saying why, when
    there is no X display to run on."""
    signal.alarm(limit)
    faulthandler.dump_traceback_later(limit - 20)
    if not DISPLAY:
        print("no X display: run under viewer/with-xvfb.sh")
        return False
    return True


def outcome():
    """The exit status of a run: 1, saying how many checks failed, or 0."""
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("all checks hold")
    return 0


def until(predicate, limit=20.0):
    """Polls predicate every 50 ms until it gives a true value (an array, a
    screenshot, counts as true; None never does), for at most limit seconds
    and once more at their end. Returns that true value, or the last value
    given when none was true."""
    end = time.monotonic() + limit
    while True:
        value = predicate()
        if (value is not None if isinstance(value, numpy.ndarray) else value) or time.monotonic() > end:
            return value
        time.sleep(0.05)


# ---- ostrel as a child process ---------------------------------------------

@contextlib.contextmanager
def program_folder(prefix, **settings):
    """A temporary folder for one run of the program, yielded as (root,
    run_dir, env): the channel's lock files in run_dir, where this process
    looks too (its XDG_RUNTIME_DIR is set to it), the program's own settings
    folder, Mesa's software renderer on this X display; settings add to the
    environment."""
    with tempfile.TemporaryDirectory(prefix=prefix) as root:
        run_dir = os.path.join(root, "run")
        os.mkdir(run_dir, 0o700)
        os.environ["XDG_RUNTIME_DIR"] = run_dir
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(root, "config"), LIBGL_ALWAYS_SOFTWARE="1",
                   QT_QPA_PLATFORM="xcb", **settings)
        yield root, run_dir, env


def remove_channel(channel, run_dir):
    """Removes the shared objects and lock files of a channel."""
    for prefix in CHANNEL_OBJECTS:
        try:
            os.remove("/dev/shm/" + prefix + channel)
        except FileNotFoundError:
            pass
    for prefix in ("__HALVREN_OSTREL_FLK_MAIN_", "__HALVREN_OSTREL_FLK_SUB_"):
        try:
            os.remove(os.path.join(run_dir, prefix + channel))
        except FileNotFoundError:
            pass


def stop(process):
    """Ends a program by its pid, with the channel its views open to their
    preloader."""
    if process.poll() is None:
        os.kill(process.pid, signal.SIGKILL)
    process.wait(timeout=20)
    remove_channel("PRELOADER_%d" % process.pid, os.environ.get("XDG_RUNTIME_DIR", ""))


class Program:
    """ostrel (or the program given) as a child process, its standard error
    kept in a file, its standard output too unless quiet; end() ends it and
    returns both. Every pid is kept to check that nothing of its channels is
    left at the end."""

    pids = []

    def __init__(self, args, env, quiet=False, program=None):
        self.start = time.monotonic()
        self.failures_before = len(failures)
        self.args = [program or OSTREL] + list(args)
        self.out = subprocess.DEVNULL if quiet else tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        self.output = None
        self.process = subprocess.Popen(self.args, env=env, stdout=self.out, stderr=self.err)
        Program.pids.append(self.process.pid)

    def running(self):
        return self.process.poll() is None

    def _written(self, index):
        """What the program has written to its standard output (0) or error
        (1) so far, as bytes, read without moving the offset at which it
        writes."""
        if self.output is not None:
            return self.output[index].encode("latin-1")
        f = (self.out, self.err)[index]
        if f is subprocess.DEVNULL:
            return b""
        return os.pread(f.fileno(), os.fstat(f.fileno()).st_size, 0)

    def output_so_far(self):
        """What the program has written to standard output so far, as text."""
        return self._written(0).decode("latin-1")

    def error_output(self):
        """What the program has written to standard error so far, as bytes."""
        return self._written(1)

    def print_output(self, why, out_limit=3000, err_limit=64000):
        """Prints the ends of what the program wrote, saying why."""
        out, err = (self._written(k).decode("latin-1") for k in (0, 1))
        words = (a.decode("utf-8", "backslashreplace") if isinstance(a, bytes) else a for a in self.args)
        print("%s: %s (pid %d, exit code %s)" % (why, " ".join(words), self.process.pid, self.process.poll()))
        for name, text, limit in (("output", out, out_limit), ("error", err, err_limit)):
            if text or name == "error":
                cut = " (its last %d characters)" % limit if len(text) > limit else ""
                print("its standard %s%s:" % (name, cut), text[-limit:], sep="\n", flush=True)

    def ends(self, what, limit=20.0, code=0):
        """Checks that the program ends within limit seconds with the exit
        code (any code when None; a signal's end is its negative number);
        its standard error is printed when not."""
        until(lambda: not self.running(), limit)
        returncode = self.process.poll()
        held = returncode is not None and (code is None or returncode == code)
        if not check(held, "%s (exit code %s)" % (what, returncode)):
            self.print_output("the program that did not end as it should")
            self.failures_before = len(failures)
        return held

    def end(self):
        """Kills the program if it runs and returns its standard output and
        error; printed first when a check failed while it lived."""
        if self.output is not None:
            return self.output
        stop(self.process)
        texts = []
        for f in (self.out, self.err):
            if f is subprocess.DEVNULL:
                texts.append("")
                continue
            f.seek(0)
            texts.append(f.read().decode("latin-1"))
            f.close()
        self.output = tuple(texts)
        if len(failures) > self.failures_before:
            self.print_output("a check failed while this program ran")
        return self.output


class Daemon(Program):
    """ostrel --daemon on a channel of its own (or the one given), with this
    process as its parent; requests go through call(). The daemon creates
    the channel: the client connects only once its admin object is there."""

    count = 0

    def __init__(self, env, run_dir, channel=None, quiet=False, reply_limit=30, program=None):
        Daemon.count += 1
        self.channel = channel or "ostrel_screen_%d_%d" % (os.getpid(), Daemon.count)
        self.run_dir = run_dir
        self.reply_limit = reply_limit
        self.called = set()
        super().__init__(["--daemon", self.channel, "--parent-pid", str(os.getpid())], env, quiet, program)
        admin = "/dev/shm/__HALVREN_OSTREL_MSQ_ADMIN_" + self.channel
        if not until(lambda: os.path.exists(admin) or not self.running()) or not self.running():
            self.print_output("a daemon that did not open its channel")
            raise RuntimeError("the daemon did not open its channel")
        self.queue = yimage.YMessageQueue(self.channel)

    def call(self, obj, command, *args, follow=None):
        """Sends one request (and the image that follows it, if any) and
        returns the reply's text, waited for at most reply_limit seconds
        (closing the queue ends the wait)."""
        text = '<request objID="%s" command="%s">' % (obj, command)
        text += "".join('<arg value="%s"/>' % a for a in args) + "</request>"
        self.queue.send(text.encode("latin-1"))
        if follow is not None:
            self.queue.send(follow)
        self.called.add(command)
        replies = []
        receiver = threading.Thread(target=lambda: replies.append(self.queue.receive()), daemon=True)
        receiver.start()
        receiver.join(self.reply_limit)
        if not replies:
            raise RuntimeError("no reply to %s within %d s (daemon running: %s)"
                               % (command, self.reply_limit, self.running()))
        reply = replies[0]
        return reply.decode("latin-1") if isinstance(reply, bytes) else reply

    def end(self):
        self.queue.close()
        result = super().end()
        remove_channel(self.channel, self.run_dir)
        return result


def ok(value):
    return '<reply><return value="%s"/></reply>\n' % value


def failed(value):
    return '<reply><return value="%s"/><error value="%s"/></reply>\n' % (value, value)


def identifier(reply):
    match = re.fullmatch(r'<reply><return value="(\d+)"/></reply>\n', reply)
    return match.group(1) if match else None


# ---- what the system tells of processes ------------------------------------

def children(pid):
    """The child processes of a process (of all its threads)."""
    found = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += [int(p) for p in f.read().split()]
    except OSError:
        pass
    return found


def command(pid):
    """The process's name (comm); "" when it is gone."""
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def state(pid):
    """The process's state letter (R, S, T, Z, ...); "" when it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            text = f.read()
        return text[text.rfind(")") + 2]
    except OSError:
        return ""


def ended(pid):
    """Whether the process has ended (a zombie, or gone)."""
    return state(pid) in ("Z", "")


def segments_of(pids):
    """The reader segments in /dev/shm made by one of these processes."""
    names = []
    for name in os.listdir("/dev/shm"):
        if name.startswith(SEGMENTS):
            maker = int(name[len(SEGMENTS):len(SEGMENTS) + 16], 16) & 0xffffffff
            if maker in pids:
                names.append(name)
    return names


def rss(pid):
    """The resident memory of the process in bytes."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmRSS for %d" % pid)


def rss_settled(pid, limit=10.0):
    """The resident memory once three readings 200 ms apart agree within a
    MiB (at most limit seconds)."""
    readings = [rss(pid)]
    end = time.monotonic() + limit
    while time.monotonic() < end:
        time.sleep(0.2)
        readings.append(rss(pid))
        if len(readings) >= 3 and max(readings[-3:]) - min(readings[-3:]) < 1 << 20:
            break
    return readings[-1]


# ---- the screen --------------------------------------------------------------

def grab(box=None):
    """A screenshot of the screen, or of the box (x0, y0, x1, y1) of it, as
    an array of rows of RGB."""
    return numpy.asarray(ImageGrab.grab(bbox=box, xdisplay=DISPLAY).convert("RGB"), dtype=numpy.int16)


def grab_main():
    """A screenshot of where the main window lies (MAIN_AREA)."""
    return grab(MAIN_AREA)


def grey_levels(contrast, values=STRIPES):
    """The grey of each stripe under the grey-scale table, which runs from
    white at the background to black at the foreground."""
    foreground, background = contrast
    return [255 - int(round(255 * min(1.0, max(0.0, (v - background) / (foreground - background))))) for v in values]


def find_stripes(shot, levels, tol=4, box=None):
    """Where the stripe image is shown with these grey levels: a list of
    (x0, x1, x2, x3, x4, y0, y1), the four stripes' column bounds and the rows
    (end exclusive), one per view showing it."""
    x_off, y_off = 0, 0
    if box:
        shot = shot[box[1]:box[3], box[0]:box[2]]
        x_off, y_off = box[0], box[1]
    found = {}
    grey = (shot.max(axis=2) - shot.min(axis=2)) <= 2
    value = numpy.where(grey, shot[:, :, 0], -100)
    for y in range(shot.shape[0]):
        row = value[y]
        cuts = numpy.flatnonzero(numpy.abs(numpy.diff(row)) > tol) + 1
        starts = numpy.concatenate(([0], cuts))
        ends = numpy.concatenate((cuts, [row.size]))
        runs = [(int(s), int(e), int(row[s])) for s, e in zip(starts, ends) if e - s >= 6]
        for i in range(len(runs) - 3):
            four = runs[i:i + 4]
            if any(abs(r[2] - lv) > tol for r, lv in zip(four, levels)):
                continue
            if any(four[k][1] != four[k + 1][0] for k in range(3)):
                continue
            widths = [r[1] - r[0] for r in four]
            # Neighbouring stripes of equal level merge: only distinct ones.
            if max(widths) > 1.3 * min(widths):
                continue
            key = (four[0][0] + x_off, four[3][1] + x_off)
            bounds = found.setdefault(key, [[r[0] + x_off for r in four] + [four[3][1] + x_off], y + y_off, y + y_off])
            bounds[2] = y + y_off
    views = []
    for (x0, x4), (xs, y0, y1) in found.items():
        if y1 - y0 >= 8:
            views.append(tuple(xs) + (y0, y1 + 1))
    return sorted(views)


def showing(levels, box=None):
    """A predicate: the screenshot when the stripe image shows with these
    grey levels (within box), else None."""
    def predicate():
        shot = grab()
        return shot if find_stripes(shot, levels, box=box) else None
    return predicate


def stripes_on_screen(shot, box):
    """The tests' stripe image as a screenshot shows it in box (x0, y0, x1,
    y1), in whatever colour table and contrast: (bounds, y0, y1, colours),
    bounds the five column edges of four neighbouring stripes, colours their
    RGB from left to right; None when no four neighbouring uniform runs of
    equal width (within two pixels, 16 or more) and of distinct colours run
    down 32 rows or more (every second row looked at)."""
    part = shot[box[1]:box[3], box[0]:box[2]]
    seen = {}
    for y in range(0, part.shape[0], 2):
        row = part[y]
        cuts = numpy.flatnonzero(numpy.abs(numpy.diff(row, axis=0)).max(axis=1) > 3) + 1
        starts = numpy.concatenate(([0], cuts))
        ends = numpy.concatenate((cuts, [row.shape[0]]))
        runs = [(int(s), int(e)) for s, e in zip(starts, ends)]
        for i in range(len(runs) - 3):
            four = runs[i:i + 4]
            widths = [e - s for s, e in four]
            if min(widths) < 16 or max(widths) - min(widths) > 2:
                continue
            colours = tuple(tuple(int(c) for c in row[s + (e - s) // 2]) for s, e in four)
            if len(set(colours)) < 4:
                continue
            k = (four[0][0], four[3][1], colours)
            first, last = seen.get(k, (y, y))
            seen[k] = (first, y)
    best = None
    for (x0, x4, colours), (first, last) in seen.items():
        if last - first >= 32 and (best is None or last - first > best[2] - best[1]):
            width = (x4 - x0) / 4.0
            bounds = [box[0] + x0 + int(round(i * width)) for i in range(5)]
            best = (bounds, box[1] + first, box[1] + last + 1, colours)
    return best


def program_windows(title="OSTREL"):
    """The program's top-level windows that are mapped: (X id, x0, y0, x1, y1)
    each, end exclusive, as the X server places them; those of that title, or
    of any title when it is None."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True,
                          check=True).stdout
    name = '[^"]*' if title is None else re.escape(title)
    boxes = []
    for line in tree.splitlines():
        match = re.match(r'\s*(0x[0-9a-f]+) "' + name + r'": \("ostrel" "OSTREL"\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)',
                         line)
        if not match:
            continue
        info = subprocess.run(["xwininfo", "-id", match.group(1)], capture_output=True, text=True).stdout
        if "IsViewable" not in info:
            continue
        w, h, x, y = (int(match.group(k)) for k in range(2, 6))
        boxes.append((match.group(1), x, y, x + w, y + h))
    return boxes


def shown_windows():
    """The boxes of the program's mapped windows titled "OSTREL": (x0, y0, x1,
    y1) each, end exclusive, in order."""
    return sorted(box[1:] for box in program_windows())


def main_and_sub(daemon):
    """Opens the daemon's main window (1200 x 800, waited for until shown)
    and one sub-window in it: (main, its box, sub), or None once a check of
    that has failed."""
    main = identifier(daemon.call("0", "openMainFrame"))
    if not check(main is not None, "openMainFrame answers the window's identifier"):
        return None
    box = one_window(1200, 800)
    if not check(box is not None, "the main window is shown"):
        return None
    sub = identifier(daemon.call(main, "openSubFrame"))
    if not check(sub is not None, "openSubFrame answers the sub-window's identifier"):
        return None
    return main, box, sub


def one_window(width, height):
    """The one shown window of that size, once it is there and painted."""
    boxes = until(lambda: (lambda b: b if len(b) == 1 and b[0][2] - b[0][0] == width
                           and b[0][3] - b[0][1] == height else None)(shown_windows()), 20)
    return boxes[0] if boxes else None


def close_dialogs(main_box):
    """Presses Return (a dialog's default button) through the X server until
    only the main window is left; whether that came."""
    for _ in range(20):
        if shown_windows() == [main_box]:
            return True
        subprocess.run(["xdotool", "key", "Return"], check=False)
        if until(lambda: shown_windows() == [main_box], 2):
            return True
    return False


# ---- input through the X server ---------------------------------------------

def xdo(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True, timeout=30)


def click(x, y, button=1):
    """A click through the X server. The pointer comes to rest on the target
    as a hand brings it, with a last small move: a widget that tracks the
    hovered part of itself (a sub-window's title-bar buttons) sees the
    pointer there before the press."""
    xdo("mousemove", "--sync", x - 2, y)
    xdo("mousemove", "--sync", x, y)
    xdo("click", button)


def key(*names):
    xdo("key", "--delay", 30, *names)


class MainWindow:
    """A program's main window at the top left of the screen, as a person
    sees and drives it: the stripe image in its view, the side bar's titles.
    Subclasses start self.program and set self.window, its box."""

    def __init__(self, env, folder):
        self.env = env
        self.folder = folder
        self.window = MAIN_AREA
        self.program = None
        self.colours = None

    def view_box(self):
        """Below the ribbon and the sub-window's title bar, left of a side
        bar."""
        x0, y0, x1, y1 = self.window
        return (x0, y0 + 86, x1, y1)

    def image(self, colours=None, limit=10.0):
        """The stripe image once it is shown (in these colours, when given)."""
        def found():
            image = stripes_on_screen(grab_main(), self.view_box())
            if image and (colours is None or image[3] == colours):
                return image
            return None
        return until(found, limit)

    def painted(self, what, colours=None):
        image = self.image(colours if colours is not None else self.colours)
        check(image is not None, "the view shows the frame after %s" % what)
        return image

    def tools(self):
        x1 = self.window[2]
        click(x1 - 37, 45)

    def panel_titles(self):
        """The side-bar titles visible in the panel, from the top: (x, y,
        open) of each title's triangle."""
        shot = grab_main()
        x1 = self.window[2]
        part = shot[60:800, x1 - 380:x1 - 300]
        white = part.min(axis=2) > 200
        titles = []
        rows = numpy.flatnonzero(white.any(axis=1))
        groups = numpy.split(rows, numpy.flatnonzero(numpy.diff(rows) > 1) + 1) if rows.size else []
        for g in groups:
            if len(g) < 5 or len(g) > 12:
                continue
            block = white[g[0]:g[-1] + 1]
            cols = numpy.flatnonzero(block.any(axis=0))
            # The triangle is the leftmost white blob of the row group; the
            # title's text follows it after a gap.
            cluster = numpy.split(cols, numpy.flatnonzero(numpy.diff(cols) > 2) + 1)[0]
            if cluster.size < 5 or cluster.size > 12:
                continue
            blob = block[:, cluster[0]:cluster[-1] + 1]
            rows_in = numpy.flatnonzero(blob.any(axis=1))
            blob = blob[rows_in[0]:rows_in[-1] + 1]
            # A triangle fills about half its box (a check box all of it),
            # on a title bar's dark ground.
            fill = blob.sum() / float(blob.size)
            y = 60 + int(g[0]) + int(rows_in[0])
            x = x1 - 380 + int(cluster[0])
            ground = shot[y + blob.shape[0] // 2, x - 4]
            if not 0.3 <= fill <= 0.75 or int(ground.max()) > 50:
                continue
            # Open: the point down, the top row widest; closed: the point
            # right, the left column tallest.
            opened = blob[0].sum() > blob[:, 0].sum()
            titles.append((x + blob.shape[1] // 2, y + blob.shape[0] // 2, bool(opened)))
        return titles

    def panel_to_top(self):
        x1 = self.window[2]
        xdo("mousemove", "--sync", x1 - 120, 400)
        xdo("click", "--repeat", 15, "--delay", 5, 4)
        until(lambda: (lambda a: a and a == self.panel_titles())(self.panel_titles()), 3)

    def toggle_title(self, index, what):
        """Clicks the index-th visible title (the panel scrolled to its top)
        and checks that the view is painted."""
        self.panel_to_top()
        titles = self.panel_titles()
        if not check(index < len(titles), "the title of %s is found (%s)" % (what, titles)):
            return
        x, y, _ = titles[index]
        click(x + 40, y)
        until(lambda: self.panel_titles() != titles, 5)
        self.painted("%s is toggled" % what)


# ---- images ------------------------------------------------------------------

def stripe_data(values=STRIPES, width=STRIPE_WIDTH, height=IMAGE_HEIGHT):
    """Four vertical stripes of these values, each width columns, height
    rows (32-bit integers)."""
    row = numpy.repeat(numpy.array(values, dtype=numpy.int32), width)
    return numpy.ascontiguousarray(numpy.tile(row, (height, 1)))


def stripe_image(values=STRIPES, width=STRIPE_WIDTH, height=IMAGE_HEIGHT):
    """The stripes of stripe_data as an image of the library."""
    return yimage.YImage(stripe_data(values, width, height))


def with_geometry(image):
    """The image with a detector geometry in its header: the beam in its
    middle, 1 A, 10 mm, 75 um pixels."""
    header = image.optionalData()
    header.set_wavelength(1.0)
    header.set_detector_distance(0.01)
    header.set_x_pixel_size(75e-6)
    header.set_y_pixel_size(75e-6)
    header.set_beam_center_x(2.0 * STRIPE_WIDTH)
    header.set_beam_center_y(IMAGE_HEIGHT / 2.0)
    return image


def series_files(folder):
    """Three frames of the stripe image, each frame's values times its number."""
    names = []
    for n in (1, 2, 3):
        name = os.path.join(folder, "stripes_%05d.cbf" % n)
        yimage.YImageWriter.write(stripe_image([v * n for v in STRIPES]), name, "cbf")
        names.append(name)
    return names


def drawing(colour, row=IMAGE_HEIGHT // 2, text_row=16):
    """A line across the image at row and a text at text_row, in one colour."""
    red, green, blue = colour
    return [yimage.YDrawingLine(0, 4 * STRIPE_WIDTH - 1, row, row, red, green, blue),
            yimage.YDrawingString(8, text_row, "ostrel", red, green, blue)]


def hue_count(shot, box, hue):
    """Pixels in box of a strong red, green, blue or magenta."""
    part = shot[box[1]:box[3], box[0]:box[2]]
    r, g, b = part[:, :, 0], part[:, :, 1], part[:, :, 2]
    strong, weak = {"red": (r, (g, b)), "green": (g, (r, b)), "blue": (b, (r, g))}.get(hue, (None, None))
    if hue == "magenta":
        return int(((r > 140) & (b > 140) & (g < 90)).sum())
    return int(((strong > 140) & (weak[0] < 90) & (weak[1] < 90)).sum())


def shows(levels, points):
    """A predicate: the screen shows these greys at these points; gives the
    screenshot."""
    def predicate():
        shot = grab()
        if all(abs(int(shot[y, x, 0]) - lv) <= 4 and int(shot[y, x].max()) - int(shot[y, x].min()) <= 2
               for (x, y), lv in zip(points, levels)):
            return shot
        return None
    return predicate


def same(a, b, box, limit=0):
    part_a = a[box[1]:box[3], box[0]:box[2]]
    part_b = b[box[1]:box[3], box[0]:box[2]]
    return int((numpy.abs(part_a - part_b).max(axis=2) > 8).sum()) <= limit


def settled(box, still=0.3, limit=10.0):
    """The screenshot once the box has stayed the same for `still` seconds
    (the program has drawn what it was asked), at most `limit` seconds."""
    shot = grab()
    since = time.monotonic()
    end = since + limit
    while time.monotonic() < end:
        time.sleep(0.05)
        now = grab()
        if not same(now, shot, box):
            shot, since = now, time.monotonic()
        elif time.monotonic() - since >= still:
            break
    return shot


def screen_changes(daemon, before, box, obj, command, *args):
    """Calls the slot and waits until the screen differs from before."""
    reply = daemon.call(obj, command, *args)
    check(reply == ok(""), "%s answers with an empty value: %r" % (command, reply))
    return until(lambda: (lambda s: s if not same(s, before, box) else None)(grab()), 10)


# ---- the screen test -----------------------------------------------------------

def daemon_session(env, run_dir, folder):
    daemon = Daemon(env, run_dir)
    try:
        _daemon_checks(daemon, folder)
    finally:
        daemon.end()
    return daemon.called


def _daemon_checks(daemon, folder):
    call = daemon.call
    # The main window: 1200 x 800, shown once painted.
    main = identifier(call("0", "openMainFrame"))
    if not check(main is not None, "openMainFrame answers the window's identifier"):
        return
    box = one_window(1200, 800)
    if not check(box is not None, "the main window is shown at 1200 x 800: %s" % (shown_windows(),)):
        return

    sub1 = identifier(call(main, "openSubFrame"))
    sub2 = identifier(call(main, "openSubFrame"))
    check(sub1 and sub2 and sub1 != sub2, "openSubFrame twice: two sub-windows")
    check(call(main, "subFrames") == ok("%s&#xa;%s&#xa;" % (sub1, sub2)), "subFrames names both sub-windows")
    check(call("0", "openSubFrame") == failed("NoObject"), "openSubFrame on 0: NoObject")
    check(call(sub1, "openSubFrame") == failed("NoObject"), "openSubFrame on a sub-window: NoObject")
    check(call(main, "noSuchCommand") == failed("NoMethod"), "an unknown command: NoMethod")
    check(call("0", "this is not xml") == failed("NoObject"), "not XML: NoObject")

    # The stripes in the first view, grey levels as the contrast says.
    check(call(sub1, "loadImage", follow=stripe_image()) == ok(""), "loadImage answers")
    check(call(sub1, "setContrast", "3000", "0") == ok(""), "setContrast with two values answers")
    levels = grey_levels((3000, 0))
    views = until(lambda: find_stripes(grab(), levels, box=box), 20)
    if not check(len(views or []) == 1, "the stripes are shown with greys %s: %s" % (levels, views)):
        return
    x0, x1, x2, x3, x4, y0, y1 = views[0]
    # A point in each stripe, a quarter down (clear of the overlay).
    points = [((xa + xb) // 2, y0 + (y1 - y0) // 4) for xa, xb in ((x0, x1), (x1, x2), (x2, x3), (x3, x4))]
    image_box = (x0, y0, x4, y1)
    scale = (x4 - x0) / (4 * STRIPE_WIDTH)
    check(call(sub1, "setContrast", "1") == failed(""), "setContrast with one value: empty value and error")
    check(call(sub1, "setCont", "7", "8") == failed(""), "a part of a slot's name: empty value and error")

    # The overlay: a red line across the middle and a red text.
    check(call(sub1, "setPaintList", follow=drawing((255, 0, 0))) == ok(""), "setPaintList answers")
    line_y = y0 + int(round((IMAGE_HEIGHT // 2 + 0.5) * scale))
    line_box = (x0, max(y0, line_y - 3 - int(scale)), x4, min(y1, line_y + 4 + int(scale)))
    shot = until(lambda: (lambda s: s if hue_count(s, line_box, "red") >= (x4 - x0) // 2 else None)(grab()), 10)
    check(shot is not None, "the red line is drawn across the middle of the image")
    text_box = (x0, y0, x0 + (x4 - x0) // 2, y0 + (y1 - y0) // 3)
    check(shot is not None and hue_count(shot, text_box, "red") >= 5, "the red text is drawn near the top left")

    # Another contrast: the same pixels in other greys.
    check(call(sub1, "setContrast", "1500", "0") == ok(""), "setContrast answers")
    levels = grey_levels((1500, 0))
    check(until(shows(levels, points), 10) is not None, "after setContrast 1500, 0 the stripes show %s" % levels)

    # "hide" is no callable slot: the window stays.
    check(call(main, "hide") == failed(""), "hide on the main window: empty value and error")
    time.sleep(0.3)
    check(shown_windows() == [box], "after hide the main window is still shown")
    check(shows(levels, points)() is not None, "after hide the stripes are still on the screen")

    _slot_checks(daemon, box, main, sub1, sub2, image_box, points, folder)

    # close, then waitForClose: both at once, and the window goes.
    check(call(main, "close") == ok(""), "close answers at once")
    check(call(main, "waitForClose") == ok(""), "waitForClose after close answers at once")
    check(until(lambda: not shown_windows(), 10), "the closed main window is gone from the screen")
    check(until(lambda: call(sub1, "setContrast", "1", "2") == failed("NoObject"), 10),
          "a destroyed window's id: NoObject")
    check(call("0", "quit") == ok(""), "quit: an empty reply without error")
    daemon.ends("the daemon ends with code 0 after quit", 10)


def _slot_checks(daemon, box, main, sub1, sub2, image_box, points, folder):
    call = daemon.call
    # Overlay: added to (in blue, lower down), then cleared.
    check(call(sub1, "addToPaintList", follow=drawing((0, 0, 255), 3 * IMAGE_HEIGHT // 4, 80)) == ok(""),
          "addToPaintList answers")
    shot = until(lambda: (lambda s: s if hue_count(s, image_box, "blue") > 50 else None)(grab()), 10)
    check(shot is not None and hue_count(shot, image_box, "red") > 50,
          "addToPaintList draws in blue beside the red overlay")
    check(call(sub1, "clearPaintList") == ok(""), "clearPaintList answers")
    shot = until(lambda: (lambda s: s if hue_count(s, image_box, "blue") + hue_count(s, image_box, "red") == 0
                          else None)(grab()), 10)
    check(shot is not None, "clearPaintList removes the overlay")

    # Foreground and background one at a time.
    check(call(sub1, "setForeground", "2000") == ok(""), "setForeground answers")
    check(call(sub1, "setBackground", "1000") == ok(""), "setBackground answers")
    levels = grey_levels((2000, 1000))
    check(until(shows(levels, points), 10) is not None, "setForeground 2000, setBackground 1000 show %s" % levels)

    # Colour table: values above the foreground leave the grey ramp.
    check(call(sub1, "setContrast", "1500", "0") == ok(""), "setContrast answers")
    grey = until(shows(grey_levels((1500, 0)), points), 10)
    check(call(sub1, "setColorMode", "High Dynamic Range") == ok(""), "setColorMode answers")
    shot = until(lambda: (lambda s: s if int(s[points[3][1], points[3][0]].max()) - int(s[points[3][1], points[3][0]].min())
                          > 30 else None)(grab()), 10)
    check(shot is not None and shows(grey_levels((1500, 0))[:2], points[:2])() is not None,
          "setColorMode High Dynamic Range colours what lies above the foreground only")
    call(sub1, "setColorMode", "Grey Scale")
    check(grey is not None and until(lambda: same(grab(), grey, image_box), 10),
          "setColorMode Grey Scale gives the greys back")

    # Titles: set, then back.
    before = grab()
    check(screen_changes(daemon, before, box, sub1, "setTitle", "A title of its own") is not None,
          "setTitle changes the title")
    check(call(sub1, "unsetTitle") == ok(""), "unsetTitle answers")
    check(until(lambda: same(grab(), before, box), 10), "unsetTitle gives the first title back")

    # Tool buttons and tool bar: each changes the window, its counterpart
    # gives the first picture back.
    for hide, show, obj in (("hideToolButtons", "showToolButtons", sub2), ("hideToolBar", "showToolBar", main)):
        before = grab()
        check(screen_changes(daemon, before, box, obj, hide) is not None, hide + " changes the window")
        check(call(obj, show) == ok(""), show + " answers")
        check(until(lambda: same(grab(), before, box), 10), show + " gives the first picture back")

    # A series from files in the second view; the contrast is set again
    # until the load has ended (a new image takes its own levels).
    files = series_files(folder)
    check(call(sub2, "loadFile", files[0]) == ok(""), "loadFile answers")
    levels = grey_levels((8000, 0))
    first = until(lambda: call(sub2, "setContrast", "8000", "0") == ok("") and
                  [v for v in find_stripes(grab(), levels, box=box) if v[0] != image_box[0]], 20)
    check(first, "loadFile shows the first frame with greys %s" % levels)
    check(call(sub2, "goTo", "2") == ok(""), "goTo answers")
    levels = grey_levels((8000, 0), [2 * v for v in STRIPES])
    check(until(lambda: [v for v in find_stripes(grab(), levels, box=box) if v[0] != image_box[0]], 20),
          "goTo 2 shows the second frame with greys %s" % levels)
    # Resolution rings on an image with a detector geometry (sent: the CBF
    # writer keeps no pixel size).
    check(call(sub2, "loadImage", follow=with_geometry(stripe_image())) == ok(""), "loadImage with a geometry")
    levels = grey_levels((8000, 0))
    first = until(lambda: call(sub2, "setContrast", "8000", "0") == ok("") and
                  [v for v in find_stripes(grab(), levels, box=box) if v[0] != image_box[0]], 20)
    if check(first, "the image with a geometry is shown"):
        sx0, _, _, _, sx4, sy0, sy1 = first[0]
        file_box = (sx0, sy0, sx4, sy1)
        before = grab()
        rings = screen_changes(daemon, before, file_box, sub2, "showResolutionRings")
        check(rings is not None, "showResolutionRings draws on the frame")
        check(call(sub2, "hideResolutionRings") == ok(""), "hideResolutionRings answers")
        check(until(lambda: same(grab(), before, file_box), 10), "hideResolutionRings takes the rings away")

    # Shared contrast: both views show the stripes; one contrast for both.
    check(call(sub2, "loadImage", follow=stripe_image()) == ok(""), "loadImage into the second view")
    check(call(main, "synchronizeContrast", "1") == ok(""), "synchronizeContrast answers")
    levels = grey_levels((4000, 0))
    both = until(lambda: call(sub1, "setContrast", "4000", "0") == ok("") and
                 len(find_stripes(grab(), levels, box=box)) == 2, 20)
    check(both, "with synchronised contrast both views show %s" % levels)
    for command in ("synchronizeViewport", "synchronizeStatistics"):
        check(call(main, command, "0") == ok(""), command + " answers")

    # Viewport: offsets and zoom one at a time give what all at once gives.
    before = grab()
    moved = screen_changes(daemon, before, box, sub1, "setZoomPower", "1")
    check(moved is not None, "setZoomPower 1 changes the view")
    shifted = screen_changes(daemon, moved if moved is not None else before, box, sub1, "setOffsetX", "40")
    check(shifted is not None, "setOffsetX 40 changes the view")
    apart = screen_changes(daemon, shifted if shifted is not None else before, box, sub1, "setOffsetY", "20")
    check(apart is not None, "setOffsetY 20 changes the view")
    apart = settled(box)
    check(screen_changes(daemon, apart, box, sub1, "setViewport", "0", "0", "0") is not None,
          "setViewport 0, 0, 0 changes the view")
    check(call(sub1, "setViewport", "40", "20", "1") == ok(""), "setViewport answers")
    check(until(lambda: same(grab(), apart, box), 10), "setViewport 40, 20, 1 shows what the three slots showed")

    # Frame colours: the title bar takes them at the next change of the
    # active sub-window (a third one opened, then closed).
    for sub in (sub1, sub2):
        check(call(sub, "setActiveColor", "0", "255", "0") == ok(""), "setActiveColor answers")
        check(call(sub, "setNonActiveColor", "255", "0", "255") == ok(""), "setNonActiveColor answers")
    third = identifier(call(main, "openSubFrame", "1"))
    check(third is not None, "a third sub-window")
    check(until(lambda: hue_count(grab(), box, "magenta") > 200, 10),
          "setNonActiveColor colours the title bars of the non-active sub-windows")
    check(call(main, "subFrames") == ok("%s&#xa;%s&#xa;%s&#xa;" % (sub1, sub2, third)), "subFrames names three")
    check(call(third, "close") == ok(""), "close on the third sub-window")
    check(call(third, "waitForClose") == ok(""), "waitForClose on the third sub-window")
    check(until(lambda: hue_count(grab(), box, "green") > 100, 10),
          "setActiveColor colours the title bar of the active sub-window")
    check(until(lambda: call(main, "subFrames") == ok("%s&#xa;%s&#xa;" % (sub1, sub2)), 10),
          "subFrames names two again")

    for command in ("enableKeyboardShortcuts", "disableKeyboardShortcuts", "disableClose", "enableClose"):
        check(call(main, command) == ok(""), command + " answers")


def interactive_session(env, folder):
    # No arguments: an empty 1200 x 800 window.
    program = Program([], env)
    try:
        box = one_window(1200, 800)
        check(box is not None, "no arguments: a 1200 x 800 window (%s)" % (shown_windows(),))
        check(box is not None and stripes_on_screen(grab(), box) is None, "the window shows no image")
        check(program.running(), "the interactive program keeps running")
    finally:
        out, _ = program.end()
    until(lambda: not shown_windows(), 10)
    # A file: shown in its sub-window.
    program = Program([series_files(folder)[0]], env)
    try:
        box = until(lambda: shown_windows()[:1], 20)
        check(box and until(lambda: stripes_on_screen(grab(), box[0]) is not None, 20),
              "a file named on the command line is shown in the window")
    finally:
        program.end()
    until(lambda: not shown_windows(), 10)
    # "-h" asks for the usage, as the usage says: printed, and no window.
    program = Program(["-h"], env)
    ended = program.ends("-h ends with exit status 0")
    out, _ = program.end()
    check(ended and out.startswith("usage: ostrel"), "-h prints the usage")
    check(not shown_windows(), "-h opens no window")


def main():
    if not begin(300):
        return 2
    with program_folder("ostrel_screen_") as (root, run_dir, env):
        interactive_session(env, root)
        called = daemon_session(env, run_dir, root)
    ends = tuple("PRELOADER_%d" % pid for pid in Program.pids)
    left = [n for n in os.listdir("/dev/shm") if "ostrel_screen_%d_" % os.getpid() in n or n.endswith(ends)]
    check(not left, "no channel object left behind: %s" % left)
    missing = sorted(CALLABLE - called)
    check(not missing, "every callable slot called (missing: %s)" % ", ".join(missing))
    return outcome()


if __name__ == "__main__":
    sys.exit(main())
