#!/usr/bin/python3
"""Start-up of the viewer ostrel beside silx view (Debian's python3-silx), in
one run, on one X screen:

    flock /tmp/bench.lock taskset -c 4,5 viewer/with-xvfb.sh \\
        /usr/bin/python3 bench/viewer_startup_vs_silx.py [build-dir] [--disableGLSL]

(--disableGLSL: ostrel colours on the processor.)

The frame: 4150 x 4371 INT 32 (18 megapixels) written as CBF by our writer,
vertical stripes 160 pixels wide of values 100, 200, 300 and 400 over and
over, with a little noise: whatever part of it a program shows first, at one
to one (ostrel) or the whole frame in a small plot (silx view), it shows
stripes.

  frame shown     from starting `ostrel frame.cbf` (or `python3 -m silx view
                  frame.cbf`) to the first screenshot (PIL ImageGrab, polled)
                  in which three runs of one width (5 pixels or more) and
                  of distinct colours, each next to the other or parted by
                  a line of a few pixels (a gap between detector modules),
                  stand in the same columns over 100 rows: the stripes
                  painted, in any colour table; the screen is taken every
                  50 ms
  window shown    from the start to the first screenshot with the program's
                  window on the screen (ostrel only: the empty window)
  daemon answers  from starting `ostrel --daemon` to the reply of its first
                  request
  remote call     the round trip of one request the daemon answers at once
                  (a built-in command), median of 200
  image to screen an 18-megapixel image sent after "loadImage" to a daemon's
                  sub-window until its stripes are on the screen

Every time is the best and the median of REPEATS starts; the ratio is silx /
ours (above 1: ours is faster).
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

import numpy
from PIL import ImageGrab

W, H = 4150, 4371
REPEATS = 3
ARGS = [a for a in sys.argv[1:] if not a.startswith("--")]
OPTIONS = [a for a in sys.argv[1:] if a == "--disableGLSL"]
build = os.path.abspath(ARGS[0] if ARGS else os.path.join(os.path.dirname(__file__), "..", "build"))
sys.path.insert(0, os.path.join(build, "python"))
import yimage  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "viewer", "bin", "tests"))
from program_screen import Daemon, stop, until  # noqa: E402

OSTREL = os.path.join(build, "viewer", "ostrel")
DISPLAY = os.environ.get("DISPLAY", "")


def grab():
    return numpy.asarray(ImageGrab.grab(xdisplay=DISPLAY).convert("RGB"), dtype=numpy.int16)


def stripes_shown(shot, rows_needed=100):
    """Three uniform runs of at least 5 pixels and of one width (within two
    pixels or a tenth), of distinct colours, next to each other or parted by
    at most 12 pixels of anything (a gap between detector modules), in the
    same columns over rows_needed rows (every 4th row looked at)."""
    seen = {}
    for row in shot[::4]:
        change = numpy.flatnonzero(numpy.abs(numpy.diff(row, axis=0)).max(axis=1) > 3) + 1
        starts = numpy.concatenate(([0], change))
        ends = numpy.concatenate((change, [row.shape[0]]))
        runs = [(int(s), int(e)) for s, e in zip(starts, ends) if e - s >= 5]
        for i, a in enumerate(runs):
            chain = [a]
            for r in runs[i + 1:]:
                if r[0] - chain[-1][1] > 12:
                    break
                width, first = r[1] - r[0], a[1] - a[0]
                if abs(width - first) <= max(2, first // 10):
                    chain.append(r)
                    if len(chain) == 3:
                        break
            if len(chain) < 3:
                continue
            colours = [row[r[0]] for r in chain]
            if min(numpy.abs(colours[0] - colours[1]).max(), numpy.abs(colours[1] - colours[2]).max(),
                   numpy.abs(colours[0] - colours[2]).max()) < 15:
                continue
            key = (chain[0][0] // 4, chain[2][1] // 4)
            seen[key] = seen.get(key, 0) + 1
    return any(n * 4 >= rows_needed for n in seen.values())


def time_to_frame(command, env, base):
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = None
    try:
        while time.monotonic() - start < 120:
            shot = grab()
            if window is None and numpy.abs(shot - base).max() > 0:
                window = time.monotonic() - start
            if stripes_shown(shot):
                return window, time.monotonic() - start
            time.sleep(0.05)
        raise RuntimeError("no frame shown by " + " ".join(command))
    finally:
        stop(process)
        until(lambda: numpy.abs(grab() - base).max() == 0, 20)


def summary(times):
    times = sorted(times)
    return times[0], times[len(times) // 2]


def stripe_frame():
    rng = numpy.random.default_rng(3)
    values = numpy.resize(numpy.repeat(numpy.array([100, 200, 300, 400], dtype=numpy.int32), 160), W)
    frame = numpy.tile(values, (H, 1)) + rng.integers(0, 3, size=(H, W), dtype=numpy.int32)
    return yimage.YImage(numpy.ascontiguousarray(frame))


def value_of(reply):
    return reply.split('value="')[1].split('"')[0]


def daemon_environment(root, **extra):
    """A run directory for the message queue's channels under root (this
    process's too: the channels' lock files are where both sides look) and
    the environment of a daemon on the X screen with software OpenGL."""
    run_dir = os.path.join(root, "run")
    os.mkdir(run_dir, 0o700)
    os.environ["XDG_RUNTIME_DIR"] = run_dir
    return run_dir, dict(os.environ, XDG_CONFIG_HOME=os.path.join(root, "config"), LIBGL_ALWAYS_SOFTWARE="1",
                         QT_QPA_PLATFORM="xcb", **extra)


def main():
    signal.alarm(1500)
    if not DISPLAY:
        print("no X display: run under viewer/with-xvfb.sh")
        return 2
    if subprocess.run(["/usr/bin/python3", "-c", "import silx"], capture_output=True).returncode != 0:
        print("silx is not installed: bash scripts/setup.sh --bench")
        return 2
    with tempfile.TemporaryDirectory(prefix="ostrel_bench_") as root:
        run_dir, env = daemon_environment(root)
        path = os.path.join(root, "frame.cbf")
        image = stripe_frame()
        yimage.YImageWriter.write(image, path, "cbf")
        base = grab()

        ours, ours_window, peer = [], [], []
        for _ in range(REPEATS):
            window, shown = time_to_frame([OSTREL] + OPTIONS + [path], dict(env, QT_QPA_PLATFORM="xcb"), base)
            ours.append(shown)
            ours_window.append(window)
            peer.append(time_to_frame(["/usr/bin/python3", "-m", "silx", "view", path],
                                      dict(env, QT_QPA_PLATFORM="xcb"), base)[1])
        (ob, om), (pb, pm), (wb, wm) = summary(ours), summary(peer), summary(ours_window)
        if OPTIONS:
            print("ostrel started with", " ".join(OPTIONS))
        print("18-megapixel CBF, start to frame shown   ours: best %7.0f ms median %7.0f ms   "
              "silx view: best %7.0f ms median %7.0f ms   silx/ours %.1f (median %.1f)"
              % (ob * 1e3, om * 1e3, pb * 1e3, pm * 1e3, pb / ob, pm / om))
        print("start to window on the screen (ostrel)    best %7.0f ms median %7.0f ms" % (wb * 1e3, wm * 1e3))

        answers, round_trips, to_screen = [], [], []
        for n in range(REPEATS):
            daemon = Daemon(env, run_dir, "ostrel_bench_startup_%d_%d" % (os.getpid(), n), quiet=True,
                            reply_limit=60, program=OSTREL)
            try:
                daemon.call("0", "noCommand")
                answers.append(time.monotonic() - daemon.start)
                for _ in range(200):
                    t0 = time.perf_counter()
                    daemon.call("0", "noCommand")
                    round_trips.append(time.perf_counter() - t0)
                main_window = value_of(daemon.call("0", "openMainFrame"))
                sub = value_of(daemon.call(main_window, "openSubFrame"))
                until(lambda: numpy.abs(grab() - base).max() > 0, 30)
                t0 = time.monotonic()
                daemon.call(sub, "loadImage", follow=image)
                if not until(lambda: stripes_shown(grab()), 60):
                    raise RuntimeError("the daemon did not show the image")
                to_screen.append(time.monotonic() - t0)
            finally:
                daemon.end()
                until(lambda: numpy.abs(grab() - base).max() == 0, 20)
        (ab, am), (rb, rm), (sb, sm) = summary(answers), summary(round_trips), summary(to_screen)
        print("daemon start to first reply              best %7.0f ms median %7.0f ms" % (ab * 1e3, am * 1e3))
        print("remote call round trip                   best %7.0f us median %7.0f us" % (rb * 1e6, rm * 1e6))
        print("18-megapixel image sent to its frame     best %7.0f ms median %7.0f ms" % (sb * 1e3, sm * 1e3))
    return 0


if __name__ == "__main__":
    sys.exit(main())
