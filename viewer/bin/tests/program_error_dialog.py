"""A daemon's error dialog shows what it collects: after 200 failing
requests the one dialog has grown from its first size and shows, whole, its
count line and the latest ten messages, a byte of a file's name that is not
UTF-8 as \\xNN.

Run under an X server of its own (viewer/with-xvfb.sh):
    program_error_dialog.py <path of ostrel>
with PYTHONPATH naming the directory of the module yimage. The daemon is
driven over its message queue: a frame, then frames out of range and files
that do not exist, each message short; the last two name b"/n/\\\\xff" (a
backslash, "x", "f", "f") and b"/n/\\xff" (the byte 0xff), which the dialog
shows as the same text. The dialog is the program's window besides the main
window in the X window tree; its text is read from a screenshot as bands of
dark rows, so that no font's shapes are assumed: a count line, the messages
(the last two drawn alike, pixel for pixel) and the Close button's text,
with blank rows and columns around them inside the dialog.
OSTREL_SCREEN_SHOTS=<folder> keeps the screenshot as error_dialog.png. Exits
0 when every check holds, 1 otherwise, naming the failed checks.
"""
import os
import sys

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_screen as screen  # noqa: E402

check = screen.check
COUNT = 200
SHOWN = 10
# Text is drawn near black on the dialog's light ground; the button's frame
# and the anti-aliased edges of glyphs are lighter.
DARK = 100
# Blank rows and columns at least around the text inside the dialog.
MARGIN = 2


def dialog_box(main):
    """The one other window of the program besides the main window: (x0, y0,
    x1, y1), end exclusive; None while there is not exactly one."""
    others = [w[1:] for w in screen.program_windows(title=None) if tuple(w[1:]) != tuple(main)]
    return others[0] if len(others) == 1 else None


def bands(dark):
    """The runs of rows of a boolean image that hold a dark pixel: (first,
    end) each, end exclusive."""
    rows = dark.any(axis=1)
    found, start = [], None
    for y, on in enumerate(rows):
        if on and start is None:
            start = y
        elif not on and start is not None:
            found.append((start, y))
            start = None
    if start is not None:
        found.append((start, len(rows)))
    return found


def columns(dark):
    cols = numpy.flatnonzero(dark.any(axis=0))
    return (int(cols[0]), int(cols[-1]) + 1) if cols.size else (0, 0)


def told(daemon):
    """How many errors the daemon has told on its standard error (lines
    "ostrel: ...")."""
    return sum(1 for line in daemon.error_output().splitlines() if line.startswith(b"ostrel: "))


def session(env, run_dir):
    daemon = screen.Daemon(env, run_dir)
    try:
        opened = screen.main_and_sub(daemon)
        if opened is None:
            return
        main, main_box, sub = opened
        # A frame to go to frames out of range from.
        check(daemon.call(sub, "loadImage", follow=screen.stripe_image()) == screen.ok(""), "loadImage answers")
        requests = []
        for i in range(COUNT - 2):
            if i % 2 == 0:
                requests.append(("loadFile", b"/n/%d" % i))
            else:
                requests.append(("goTo", b"%d" % (1000 + i)))
        requests += [("loadFile", b"/n/\\xff"), ("loadFile", b"/n/\xff")]
        wrong, untold = [], []
        first = None
        for i, (command, argument) in enumerate(requests):
            reply = daemon.call(sub, command, argument.decode("latin-1"))
            if reply != screen.ok(""):
                wrong.append((i, reply))
            # A file is loaded after the answer, and a load still waiting
            # gives way to the next: each error is waited for before the
            # next request goes, so that every one reaches the dialog in turn.
            if not screen.until(lambda: told(daemon) > i, 30):
                untold.append(i)
            if i == 0:
                first = screen.until(lambda: dialog_box(main_box), 30)
                check(first is not None, "the first error opens a dialog: %s" % screen.program_windows(title=None))
        check(not wrong, "every failing request answers with the empty success: %s" % wrong[:3])
        check(not untold, "every failing request is told on standard error: not %s" % untold[:3])
        if first is None:
            return
        # The dialog grows and is drawn in the daemon's own time: looked at
        # until it shows what it should, for a bounded time, and the last
        # look told.
        looks = []

        def shown_whole():
            looks.append(look(main_box, first))
            return looks[-1] if looks[-1][1] and all(holds for holds, _ in looks[-1][2]) else None
        screen.until(shown_whole, 30)
        shot, box, findings = looks[-1]
        folder = os.environ.get("OSTREL_SCREEN_SHOTS")
        if folder:
            from PIL import Image
            Image.fromarray(shot.astype(numpy.uint8)).save(os.path.join(folder, "error_dialog.png"))
        if not check(box is not None, "one error dialog is shown after %d errors: %s"
                     % (COUNT, screen.program_windows(title=None))):
            return
        for holds, what in findings:
            check(holds, what)
        check(daemon.call("0", "quit") == screen.ok(""), "quit answers")
        check(screen.until(lambda: not daemon.running(), 20), "the daemon ends after quit")
    finally:
        out, err = daemon.end()
        if screen.failures:
            print("daemon output:", out, err, sep="\n")


def look(main, first):
    """A screenshot, the dialog's box in it (None when there is not one
    dialog) and what holds of the dialog there: (holds, what) each."""
    box = dialog_box(main)
    shot = screen.grab()
    if box is None:
        return shot, None, []
    height, width = shot.shape[:2]
    findings = [(0 <= box[0] and 0 <= box[1] and box[2] <= width and box[3] <= height,
                 "the dialog %s lies on the screen (%d x %d)" % (box, width, height)),
                (box[2] - box[0] >= first[2] - first[0] and box[3] - box[1] > first[3] - first[1],
                 "the dialog has grown from its first size %s to %s" % (first, box))]
    return shot, box, findings + text_findings(shot, box)


def text_findings(shot, box):
    part = shot[box[1]:box[3], box[0]:box[2]]
    dark = part.max(axis=2) < DARK
    found = bands(dark)
    heights = [e - s for s, e in found]
    # A count line, the latest messages (one line each, or more where a
    # font makes them wrap), the Close button's text.
    if len(found) < SHOWN + 2:
        return [(False, "the dialog shows at least %d bands of text (count line, %d messages, Close), rows from "
                 "its top: %s" % (SHOWN + 2, SHOWN, found))]
    top, bottom = found[0][0], found[-1][1]
    left, right = columns(dark)
    findings = [(top >= MARGIN and bottom <= dark.shape[0] - MARGIN and left >= MARGIN
                 and right <= dark.shape[1] - MARGIN,
                 "the text (rows %d-%d, columns %d-%d) lies inside the dialog (%d x %d) with blank rows and "
                 "columns around it" % (top, bottom, left, right, dark.shape[1], dark.shape[0]))]
    # Glyphs differ in height (parentheses, descenders): a cut line loses
    # more than a pixel or two against the usual line of the messages.
    usual = sorted(heights[1:-1])[(len(heights) - 2) // 2]
    findings.append((heights[0] >= usual - 2,
                     "the count line is whole: %d rows, a message's line %d" % (heights[0], usual)))
    # The last two messages: a backslash, "x", "f", "f" as characters and
    # the byte 0xff shown as \xff; drawn alike when the byte shows so, the
    # latest below the other and as whole as it: the last k bands above the
    # Close button's are the k before them again.
    text = found[1:-1]

    def drawn(k):
        one = [dark[s:e] for s, e in text[-2 * k:-k]]
        other = [dark[s:e] for s, e in text[-k:]]
        return all(a.shape == b.shape and numpy.array_equal(a, b) for a, b in zip(one, other))
    alike = [k for k in (1, 2, 3) if 2 * k <= len(text) and drawn(k)]
    findings.append((bool(alike), "the latest message, its byte 0xff shown as \\xff, is drawn whole below the "
                     "same name written with a backslash (text rows from the dialog's top: %s)" % text))
    # The Close button's text is below the latest message and narrower.
    close = columns(dark[found[-1][0]:found[-1][1]])
    latest = columns(dark[text[-1][0]:text[-1][1]])
    findings.append((close[1] - close[0] < latest[1] - latest[0], "the last band is the Close button's"))
    return findings


def main():
    if not screen.begin(300):
        return 2
    with screen.program_folder("ostrel_dialog_") as (_, run_dir, env):
        session(env, run_dir)
        left = os.listdir(run_dir)
        check(not left, "no lock file left behind: %s" % left)
    left = [n for n in os.listdir("/dev/shm") if "ostrel_screen_%d_" % os.getpid() in n]
    check(not left, "no channel object left behind: %s" % left)
    return screen.outcome()


if __name__ == "__main__":
    sys.exit(main())
