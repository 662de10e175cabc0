#!/usr/bin/python3
"""First paint of an HDF5 series in the viewer ostrel, read in a reader
process (the default: the frame decoded there and handed back in shared
memory) and in the viewer's own process (OSTREL_READER_TIME_LIMIT=0), in one
run, on one X screen:

    flock /tmp/bench.lock taskset -c 4,5 viewer/with-xvfb.sh \\
        /usr/bin/python3 bench/viewer_hdf5_first_paint.py [build-dir] [--disableGLSL]

The series: the 18-megapixel stripe frame of viewer_startup_vs_silx.py
(4150 x 4371 INT 32) written three times by yimage.YHdf5Writer with the
filter "bs4lz4" (a master file and one data file). Times:

  frame shown     from starting `ostrel series_master.h5` to the first
                  screenshot showing the stripes (as viewer_startup_vs_silx.py
                  measures the CBF frame); in a reader process and in the
                  viewer's, the two alternating
  loadFile        a daemon's (`ostrel --daemon`) new sub-window told to
                  "loadFile" the master file until its stripes are on the
                  screen; the reader is not hidden here behind the window's
                  making and the driver's loading as it is at the start
  movie           a main window's movie mode over 100 frames of 18 megapixels
                  (detector-like noise, bs4lz4), from its first frame to its
                  last, read in a reader process and in the viewer's, by
                  build/bench/timing_viewer_gui_movie (its median of
                  MOVIE_ROUNDS rounds per side)

Every time is the best and the median of REPEATS (5; OSTREL_BENCH_REPEATS=<n>
sets another, MOVIE_ROUNDS likewise with OSTREL_BENCH_MOVIE_ROUNDS, 2 by
default); the cost is the difference
of the medians, also as a share of the first paint in the viewer's process.
The machine's load average is printed before and after.
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import viewer_startup_vs_silx as startup  # noqa: E402

REPEATS = int(os.environ.get("OSTREL_BENCH_REPEATS", "5"))
MOVIE_ROUNDS = int(os.environ.get("OSTREL_BENCH_MOVIE_ROUNDS", "2"))
MOVIE = os.path.join(os.path.dirname(os.path.dirname(startup.OSTREL)), "bench", "timing_viewer_gui_movie")
yimage = startup.yimage


def load():
    return "load average %.2f %.2f %.2f on %d processors" % (os.getloadavg() + (os.cpu_count(),))


def load_file(master, env, run_dir, base_shot, n):
    daemon = startup.Daemon(env, run_dir, "ostrel_bench_h5_%d_%d" % (os.getpid(), n), quiet=True,
                            reply_limit=60, program=startup.OSTREL)
    try:
        main_window = startup.value_of(daemon.call("0", "openMainFrame"))
        sub = startup.value_of(daemon.call(main_window, "openSubFrame"))
        startup.until(lambda: (startup.grab() != base_shot).any(), 30)
        t0 = time.monotonic()
        daemon.call(sub, "loadFile", master)
        if not startup.until(lambda: startup.stripes_shown(startup.grab()), 60):
            raise RuntimeError("the daemon did not show the series")
        return time.monotonic() - t0
    finally:
        daemon.end()
        startup.until(lambda: (startup.grab() == base_shot).all(), 20)


def main():
    if not startup.DISPLAY:
        print("no X display: run under viewer/with-xvfb.sh")
        return 2
    with tempfile.TemporaryDirectory(prefix="ostrel_bench_h5_") as root:
        run_dir, env = startup.daemon_environment(root)
        base = os.path.join(root, "series.h5")
        writer = yimage.YHdf5Writer(base, 3, None, "bs4lz4")
        image = startup.stripe_frame()
        for _ in range(3):
            writer.write(image)
        writer.close()
        master = os.path.join(root, "series_master.h5")
        base_shot = startup.grab()
        print(load())
        checked, unchecked, daemon_checked, daemon_unchecked = [], [], [], []
        for n in range(REPEATS):
            command = [startup.OSTREL] + startup.OPTIONS + [master]
            checked.append(startup.time_to_frame(command, env, base_shot)[1])
            unchecked.append(startup.time_to_frame(command, dict(env, OSTREL_READER_TIME_LIMIT="0"), base_shot)[1])
            daemon_checked.append(load_file(master, env, run_dir, base_shot, 2 * n))
            daemon_unchecked.append(load_file(master, dict(env, OSTREL_READER_TIME_LIMIT="0"), run_dir, base_shot,
                                              2 * n + 1))
        print(load())
        (cb, cm), (ub, um) = startup.summary(checked), startup.summary(unchecked)
        if startup.OPTIONS:
            print("ostrel started with", " ".join(startup.OPTIONS))
        print("18-megapixel HDF5 (bs4lz4), start to frame shown   reader process: best %6.0f ms median %6.0f ms   "
              "in the viewer: best %6.0f ms median %6.0f ms   cost %+.0f ms (%+.1f %%)"
              % (cb * 1e3, cm * 1e3, ub * 1e3, um * 1e3, (cm - um) * 1e3, 100 * (cm - um) / um))
        (db, dm), (eb, em) = startup.summary(daemon_checked), startup.summary(daemon_unchecked)
        print("the same, loadFile in a daemon's sub-window       reader process: best %6.0f ms median %6.0f ms   "
              "in the viewer: best %6.0f ms median %6.0f ms   cost %+.0f ms (%+.1f %%)"
              % (db * 1e3, dm * 1e3, eb * 1e3, em * 1e3, (dm - em) * 1e3, 100 * (dm - em) / em))
        sys.stdout.flush()
    # The movie: the timing program's last line, the same form.
    movie = subprocess.run([MOVIE, str(MOVIE_ROUNDS), "100"] + startup.OPTIONS, capture_output=True, text=True,
                           env=dict(os.environ, LIBGL_ALWAYS_SOFTWARE="1", QT_QPA_PLATFORM="xcb"))
    lines = [line for line in movie.stdout.splitlines() if line.startswith("movie mode")]
    if movie.returncode != 0 or not lines:
        print("the movie failed:", movie.stderr[-2000:])
        return 1
    print(lines[-1])
    print(load())
    return 0


if __name__ == "__main__":
    sys.exit(main())
