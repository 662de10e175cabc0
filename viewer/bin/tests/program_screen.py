"""The program ostrel on a real X server, as a person sees it.

Run under an X server of its own (viewer/with-xvfb.sh):
    program_screen.py <path of ostrel>
with PYTHONPATH naming the directory of the module yimage.

The daemon is started as a child process and driven over its message queue
by this script (yimage.YMessageQueue); what it shows is read from
screenshots of the X screen (PIL's ImageGrab) at the positions where the
image's stripes are found. Every remote-callable slot is called once.
The interactive mode is started without and with arguments. Exits 0 when
every check holds, 1 otherwise, naming the failed checks.
"""
import faulthandler
import os
import re
import signal
import subprocess
import sys
import time

import numpy
from PIL import ImageGrab

import yimage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ostrel_remote  # noqa: E402

OSTREL = sys.argv[1] if len(sys.argv) > 1 else "build/viewer/ostrel"
DISPLAY = os.environ.get("DISPLAY", "")
failures = []

# Every slot a script may call, by class.
CALLABLE = {
    "hideToolButtons", "showToolButtons", "setActiveColor", "setNonActiveColor",  # sub-window frame
    "showToolBar", "hideToolBar", "enableKeyboardShortcuts", "disableKeyboardShortcuts",  # main window
    "disableClose", "enableClose", "subFrames", "synchronizeViewport", "synchronizeContrast",
    "synchronizeStatistics",
    "loadFile", "loadImage", "addToPaintList", "setPaintList", "clearPaintList", "goTo",  # image view
    "setOffsetX", "setOffsetY", "setZoomPower", "setViewport", "setForeground", "setBackground",
    "setContrast", "setTitle", "unsetTitle", "setColorMode", "showResolutionRings",
    "hideResolutionRings",
}

# The image of the view: four vertical stripes of 64 columns, 128 rows,
# values 500, 1000, 2000 and 3000 (32-bit integers).
STRIPES = (500, 1000, 2000, 3000)
STRIPE_WIDTH, IMAGE_HEIGHT = 64, 128


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, flush=True)
        # OSTREL_SCREEN_SHOTS=<folder> keeps the screen of each failure.
        folder = os.environ.get("OSTREL_SCREEN_SHOTS")
        if folder:
            ImageGrab.grab(xdisplay=DISPLAY).save(os.path.join(folder, "failure_%02d.png" % len(failures)))
    else:
        print("ok: " + what, flush=True)
    return condition


def begin(limit):
    """Arms the alarm that ends a run gone wrong after limit seconds (the
    threads' tracebacks are printed 20 s before); False, saying why, when
    there is no X display to run on."""
    signal.alarm(limit)
    faulthandler.dump_traceback_later(limit - 20)
    if not DISPLAY:
        print("no X display: run under viewer/with-xvfb.sh")
        return False
    return True


def outcome():
    """The exit status of a run: 1, saying how many checks failed, or 0."""
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("all checks hold")
    return 0


def until(predicate, limit=20.0):
    """Polls predicate until it gives a value (a screenshot, or anything else
    that is true), at most limit seconds."""
    end = time.monotonic() + limit
    while True:
        value = predicate()
        if (value if not isinstance(value, numpy.ndarray) else True) or time.monotonic() > end:
            return value
        time.sleep(0.05)


def grab():
    return numpy.asarray(ImageGrab.grab(xdisplay=DISPLAY).convert("RGB"), dtype=numpy.int16)


def grey_levels(contrast, values=STRIPES):
    """The grey of each stripe under the grey-scale table, which runs from
    white at the background to black at the foreground."""
    foreground, background = contrast
    return [255 - int(round(255 * min(1.0, max(0.0, (v - background) / (foreground - background))))) for v in values]


def find_stripes(shot, levels, tol=4, box=None):
    """Where the stripe image is shown with these grey levels: a list of
    (x0, x1, x2, x3, x4, y0, y1), the four stripes' column bounds and the rows
    (end exclusive), one per view showing it."""
    x_off, y_off = 0, 0
    if box:
        shot = shot[box[1]:box[3], box[0]:box[2]]
        x_off, y_off = box[0], box[1]
    found = {}
    grey = (shot.max(axis=2) - shot.min(axis=2)) <= 2
    value = numpy.where(grey, shot[:, :, 0], -100)
    for y in range(shot.shape[0]):
        row = value[y]
        cuts = numpy.flatnonzero(numpy.abs(numpy.diff(row)) > tol) + 1
        starts = numpy.concatenate(([0], cuts))
        ends = numpy.concatenate((cuts, [row.size]))
        runs = [(int(s), int(e), int(row[s])) for s, e in zip(starts, ends) if e - s >= 6]
        for i in range(len(runs) - 3):
            four = runs[i:i + 4]
            if any(abs(r[2] - lv) > tol for r, lv in zip(four, levels)):
                continue
            if any(four[k][1] != four[k + 1][0] for k in range(3)):
                continue
            widths = [r[1] - r[0] for r in four]
            # Neighbouring stripes of equal level merge: only distinct ones.
            if max(widths) > 1.3 * min(widths):
                continue
            key = (four[0][0] + x_off, four[3][1] + x_off)
            bounds = found.setdefault(key, [[r[0] + x_off for r in four] + [four[3][1] + x_off], y + y_off, y + y_off])
            bounds[2] = y + y_off
    views = []
    for (x0, x4), (xs, y0, y1) in found.items():
        if y1 - y0 >= 8:
            views.append(tuple(xs) + (y0, y1 + 1))
    return sorted(views)


def shown_windows():
    """The program's top-level windows that are mapped: (x0, y0, x1, y1) each,
    end exclusive, as the X server places them."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True,
                          check=True).stdout
    boxes = []
    for line in tree.splitlines():
        match = re.match(r'\s*(0x[0-9a-f]+) "OSTREL": \("ostrel" "OSTREL"\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', line)
        if not match:
            continue
        info = subprocess.run(["xwininfo", "-id", match.group(1)], capture_output=True, text=True).stdout
        if "IsViewable" not in info:
            continue
        w, h, x, y = (int(match.group(k)) for k in range(2, 6))
        boxes.append((x, y, x + w, y + h))
    return sorted(boxes)


def one_window(width, height):
    """The one shown window of that size, once it is there and painted."""
    boxes = until(lambda: (lambda b: b if len(b) == 1 and b[0][2] - b[0][0] == width
                           and b[0][3] - b[0][1] == height else None)(shown_windows()), 20)
    return boxes[0] if boxes else None


class Program(ostrel_remote.Program):
    """ostrel as a child process; every pid is kept to check that nothing of
    its channels is left at the end."""

    pids = []

    def __init__(self, args, env):
        super().__init__(OSTREL, args, env)
        Program.pids.append(self.process.pid)


class Daemon(ostrel_remote.Daemon):
    """ostrel --daemon on a channel of its own; requests go through call()."""

    count = 0

    def __init__(self, env, run_dir):
        Daemon.count += 1
        super().__init__(OSTREL, "ostrel_screen_%d_%d" % (os.getpid(), Daemon.count), env, run_dir)
        Program.pids.append(self.process.pid)


def ok(value):
    return '<reply><return value="%s"/></reply>\n' % value


def failed(value):
    return '<reply><return value="%s"/><error value="%s"/></reply>\n' % (value, value)


def identifier(reply):
    match = re.fullmatch(r'<reply><return value="(\d+)"/></reply>\n', reply)
    return match.group(1) if match else None


def with_geometry(image):
    """The image with a detector geometry in its header: the beam in its
    middle, 1 A, 10 mm, 75 um pixels."""
    header = image.optionalData()
    header.set_wavelength(1.0)
    header.set_detector_distance(0.01)
    header.set_x_pixel_size(75e-6)
    header.set_y_pixel_size(75e-6)
    header.set_beam_center_x(2.0 * STRIPE_WIDTH)
    header.set_beam_center_y(IMAGE_HEIGHT / 2.0)
    return image


def stripe_image():
    data = numpy.repeat(numpy.array(STRIPES, dtype=numpy.int32), STRIPE_WIDTH)
    return yimage.YImage(numpy.ascontiguousarray(numpy.tile(data, (IMAGE_HEIGHT, 1))))


def series_files(folder):
    """Three frames of the stripe image, each frame's values times its number."""
    names = []
    for n in (1, 2, 3):
        data = numpy.repeat(numpy.array(STRIPES, dtype=numpy.int32) * n, STRIPE_WIDTH)
        image = yimage.YImage(numpy.ascontiguousarray(numpy.tile(data, (IMAGE_HEIGHT, 1))))
        name = os.path.join(folder, "stripes_%05d.cbf" % n)
        yimage.YImageWriter.write(image, name, "cbf")
        names.append(name)
    return names


def drawing(colour, row=IMAGE_HEIGHT // 2, text_row=16):
    """A line across the image at row and a text at text_row, in one colour."""
    red, green, blue = colour
    return [yimage.YDrawingLine(0, 4 * STRIPE_WIDTH - 1, row, row, red, green, blue),
            yimage.YDrawingString(8, text_row, "ostrel", red, green, blue)]


def hue_count(shot, box, hue):
    """Pixels in box of a strong red, green, blue or magenta."""
    part = shot[box[1]:box[3], box[0]:box[2]]
    r, g, b = part[:, :, 0], part[:, :, 1], part[:, :, 2]
    strong, weak = {"red": (r, (g, b)), "green": (g, (r, b)), "blue": (b, (r, g))}.get(hue, (None, None))
    if hue == "magenta":
        return int(((r > 140) & (b > 140) & (g < 90)).sum())
    return int(((strong > 140) & (weak[0] < 90) & (weak[1] < 90)).sum())


def shows(levels, points):
    """A predicate: the screen shows these greys at these points; gives the
    screenshot."""
    def predicate():
        shot = grab()
        if all(abs(int(shot[y, x, 0]) - lv) <= 4 and int(shot[y, x].max()) - int(shot[y, x].min()) <= 2
               for (x, y), lv in zip(points, levels)):
            return shot
        return None
    return predicate


def same(a, b, box, limit=0):
    part_a = a[box[1]:box[3], box[0]:box[2]]
    part_b = b[box[1]:box[3], box[0]:box[2]]
    return int((numpy.abs(part_a - part_b).max(axis=2) > 8).sum()) <= limit


def settled(box, still=0.3, limit=10.0):
    """The screenshot once the box has stayed the same for `still` seconds
    (the program has drawn what it was asked), at most `limit` seconds."""
    shot = grab()
    since = time.monotonic()
    end = since + limit
    while time.monotonic() < end:
        time.sleep(0.05)
        now = grab()
        if not same(now, shot, box):
            shot, since = now, time.monotonic()
        elif time.monotonic() - since >= still:
            break
    return shot


def screen_changes(daemon, before, box, obj, command, *args):
    """Calls the slot and waits until the screen differs from before."""
    reply = daemon.call(obj, command, *args)
    check(reply == ok(""), "%s answers with an empty value: %r" % (command, reply))
    return until(lambda: (lambda s: s if not same(s, before, box) else None)(grab()), 10)


def daemon_session(env, run_dir, folder):
    daemon = Daemon(env, run_dir)
    try:
        _daemon_checks(daemon, folder)
    finally:
        out, err = daemon.end()
        if failures:
            print("daemon output:", out, err, sep="\n")
    return daemon.called


def _daemon_checks(daemon, folder):
    call = daemon.call
    # The main window: 1200 x 800, shown once painted.
    main = identifier(call("0", "openMainFrame"))
    if not check(main is not None, "openMainFrame answers the window's identifier"):
        return
    box = one_window(1200, 800)
    if not check(box is not None, "the main window is shown at 1200 x 800: %s" % (shown_windows(),)):
        return

    sub1 = identifier(call(main, "openSubFrame"))
    sub2 = identifier(call(main, "openSubFrame"))
    check(sub1 and sub2 and sub1 != sub2, "openSubFrame twice: two sub-windows")
    check(call(main, "subFrames") == ok("%s&#xa;%s&#xa;" % (sub1, sub2)), "subFrames names both sub-windows")
    check(call("0", "openSubFrame") == failed("NoObject"), "openSubFrame on 0: NoObject")
    check(call(sub1, "openSubFrame") == failed("NoObject"), "openSubFrame on a sub-window: NoObject")
    check(call(main, "noSuchCommand") == failed("NoMethod"), "an unknown command: NoMethod")
    check(call("0", "this is not xml") == failed("NoObject"), "not XML: NoObject")

    # The stripes in the first view, grey levels as the contrast says.
    check(call(sub1, "loadImage", follow=stripe_image()) == ok(""), "loadImage answers")
    check(call(sub1, "setContrast", "3000", "0") == ok(""), "setContrast with two values answers")
    levels = grey_levels((3000, 0))
    views = until(lambda: find_stripes(grab(), levels, box=box), 20)
    if not check(len(views or []) == 1, "the stripes are shown with greys %s: %s" % (levels, views)):
        return
    x0, x1, x2, x3, x4, y0, y1 = views[0]
    # A point in each stripe, a quarter down (clear of the overlay).
    points = [((xa + xb) // 2, y0 + (y1 - y0) // 4) for xa, xb in ((x0, x1), (x1, x2), (x2, x3), (x3, x4))]
    image_box = (x0, y0, x4, y1)
    scale = (x4 - x0) / (4 * STRIPE_WIDTH)
    check(call(sub1, "setContrast", "1") == failed(""), "setContrast with one value: empty value and error")
    check(call(sub1, "setCont", "7", "8") == failed(""), "a part of a slot's name: empty value and error")

    # The overlay: a red line across the middle and a red text.
    check(call(sub1, "setPaintList", follow=drawing((255, 0, 0))) == ok(""), "setPaintList answers")
    line_y = y0 + int(round((IMAGE_HEIGHT // 2 + 0.5) * scale))
    line_box = (x0, max(y0, line_y - 3 - int(scale)), x4, min(y1, line_y + 4 + int(scale)))
    shot = until(lambda: (lambda s: s if hue_count(s, line_box, "red") >= (x4 - x0) // 2 else None)(grab()), 10)
    check(shot is not None, "the red line is drawn across the middle of the image")
    text_box = (x0, y0, x0 + (x4 - x0) // 2, y0 + (y1 - y0) // 3)
    check(shot is not None and hue_count(shot, text_box, "red") >= 5, "the red text is drawn near the top left")

    # Another contrast: the same pixels in other greys.
    check(call(sub1, "setContrast", "1500", "0") == ok(""), "setContrast answers")
    levels = grey_levels((1500, 0))
    check(until(shows(levels, points), 10) is not None, "after setContrast 1500, 0 the stripes show %s" % levels)

    # "hide" is no callable slot: the window stays.
    check(call(main, "hide") == failed(""), "hide on the main window: empty value and error")
    time.sleep(0.3)
    check(shown_windows() == [box], "after hide the main window is still shown")
    check(shows(levels, points)() is not None, "after hide the stripes are still on the screen")

    _slot_checks(daemon, box, main, sub1, sub2, image_box, points, folder)

    # close, then waitForClose: both at once, and the window goes.
    check(call(main, "close") == ok(""), "close answers at once")
    check(call(main, "waitForClose") == ok(""), "waitForClose after close answers at once")
    check(until(lambda: not shown_windows(), 10), "the closed main window is gone from the screen")
    check(until(lambda: call(sub1, "setContrast", "1", "2") == failed("NoObject"), 10),
          "a destroyed window's id: NoObject")
    check(call("0", "quit") == ok(""), "quit: an empty reply without error")
    ended = until(lambda: not daemon.running(), 10)
    check(ended and daemon.process.returncode == 0, "the daemon ends with code 0 after quit")


def _slot_checks(daemon, box, main, sub1, sub2, image_box, points, folder):
    call = daemon.call
    # Overlay: added to (in blue, lower down), then cleared.
    check(call(sub1, "addToPaintList", follow=drawing((0, 0, 255), 3 * IMAGE_HEIGHT // 4, 80)) == ok(""),
          "addToPaintList answers")
    shot = until(lambda: (lambda s: s if hue_count(s, image_box, "blue") > 50 else None)(grab()), 10)
    check(shot is not None and hue_count(shot, image_box, "red") > 50,
          "addToPaintList draws in blue beside the red overlay")
    check(call(sub1, "clearPaintList") == ok(""), "clearPaintList answers")
    shot = until(lambda: (lambda s: s if hue_count(s, image_box, "blue") + hue_count(s, image_box, "red") == 0
                          else None)(grab()), 10)
    check(shot is not None, "clearPaintList removes the overlay")

    # Foreground and background one at a time.
    check(call(sub1, "setForeground", "2000") == ok(""), "setForeground answers")
    check(call(sub1, "setBackground", "1000") == ok(""), "setBackground answers")
    levels = grey_levels((2000, 1000))
    check(until(shows(levels, points), 10) is not None, "setForeground 2000, setBackground 1000 show %s" % levels)

    # Colour table: values above the foreground leave the grey ramp.
    check(call(sub1, "setContrast", "1500", "0") == ok(""), "setContrast answers")
    grey = until(shows(grey_levels((1500, 0)), points), 10)
    check(call(sub1, "setColorMode", "High Dynamic Range") == ok(""), "setColorMode answers")
    shot = until(lambda: (lambda s: s if int(s[points[3][1], points[3][0]].max()) - int(s[points[3][1], points[3][0]].min())
                          > 30 else None)(grab()), 10)
    check(shot is not None and shows(grey_levels((1500, 0))[:2], points[:2])() is not None,
          "setColorMode High Dynamic Range colours what lies above the foreground only")
    call(sub1, "setColorMode", "Grey Scale")
    check(grey is not None and until(lambda: same(grab(), grey, image_box), 10),
          "setColorMode Grey Scale gives the greys back")

    # Titles: set, then back.
    before = grab()
    check(screen_changes(daemon, before, box, sub1, "setTitle", "A title of its own") is not None,
          "setTitle changes the title")
    check(call(sub1, "unsetTitle") == ok(""), "unsetTitle answers")
    check(until(lambda: same(grab(), before, box), 10), "unsetTitle gives the first title back")

    # Tool buttons and tool bar: each changes the window, its counterpart
    # gives the first picture back.
    for hide, show, obj in (("hideToolButtons", "showToolButtons", sub2), ("hideToolBar", "showToolBar", main)):
        before = grab()
        check(screen_changes(daemon, before, box, obj, hide) is not None, hide + " changes the window")
        check(call(obj, show) == ok(""), show + " answers")
        check(until(lambda: same(grab(), before, box), 10), show + " gives the first picture back")

    # A series from files in the second view; the contrast is set again
    # until the load has ended (a new image takes its own levels).
    files = series_files(folder)
    check(call(sub2, "loadFile", files[0]) == ok(""), "loadFile answers")
    levels = grey_levels((8000, 0))
    first = until(lambda: call(sub2, "setContrast", "8000", "0") == ok("") and
                  [v for v in find_stripes(grab(), levels, box=box) if v[0] != image_box[0]], 20)
    check(first, "loadFile shows the first frame with greys %s" % levels)
    check(call(sub2, "goTo", "2") == ok(""), "goTo answers")
    levels = grey_levels((8000, 0), [2 * v for v in STRIPES])
    check(until(lambda: [v for v in find_stripes(grab(), levels, box=box) if v[0] != image_box[0]], 20),
          "goTo 2 shows the second frame with greys %s" % levels)
    # Resolution rings on an image with a detector geometry (sent: the CBF
    # writer keeps no pixel size).
    check(call(sub2, "loadImage", follow=with_geometry(stripe_image())) == ok(""), "loadImage with a geometry")
    levels = grey_levels((8000, 0))
    first = until(lambda: call(sub2, "setContrast", "8000", "0") == ok("") and
                  [v for v in find_stripes(grab(), levels, box=box) if v[0] != image_box[0]], 20)
    if check(first, "the image with a geometry is shown"):
        sx0, _, _, _, sx4, sy0, sy1 = first[0]
        file_box = (sx0, sy0, sx4, sy1)
        before = grab()
        rings = screen_changes(daemon, before, file_box, sub2, "showResolutionRings")
        check(rings is not None, "showResolutionRings draws on the frame")
        check(call(sub2, "hideResolutionRings") == ok(""), "hideResolutionRings answers")
        check(until(lambda: same(grab(), before, file_box), 10), "hideResolutionRings takes the rings away")

    # Shared contrast: both views show the stripes; one contrast for both.
    check(call(sub2, "loadImage", follow=stripe_image()) == ok(""), "loadImage into the second view")
    check(call(main, "synchronizeContrast", "1") == ok(""), "synchronizeContrast answers")
    levels = grey_levels((4000, 0))
    both = until(lambda: call(sub1, "setContrast", "4000", "0") == ok("") and
                 len(find_stripes(grab(), levels, box=box)) == 2, 20)
    check(both, "with synchronised contrast both views show %s" % levels)
    for command in ("synchronizeViewport", "synchronizeStatistics"):
        check(call(main, command, "0") == ok(""), command + " answers")

    # Viewport: offsets and zoom one at a time give what all at once gives.
    before = grab()
    moved = screen_changes(daemon, before, box, sub1, "setZoomPower", "1")
    check(moved is not None, "setZoomPower 1 changes the view")
    shifted = screen_changes(daemon, moved if moved is not None else before, box, sub1, "setOffsetX", "40")
    check(shifted is not None, "setOffsetX 40 changes the view")
    apart = screen_changes(daemon, shifted if shifted is not None else before, box, sub1, "setOffsetY", "20")
    check(apart is not None, "setOffsetY 20 changes the view")
    apart = settled(box)
    check(screen_changes(daemon, apart, box, sub1, "setViewport", "0", "0", "0") is not None,
          "setViewport 0, 0, 0 changes the view")
    check(call(sub1, "setViewport", "40", "20", "1") == ok(""), "setViewport answers")
    check(until(lambda: same(grab(), apart, box), 10), "setViewport 40, 20, 1 shows what the three slots showed")

    # Frame colours: the title bar takes them at the next change of the
    # active sub-window (a third one opened, then closed).
    for sub in (sub1, sub2):
        check(call(sub, "setActiveColor", "0", "255", "0") == ok(""), "setActiveColor answers")
        check(call(sub, "setNonActiveColor", "255", "0", "255") == ok(""), "setNonActiveColor answers")
    third = identifier(call(main, "openSubFrame", "1"))
    check(third is not None, "a third sub-window")
    check(until(lambda: hue_count(grab(), box, "magenta") > 200, 10),
          "setNonActiveColor colours the title bars of the non-active sub-windows")
    check(call(main, "subFrames") == ok("%s&#xa;%s&#xa;%s&#xa;" % (sub1, sub2, third)), "subFrames names three")
    check(call(third, "close") == ok(""), "close on the third sub-window")
    check(call(third, "waitForClose") == ok(""), "waitForClose on the third sub-window")
    check(until(lambda: hue_count(grab(), box, "green") > 100, 10),
          "setActiveColor colours the title bar of the active sub-window")
    check(until(lambda: call(main, "subFrames") == ok("%s&#xa;%s&#xa;" % (sub1, sub2)), 10),
          "subFrames names two again")

    for command in ("enableKeyboardShortcuts", "disableKeyboardShortcuts", "disableClose", "enableClose"):
        check(call(main, command) == ok(""), command + " answers")


def interactive_session(env, folder):
    # No arguments: an empty 1200 x 800 window.
    program = Program([], env)
    try:
        box = one_window(1200, 800)
        check(box is not None, "no arguments: a 1200 x 800 window (%s)" % (shown_windows(),))
        check(box is not None and ostrel_remote.stripes_on_screen(grab(), box) is None, "the window shows no image")
        check(program.running(), "the interactive program keeps running")
    finally:
        out, _ = program.end()
    until(lambda: not shown_windows(), 10)
    # A file: shown in its sub-window.
    program = Program([series_files(folder)[0]], env)
    try:
        box = until(lambda: shown_windows()[:1], 20)
        check(box and until(lambda: ostrel_remote.stripes_on_screen(grab(), box[0]) is not None, 20),
              "a file named on the command line is shown in the window")
    finally:
        program.end()
    until(lambda: not shown_windows(), 10)
    # "-h" asks for the usage, as the usage says: printed, and no window.
    program = Program(["-h"], env)
    try:
        code = program.process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        code = None
    out, _ = program.end()
    check(code == 0 and out.startswith("usage: ostrel"), "-h prints the usage and ends (exit status %s)" % code)
    check(not shown_windows(), "-h opens no window")


def main():
    if not begin(300):
        return 2
    with ostrel_remote.program_folder("ostrel_screen_") as (root, run_dir, env):
        interactive_session(env, root)
        called = daemon_session(env, run_dir, root)
    ends = tuple("PRELOADER_%d" % pid for pid in Program.pids)
    left = [n for n in os.listdir("/dev/shm") if "ostrel_screen_%d_" % os.getpid() in n or n.endswith(ends)]
    check(not left, "no channel object left behind: %s" % left)
    missing = sorted(CALLABLE - called)
    check(not missing, "every callable slot called (missing: %s)" % ", ".join(missing))
    return outcome()


if __name__ == "__main__":
    sys.exit(main())
