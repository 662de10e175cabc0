#!/usr/bin/python3
"""Resident memory of a daemon viewer flooded with loadImage requests:

    flock /tmp/bench.lock taskset -c 4,5 viewer/with-xvfb.sh \\
        /usr/bin/python3 bench/viewer_remote_flood.py [build-dir] [seconds] [--ostrel=PATH]

A daemon (`ostrel --daemon`, the build's or PATH) opens a main window and a
sub-window; its stack of 25 given images is filled first (30 loads), and
its resident memory (VmRSS of
/proc/PID/status) read once it has settled. Then one client sends 1 MiB
frames (512 x 512 INT 32) after "loadImage" as fast as the daemon answers,
each request waiting for its reply, for SECONDS (30 unless given). Printed:
the machine's load average, every second of the flood the loads so far and
the resident memory (now and the largest yet) above the settled start, then
how long after the flood a last, different frame sent is on the screen, and
the resident memory once settled after it. The flood and the screen checks
are those of viewer/bin/tests/remote_flood.py.
"""
import os
import sys
import tempfile
import time

ARGS = [a for a in sys.argv[1:] if not a.startswith("--")]
OPTIONS = dict(a[2:].split("=", 1) for a in sys.argv[1:] if a.startswith("--") and "=" in a)
build = os.path.abspath(ARGS[0] if ARGS else os.path.join(os.path.dirname(__file__), "..", "build"))
sys.path.insert(0, os.path.join(build, "python"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "viewer", "bin", "tests"))
import program_screen as screen  # noqa: E402
import remote_flood as flood  # noqa: E402

MIB = 1 << 20


def main():
    seconds = float(ARGS[1]) if len(ARGS) > 1 else 30.0
    program = OPTIONS.get("ostrel", os.path.join(build, "viewer", "ostrel"))
    if not screen.DISPLAY:
        print("no X display: run under viewer/with-xvfb.sh")
        return 2
    print("%s; load average %.1f %.1f %.1f on %d processors" % ((program,) + os.getloadavg() + (os.cpu_count(),)))
    with tempfile.TemporaryDirectory(prefix="ostrel_bench_flood_") as root:
        run_dir = os.path.join(root, "run")
        os.mkdir(run_dir, 0o700)
        os.environ["XDG_RUNTIME_DIR"] = run_dir
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(root, "config"), LIBGL_ALWAYS_SOFTWARE="1",
                   QT_QPA_PLATFORM="xcb")
        daemon = screen.Daemon(env, run_dir, "ostrel_bench_flood_%d" % os.getpid(), quiet=True, reply_limit=60,
                               program=program)
        pid = daemon.process.pid
        try:
            main_window = screen.identifier(daemon.call("0", "openMainFrame"))
            box = screen.one_window(1200, 800)
            sub = screen.identifier(daemon.call(main_window, "openSubFrame"))
            queue = daemon.queue
            frame = flood.stripes(flood.FLOODED)
            flood.load_image(queue, sub, frame)
            daemon.call(sub, "setContrast", *map(str, flood.CONTRAST))
            if screen.until(flood.view_of(flood.FLOODED, box), 30) is None:
                raise RuntimeError("the frame was not shown")
            for _ in range(30):
                flood.load_image(queue, sub, frame)
            start = screen.rss_settled(pid)
            print("settled with the stack full: %.0f MiB" % (start / MIB))
            print("%6s %8s %12s %12s" % ("s", "loads", "above, MiB", "largest"))
            sampler = flood.Sampler(pid)
            sampler.start()
            next_line = [1.0]

            def progress(count):
                now = time.monotonic() - sampler.start_time
                if now >= next_line[0] and sampler.samples:
                    print("%6.1f %8d %12.0f %12.0f" % (now, count, (sampler.samples[-1][1] - start) / MIB,
                                                      (sampler.largest() - start) / MIB), flush=True)
                    next_line[0] += 1.0
            count, wrong = flood.flood(queue, sub, frame, seconds, limit=10 ** 9, progress=progress)
            flood_end = time.monotonic()
            if wrong:
                print("replies other than the empty success: %d, e.g. %r" % (len(wrong), wrong[0]))
            flood.load_image(queue, sub, flood.stripes(flood.LAST))
            shown = screen.until(flood.view_of(flood.LAST, box), 600)
            shown_after = time.monotonic() - flood_end
            sampler.stop()
            after = screen.rss_settled(pid)
            print("%d loads in %.1f s (%.0f a second); largest %.0f MiB above the start (%.1f frames)"
                  % (count, seconds, count / seconds, (sampler.largest() - start) / MIB,
                     (sampler.largest() - start) / flood.FRAME_BYTES))
            print("last frame %s %.1f s after the flood; settled then: %.0f MiB above the start"
                  % ("shown" if shown is not None else "NOT shown", shown_after, (after - start) / MIB))
        finally:
            daemon.end()
    print("load average %.1f %.1f %.1f" % os.getloadavg())
    return 0


if __name__ == "__main__":
    sys.exit(main())
