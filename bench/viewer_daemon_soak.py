#!/usr/bin/python3
"""A daemon viewer kept at mixed work for a long time, as a beamline script
keeps it for a shift:

    taskset -c 4,5 viewer/with-xvfb.sh /usr/bin/python3 bench/viewer_daemon_soak.py \\
        [build-dir] [--minutes=60] [--ostrel=PATH] [--preload=LIB] [--seed=N] \\
        [--sample=30] [--warm=10] [--slack=128] [--log=FILE]

One `ostrel --daemon` (the build's, or PATH: a plain or an AddressSanitizer
build; the ASAN_, LSAN_ and UBSAN_OPTIONS of the environment reach it, and
LIB is preloaded into it alone) serves this script (the build's module
yimage) for MINUTES. A main window with one view lives for the whole run;
round after round, other main windows and views are opened, worked and
closed: loadFile of CBF files and of an HDF5 master (written by fabio and
h5py), goTo in and out of its range, loadImage of frames of 0.5 to 18 Mpx,
paint lists set, added to and cleared, contrast, viewport and colour table,
subFrames, loadFile of files that do not exist; now and then a second client
(the build's ostrel_api_client) is killed while it sends a request and its
32 MB image. Every reply is checked, and every line "ostrel: ..." of the
daemon's standard error must be one of the errors asked for.

At the end of each round (only the lasting window and view open) the
daemon's threads, descriptors, children, shared objects (made by it and its
helpers, and mapped) and resident memory are sampled, at most every SAMPLE
seconds. Printed: a line per sample, then the figures. The run fails when
the daemon dies or stops answering, a reply is wrong, a sanitizer reports,
threads, descriptors, children or shared objects grow after the first WARM
minutes (10), the resident memory after WARM rises above its value then by
more than a view's stack of the largest frames holds, the resident memory
beyond what the open views hold (their stacks of given images, the frame
each shows and its picture) rises after WARM, from the mean of the first
third of the samples to that of the last, by more than SLACK MiB (128), or
`quit` leaves the daemon running or anything in /dev/shm or the lock
directory. Standard error of the daemon is written to FILE when given.

Under AddressSanitizer (--ostrel=build-asan/viewer/ostrel, --preload= its
viewer/tests/sanitizers/libostrel_asan_keep_loaded.so, the sanitizer stage's
options) the runtime's own memory is resident too. Add
quarantine_size_mb=8:thread_local_quarantine_size_kb=64 to ASAN_OPTIONS: the
default quarantine holds 256 MiB of freed frames and keeps the small-block
regions some 200 MiB fuller. What still rises is the runtime's record of
every distinct stack of an allocation and a free, never given back (about
300 MiB after 40 min here, the same with malloc_context_size=8;
print_stats=1:atexit=1 prints it as "StackDepot" at the end), so the trend of
the memory beyond the views sits near SLACK under the sanitizer and is
judged on the plain build; LeakSanitizer at exit judges leaks there.
"""
import os
import random
import re
import subprocess
import sys
import time

import numpy

ARGS = [a for a in sys.argv[1:] if not a.startswith("--")]
OPTIONS = dict(a[2:].split("=", 1) for a in sys.argv[1:] if a.startswith("--") and "=" in a)
build = os.path.abspath(ARGS[0] if ARGS else os.path.join(os.path.dirname(__file__), "..", "build"))
sys.path.insert(0, os.path.join(build, "python"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "viewer", "bin", "tests"))
import yimage  # noqa: E402
import program_screen as screen  # noqa: E402

MIB = 1 << 20
STACK = 25  # given images a view keeps
# loadImage frames: (columns, rows, type, weight); 0.5 to 18 Mpx.
FRAMES = [(1024, 512, numpy.int32, 40), (1024, 1024, numpy.int32, 25), (2048, 2048, numpy.int32, 18),
          (3110, 3269, numpy.uint16, 12), (4150, 4371, numpy.uint16, 5)]
SEGMENTS = "__HALVREN_OSTREL_RDR_"
SANITIZER = re.compile(r"ERROR: (Address|Leak|Thread|Memory)Sanitizer|runtime error:|SUMMARY: \w+Sanitizer")

failures = []


def fail(what):
    failures.append(what)
    print("FAILED: " + what, flush=True)


def ok(value=""):
    return screen.ok(value)


def write_files(folder):
    """Three CBF files (fabio) of 0.5, 1 and 6 Mpx and an HDF5 master of 12
    frames of 1 Mpx in two data files (h5py): the CBF files (path, pixels),
    the master's path, frames and pixels per frame."""
    import fabio.cbfimage
    import h5py
    cbfs = []
    for n, (w, h) in enumerate(((1024, 512), (1024, 1024), (2463, 2527)), 1):
        data = (numpy.arange(w * h, dtype=numpy.int32).reshape(h, w) % 4000) * n
        name = os.path.join(folder, "soak_%05d.cbf" % n)
        fabio.cbfimage.cbfimage(data=data).write(name)
        cbfs.append((name, w * h))
    frames, per_file, side = 12, 6, 1024
    for f in range(frames // per_file):
        with h5py.File(os.path.join(folder, "series_data_%06d.h5" % (f + 1)), "w") as d:
            d.create_group("entry/data").attrs["NX_class"] = numpy.bytes_("NXdata")
            stack = numpy.stack([numpy.full((side, side), 100 * (f * per_file + k + 1), dtype=numpy.uint16)
                                 for k in range(per_file)])
            ds = d.create_dataset("entry/data/data", data=stack, chunks=(1, side, side))
            ds.attrs["image_nr_low"] = numpy.int32(f * per_file + 1)
            ds.attrs["image_nr_high"] = numpy.int32((f + 1) * per_file)
    master = os.path.join(folder, "series_master.h5")
    with h5py.File(master, "w") as m:
        m.create_group("entry").attrs["NX_class"] = numpy.bytes_("NXentry")
        data = m.create_group("entry/data")
        data.attrs["NX_class"] = numpy.bytes_("NXdata")
        for f in range(frames // per_file):
            data["data_%06d" % (f + 1)] = h5py.ExternalLink("series_data_%06d.h5" % (f + 1), "/entry/data/data")
    return cbfs, master, frames, side * side


class Frames:
    """The loadImage frames, made once each (a ramp, so that each size looks
    different)."""

    def __init__(self):
        self.images = []
        for w, h, kind, weight in FRAMES:
            data = (numpy.add.outer(numpy.arange(h), numpy.arange(w)) % 3000).astype(kind)
            self.images.append((yimage.YImage(numpy.ascontiguousarray(data)), data.nbytes, data.size, weight))

    def pick(self, rng):
        image, size, pixels, _ = rng.choices(self.images, weights=[i[3] for i in self.images])[0]
        return image, size, pixels


class View:
    def __init__(self, ident):
        self.id = ident
        self.given = []  # bytes of the given images on its stack, oldest first
        self.frames = 0  # frames of what it shows: 0 nothing, else goTo's range
        self.shown = 0  # bytes of the frame it shows and of its picture (4 per pixel)

    def holds(self):
        return sum(self.given) + self.shown


class Soak:
    def __init__(self, program, env, run_dir, root, seed, preload):
        self.rng = random.Random(seed)
        self.root, self.run_dir = root, run_dir
        self.cbfs, self.master, self.master_frames, self.master_pixels = write_files(root)
        self.missing = os.path.join(root, "not_yet_written")
        self.frames = Frames()
        self.client = os.path.join(build, "viewer", "api", "tests", "ostrel_api_client")
        daemon_env = dict(env)
        if preload:
            daemon_env["LD_PRELOAD"] = preload
        self.channel = "ostrel_soak_%d" % os.getpid()
        self.daemon = screen.Daemon(daemon_env, run_dir, self.channel, reply_limit=180, program=program)
        self.pid = self.daemon.process.pid
        self.requests = 0
        self.errors_asked = 0
        self.kills = 0
        self.counts = {}
        self.mains = {}  # main window id -> list of View
        self.lasting = None

    # --- requests ---------------------------------------------------------

    def call(self, obj, command, *args, follow=None, expect=None):
        """One request; a reply other than expect (the empty success unless
        given; a callable tests it) is a failure. Returns the reply."""
        self.requests += 1
        self.counts[command] = self.counts.get(command, 0) + 1
        reply = self.daemon.call(obj, command, *args, follow=follow)
        good = expect(reply) if callable(expect) else reply == (ok() if expect is None else expect)
        if not good:
            fail("%s %s %s: %r" % (command, obj, args[:3], reply))
        return reply

    def identifier(self, obj, command, *args):
        reply = self.call(obj, command, *args, expect=lambda r: screen.identifier(r) is not None)
        return screen.identifier(reply)

    def open_main(self):
        w, h = self.rng.choice(((1200, 800), (900, 700), (1000, 600)))
        hide = str(self.rng.randint(0, 1))
        ident = self.identifier("0", "openMainFrame", str(w), str(h), "1", hide, "0")
        if ident:
            self.mains[ident] = []
        return ident

    def open_view(self, main):
        ident = self.identifier(main, "openSubFrame", str(self.rng.randint(0, 1)))
        if ident:
            self.mains[main].append(View(ident))
            return self.mains[main][-1]
        return None

    def close(self, ident):
        self.call(ident, "close")
        self.call(ident, "waitForClose")

    def give(self, view):
        image, size, pixels = self.frames.pick(self.rng)
        self.call(view.id, "loadImage", follow=image)
        view.given = (view.given + [size])[-STACK:]
        view.frames = len(view.given)
        view.shown = size + 4 * pixels

    def work(self, view):
        """One piece of work on a view, chosen at random."""
        r = self.rng.random()
        if r < 0.22:
            self.give(view)
        elif r < 0.32:
            name, pixels = self.rng.choice(self.cbfs)
            self.call(view.id, "loadFile", name)
            view.frames = 1
            view.shown = 8 * pixels
        elif r < 0.40:
            self.call(view.id, "loadFile", self.master)
            view.frames = self.master_frames
            view.shown = 6 * self.master_pixels
        elif r < 0.52 and view.frames > 1:
            self.call(view.id, "goTo", str(self.rng.randint(1, view.frames)))
        elif r < 0.60 and view.frames:
            # Out of range: an error.
            self.call(view.id, "goTo", str(view.frames + self.rng.randint(1, 10 ** 6)))
            self.errors_asked += 1
        elif r < 0.70:
            self.call(view.id, "loadFile", os.path.join(self.missing, "frame_%08d.cbf" % self.requests))
            self.errors_asked += 1
            view.frames = 0 if not view.given else view.frames
        elif r < 0.80:
            red, green, blue = (self.rng.randint(0, 255) for _ in range(3))
            items = [yimage.YDrawingLine(0, 500, k * 7, k * 7, red, green, blue) for k in range(50)]
            items.append(yimage.YDrawingString(8, 16, "soak %d" % self.requests, red, green, blue))
            self.call(view.id, self.rng.choice(("setPaintList", "addToPaintList")), follow=items)
        elif r < 0.83:
            self.call(view.id, "clearPaintList")
        elif r < 0.89:
            self.call(view.id, "setContrast", str(self.rng.randint(100, 4000)), "0")
        elif r < 0.94:
            self.call(view.id, "setViewport", "%.1f" % self.rng.uniform(0, 500), "%.1f" % self.rng.uniform(0, 500),
                      str(self.rng.randint(-3, 3)))
        else:
            self.call(view.id, "setColorMode", self.rng.choice(("Grey Scale", "High Dynamic Range", "Inverted")))

    def killed_client(self):
        """A second client killed at some point of a loadImage request and its
        32 MB image; the script's own channel is closed meanwhile."""
        self.daemon.queue.close()
        views = [v for vs in self.mains.values() for v in vs]
        target = self.rng.choice(views).id
        after = self.rng.randint(0, 30000)
        subprocess.run([self.client, self.channel, 'send:<request objID="%s" command="loadImage"/>' % target,
                        "kill-after:%d" % after, "image:2048:4096", "reply", "pause"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        self.kills += 1
        self.daemon.queue = yimage.YMessageQueue(self.channel)
        # What the killed client's request did to the view is not known.
        self.counts["killed client"] = self.counts.get("killed client", 0) + 1

    def check_sub_frames(self, main):
        expected = sorted(v.id for v in self.mains[main])
        self.call(main, "subFrames", expect=lambda r: sorted(re.findall(r"(\d+)&#xa;", r)) == expected
                  and re.fullmatch(r'<reply><return value="(\d+&#xa;)*"/></reply>\n', r) is not None)

    def round(self):
        """Other windows and views opened, worked and closed; the lasting
        window and view worked too."""
        opened = []
        for _ in range(self.rng.randint(0, 2)):
            main = self.open_main()
            if main:
                opened.append(main)
        targets = [self.lasting] + opened
        for main in targets:
            for _ in range(self.rng.randint(0 if main == self.lasting else 1, 2)):
                if len(self.mains[main]) < 3:
                    self.open_view(main)
        for step in range(self.rng.randint(20, 60)):
            views = [v for m in targets for v in self.mains[m]]
            self.work(self.rng.choice(views))
            if self.rng.random() < 0.01:
                self.killed_client()
            if self.rng.random() < 0.05:
                self.check_sub_frames(self.rng.choice(targets))
            if not self.daemon.running():
                return
        # Views closed one by one, or with their window.
        for view in self.mains[self.lasting][1:]:
            self.close(view.id)
        del self.mains[self.lasting][1:]
        for main in opened:
            if self.rng.random() < 0.5:
                for view in list(self.mains[main]):
                    self.close(view.id)
                    self.mains[main].remove(view)
                self.check_sub_frames(main)
            self.close(main)
            del self.mains[main]

    # --- what the daemon holds ------------------------------------------------

    def tree(self):
        pids, todo = [], [self.pid]
        while todo:
            p = todo.pop()
            pids.append(p)
            todo += screen.children(p)
        return pids

    def shm_made(self):
        pids = set(self.tree())
        names = []
        for name in os.listdir("/dev/shm"):
            if self.channel in name or "PRELOADER_%d" % self.pid in name:
                names.append(name)
            elif name.startswith(SEGMENTS):
                try:
                    if int(name[len(SEGMENTS):len(SEGMENTS) + 16], 16) & 0xffffffff in pids:
                        names.append(name)
                except ValueError:
                    pass
        return names

    def sample(self):
        status = {}
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                key, _, value = line.partition(":")
                status[key] = value.split()
        with open("/proc/%d/maps" % self.pid) as f:
            mapped = sum(1 for line in f if "/dev/shm/" in line)
        stacks = sum(v.holds() for vs in self.mains.values() for v in vs)
        return {"rss": int(status["VmRSS"][0]) * 1024, "threads": int(status["Threads"][0]),
                "fds": len(os.listdir("/proc/%d/fd" % self.pid)), "children": len(self.tree()) - 1,
                "shm": len(self.shm_made()), "mapped": mapped, "stacks": stacks}

    def error_text(self):
        with open("/proc/self/fd/%d" % self.daemon.err.fileno(), "rb") as text:
            return text.read().decode("latin-1")


def main():
    minutes = float(OPTIONS.get("minutes", 60))
    program = OPTIONS.get("ostrel", os.path.join(build, "viewer", "ostrel"))
    seed = int(OPTIONS.get("seed", os.getpid()))
    period = float(OPTIONS.get("sample", 30))
    warm = float(OPTIONS.get("warm", 10)) * 60
    slack = float(OPTIONS.get("slack", 128)) * MIB
    if not screen.DISPLAY:
        print("no X display: run under viewer/with-xvfb.sh")
        return 2
    print("%s for %.0f min, seed %d; load average %.1f %.1f %.1f on %d processors (%d for us)"
          % ((program, minutes, seed) + os.getloadavg() + (os.cpu_count(), len(os.sched_getaffinity(0)))),
          flush=True)
    with screen.program_folder("ostrel_soak_") as (root, run_dir, env):
        soak = Soak(program, env, run_dir, root, seed, OPTIONS.get("preload"))
        samples, start, last_sample, ended = [], time.monotonic(), -period, None
        try:
            soak.lasting = soak.open_main()
            soak.open_view(soak.lasting)
            soak.give(soak.mains[soak.lasting][0])
            print("%7s %9s %7s %9s %9s %7s %5s %8s %5s %6s %6s" % (
                "min", "requests", "errors", "RSS MiB", "views", "threads", "fds", "children", "shm",
                "mapped", "kills"), flush=True)
            while time.monotonic() - start < minutes * 60 and soak.daemon.running():
                soak.round()
                now = time.monotonic() - start
                if soak.daemon.running() and now - last_sample >= period:
                    last_sample = now
                    s = soak.sample()
                    s["t"] = now
                    samples.append(s)
                    print("%7.1f %9d %7d %9.0f %9.0f %7d %5d %8d %5d %6d %6d" % (
                        now / 60, soak.requests, soak.errors_asked, s["rss"] / MIB, s["stacks"] / MIB,
                        s["threads"], s["fds"], s["children"], s["shm"], s["mapped"], soak.kills), flush=True)
            ran = time.monotonic() - start
            if not soak.daemon.running():
                fail("the daemon died after %.1f min: exit %s" % (ran / 60, soak.daemon.process.poll()))
            else:
                soak.call("0", "quit")
                ended = screen.until(lambda: not soak.daemon.running(), 120)
                if not ended:
                    fail("the daemon still runs 120 s after quit")
                elif soak.daemon.process.returncode != 0:
                    fail("the daemon ended with %s after quit" % soak.daemon.process.returncode)
        except RuntimeError as e:
            ran = time.monotonic() - start
            fail("%s after %.1f min" % (e, ran / 60))
        text = soak.error_text()
        if OPTIONS.get("log"):
            with open(OPTIONS["log"], "w") as log:
                log.write(text)
        lines = [line for line in text.splitlines() if line.startswith("ostrel: ")]
        root_re, missing_re = re.escape(root), re.escape(soak.missing)
        asked = re.compile(r"ostrel: (Error accessing %s/\S+: No such file or directory"
                           r"|Error accessing %s/soak_\d+\.cbf: No such file or directory"
                           r"|YImageStack: index is out of range"
                           r"|Cannot read %s: Image number \d+ out of range)$"
                           % (missing_re, root_re, re.escape(soak.master)))
        unexpected = [line for line in lines if not asked.match(line)]
        reports = [line for line in text.splitlines() if SANITIZER.search(line)]
        left_shm = soak.shm_made() if ended else []
        left_locks = os.listdir(run_dir) if ended else []
        pid, channel = soak.pid, soak.channel
        soak.daemon.end()
    # Removed by end() when the daemon did not remove them itself.
    if ended is None:
        left_shm = [n for n in os.listdir("/dev/shm") if channel in n or "PRELOADER_%d" % pid in n]

    print("\n%.1f min, %d requests (%s), %d errors asked, %d error lines on standard error, %d clients killed"
          % (ran / 60, soak.requests, ", ".join("%s %d" % kv for kv in sorted(soak.counts.items())),
             soak.errors_asked, len(lines), soak.kills))
    if unexpected:
        fail("%d error lines not asked for, e.g. %r" % (len(unexpected), unexpected[:3]))
    if len(lines) > soak.errors_asked:
        fail("more error lines (%d) than errors asked (%d)" % (len(lines), soak.errors_asked))
    if reports:
        fail("sanitizer reports: %r" % reports[:5])
    if ended:
        if left_shm:
            fail("quit left shared objects: %s" % left_shm)
        if left_locks:
            fail("quit left lock files: %s" % left_locks)
        print("quit: the daemon ended with 0, nothing left in /dev/shm or the lock directory")
    after = [s for s in samples if s["t"] >= warm]
    if samples and after:
        base = after[0]
        print("at %.1f min: RSS %.0f MiB (views hold %.0f MiB); after: RSS %.0f to %.0f MiB, last %.0f MiB"
              % (base["t"] / 60, base["rss"] / MIB, base["stacks"] / MIB, min(s["rss"] for s in after) / MIB,
                 max(s["rss"] for s in after) / MIB, after[-1]["rss"] / MIB))
        full_stack = STACK * max(i[1] for i in soak.frames.images)
        growth = max(s["rss"] for s in after) - base["rss"]
        print("largest RSS after %.1f min: %+.0f MiB above it; a full stack of the largest frames is %.0f MiB"
              % (base["t"] / 60, growth / MIB, full_stack / MIB))
        if growth > full_stack:
            fail("resident memory grew by %.0f MiB after %.1f min, more than a view's stack holds"
                 % (growth / MIB, base["t"] / 60))
        # What the views do not hold goes up and down with the heap's slack;
        # a leak makes it rise from the first third of the samples to the last.
        excess = [s["rss"] - s["stacks"] for s in after]
        third = max(1, len(excess) // 3)
        first_mean, last_mean = sum(excess[:third]) / third, sum(excess[-third:]) / third
        print("RSS beyond what the views hold: %.0f to %.0f MiB; mean of the first third %.0f MiB, of the last "
              "%.0f MiB (%+.0f, slack %.0f)" % (min(excess) / MIB, max(excess) / MIB, first_mean / MIB,
                                              last_mean / MIB, (last_mean - first_mean) / MIB, slack / MIB))
        if len(excess) >= 6 and last_mean - first_mean > slack:
            fail("resident memory beyond what the views hold rose by %.0f MiB after %.1f min"
                 % ((last_mean - first_mean) / MIB, base["t"] / 60))
        # Above the most seen in the first minutes (helpers and their segments
        # come and go with the files open).
        for key, tolerance in (("threads", 4), ("fds", 8), ("children", 1), ("shm", 1), ("mapped", 2)):
            values = [s[key] for s in after]
            first = [s[key] for s in samples[:len(samples) - len(after)]] or values[:1]
            print("%-8s first %.0f min %d..%d; after %d..%d, last %d" % (
                key, base["t"] / 60, min(first), max(first), min(values), max(values), values[-1]))
            if max(values) > max(max(first), base[key]) + tolerance:
                fail("%s grew after %.1f min: %d to %d" % (key, base["t"] / 60, base[key], max(values)))
    elif not failures:
        print("too short for figures after the first %.0f min" % (warm / 60))
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("all checks hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
