#!/usr/bin/python3
"""Resident memory of the viewer ostrel around one 18-megapixel frame:

    flock /tmp/bench.lock taskset -c 4,5 viewer/with-xvfb.sh \\
        /usr/bin/python3 bench/viewer_memory_open_close.py [build-dir] [rounds]

A daemon (`ostrel --daemon`) opens a main window; then, ROUNDS times (50
unless given), a sub-window opens the frame of the start-up benchmark (4150 x
4371 INT 32 as CBF, 72.6 MB of pixels), and once its stripes are on the
screen the program's resident memory (VmRSS of /proc/PID/status) is read
once it has settled (a large frame's part in view is on the screen before the
whole frame is on the card); the sub-window is closed, and once it is gone
from the screen the memory is read again once it has settled. Printed: the
empty window, then the median and the largest excess over it with the frame
open and after it was closed, in MiB and in frames, and (from 25 rounds on)
how much the memory with the frame closed grew from round 20 to the last
round (each end the median of five rounds), in all and a round: memory that
creeps with every file opened and closed (200 rounds show it); and (from 50
rounds on) the growth of the usual reading, from rounds 11-30 to the last
twenty rounds: memory held or given back for a while only (a second image
of the main window's backing store, 3.6 MiB of shared memory, and the heap's
part of it; an anonymous block of 16 MiB unmapped and mapped again now and
then) moves single readings by 6-8 MiB, up or down, for rounds on end, and a
median of five falls on them when three come together. The usual readings
are the largest group of the readings from round 11 on that, sorted, has no
step of more than 3 MiB (memory that creeps moves them all; a reading held
up or down for a while steps out of them); each end is the median of its
usual readings. With
MEMORY_MAPPINGS=1 in the environment the largest mappings of the first round
are listed too, with MEMORY_ROUNDS=1 the reading with the frame closed of
every round.
"""
import os
import statistics
import sys
import tempfile
import time

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import viewer_startup_vs_silx as startup  # noqa: E402
from program_screen import Daemon, rss, until  # noqa: E402

MIB = 1 << 20
GROWTH_FROM = 20  # the round from which the growth with the frame closed is measured
FRAME = startup.W * startup.H * 4


def largest_mappings(pid, n=10):
    """The n mappings of the process with the most resident memory: (MiB,
    name), the name empty for anonymous memory (the heaps and blocks)."""
    found, name = [], ""
    with open("/proc/%d/smaps" % pid) as smaps:
        for line in smaps:
            fields = line.split()
            if "-" in fields[0] and len(fields) >= 5:
                name = fields[5] if len(fields) > 5 else ""
            elif fields[0] == "Size:":
                size = int(fields[1]) / 1024
            elif fields[0] == "Rss:":
                found.append((int(fields[1]) / 1024, "%s (of %.1f MiB)" % (name or "(anonymous)", size)))
    return sorted(found, reverse=True)[:n]


def settled(pid):
    """The resident memory once three readings 100 ms apart agree within a
    MiB (at most 5 s)."""
    readings = [rss(pid)]
    for _ in range(50):
        time.sleep(0.1)
        readings.append(rss(pid))
        if len(readings) >= 3 and max(readings[-3:]) - min(readings[-3:]) < MIB:
            break
    return readings[-1]


def usual_growth(closed, step=3 * MIB):
    """How much the usual reading grew from rounds GROWTH_FROM-9..GROWTH_FROM+10
    to the last twenty rounds, and how many readings were usual: the usual
    readings are the largest group of the readings from round GROWTH_FROM-9 on
    that, sorted, has no step of more than step."""
    body = closed[GROWTH_FROM - 10:]
    ordered = sorted(body)
    groups = [[ordered[0]]]
    for value in ordered[1:]:
        if value - groups[-1][-1] > step:
            groups.append([])
        groups[-1].append(value)
    usual = max(groups, key=len)
    low, high = usual[0], usual[-1]
    start = [c for c in closed[GROWTH_FROM - 10:GROWTH_FROM + 10] if low <= c <= high]
    end = [c for c in closed[-20:] if low <= c <= high]
    if not start or not end:
        return float("nan"), len(usual)
    return statistics.median(end) - statistics.median(start), len(usual)


def main():
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    if not startup.DISPLAY:
        print("no X display: run under viewer/with-xvfb.sh")
        return 2
    with tempfile.TemporaryDirectory(prefix="ostrel_bench_") as root:
        run_dir, env = startup.daemon_environment(root)
        path = os.path.join(root, "frame.cbf")
        startup.yimage.YImageWriter.write(startup.stripe_frame(), path, "cbf")
        base = startup.grab()
        daemon = Daemon(env, run_dir, "ostrel_bench_memory_%d" % os.getpid(), quiet=True, reply_limit=60,
                        program=startup.OSTREL)
        pid = daemon.process.pid
        try:
            main_window = startup.value_of(daemon.call("0", "openMainFrame"))
            until(lambda: numpy.abs(startup.grab() - base).max() > 0, 30)
            empty = settled(pid)
            opened, closed = [], []
            for _ in range(rounds):
                sub = startup.value_of(daemon.call(main_window, "openSubFrame"))
                daemon.call(sub, "loadFile", path)
                if not until(lambda: startup.stripes_shown(startup.grab()), 60):
                    raise RuntimeError("the frame was not shown")
                opened.append(settled(pid) - empty)
                if os.environ.get("MEMORY_MAPPINGS") and len(opened) == 1:
                    for mib, name in largest_mappings(pid):
                        print("  open: %7.1f MiB %s" % (mib, name))
                daemon.call(sub, "close")
                if not until(lambda: sub not in daemon.call(main_window, "subFrames"), 30):
                    raise RuntimeError("the sub-window did not go")
                closed.append(settled(pid) - empty)
                if os.environ.get("MEMORY_MAPPINGS") and len(closed) == 1:
                    for mib, name in largest_mappings(pid, 5):
                        print("  closed: %7.1f MiB %s" % (mib, name))
        finally:
            daemon.end()

    def line(name, values):
        return "%-28s median %6.0f MiB (%4.1f frames)   largest %6.0f MiB (%4.1f frames)" % (
            name, statistics.median(values) / MIB, statistics.median(values) / FRAME, max(values) / MIB,
            max(values) / FRAME)

    print("18-megapixel CBF (frame %.1f MB), %d rounds; empty window %.0f MiB" % (FRAME / 1e6, rounds, empty / MIB))
    print(line("frame open, above empty", opened))
    print(line("frame closed, above empty", closed))
    if rounds >= GROWTH_FROM + 5:
        # The median of five readings ending at each round: one reading taken
        # before the memory settled does not decide it.
        start, end = statistics.median(closed[GROWTH_FROM - 5:GROWTH_FROM]), statistics.median(closed[-5:])
        print("frame closed, growth from round %d to round %d: %.2f MiB (%.1f KiB a round)" % (
            GROWTH_FROM, rounds, (end - start) / MIB, (end - start) / 1024 / (rounds - GROWTH_FROM)))
    if rounds >= GROWTH_FROM + 30:
        grown, used = usual_growth(closed)
        print("frame closed, growth of the usual reading from rounds %d-%d to the last 20: %.2f MiB (%.1f KiB a "
              "round; %d of %d readings usual)" % (GROWTH_FROM - 9, GROWTH_FROM + 10, grown / MIB,
                                                   grown / 1024 / (rounds - GROWTH_FROM), used, rounds - GROWTH_FROM + 10))
    if os.environ.get("MEMORY_ROUNDS"):
        print("frame closed, above empty, each round (MiB):", " ".join("%.2f" % (c / MIB) for c in closed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
