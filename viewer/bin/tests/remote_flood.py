"""A flood of loadImage requests against ostrel --daemon, on an X server of
its own (viewer/with-xvfb.sh):

    remote_flood.py <path of ostrel> [seconds]

with PYTHONPATH naming the directory of the module yimage. One client sends
1 MiB frames (512 x 512 INT 32) to a sub-window as fast as the daemon
answers, each request waiting for its reply, for SECONDS (8 unless given) or
FLOOD_LIMIT requests, whichever ends first; the daemon's resident memory
(VmRSS of /proc/PID/status) is read every 50 ms meanwhile. Then two frames
are sent at once after the flood: the image shown in the end must be the last
one sent (read from screenshots), and the one before it, though replaced
before it was shown, must be on the view's stack of given images (goTo).
The memory held while the flood runs must stay within FLOOD_FRAMES frames
above what the view held before it (its stack of 25 given images full).

The flood itself is also used by bench/viewer_remote_flood.py.
"""
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_screen as screen  # noqa: E402

MIB = 1 << 20
SIDE = 512
FRAME_BYTES = SIDE * SIDE * 4
# The flood's bound on count (the time bound is given on the command line).
FLOOD_LIMIT = 20000
# What the daemon may hold above the view's full stack while it is flooded:
# the given images on their way to the stack (at most the stack's 25), the
# frame being loaded, the one to be shown, the frame on the screen, each with
# its mask, and the heap's slack.
FLOOD_FRAMES = 48
# The greys of a frame's four stripes come from the contrast set at the start.
CONTRAST = (3000, 0)
# Stripe values of the flood's frames, the one before the last, the last.
FLOODED = (3000, 2000, 1000, 500)
BEFORE_LAST = (2000, 500, 3000, 1000)
LAST = (500, 1000, 2000, 3000)


def stripes(values):
    """A frame of four vertical stripes of 128 columns, 512 rows, INT 32."""
    return screen.stripe_image(values, SIDE // 4, SIDE)


class Sampler(threading.Thread):
    """Reads the resident memory of a process every period seconds until
    stopped: samples holds (seconds since the start, bytes)."""

    def __init__(self, pid, period=0.05):
        super().__init__(daemon=True)
        self.pid, self.period = pid, period
        self.samples = []
        self._stop_event = threading.Event()
        self.start_time = time.monotonic()

    def run(self):
        while not self._stop_event.is_set():
            try:
                self.samples.append((time.monotonic() - self.start_time, screen.rss(self.pid)))
            except (OSError, RuntimeError):
                return
            self._stop_event.wait(self.period)

    def stop(self):
        self._stop_event.set()
        self.join(10)
        return self.samples

    def largest(self, since=0.0):
        return max((b for t, b in self.samples if t >= since), default=0)


def load_image(queue, sub, image, limit=30):
    """One loadImage request with its frame; returns the reply's text."""
    queue.send(('<request objID="%s" command="loadImage"/>' % sub).encode("latin-1"))
    queue.send(image)
    reply = queue.receive(timeout=limit)
    return reply.decode("latin-1") if isinstance(reply, bytes) else reply


def flood(queue, sub, image, seconds, limit=FLOOD_LIMIT, progress=None):
    """loadImage requests of the same frame, each waiting for its reply, for
    at most seconds or limit requests; returns the count and the replies that
    were not the empty success. progress(count) is called after each reply."""
    end = time.monotonic() + seconds
    count, wrong = 0, []
    while count < limit and time.monotonic() < end:
        reply = load_image(queue, sub, image)
        if reply != screen.ok(""):
            wrong.append(reply)
        count += 1
        if progress:
            progress(count)
    return count, wrong


def view_of(values, box):
    """A predicate: the screenshot when the frame of these stripe values is on
    the screen within box, else None."""
    return screen.showing(screen.grey_levels(CONTRAST, values), box)


def session(program, env, run_dir, seconds):
    check = screen.check
    daemon = screen.Daemon(env, run_dir, "ostrel_flood_%d" % os.getpid(), quiet=True, program=program)
    pid = daemon.process.pid
    try:
        opened = screen.main_and_sub(daemon)
        if opened is None:
            return
        main, box, sub = opened
        queue = daemon.queue
        flooded = stripes(FLOODED)
        check(load_image(queue, sub, flooded) == screen.ok(""), "loadImage answers")
        check(daemon.call(sub, "setContrast", *map(str, CONTRAST)) == screen.ok(""), "setContrast answers")
        if not check(screen.until(view_of(FLOODED, box), 30) is not None, "the first frame is shown"):
            return
        # The stack of given images filled: what the view holds before the
        # flood.
        for _ in range(30):
            load_image(queue, sub, flooded)
        before = screen.rss_settled(pid)

        sampler = Sampler(pid)
        sampler.start()
        count, wrong = flood(queue, sub, flooded, seconds)
        flood_end = time.monotonic() - sampler.start_time
        check(not wrong, "every loadImage of the flood answers with the empty success: %s" % wrong[:3])
        # Two frames at once: the last one sent is the one shown.
        check(load_image(queue, sub, stripes(BEFORE_LAST)) == screen.ok(""), "the frame before the last")
        check(load_image(queue, sub, stripes(LAST)) == screen.ok(""), "the last frame")
        shown = screen.until(view_of(LAST, box), 60)
        shown_at = time.monotonic() - sampler.start_time
        samples = sampler.stop()
        largest = sampler.largest()
        print("%d loads in %.1f s; resident before %.0f MiB, largest while flooded %.0f MiB (%+.0f MiB), "
              "last frame shown %.1f s after the flood" % (count, flood_end, before / MIB, largest / MIB,
                                                           (largest - before) / MIB, shown_at - flood_end),
              flush=True)
        check(shown is not None, "the last frame sent is shown after the flood")
        check(largest - before <= FLOOD_FRAMES * FRAME_BYTES,
              "the flood holds at most %d frames above the full stack: %.0f MiB (%d samples)"
              % (FLOOD_FRAMES, (largest - before) / MIB, len(samples)))
        # The last frame stays: nothing older follows it.
        check(shown is not None and view_of(LAST, box)() is not None, "the last frame stays on the screen")
        # The frame before the last went onto the stack, shown or not.
        check(daemon.call(sub, "goTo", "23") == screen.ok(""), "goTo answers")
        check(screen.until(view_of(BEFORE_LAST, box), 30) is not None,
              "the frame before the last is on the stack (goTo 23 shows it)")
        check(daemon.call("0", "quit") == screen.ok(""), "quit answers")
        daemon.ends("the daemon ends with code 0 after quit")
    finally:
        daemon.end()


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else "build/viewer/ostrel"
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 8.0
    if not screen.begin(300):
        return 2
    with screen.program_folder("ostrel_flood_") as (root, run_dir, env):
        session(program, env, run_dir, seconds)
    left = [n for n in os.listdir("/dev/shm") if "ostrel_flood_%d" % os.getpid() in n]
    screen.check(not left, "no channel object left behind: %s" % left)
    return screen.outcome()


if __name__ == "__main__":
    sys.exit(main())
