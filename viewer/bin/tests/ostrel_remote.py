"""ostrel as a child process driven over its message queue, and where a
screenshot shows the tests' stripe image: the program's screen and person
tests and the start-up benchmark use it.

With PYTHONPATH naming the directory of the module yimage. Every channel the
program opens is removed when it ends, also when the program was killed
(which cannot remove its own).
"""
import contextlib
import os
import signal
import subprocess
import tempfile
import threading
import time

import numpy

import yimage

CHANNEL_OBJECTS = ("__HALVREN_OSTREL_MSQ_ADMIN_", "__HALVREN_OSTREL_MSQ_DATA_1", "__HALVREN_OSTREL_MSQ_DATA_2",
                   "__HALVREN_OSTREL_MSQ_1_", "__HALVREN_OSTREL_MSQ_2_")


def until(predicate, limit=20.0):
    """The predicate's first true value, polled every 50 ms for at most
    limit seconds; None when it never came."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    return None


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
    """ostrel as a child process, its output kept unless quiet; end() ends it
    and returns its standard output and error."""

    def __init__(self, program, args, env, quiet=False):
        self.start = time.monotonic()
        sink = subprocess.DEVNULL if quiet else None
        self.out = sink if quiet else tempfile.TemporaryFile()
        self.err = sink if quiet else tempfile.TemporaryFile()
        self.process = subprocess.Popen([program] + args, env=env, stdout=self.out, stderr=self.err)

    def running(self):
        return self.process.poll() is None

    def end(self):
        stop(self.process)
        texts = []
        for f in (self.out, self.err):
            if f is subprocess.DEVNULL:
                texts.append("")
                continue
            f.seek(0)
            texts.append(f.read().decode("latin-1"))
            f.close()
        return texts


class Daemon(Program):
    """ostrel --daemon on the given channel, with this process as its parent;
    requests go through call(). The daemon creates the channel: the client
    connects only once its admin object is there."""

    def __init__(self, program, channel, env, run_dir, quiet=False, reply_limit=30):
        self.channel = channel
        self.run_dir = run_dir
        self.reply_limit = reply_limit
        self.called = set()
        super().__init__(program, ["--daemon", channel, "--parent-pid", str(os.getpid())], env, quiet)
        admin = "/dev/shm/__HALVREN_OSTREL_MSQ_ADMIN_" + channel
        if not until(lambda: os.path.exists(admin) or not self.running()) or not self.running():
            raise RuntimeError("the daemon did not open its channel")
        self.queue = yimage.YMessageQueue(channel)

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
