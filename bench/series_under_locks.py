#!/usr/bin/python3
"""An HDF5 series read while other processes hold many unrelated flocks (as a
busy machine's file servers, databases and build tools do), beside h5py on
the same files, in one run:

    flock /tmp/bench.lock taskset -c 4,5 /usr/bin/python3 bench/series_under_locks.py \\
        [build-dir] [--rounds N] [--locks 0,1000,5000,20000]

The series: 1,000 frames of 64 x 80 uint32 (Poisson counts of a few
photons) written by yimage.YHdf5Writer with the filter "bs4lz4", 100 frames
a data file (ten data files). For each number of locks, holders (processes
of their own, as many as the open-files limit needs) open that many files of
their own and take an exclusive flock of each (FLOCK entries of the kernel's
table, /proc/locks, counted before the figures), and hold them until this
script ends. Then, alternating, in fresh processes each round:

  ours   yimage.YImageSeries(master): open; open + first frame (series[1]
         .data()); a frame step (the next frame of the open series, median
         of up to STEPS, from frame 2 on: in the first data file; and from
         the first frame of the last data file on, the file a writer may
         still add to); update() of the open series (median of up to
         UPDATES)
  h5py   h5py.File(master): open; open + first frame (the first data set
         through its external link, [0], the plug-in loaded with it); the
         frame steps (the next frame through the links); as it is and with huge
         pages (bench/peer_forms.py)

  recent yimage.YImageSeries(master) and its first frame of the series as
         if just written (every file's times set to now, as a writer's
         last write sets them, just before): its files are in question, so
         the open looks at the kernel's table of locks; run once more under
         strace (when installed) to count the opens and reads of
         /proc/locks: one open of the table for the open and its first
         frame, two where the table took several reads. Its time grows with
         the table, which the kernel walks from its start for every read of
         a page: it is bounded by that count, not by its ratio

A round goes through every number of locks in turn; the median of the
rounds counts. Each figure is printed with its ratio to the figure with no
locks held and whether it is within 1.5x + 1 ms of it ("!" where not); open
+ first frame also beside h5py's. A number of locks whose reads are slow
stops its rounds once they took BUDGET seconds (at least 3 rounds).
"""
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
args = sys.argv[1:]
rounds = 7
levels = [0, 1000, 5000, 20000]
if "--rounds" in args:
    at = args.index("--rounds")
    rounds = int(args[at + 1])
    del args[at:at + 2]
if "--locks" in args:
    at = args.index("--locks")
    levels = [int(x) for x in args[at + 1].split(",")]
    del args[at:at + 2]
build = os.path.abspath(args[0] if args else os.path.join(here, "..", "build"))
sys.path.insert(0, os.path.join(build, "python"))
sys.path.insert(0, here)
import peer_forms  # noqa: E402
import yimage  # noqa: E402

FRAMES, PER_FILE, HEIGHT, WIDTH = 1000, 100, 64, 80
STEPS, UPDATES, PART_BUDGET, BUDGET = 40, 20, 2.0, 60.0
LAST_FILE = FRAMES - PER_FILE + 1  # the first frame of the last data file

# A holder of `count` exclusive flocks on files of its own; holds them until
# its standard input ends (this script gone) and prints "held" once it does.
HOLDER = r"""
import fcntl, os, resource, sys
directory, first, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
fds = []
for k in range(first, first + count):
    fd = os.open(os.path.join(directory, "held_%06d" % k), os.O_RDWR | os.O_CREAT, 0o600)
    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    fds.append(fd)
print("held", flush=True)
sys.stdin.read()
"""

OURS = r"""
import json, sys, time
import yimage
master, steps, updates, budget = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
t0 = time.perf_counter()
s = yimage.YImageSeries(master)
t1 = time.perf_counter()
a = s[1].data()
t2 = time.perf_counter()
def steps_from(n):
    step, end = [], time.perf_counter() + budget
    while len(step) < steps and (len(step) < 3 or time.perf_counter() < end):
        t = time.perf_counter()
        s[n].data()
        step.append(time.perf_counter() - t)
        n += 1
    return step
step = steps_from(2)
s[int(sys.argv[6])].data()
step_last = steps_from(int(sys.argv[6]) + 1)
update, end = [], time.perf_counter() + budget
while len(update) < updates and (len(update) < 3 or time.perf_counter() < end):
    t = time.perf_counter()
    s.update()
    update.append(time.perf_counter() - t)
assert (s.first(), s.last()) == (1, int(sys.argv[5])) and a.shape == (64, 80)
print(json.dumps({"open": t1 - t0, "first": t2 - t0, "step": step, "step_last": step_last, "update": update}))
"""

H5PY = r"""
import json, sys, time
import h5py
master, steps, per_file, budget = sys.argv[1], int(sys.argv[2]), int(sys.argv[5]), float(sys.argv[4])
t0 = time.perf_counter()
f = h5py.File(master, "r")
t1 = time.perf_counter()
sets = {}
def frame(n):
    k = (n - 1) // per_file + 1
    if k not in sets:
        sets[k] = f["entry/data/data_%06d" % k]
    return sets[k][(n - 1) % per_file]
a = frame(1)
t2 = time.perf_counter()
def steps_from(n):
    step, end = [], time.perf_counter() + budget
    while len(step) < steps and (len(step) < 3 or time.perf_counter() < end):
        t = time.perf_counter()
        frame(n)
        step.append(time.perf_counter() - t)
        n += 1
    return step
step = steps_from(2)
frame(int(sys.argv[6]))
step_last = steps_from(int(sys.argv[6]) + 1)
assert a.shape == (64, 80)
print(json.dumps({"open": t1 - t0, "first": t2 - t0, "step": step, "step_last": step_last}))
"""


# The open and first frame of the series as just written.
RECENT = r"""
import glob, json, os, sys, time
import yimage
master = sys.argv[1]
for path in glob.glob(master[:-len("_master.h5")] + "*.h5"):
    os.utime(path)
t0 = time.perf_counter()
s = yimage.YImageSeries(master)
a = s[1].data()
t1 = time.perf_counter()
assert (s.first(), s.last()) == (1, int(sys.argv[2])) and a.shape == (64, 80)
print(json.dumps({"recent": t1 - t0}))
"""


def write_series(directory):
    rng = np.random.default_rng(7)
    w = yimage.YHdf5Writer(os.path.join(directory, "series.h5"), PER_FILE, None, "bs4lz4")
    for n in range(FRAMES):
        w.write(yimage.YImage(rng.poisson(2.0, (HEIGHT, WIDTH)).astype(np.uint32)))
    w.close()
    return os.path.join(directory, "series_master.h5")


def flock_entries(least):
    """The FLOCK entries and all lines of the kernel's table of locks, read
    in one large piece (the kernel walks its table from the start for every
    piece; reading it also sends every lock taken on the machine for a while
    through the slow path, so it is read after the figures). Locks that
    other processes take or let go meanwhile shift the table and entries may
    be passed over: read again, up to 5 times, until least are seen."""
    best = (0, 0)
    for _ in range(5):
        fd = os.open("/proc/locks", os.O_RDONLY)
        try:
            text = b""
            while True:
                piece = os.read(fd, 64 << 20)
                if not piece:
                    break
                text += piece
        finally:
            os.close(fd)
        lines = text.decode().splitlines()
        best = max(best, (sum(" FLOCK " in line for line in lines), len(lines)))
        if best[0] >= least:
            break
    return best


class Holders:
    """Processes holding `count` flocks in all, on files in `directory`."""

    def __init__(self, directory, count):
        each = max(1, resource.getrlimit(resource.RLIMIT_NOFILE)[1] - 64)
        self.children = []
        try:
            for first in range(0, count, each):
                child = subprocess.Popen(["/usr/bin/python3", "-c", HOLDER, directory, str(first),
                                          str(min(each, count - first))], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, text=True)
                self.children.append(child)
            for child in self.children:
                if child.stdout.readline().strip() != "held":
                    raise RuntimeError("a lock holder failed")
        except BaseException:
            self.close()
            raise

    def close(self):
        for child in self.children:
            child.stdin.close()
        for child in self.children:
            try:
                child.wait(timeout=30)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        self.children = []


def ours(master, recent_master):
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    out = subprocess.run(["/usr/bin/python3", "-c", OURS, master, str(STEPS), str(UPDATES), str(PART_BUDGET),
                          str(FRAMES), str(LAST_FILE)], check=True, capture_output=True, text=True, env=env, timeout=3600).stdout
    r = json.loads(out.strip().splitlines()[-1])
    recent = subprocess.run(["/usr/bin/python3", "-c", RECENT, recent_master, str(FRAMES)], check=True, capture_output=True,
                            text=True, env=env, timeout=3600).stdout
    return {"open": r["open"], "first": r["first"], "step": statistics.median(r["step"]),
            "step_last": statistics.median(r["step_last"]), "update": statistics.median(r["update"]),
            "recent": json.loads(recent.strip().splitlines()[-1])["recent"]}


def table_looks(master):
    """The opens of /proc/locks and the reads of pieces of it by an open and
    first frame of the series as just written, under strace; None without
    strace (apt-get install strace)."""
    strace = shutil.which("strace")
    if not strace:
        return None
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    with tempfile.NamedTemporaryFile("r", suffix=".trace") as trace:
        subprocess.run([strace, "-f", "-y", "-e", "trace=openat,read", "-o", trace.name, "/usr/bin/python3", "-c",
                        RECENT, master, str(FRAMES)], check=True, capture_output=True, text=True, env=env,
                       timeout=3600)
        lines = trace.read().splitlines()
    # The reads that handed out a piece of the table (not those at its end).
    return (sum('"/proc/locks"' in line and "openat(" in line for line in lines),
            sum("read(" in line and "</proc/locks>" in line and not line.rstrip().endswith("= 0") for line in lines))


def theirs(master, form):
    r = peer_forms.run(H5PY, master, STEPS, 0, PART_BUDGET, PER_FILE, LAST_FILE, form=form)
    return {"open": r["open"], "first": r["first"], "step": statistics.median(r["step"]),
            "step_last": statistics.median(r["step_last"])}


def measure_once(master, recent_master, held, count, got):
    """One round at `count` locks: ours, then h5py in both forms, appended to
    got ({"ours": [...], form: [...]}); the FLOCK entries and lines of the
    kernel's table meanwhile."""
    holders = Holders(held, count)
    try:
        got["ours"].append(ours(master, recent_master))
        if "looks" not in got:
            got["looks"] = table_looks(recent_master)
        for form in peer_forms.FORMS:
            got[form].append(theirs(master, form))
        flocks, lines = flock_entries(count)
        if flocks < count:
            print(f"warning: {flocks} FLOCK entries seen in /proc/locks, fewer than the {count} held", flush=True)
    finally:
        holders.close()
    return flocks, lines


FIGURES = (("open", "open"), ("first", "open + first frame"), ("step", "frame step"),
           ("step_last", "frame step, last file"), ("update", "update()"),
           ("recent", "open + first frame, just written"))


def main():
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_TMP")) as tmp:
        master = write_series(tmp)
        # A copy of its own for the open as just written, whose times would
        # put the other figures' files in question.
        os.mkdir(os.path.join(tmp, "recent"))
        recent_master = write_series(os.path.join(tmp, "recent"))
        os.mkdir(os.path.join(tmp, "held"))
        ours(master, recent_master)  # the files in the page cache
        # The rounds go through the levels in turn, so that a change of the
        # machine's load meanwhile falls on every level alike; a level slow
        # enough to pass its BUDGET stops after 3 rounds.
        got = {count: {"ours": [], **{form: [] for form in peer_forms.FORMS}} for count in levels}
        looks = {}
        spent = {count: 0.0 for count in levels}
        table = {}
        for k in range(rounds):
            for count in levels:
                if k >= 3 and spent[count] > BUDGET:
                    continue
                start = time.perf_counter()
                table[count] = measure_once(master, recent_master, os.path.join(tmp, "held"), count, got[count])
                spent[count] += time.perf_counter() - start
        results = {}
        for count in levels:
            looks[count] = got[count].pop("looks", None)
            fig = {who: {key: statistics.median(r[key] for r in rs) for key in rs[0]}
                   for who, rs in got[count].items()}
            results[count] = fig
            flocks, lines = table[count]
            print(f"{count:6d} flocks held ({flocks} FLOCK of {lines} lines in /proc/locks), "
                  f"{len(got[count]['ours'])} rounds: "
                  + ", ".join(f"{label} {fig['ours'][key] * 1e3:.2f} ms" for key, label in FIGURES), flush=True)

    base = results[levels[0]]
    print(f"\n{FRAMES}-frame series ({FRAMES // PER_FILE} data files, {HEIGHT} x {WIDTH} uint32, bs4lz4); "
          f"medians; ratio to {levels[0]} locks; bound 1.5x + 1 ms")
    header = f"{'':44s}" + "".join(f"{str(c) + ' locks':>22s}" for c in levels)
    print(header)
    failed = []
    for who in ("ours",) + peer_forms.FORMS:
        for key, label in FIGURES:
            if key not in base[who]:
                continue
            row = f"{('yimage ' if who == 'ours' else 'h5py (' + who + ') ') + label:44s}"
            for count in levels:
                v, b = results[count][who][key], base[who][key]
                within = v <= 1.5 * b + 1e-3
                if who == "ours" and not within and key != "recent":
                    failed.append(f"{label} at {count} locks")
                row += f"{v * 1e3:11.2f} ms {v / b:5.2f}x{' ' if within else '!'}"
            print(row)
    for count in levels:
        fig = results[count]
        peer = {form: fig[form]["first"] for form in peer_forms.FORMS}
        ahead = all(fig["ours"]["first"] < t for t in peer.values())
        if not ahead:
            failed.append(f"open + first frame behind h5py at {count} locks")
        print(f"open + first frame at {count} locks: h5py / yimage {peer_forms.ratios(peer, fig['ours']['first'])}"
              f"{'' if ahead else ' (behind h5py)'}")
    for count in levels:
        if looks[count] is None:
            print(f"/proc/locks at {count} locks: not counted (strace not installed)")
            continue
        opens, reads = looks[count]
        # One open of the table, two where it took several reads of the kernel.
        within = opens <= (2 if reads > opens else 1)
        if not within:
            failed.append(f"/proc/locks opened {opens} times at {count} locks")
        print(f"/proc/locks at {count} locks, open + first frame just written: opened {opens} times, "
              f"{reads} reads{'' if within else ' !'}")
    print(peer_forms.note())
    print("within bounds" if not failed else "out of bounds: " + "; ".join(failed))


if __name__ == "__main__":
    main()
