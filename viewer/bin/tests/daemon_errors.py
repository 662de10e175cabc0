"""A daemon that fails request after request lives on, on an X server of its
own (viewer/with-xvfb.sh):

    daemon_errors.py <path of ostrel> [count]

with PYTHONPATH naming the directory of the module yimage. One daemon, one
main window, one view holding a given image; then COUNT (10,000 unless
given) failing requests, each waiting for its reply: in turn a loadFile of a
file that does not exist (a name of its own each time) and a goTo of a frame
out of range. Each error shows without a loop of its own: every request
answers with the empty success, and its error's line "ostrel: ..." (the
file's name, the range) is on standard error before the next goes, the daemon shows one error dialog however
many came, and its resident memory (VmRSS of /proc/PID/status) after all
of them is within ERRORS_GROWTH of what it was after the first
SETTLED_AFTER. Then the view still shows a new image, and quit ends the
daemon, leaving nothing of its channel.
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_screen as screen  # noqa: E402

MIB = 1 << 20
SETTLED_AFTER = 1000
# What the daemon may gain from the first thousand errors to the last: its
# one dialog's text is bounded, the heap's slack and Qt's caches are not
# zero. Each error once nested a dialog and its loop (tens of KiB each).
ERRORS_GROWTH = 24 * MIB
# The view's images: four stripes of 128 columns, 512 rows, shown in the
# greys of one contrast.
SIDE = 512
CONTRAST = (3000, 0)
FIRST = (3000, 2000, 1000, 500)
LATER = (500, 1000, 2000, 3000)


def stripes(values):
    return screen.stripe_image(values, SIDE // 4, SIDE)


def view_of(values, box):
    return screen.showing(screen.grey_levels(CONTRAST, values), box)


class ErrorLines:
    """The lines "ostrel: ..." of the daemon's standard error as they come,
    read through an opening of our own (the daemon writes at the offset it
    shares with err)."""

    def __init__(self, err):
        self.text = open("/proc/self/fd/%d" % err.fileno(), "rb")
        self.rest = b""

    def next(self, limit=30.0):
        """The next such line, waited for at most limit seconds; None when
        none came."""
        end = time.monotonic() + limit
        while True:
            while b"\n" in self.rest:
                line, self.rest = self.rest.split(b"\n", 1)
                if line.startswith(b"ostrel: "):
                    return line.decode("latin-1")
            chunk = self.text.read()
            if chunk:
                self.rest += chunk
                continue
            if time.monotonic() > end:
                return None
            time.sleep(0.001)


def session(program, env, run_dir, root, count):
    check = screen.check
    daemon = screen.Daemon(env, run_dir, "ostrel_errors_%d" % os.getpid(), program=program)
    pid = daemon.process.pid
    try:
        opened = screen.main_and_sub(daemon)
        if opened is None:
            return
        main, box, sub = opened
        check(daemon.call(sub, "loadImage", follow=stripes(FIRST)) == screen.ok(""), "loadImage answers")
        check(daemon.call(sub, "setContrast", *map(str, CONTRAST)) == screen.ok(""), "setContrast answers")
        if not check(screen.until(view_of(FIRST, box), 30) is not None, "the image is shown"):
            return
        missing = os.path.join(root, "not_written")
        errors = ErrorLines(daemon.err)
        wrong, told, at_settled, start = [], [], None, time.monotonic()
        for i in range(count):
            if i % 2 == 0:
                name = "%s/frame_%05d.cbf" % (missing, i)
                reply = daemon.call(sub, "loadFile", name)
                expected = "ostrel: Error accessing %s: No such file or directory" % name
            else:
                reply = daemon.call(sub, "goTo", str(1000 + i))
                expected = "ostrel: YImageStack: index is out of range"
            if reply != screen.ok(""):
                wrong.append((i, reply))
            # Each error is told before the next request goes.
            line = errors.next()
            if line != expected:
                told.append((i, line))
            if line is None:
                break
            if i + 1 == SETTLED_AFTER:
                at_settled = screen.rss(pid)
            if (i + 1) % 1000 == 0:
                print("%6d requests, %.1f s, resident %.0f MiB" % (i + 1, time.monotonic() - start,
                                                                   screen.rss(pid) / MIB), flush=True)
        if not check(daemon.running(), "the daemon lives after %d failing requests" % count):
            return
        check(not wrong, "every failing request answers with the empty success: %s" % wrong[:3])
        check(not told, "every failing request has its own line on standard error: %s" % told[:3])
        windows = screen.program_windows(title=None)
        check(len(windows) == 2, "the main window and one error dialog are shown: %s" % windows)
        if at_settled is not None:
            after = screen.rss_settled(pid)
            print("resident after %d errors %.1f MiB, after %d %.1f MiB (%+.1f MiB)"
                  % (SETTLED_AFTER, at_settled / MIB, count, after / MIB, (after - at_settled) / MIB), flush=True)
            check(after - at_settled <= ERRORS_GROWTH, "resident memory from error %d to %d grows by at most "
                  "%d MiB: %+.1f MiB" % (SETTLED_AFTER, count, ERRORS_GROWTH // MIB, (after - at_settled) / MIB))
        check(daemon.call(sub, "loadImage", follow=stripes(LATER)) == screen.ok(""), "loadImage answers")
        check(screen.until(view_of(LATER, box), 30) is not None,
              "the view shows a new image after the errors")
        check(daemon.call("0", "quit") == screen.ok(""), "quit answers")
        daemon.ends("the daemon ends with code 0 after quit")
    finally:
        daemon.end()


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else "build/viewer/ostrel"
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    if not screen.begin(600):
        return 2
    with screen.program_folder("ostrel_errors_") as (root, run_dir, env):
        session(program, env, run_dir, root, count)
        left = os.listdir(run_dir)
        screen.check(not left, "no lock file left behind: %s" % left)
    left = [n for n in os.listdir("/dev/shm") if "ostrel_errors_%d" % os.getpid() in n]
    screen.check(not left, "no channel object left behind: %s" % left)
    return screen.outcome()


if __name__ == "__main__":
    sys.exit(main())
