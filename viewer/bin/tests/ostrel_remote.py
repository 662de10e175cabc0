"""ostrel as a child process driven over its message queue: the program's
screen test and the start-up benchmark both use it.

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
