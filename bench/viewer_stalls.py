#!/usr/bin/python3
"""How long the viewer's GUI thread stands still while 18-megapixel frames
follow each other:

    flock /tmp/bench.lock taskset -c 4,5 viewer/with-xvfb.sh \\
        /usr/bin/python3 bench/viewer_stalls.py [build-dir] [steps]

A daemon (`ostrel --daemon`, started with OSTREL_LOOP_LATENESS=1, so that it
prints once a second how late a 1 ms timer on its GUI thread came at most)
shows a series of FRAMES CBF frames of 4150 x 4371 INT 32 in a sub-window;
the series is then stepped through with "goTo" every 200 ms (a movie's
pace), STEPS times (40 unless given). Printed: the largest lateness of the
seconds of stepping, and their median, in ms.

Then build/bench/timing_viewer_gui_stalls measures the same inside a main
window of its own on a series of such frames: the movie mode (plain, and with
ten peaks shown, a peak search per frame) and a box, a circle and a line
region drawn with the right mouse button across the frame, mouse moves
posted every 16 ms (6 s each; with shaders, and with --disableGLSL's
processor path).
"""
import subprocess
import os
import statistics
import sys
import tempfile
import time

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import viewer_startup_vs_silx as startup  # noqa: E402
from program_screen import Daemon, until  # noqa: E402

FRAMES = 6


def lateness(text):
    return [float(line.split(":")[1].split()[0]) for line in text.splitlines()
            if line.startswith("EVENT LOOP LATENESS:")]


def printed(daemon):
    # Read without moving the file's offset, which the child writes at.
    fd = daemon.out.fileno()
    return os.pread(fd, os.fstat(fd).st_size, 0).decode("latin-1")


def main():
    steps = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    if not startup.DISPLAY:
        print("no X display: run under viewer/with-xvfb.sh")
        return 2
    with tempfile.TemporaryDirectory(prefix="ostrel_bench_") as root:
        run_dir, env = startup.daemon_environment(root, OSTREL_LOOP_LATENESS="1")
        frame = numpy.asarray(startup.stripe_frame())
        paths = []
        for i in range(FRAMES):
            paths.append(os.path.join(root, "series_%05d.cbf" % (i + 1)))
            startup.yimage.YImageWriter.write(startup.yimage.YImage(numpy.ascontiguousarray(frame + i)), paths[-1],
                                              "cbf")
        base = startup.grab()
        daemon = Daemon(env, run_dir, "ostrel_bench_stalls_%d" % os.getpid(), reply_limit=60, program=startup.OSTREL)
        try:
            main_window = startup.value_of(daemon.call("0", "openMainFrame"))
            sub = startup.value_of(daemon.call(main_window, "openSubFrame"))
            until(lambda: numpy.abs(startup.grab() - base).max() > 0, 30)
            daemon.call(sub, "loadFile", paths[0])
            if not until(lambda: startup.stripes_shown(startup.grab()), 60):
                raise RuntimeError("the frame was not shown")
            time.sleep(2.5)  # the start-up's seconds are left out
            skip = len(lateness(printed(daemon)))
            for n in range(steps):
                t0 = time.monotonic()
                daemon.call(sub, "goTo", str(1 + n % FRAMES))
                time.sleep(max(0.0, 0.2 - (time.monotonic() - t0)))
            time.sleep(1.5)
            late = lateness(printed(daemon))[skip:]
        finally:
            daemon.end()
    if not late:
        print("the program printed no lateness: is OSTREL_LOOP_LATENESS known to it?")
        return 1
    print("stepping %d times through %d 18-megapixel CBF frames, every 200 ms: GUI thread's longest "
          "stand-still %.0f ms (median of the %d seconds' longest %.0f ms)"
          % (steps, FRAMES, max(late), len(late), statistics.median(late)))
    return inside_a_window()


def inside_a_window():
    program = os.path.join(os.path.dirname(startup.OSTREL), "..", "bench", "timing_viewer_gui_stalls")
    if not os.path.exists(program):
        print("no %s: build the target timing_viewer_gui_stalls" % program)
        return 1
    for path in ("glsl", "cpu"):
        run = subprocess.run([program, path, "6"], capture_output=True, text=True, timeout=600)
        if run.returncode != 0:
            print(run.stderr[-2000:])
            return 1
        for line in run.stdout.splitlines():
            fields = line.split()
            if len(fields) != 4 or fields[0] not in ("movie", "movie+peaks", "box", "circle", "line"):
                continue  # the program's own messages
            phase, longest, median, count = fields
            what = "frames shown" if phase.startswith("movie") else "region results taken"
            print("%-5s %-12s GUI thread's longest stand-still %6.1f ms (median of the seconds' longest %6.1f "
                  "ms), %s %s" % (path, phase, float(longest), float(median), count, what))
    return 0


if __name__ == "__main__":
    sys.exit(main())
