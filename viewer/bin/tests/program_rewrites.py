"""The program ostrel showing an HDF5 series while a writer process rewrites
its data file 1 of 2 in place: every frame shown is one version the writer
wrote, whole; never rows of two versions, never zeros it did not write.

Run under an X server of its own (viewer/with-xvfb.sh):
    program_rewrites.py <path of ostrel> [--self-check]
with PYTHONPATH naming the directory of the module yimage; --self-check
only checks the reading of screenshots on made-up ones.

A daemon driven over its message queue shows the series; a writer (h5py,
HDF5's file locking on: HDF5_USE_FILE_LOCKING unset for it and for the
daemon) writes the versions 2, 1, 2, ... of data file 1 for about ten
seconds, as fast as it can for 50 ms, then not for 50 ms, and so on:
  r+  the file opened "r+" and all its frames written anew
  w   the file made anew ("w": truncated), the data set of all its frames
      made, then frame after frame written, each flushed to the file
Meanwhile "goTo" steps over the frames of data file 1 and one of data file
2, and the frame shown after each answer is read from the screen once two
screenshots in a row read the same.

Each frame is four bands of rows, each band a chunk of the data set of its
own; each band shows four stripes whose greys tell the frame, the band and
the version written, so that a screenshot tells a frame of one version, a
mix of bands of two versions, or bands of zeros (white). An error told (a
dialog, or an "ostrel:" line on the daemon's standard error) is counted,
not failed: a reader may refuse a frame written while it was read.

Exits 0 when every check holds, 1 otherwise.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy
import yimage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_screen as screen  # noqa: E402

check = screen.check

PER_FILE, BANDS, BAND_ROWS, STRIPE = 3, 4, 48, 64
CONTRAST = 25500  # a value of (255 - g) * 100 shows as grey g; zero as white
MARK = 240
# The grey of the last stripe: the version of data file 1, or data file 2.
VERSION_GREYS = {1: 60, 2: 140, 0: 200}


def frame_grey(k):
    return 30 + 25 * k


def band_grey(b):
    return 40 + 45 * b


def frame(k, version):
    """Frame k (1 to 2 * PER_FILE) of that version (0 for data file 2), as
    uint32: band after band of four stripes."""
    rows = []
    for b in range(BANDS):
        greys = [MARK, frame_grey(k), band_grey(b), VERSION_GREYS[version]]
        stripes = numpy.repeat(numpy.array([(255 - g) * 100 for g in greys], dtype=numpy.uint32), STRIPE)
        rows.append(numpy.tile(stripes, (BAND_ROWS, 1)))
    return numpy.ascontiguousarray(numpy.concatenate(rows))


# The series: a master linking two data files of PER_FILE frames, a chunk
# a band, deflated; data file 1 in version 1.
SERIES = r"""
import json, os, sys
import h5py, numpy
args = json.loads(sys.argv[1])
base = args["base"]
name = os.path.basename(base)
def data_file(path, frames, low):
    with h5py.File(path, "w") as d:
        d.create_group("entry/data").attrs["NX_class"] = numpy.bytes_("NXdata")
        ds = d.create_dataset("entry/data/data", data=frames, chunks=(1,) + tuple(args["chunk"]), compression="gzip",
                              compression_opts=1)
        ds.attrs["image_nr_low"] = numpy.int32(low)
        ds.attrs["image_nr_high"] = numpy.int32(low + len(frames) - 1)
with h5py.File(base + "_master.h5", "w") as m:
    m.create_group("entry").attrs["NX_class"] = numpy.bytes_("NXentry")
    m.create_group("entry/data").attrs["NX_class"] = numpy.bytes_("NXdata")
    for j in (1, 2):
        m["entry/data/data_%06d" % j] = h5py.ExternalLink("%s_data_%06d.h5" % (name, j), "/entry/data/data")
data_file(base + "_data_000001.h5", numpy.load(args["versions"]["1"]), 1)
data_file(base + "_data_000002.h5", numpy.load(args["file2"]), 1 + len(numpy.load(args["file2"])))
"""

# The writer: once told to go, writes the versions 2, 1, 2, ... of data file
# 1 in bursts of 50 ms and rests of 50 ms for the seconds given, and at
# least `least` times; then prints how often. An open that libhdf5 refuses
# for a reader's lock is tried again.
REWRITER = r"""
import json, sys, time
import h5py, numpy
args = json.loads(sys.argv[1])
path, mode = args["path"], args["mode"]
versions = {int(v): numpy.load(p) for v, p in args["versions"].items()}
def write(v):
    with h5py.File(path, mode) as d:
        if mode == "r+":
            d["entry/data/data"][...] = versions[v]
            return
        d.create_group("entry/data").attrs["NX_class"] = numpy.bytes_("NXdata")
        ds = d.create_dataset("entry/data/data", shape=versions[v].shape, dtype=numpy.uint32,
                              chunks=(1,) + tuple(args["chunk"]), compression="gzip", compression_opts=1)
        ds.attrs["image_nr_low"] = numpy.int32(1)
        ds.attrs["image_nr_high"] = numpy.int32(len(versions[v]))
        d.flush()
        for i, f in enumerate(versions[v]):
            ds[i] = f
            d.flush()
print("ready", flush=True)
sys.stdin.readline()
end, count, refused = time.monotonic() + args["seconds"], 0, 0
while time.monotonic() < end or count < args["least"]:
    burst = time.monotonic() + 0.05
    while time.monotonic() < burst:
        try:
            write(2 - count % 2)
        except OSError:
            refused += 1
            continue
        count += 1
    time.sleep(0.05)
print(json.dumps({"rewrites": count, "refused": refused}), flush=True)
"""

CASES = {  # mode of the writer's opens
    "h5py r+, locking on": "r+",
    "h5py w, locking on": "w",
}
SECONDS = 10.0
TARGETS = (1, 2, 3, 1 + PER_FILE)  # the frames of data file 1, one of data file 2


def peer_env(env):
    """The writer's environment: Debian's h5py as it comes, locking on."""
    env = dict(env)
    for name in ("PYTHONPATH", "HDF5_PLUGIN_PATH", "HDF5_USE_FILE_LOCKING"):
        env.pop(name, None)
    return env


# ---- reading the screen ---------------------------------------------------------

def near(a, b, tol=4):
    return abs(a - b) <= tol


def sample(colours, b):
    """What one row of the four stripes in band b tells: ("zero",), (k,
    version), or ("other",)."""
    if any(max(c) - min(c) > 2 for c in colours):
        return ("other",)
    grey = [c[0] for c in colours]
    if all(g >= 253 for g in grey):
        return ("zero",)
    if not near(grey[0], MARK) or not near(grey[2], band_grey(b)):
        return ("other",)
    k = next((k for k in range(1, 2 * PER_FILE + 1) if near(grey[1], frame_grey(k))), None)
    version = next((v for v, g in VERSION_GREYS.items() if near(grey[3], g)), None)
    if k is None or version is None:
        return ("other",)
    return (k, version)


class Layout:
    """Where the frame shows: the middle columns of its four stripes and
    the rows of its image, found on a screenshot of a whole frame."""

    def __init__(self, bounds, top, bottom):
        self.columns = [(a + b) // 2 for a, b in zip(bounds, bounds[1:])]
        self.top, self.bottom = top, bottom

    @staticmethod
    def find(shot, box):
        """The layout of the frame shown whole in box, or None."""
        found = screen.stripes_on_screen(shot, box)
        if not found:
            return None
        bounds = found[0]
        middle = (bounds[0] + bounds[1]) // 2
        # The marker stripe runs down every band: its rows are the image's.
        column = shot[box[1]:box[3], middle]
        rows = numpy.flatnonzero((numpy.abs(column - MARK) <= 4).all(axis=1))
        if rows.size < BANDS * 8 or rows[-1] - rows[0] + 1 != rows.size:
            return None
        return Layout(bounds, box[1] + int(rows[0]), box[1] + int(rows[-1]) + 1)

    def read(self, shot, target):
        """The frame target as the shot shows it: "version 1", "version 2",
        "file 2", "mix", "zeros", or "other" (not the frame asked for, or
        not a frame)."""
        height = (self.bottom - self.top) / float(BANDS)
        found = []
        for b in range(BANDS):
            for part in (0.25, 0.5, 0.75):  # three rows within each band, away from its edges
                y = self.top + int(height * (b + part))
                found.append(sample([tuple(int(v) for v in shot[y, x]) for x in self.columns], b))
        if any(f == ("zero",) for f in found):
            return "zeros"
        if any(len(f) == 1 or f[0] != target for f in found):
            return "other"
        versions = {f[1] for f in found}
        if len(versions) > 1:
            return "mix"
        return {1: "version 1", 2: "version 2", 0: "file 2"}[versions.pop()]


def made_shot(bands, box=(0, 0, 1000, 700), scale=3, left=100, top=90):
    """A screenshot as the view would show a frame whose band b is given by
    bands[b] ((k, version), or None for zeros), grey background around it."""
    shot = numpy.full((box[3], box[2], 3), 80, dtype=numpy.int16)
    for b, what in enumerate(bands):
        data = numpy.zeros((BAND_ROWS, 4 * STRIPE), numpy.uint32) if what is None else \
            frame(*what)[b * BAND_ROWS:(b + 1) * BAND_ROWS]
        grey = 255 - numpy.round(data / 100.0).astype(numpy.int16)
        grey = numpy.repeat(numpy.repeat(grey, scale, axis=0), scale, axis=1)
        y = top + b * BAND_ROWS * scale
        shot[y:y + grey.shape[0], left:left + grey.shape[1], :] = grey[:, :, None]
    return shot


def self_check():
    """The reading of screenshots on made-up ones: a whole frame of each
    version, a mix of the top half of one version and the bottom of the
    other, one band of another mix, bands of zeros, another frame."""
    box = (0, 0, 1000, 700)
    layout = Layout.find(made_shot([(2, 1)] * BANDS), box)
    if not check(layout is not None, "self-check: a whole frame's layout is found"):
        return
    cases = [
        ([(2, 1)] * 4, 2, "version 1"),
        ([(2, 2)] * 4, 2, "version 2"),
        ([(4, 0)] * 4, 4, "file 2"),
        ([(2, 1), (2, 1), (2, 2), (2, 2)], 2, "mix"),
        ([(2, 2), (2, 2), (2, 2), (2, 1)], 2, "mix"),
        ([(2, 1), (2, 1), None, None], 2, "zeros"),
        ([None] * 4, 2, "zeros"),
        ([(3, 1)] * 4, 2, "other"),
    ]
    for bands, target, verdict in cases:
        got = layout.read(made_shot(bands), target)
        check(got == verdict, "self-check: bands %s of frame %d read as %s (%s)" % (bands, target, verdict, got))


# ---- the run ---------------------------------------------------------------------

def shown(layout, box, target, limit=3.0):
    """The frame target as shown once the view has changed to it: read the
    same on two screenshots in a row (a paint under way reads as neither),
    waited for at most limit seconds; "other" when the view still shows
    another frame then (one kept after an error), None when it never read
    the same twice; "dialog" when an error dialog lies over the view."""
    last, settled = None, None
    end = time.monotonic() + limit
    while time.monotonic() < end:
        now = layout.read(screen.grab(), target)
        if now == "other" and len(screen.shown_windows()) > 1:
            return "dialog"
        if now == last:
            settled = now
            if now != "other":
                break
        last = now
        time.sleep(0.03)
    if settled in ("mix", "zeros", "other") and len(screen.shown_windows()) > 1:
        return "dialog"  # a dialog's part read as the view's
    return settled


def pointer_away(main_box):
    """The pointer off the main window: no pixel's values drawn over the
    frame."""
    screen.xdo("mousemove", "--sync", main_box[2] + 50, main_box[3] + 50)


def close_dialogs(main_box):
    """Closes the error dialogs with Return, the pointer on each in turn (the
    keys go to the window under it), then takes the pointer away again."""
    for _ in range(5):
        others = [b for b in screen.shown_windows() if b != main_box]
        if not others:
            break
        x0, y0, x1, y1 = others[0]
        screen.xdo("mousemove", "--sync", (x0 + x1) // 2, y0 + 5)
        screen.close_dialogs(main_box)
    pointer_away(main_box)
    check(screen.shown_windows() == [main_box], "the error dialogs close")


def show(daemon, sub, main_box, layout, box, target, counts=None):
    """goTo target, then the frame shown as shown() reads it, an error
    dialog closed (and counted in counts); also the "ostrel:" lines the
    daemon told meanwhile (counted too)."""
    told = len(daemon.error_output().decode("latin-1").splitlines())
    reply = daemon.call(sub, "goTo", str(target))
    verdict = shown(layout, box, target)
    if verdict == "dialog" or len(screen.shown_windows()) > 1:
        verdict = "dialog"
        close_dialogs(main_box)
    lines = [line for line in daemon.error_output().decode("latin-1").splitlines()[told:]
             if line.startswith("ostrel:")]
    if counts is not None:
        counts["error answer"] += reply != screen.ok("")
        counts["error told"] += len(lines)
    return verdict, lines + ([reply.strip()] if reply != screen.ok("") else [])


def run_case(daemon, sub, main_box, box, env, root, name, mode):
    what = "%s" % name
    base = os.path.join(root, mode.replace("+", "p"))
    paths = {}
    for v in (1, 2):
        paths[v] = os.path.join(root, "%s_version_%d.npy" % (mode.replace("+", "p"), v))
        numpy.save(paths[v], numpy.stack([frame(k, v) for k in range(1, PER_FILE + 1)]))
    file2 = os.path.join(root, "%s_file2.npy" % mode.replace("+", "p"))
    numpy.save(file2, numpy.stack([frame(k, 0) for k in range(PER_FILE + 1, 2 * PER_FILE + 1)]))
    args = dict(base=base, versions={str(v): p for v, p in paths.items()}, file2=file2, chunk=[BAND_ROWS, 4 * STRIPE],
                path=base + "_data_000001.h5", mode=mode, seconds=SECONDS, least=20)
    made = subprocess.run(["/usr/bin/python3", "-c", SERIES, json.dumps(args)], env=peer_env(env),
                          capture_output=True, text=True, timeout=120)
    if not check(made.returncode == 0, what + ": h5py writes the series (%s)" % made.stderr[-2000:]):
        return
    call = daemon.call
    check(call(sub, "loadFile", base + "_master.h5") == screen.ok(""), what + ": loadFile answers")
    check(call(sub, "setContrast", str(CONTRAST), "0") == screen.ok(""), what + ": setContrast answers")
    check(call(sub, "goTo", "1") == screen.ok(""), what + ": goTo 1 answers")
    layout = screen.until(lambda: Layout.find(screen.grab(), box), 30)
    if not check(layout is not None and shown(layout, box, 1) == "version 1",
                 what + ": frame 1 shows, version 1, before the writer starts"):
        return
    errors = tempfile.TemporaryFile()  # read at the end: a pipe could fill meanwhile
    writer = subprocess.Popen(["/usr/bin/python3", "-c", REWRITER, json.dumps(args)], env=peer_env(env),
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=errors, text=True)
    counts = dict.fromkeys(("version 1", "version 2", "file 2", "mix", "zeros", "other", "unsettled", "error answer",
                            "error told", "dialog"), 0)
    first_bad = []
    messages = []
    try:
        ready = writer.stdout.readline().strip()
        if not check(ready == "ready", what + ": the writer is ready (%r)" % ready):
            return
        writer.stdin.write("go\n")
        writer.stdin.flush()
        step = 0
        while writer.poll() is None:
            target = TARGETS[step % len(TARGETS)]
            step += 1
            verdict, lines = show(daemon, sub, main_box, layout, box, target, counts)
            messages.extend(lines)
            counts["unsettled" if verdict is None else verdict] += 1
            if verdict in ("mix", "zeros") and len(first_bad) < 3:
                first_bad.append((target, verdict))
                screen.save_shot("rewrites_%s_%d" % (mode.replace("+", "p"), len(first_bad)))
        report = writer.communicate(timeout=60)[0]
    finally:
        if writer.poll() is None:
            writer.kill()
            writer.wait()
        errors.seek(0)
        err = errors.read().decode("latin-1")
        errors.close()
    if not check(writer.returncode == 0, what + ": the writer ends well (%s)" % err[-2000:]):
        return
    written = json.loads(report.strip().splitlines()[-1])
    print("%s: writer %s; shown %s; first bad %s; errors told %s" % (
        what, written, counts, first_bad, sorted(set(messages))[:5]), flush=True)
    whole = counts["version 1"] + counts["version 2"]
    check(written["rewrites"] >= 20, what + ": the writer rewrote data file 1 20 times or more")
    check(counts["mix"] == 0, what + ": no frame shown mixes two versions (%d)" % counts["mix"])
    check(counts["zeros"] == 0, what + ": no frame shown has bands of zeros (%d)" % counts["zeros"])
    check(whole >= 3, what + ": frames of data file 1 show whole while it is rewritten (%d)" % whole)
    # Once the writer is done, the last version written shows.
    last = "version %d" % (2 - (written["rewrites"] - 1) % 2)
    for target in (1, 2, 3):
        got = screen.until(lambda: show(daemon, sub, main_box, layout, box, target)[0] == last, 20)
        check(got, what + ": after the writer, frame %d shows its last %s" % (target, last))


def made_frame(bands):
    """A frame whose band b is that of frame bands[b] ((k, version), None
    for zeros)."""
    data = numpy.zeros((BANDS * BAND_ROWS, 4 * STRIPE), numpy.uint32)
    for b, what in enumerate(bands):
        if what is not None:
            data[b * BAND_ROWS:(b + 1) * BAND_ROWS] = frame(*what)[b * BAND_ROWS:(b + 1) * BAND_ROWS]
    return yimage.YImage(data)


def screen_self_check(daemon, sub, box):
    """The reading of the screen on frames sent with loadImage: a whole one,
    one of two versions' halves, one with bands of zeros (the layout found
    on the whole one)."""
    layout = None
    for bands, verdict in (([(2, 1)] * 4, "version 1"), ([(2, 1), (2, 1), (2, 2), (2, 2)], "mix"),
                           ([(2, 2), None, None, (2, 2)], "zeros")):
        check(daemon.call(sub, "loadImage", follow=made_frame(bands)) == screen.ok("") and
              daemon.call(sub, "setContrast", str(CONTRAST), "0") == screen.ok(""),
              "self-check: loadImage and setContrast answer")
        layout = layout or screen.until(lambda: Layout.find(screen.grab(), box), 20)
        got = layout and screen.until(lambda: (lambda v: v if v == verdict else None)(shown(layout, box, 2)), 10)
        check(got == verdict, "self-check: the view showing bands %s reads as %s (%s)" % (bands, verdict, got))


def session(env, run_dir, root):
    env = dict(env)
    env.pop("HDF5_USE_FILE_LOCKING", None)
    daemon = screen.Daemon(env, run_dir)
    try:
        opened = screen.main_and_sub(daemon)
        if not opened:
            return
        _, main_box, sub = opened
        pointer_away(main_box)
        box = (main_box[0], main_box[1] + 86, main_box[2], main_box[3])
        screen_self_check(daemon, sub, box)
        for name, mode in CASES.items():
            run_case(daemon, sub, main_box, box, env, root, name, mode)
        check(daemon.running(), "the daemon runs at the end")
    finally:
        told = daemon.end()[1]
        if screen.failures:
            print("what the daemon told on its standard error:\n" + told[-4000:])


def main():
    if "--self-check" in sys.argv[2:]:
        self_check()
        return screen.outcome()
    if screen.begin(600):
        self_check()
        with screen.program_folder("ostrel_rewrites_") as (root, run_dir, env):
            session(env, run_dir, root)
        return screen.outcome()
    return 2


if __name__ == "__main__":
    sys.exit(main())
