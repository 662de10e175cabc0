"""The program ostrel driven as a person drives it, on a real X server.

Run under an X server of its own (viewer/with-xvfb.sh):
    program_person.py <path of ostrel> [--disableGLSL]

ostrel is started as a child process on a series of three frames written by
fabio; every click, drag and key goes through the X server (XTest, with
xdotool), so focus, window stacking and the views' native windows take part
as on a desktop. What the program shows is read from screenshots of the
screen (PIL's ImageGrab): the view must show the frame's four stripes after
each side bar, ribbon page, dialog and sub-window is opened and closed; a
click in the image followed by each key of the key table must have that
key's effect; a box dragged with the right button must give the statistics
numpy gives on the file. A second run shows two series side by side: a click
in the image of the view that is not the active one must make it the one the
keys drive; 20 quick presses of N must move 20 frames; Save As with a typed
.tif and .h5 name (the type left on cbf) must give files that PIL and h5py
(in a process of its own) read as the frame; the resolution rings' labels
must be drawn whole; and in a window made 1024x700 the side bar must not
scroll sideways. OSTREL_PERSON_SHOTS=<folder> keeps screenshots of the main
steps and of every failure. Exits 0 when every check holds, 1 otherwise,
naming the failed checks.
"""
import hashlib
import itertools
import os
import re
import subprocess
import sys
import time

import fabio.cbfimage
import numpy
import scipy.ndimage
import Xlib.display
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_screen as screen  # noqa: E402
from program_screen import check, click, grab_main, key, save_shot, until, xdo  # noqa: E402

EXTRA = sys.argv[2:]
screen.SHOTS = os.environ.get("OSTREL_PERSON_SHOTS") or screen.SHOTS

# The frames: four vertical stripes of 100 columns, 200 rows; frame n holds
# the levels turned by n - 1 places, so that each frame shows the stripes'
# greys in another order.
LEVELS = (500, 1000, 2000, 3000)
STRIPE, HEIGHT = 100, 200


def frame_data(n):
    turned = LEVELS[n - 1:] + LEVELS[:n - 1]
    return stripes(turned)


def stripes(levels):
    return screen.stripe_data(levels, STRIPE, HEIGHT)


# The second run's series: frame n shows the levels in the n-th of their 24
# orders, so that the stripes tell which frame a view shows; the header gives
# the geometry that resolution rings need.
ORDERS = list(itertools.permutations(LEVELS))
GEOMETRY = ("# Pixel_size 172e-6 m x 172e-6 m\r\n# Wavelength 1.0000 A\r\n"
            "# Detector_distance 0.08000 m\r\n# Beam_xy (200.00, 100.00) pixels")


def write_ordered_series(folder, name):
    paths = []
    for n in range(1, len(ORDERS) + 1):
        path = os.path.join(folder, "%s_%05d.cbf" % (name, n))
        fabio.cbfimage.CbfImage(data=stripes(ORDERS[n - 1]), header={
            "_array_data.header_convention": '"PILATUS_1.2"',
            "_array_data.header_contents": GEOMETRY}).write(path)
        paths.append(path)
    return paths


def pointer_window_inside(window):
    """Whether the X window under the pointer, the deepest one, which a
    click goes to, lies inside window (the main window's X id): after the
    main window is made smaller the X server routes a click by the window
    tree, which Qt brings to the new size some time after the picture shows
    it."""
    display = Xlib.display.Display(screen.DISPLAY)
    try:
        root = display.screen().root

        def box(of):
            geometry = of.get_geometry()
            at = of.translate_coords(root, 0, 0)
            return -at.x, -at.y, -at.x + geometry.width, -at.y + geometry.height
        under = root
        while True:
            child = under.query_pointer().child
            if not child:
                break
            under = child
        inner, outer = box(under), box(display.create_resource_object("window", int(window, 16)))
        return outer[0] <= inner[0] and inner[2] <= outer[2] and outer[1] <= inner[1] and inner[3] <= outer[3]
    finally:
        display.close()


class Person(screen.MainWindow):
    """One run of the program with the checks on what it shows."""

    def __init__(self, env, folder):
        super().__init__(env, folder)
        self.files = []
        for n in (1, 2, 3):
            name = os.path.join(folder, "frame_%05d.cbf" % n)
            fabio.cbfimage.CbfImage(data=frame_data(n)).write(name)
            self.files.append(name)

    # --- the steps -----------------------------------------------------------

    def run(self):
        self.start_with_pointer_over_image()
        if not self.colours:
            return
        self.keys_after_click()
        self.side_bars()
        self.region()
        self.ribbon_and_dialogs()
        self.sub_windows()

    def start_with_pointer_over_image(self):
        # The pointer waits where the middle of the image will be: the
        # read-out must show beside it before it first moves.
        px, py = 600, 420
        xdo("mousemove", "--sync", px, py)
        self.program = screen.Program(EXTRA + [self.files[0]], self.env)
        windows = until(lambda: [w for w in screen.program_windows(None) if w[3] - w[1] == 1200], 30)
        if not check(windows, "the main window is shown: %s" % (screen.program_windows(None),)):
            return
        self.window = windows[0][1:]
        image = self.image(limit=30)
        if not check(image is not None, "the first frame is shown"):
            return
        self.colours = image[3]
        self.bounds = image
        # The read-out: a dark box from 12 to 200 pixels right of the pointer
        # and 2 to 34 below it, over the second stripe's grey.
        def read_out():
            shot = grab_main()
            patch = shot[py + 6:py + 30, px + 100:px + 114]
            return float(patch.mean()) < 0.7 * float(shot[py + 60, px + 107].mean())
        check(until(read_out, 10), "before the pointer moves the read-out is drawn beside it")
        save_shot("first_frame")

    def side_bars(self):
        self.tools()
        shot = until(lambda: (lambda s: s if int(s[400, self.window[2] - 100].max()) < 90 else None)(grab_main()), 10)
        check(shot is not None, "Tools opens the side bar")
        self.painted("Tools is opened (the histogram and thumbnail beside it)")
        save_shot("tools_open")
        # The bars' tree: View; Statistics (Region of Interest, Max Finder);
        # Info (Cursor Info, Image Info, Raw Header). View is open.
        self.toggle_title(0, "View (closed)")
        self.toggle_title(1, "Statistics (opened)")
        self.toggle_title(2, "Region of Interest (opened)")
        self.toggle_title(2, "Region of Interest (closed)")
        self.toggle_title(3, "Max Finder (opened)")
        self.toggle_title(3, "Max Finder (closed)")
        self.toggle_title(1, "Statistics (closed)")
        self.toggle_title(2, "Info (opened)")
        for index, name in ((3, "Cursor Info"), (4, "Image Info"), (5, "Raw Header")):
            self.toggle_title(index, name + " (opened)")
            self.toggle_title(index, name + " (closed)")
        self.toggle_title(2, "Info (closed)")
        self.toggle_title(0, "View (opened)")
        save_shot("view_side_bar")
        self.tools()
        self.painted("Tools is closed")

    def keys_after_click(self):
        x1 = self.window[2]
        click(x1 - 90, 45)  # Keys
        image = self.image()
        if not check(image is not None, "the view shows the frame after Keys is switched on"):
            return
        bounds, y0, y1, colours = image
        cx, cy = (bounds[1] + bounds[2]) // 2, (y0 + y1) // 2
        click(cx, cy)
        turned = colours[1:] + colours[:1]
        key("n")
        check(self.image(turned) is not None, "after a click in the image N shows the next frame")
        save_shot("n_after_click")
        key("p")
        check(self.image(colours) is not None, "P shows the frame before")
        width = bounds[4] - bounds[0]
        key("plus")
        check(until(lambda: (lambda i: i and i[0][4] - i[0][0] > 1.5 * width)(self.image(limit=0)), 10),
              "+ zooms in")
        key("minus")
        zoomed_out = until(lambda: (lambda i: i if i and abs(i[0][4] - i[0][0] - width) <= 4 else None)(
            self.image(limit=0)), 10)
        check(zoomed_out is not None, "- zooms out again")
        # F and B held while the mouse is dragged: the foreground falls (30
        # pixels to the left, about halved), the background rises (15 pixels
        # to the right, by about a third; it never goes below the image's
        # least value): the four greys stay apart (and apart from the view's
        # ground) and change, the stripes keep their place.
        for name, what, dx in (("f", "foreground", -5), ("b", "background", 5)):
            before = self.image()
            if not before:
                continue
            xdo("mousemove", "--sync", cx, cy)
            xdo("keydown", name)
            xdo("mousedown", 1)
            for step in range(1, 7 if dx < 0 else 4):
                xdo("mousemove", "--sync", cx + dx * step, cy)
            xdo("mouseup", 1)
            xdo("keyup", name)
            after = until(lambda: (lambda i: i if i and i[3] != before[3] else None)(self.image(limit=0)), 10)
            check(after is not None and abs(after[0][0] - before[0][0]) <= 2,
                  "%s held and a drag change the %s (greys %s to %s)"
                  % (name.upper(), what, before[3], after and after[3]))
        image = self.image()
        if image:
            self.colours = image[3]

    def region(self):
        self.tools()
        self.painted("Tools is opened again")
        self.toggle_title(0, "View (closed)")
        self.toggle_title(1, "Statistics (opened)")
        self.toggle_title(2, "Region of Interest (opened)")
        boxes = self.check_boxes()
        if not check(len(boxes) >= 4, "the region shapes' check boxes are found: %s" % boxes):
            return
        click(*boxes[1])  # Box Plot
        bounds, y0, y1, _ = self.image()
        # From the middle of the first stripe to the middle of the third,
        # rows 50 to 150.
        ax, ay = bounds[0] + 50, y0 + 50
        bx, by = bounds[2] + 50, y0 + 150
        xdo("mousemove", "--sync", ax, ay)
        xdo("mousedown", 3)
        for step in range(1, 11):
            xdo("mousemove", "--sync", ax + (bx - ax) * step // 10, ay + (by - ay) * step // 10)
        xdo("mouseup", 3)
        # The Save button under the first check box: a gradient face between
        # two dark border rows.
        column = boxes[0][0] + 10

        def save_button():
            shot = grab_main()
            values = shot[:, column].min(axis=1)
            for y in range(boxes[0][1] + 20, min(values.size - 30, 790)):
                if values[y] < 30 and values[y + 1] > 150:
                    for h in range(12, 25):
                        if values[y + h] < 30:
                            return (column, y + h // 2) if values[y + h // 2] > 60 else None
            return None
        button = until(save_button, 10)
        save_shot("region_panel")
        if not check(button is not None, "the region's Save button is found"):
            return
        # Its frame whole: left of its border lies the panel's ground, not
        # the panel's edge (looked for on a row of the face above the text).
        shot = grab_main()
        row = shot[button[1] - 6].min(axis=1)
        border = button[0] - next((d for d in range(40) if row[button[0] - d] < 30), 40)
        check(all(abs(int(row[border - d]) - 60) <= 4 for d in (1, 2, 3)),
              "the Save button is not cut at its left edge (border at x %d)" % border)
        report = os.path.join(self.folder, "region.txt")
        before = {w[0] for w in screen.program_windows(None)}
        click(*button)
        dialog = until(lambda: [w for w in screen.program_windows(None) if w[0] not in before], 15)
        if not check(dialog, "Save opens a file dialog"):
            return
        xdo("windowmove", "--sync", dialog[0][0], self.window[2] + 20, 100)
        self.painted("the file dialog is opened beside the main window")
        xdo("windowfocus", dialog[0][0])
        xdo("type", "--delay", 20, report)
        key("Return")
        if not check(until(lambda: os.path.exists(report) and not [
                w for w in screen.program_windows(None) if w[0] not in before], 15),
                "the region's statistics are saved"):
            return
        self.painted("the file dialog is closed")
        with open(report, encoding="utf-8") as f:
            values = dict(re.findall(r"^# (Begin X|Begin Y|End X|End Y|Integral|Mean|Sigma|Area|Min|Max) (\S+)$",
                                     f.read(), re.M))
        corners = [int(values.get(k, -1)) for k in ("Begin X", "Begin Y", "End X", "End Y")]
        check(all(abs(a - b) <= 1 for a, b in zip(corners, (50, 50, 250, 150))),
              "the dragged box runs from (50, 50) to (250, 150): %s" % corners)
        x0, y0_, x1_, y1_ = min(corners[0], corners[2]), min(corners[1], corners[3]), \
            max(corners[0], corners[2]), max(corners[1], corners[3])
        # The file read by fabio; the box takes the smaller corner, not the
        # larger.
        data = fabio.open(self.files[0]).data.astype(numpy.float64)[y0_:y1_, x0:x1_]
        expect = {"Integral": data.sum(), "Mean": data.mean(), "Area": data.size, "Min": data.min(),
                  "Max": data.max()}
        for name, value in expect.items():
            got = float(values.get(name, "nan"))
            check(abs(got - value) <= 1e-3 * max(1.0, abs(value)),
                  "the region's %s is numpy's on the file: %s against %s" % (name, got, value))
        sigma = float(values.get("Sigma", "nan"))
        check(any(abs(sigma - data.std(ddof=d)) <= 1e-3 * data.std() for d in (0, 1)),
              "the region's Sigma is numpy's on the file: %s against %s" % (sigma, data.std()))

    def check_boxes(self):
        """The check boxes' squares visible in the panel, from the top left:
        (x, y) of each one's middle."""
        shot = grab_main()
        x1 = self.window[2]
        part = shot[60:800, x1 - 380:x1 - 20]
        light = part.min(axis=2) > 200
        labels, _ = scipy.ndimage.label(light)
        found = []
        for sy, sx in scipy.ndimage.find_objects(labels):
            h, w = sy.stop - sy.start, sx.stop - sx.start
            if 9 <= h <= 14 and 9 <= w <= 14 and light[sy, sx].all():
                found.append((x1 - 380 + (sx.start + sx.stop) // 2, 60 + (sy.start + sy.stop) // 2))
        return sorted(set(found), key=lambda p: (p[1], p[0]))

    def ribbon_buttons(self):
        """The x of the middle of each button's text on the ribbon's page
        (the row below the tabs), from the left."""
        shot = grab_main()
        row = (shot[36:55, 0:700].min(axis=2) > 180).any(axis=0)
        cols = numpy.flatnonzero(row)
        if not cols.size:
            return []
        words = numpy.split(cols, numpy.flatnonzero(numpy.diff(cols) > 9) + 1)
        return [int(w[0] + w[-1]) // 2 for w in words]

    def page(self, tab_x, what):
        before = self.ribbon_buttons()
        click(tab_x, 15)
        buttons = until(lambda: (lambda b: b if b and b != before else None)(self.ribbon_buttons()), 5) \
            or self.ribbon_buttons()
        self.painted("the ribbon page %s is opened" % what)
        return buttons

    def dialog(self, x, what, opens=True):
        """Clicks the ribbon button at x: the window it opens is moved off
        the main window, across the view and off again, then closed with
        Escape; the view must be painted at each step."""
        before = {w[0] for w in screen.program_windows(None)}
        click(x, 45)
        new = until(lambda: [w for w in screen.program_windows(None) if w[0] not in before], 10)
        if not check(new or not opens, "%s opens a window" % what):
            return
        if new:
            window = new[0][0]
            right = self.window[2] + 20
            xdo("windowmove", "--sync", window, right, 100)
            self.painted("%s is open beside the main window" % what)
            xdo("windowmove", "--sync", window, 100, 150)
            xdo("windowmove", "--sync", window, right, 100)
            self.painted("%s was moved across the view and off it" % what)
            xdo("windowfocus", window)
            key("Escape")
            check(until(lambda: window not in {w[0] for w in screen.program_windows(None)}, 10),
                  "Escape closes " + what)
        self.painted("%s is closed" % what)

    def ribbon_and_dialogs(self):
        self.tools()
        until(lambda: int(grab_main()[400, self.window[2] - 100].max()) > 90, 10)
        self.painted("Tools is closed again")
        tabs = (20, 95, 197, 270)  # File, Synchronize, Auto Load, Help
        buttons = self.page(tabs[0], "File")
        if check(len(buttons) == 4, "the File page has four buttons: %s" % buttons):
            self.dialog(buttons[1], "Open")
            self.dialog(buttons[2], "Save As")
            self.dialog(buttons[3], "Export")
        self.page(tabs[1], "Synchronize")
        shot = grab_main()
        ribbon = shot[30:60, 0:700].min(axis=2) > 200
        labels, _ = scipy.ndimage.label(ribbon)
        boxes = [((sx.start + sx.stop) // 2, 30 + (sy.start + sy.stop) // 2)
                 for sy, sx in scipy.ndimage.find_objects(labels)
                 if 9 <= sy.stop - sy.start <= 14 and 9 <= sx.stop - sx.start <= 14]
        check(len(boxes) == 3, "the Synchronize page has three check boxes: %s" % boxes)
        for n, (x, y) in enumerate(boxes):
            for state in ("on", "off"):
                click(x, y)
                self.painted("synchronisation %d is switched %s" % (n + 1, state))
        self.page(tabs[2], "Auto Load")
        buttons = self.page(tabs[3], "Help")
        # Documentation would start the desktop's browser: About only.
        if check(len(buttons) == 2, "the Help page has two buttons: %s" % buttons):
            self.dialog(buttons[1], "About")
        self.page(tabs[0], "File")

    def stripes_at(self, image, visible):
        """A predicate: the first two stripes of image show in their colours
        where they lie inside visible."""
        bounds, y0, y1, colours = image
        points = [((bounds[k] + bounds[k + 1]) // 2, y, colours[k]) for k in range(4)
                  for y in (y0 + 10, (y0 + y1) // 2)]
        points = [p for p in points if visible[0] <= p[0] < visible[2] and visible[1] <= p[1] < visible[3]]

        def predicate():
            shot = grab_main()
            return points and all(numpy.abs(shot[y, x] - numpy.array(c)).max() <= 3 for x, y, c in points)
        return predicate, len(points)

    def sub_windows(self):
        image = self.image()
        if not image:
            return
        x1 = self.window[2]
        buttons = self.ribbon_buttons()
        for n in (2, 3):
            click(buttons[0], 45)  # New Window
            # The first view keeps its upper left quarter (the new one comes
            # beside it, the third below it).
            visible = (0, 86, x1 // 2, 86 + (800 - 86) // 2 - 40)
            predicate, count = self.stripes_at(image, visible)
            check(count and until(predicate, 10), "with a %s sub-window the first view still shows its frame"
                  % ("second" if n == 2 else "third"))
            save_shot("sub_windows_%d" % n)
        # Where the sub-windows lie, from their title bars (active blue or
        # inactive dark) and the line between left and right. Each click
        # waits for the layout the step before it leaves: a click sent while
        # the sub-windows are laid out again misses its button.
        def bar(shot, x, y):
            r, g, b = (int(v) for v in shot[y, x][:3])
            return b - r > 60 or max(r, g, b) < 115

        def divided(shot):
            return int(shot[200, x1 // 2 - 1].max()) < 30

        def three_tiled():
            shot = grab_main()
            return bar(shot, 300, 443) and bar(shot, x1 - 50, 72) and divided(shot)

        def two_side_by_side():
            shot = grab_main()
            return not bar(shot, 300, 443) and bar(shot, x1 - 50, 72) and divided(shot)

        def one_alone():
            shot = grab_main()
            return bar(shot, x1 - 50, 72) and not divided(shot)
        # The main window made larger and smaller again.
        main = [w for w in screen.program_windows(None) if w[3] - w[1] == x1 - self.window[0]][0][0]
        xdo("windowsize", "--sync", main, 1600, 1000)
        predicate, count = self.stripes_at(image, visible)
        check(until(predicate, 10), "the first view still shows its frame in a larger main window")
        xdo("windowsize", "--sync", main, 1200, 800)
        check(until(predicate, 10), "the first view still shows its frame at the first size again")
        check(until(three_tiled, 10), "the three sub-windows are laid out again at the first size")
        # The two new ones closed by their title bars' close buttons: the
        # third is on the right, and the second goes there when it is gone.
        xdo("mousemove", "--sync", x1 - 13, 72)
        check(until(lambda: pointer_window_inside(main), 10), "the window under the pointer fits the first size")
        close_by_click(x1 - 13, 72, two_side_by_side, three_tiled)
        check(until(two_side_by_side, 10), "closing the third sub-window leaves two side by side")
        close_by_click(x1 - 13, 72, one_alone, two_side_by_side)
        check(until(one_alone, 10), "closing the second sub-window leaves the first alone")
        self.painted("the new sub-windows are closed")


class TwoViews(Person):
    """The second run: two series of 24 frames side by side, each frame's
    stripes in another order."""

    def __init__(self, env, folder):
        self.env = dict(env, XDG_CONFIG_HOME=os.path.join(folder, "config_two_views"))
        self.folder = folder
        self.series = [write_ordered_series(folder, name) for name in ("left", "right")]
        self.window = (0, 0, 1200, 800)
        self.program = None
        self.level_of = None
        self.side = 0

    def boxes(self):
        """The two views, below their title bars: left and right, 40 pixels
        in from their sides (the ground beside an image of 400 columns in a
        view of about 600 would be as wide as a stripe)."""
        x0, y0, x1, y1 = self.window
        middle = (x0 + x1) // 2
        return [(x0 + 40, y0 + 86, middle - 42, y1), (middle + 42, y0 + 86, x1 - 40, y1)]

    def frame_in(self, box):
        """The number of the frame the view in box shows (its stripes'
        order), None when it shows none of them."""
        image = screen.stripes_on_screen(grab_main(), box)
        if not image:
            return None
        levels = []
        for colour in image[3]:
            near = [level for known, level in self.level_of
                    if max(abs(a - b) for a, b in zip(known, colour)) <= 3]
            if len(near) != 1:
                return None
            levels.append(near[0])
        levels = tuple(levels)
        return ORDERS.index(levels) + 1 if levels in ORDERS else None

    def shows(self, side, frame, limit=15.0):
        return until(lambda: self.frame_in(self.boxes()[side]) == frame, limit)

    def active(self, side):
        """Whether the sub-window on that side has the active title bar
        (looked at left of its step selector, where no text lies)."""
        shot = grab_main()
        x = self.boxes()[side][0] - 40 + 4
        r, g, b = (int(v) for v in shot[self.window[1] + 78, x][:3])
        return b - r > 60

    def run(self):
        self.program = screen.Program(EXTRA + [self.series[0][0], self.series[1][0]], self.env)
        windows = until(lambda: [w for w in screen.program_windows(None) if w[3] - w[1] == 1200], 30)
        if not check(windows, "with two series the main window is shown"):
            return
        self.window = windows[0][1:]
        first = until(lambda: screen.stripes_on_screen(grab_main(), self.boxes()[0]), 30)
        if not check(first is not None, "the left view shows its first frame"):
            return
        self.level_of = list(zip(first[3], LEVELS))
        if not check(self.shows(1, 1) and self.shows(0, 1), "both views show their first frame"):
            return
        save_shot("two_views")
        self.click_activates()
        self.quick_presses()
        self.save_as()
        self.rings()
        self.small_window()

    def click_activates(self):
        click(self.window[2] - 90, 45)  # Keys
        inactive = 0 if self.active(1) else 1
        other = 1 - inactive
        check(not self.active(inactive), "one of the two views is not the active one")
        self.side = inactive
        image = screen.stripes_on_screen(grab_main(), self.boxes()[inactive])
        if not check(image is not None, "the inactive view shows its frame"):
            return
        bounds, y0, y1, _ = image
        click((bounds[1] + bounds[2]) // 2, (y0 + y1) // 2)
        key("n")
        check(self.shows(inactive, 2), "a click in the inactive view's image, then N steps that view")
        check(until(lambda: self.active(inactive), 5), "the clicked view's sub-window is the active one")
        check(self.frame_in(self.boxes()[other]) == 1, "the other view stays on its frame")
        save_shot("clicked_view_stepped")

    def quick_presses(self):
        # The view made the active one by a click on its title (also when the
        # click in its image did not), then 20 presses in one burst, which
        # the program takes before any of the frames they ask for is read:
        # each counts, from the frame asked for last.
        start = self.frame_in(self.boxes()[self.side])
        click(self.boxes()[self.side][0] + 260, self.window[1] + 72)
        check(until(lambda: self.active(self.side), 5), "a click on its title makes the view the active one")
        xdo("key", "--delay", 0, *(["n"] * 20))
        if not check(start in (1, 2), "the view shows its first or second frame (%s)" % start):
            return
        check(self.shows(self.side, start + 20, 30), "20 quick presses of N move 20 frames (from %d to %s)"
              % (start, self.frame_in(self.boxes()[self.side])))
        save_shot("twenty_presses")

    def save_through_dialog(self, path):
        buttons = self.ribbon_buttons()
        if not check(len(buttons) == 4, "the File page has four buttons: %s" % buttons):
            return False
        before = {w[0] for w in screen.program_windows(None)}
        click(buttons[2], 45)  # Save As
        dialog = until(lambda: [w for w in screen.program_windows(None) if w[0] not in before], 15)
        if not check(dialog, "Save As opens a file dialog"):
            return False
        xdo("windowmove", "--sync", dialog[0][0], self.window[2] + 20, 100)
        xdo("windowfocus", dialog[0][0])
        xdo("type", "--delay", 20, path)
        key("Return")
        return check(until(lambda: not [w for w in screen.program_windows(None) if w[0] not in before], 15),
                     "the Save As dialog closes after %s is typed" % os.path.basename(path))

    def save_as(self):
        # The type left on cbf, the name typed with another ending: the file
        # holds the frame shown.
        shown = self.frame_in(self.boxes()[self.side])
        if not check(shown is not None, "the active view shows one of its frames"):
            return
        frame = stripes(ORDERS[shown - 1])
        tif = os.path.join(self.folder, "saved.tif")
        if self.save_through_dialog(tif):
            read = {}

            def read_by_pil():
                try:
                    with Image.open(tif) as picture:
                        data = numpy.asarray(picture)
                    read["got"] = data.shape
                    return data.shape == frame.shape and numpy.array_equal(data.astype(numpy.int64), frame)
                except Exception as e:  # noqa: BLE001 - what PIL says is the finding
                    read["got"] = e
                    return False

            # Written once the dialog has closed (see below).
            check(until(read_by_pil, 30), "PIL reads the saved.tif as the frame shown (%s)" % (read.get("got"),))
        h5 = os.path.join(self.folder, "saved.h5")
        if self.save_through_dialog(h5):
            master = os.path.join(self.folder, "saved_master.h5")
            want = "(1, %d, %d) %s" % (frame.shape + (hashlib.md5(frame.astype("<i8").tobytes()).hexdigest(),))
            peer = None

            def read_by_h5py():
                nonlocal peer
                peer = subprocess.run(
                    ["/usr/bin/python3", "-c", "import hashlib, sys, h5py, numpy\n"
                     "with h5py.File(sys.argv[1], 'r') as f:\n"
                     "    d = f['/entry/data/data_000001'][()]\n"
                     "print(d.shape, hashlib.md5(d[0].astype('<i8').tobytes()).hexdigest())", master],
                    capture_output=True, text=True, timeout=60)
                return peer.stdout.strip() == want

            # The series is written once the dialog has closed: on a busy
            # machine it may not be there yet when the dialog is gone.
            check(until(read_by_h5py, 30), "h5py, in a process of its own, reads saved_master.h5 as the "
                  "frame shown: %s %s" % (peer.stdout.strip(), peer.stderr.strip()[-200:]))

    def rings(self):
        self.tools()
        if not check(until(lambda: int(grab_main()[400, self.window[2] - 100].max()) < 90, 10),
                     "Tools opens the side bar of the two views"):
            return
        # Found twice alike: the panel has been laid out.
        def settled_boxes():
            first = self.check_boxes()
            time.sleep(0.3)
            again = self.check_boxes()
            return again if len(again) >= 2 and again == first else None
        boxes = until(settled_boxes, 10) or []
        if not check(boxes, "the View bar's check boxes are found: %s" % boxes):
            return
        save_shot("rings_side_bar")
        click(*boxes[-1])  # Show Resolution Rings
        self.tools()
        # The check box had the keys' focus: closing the panel leaves the
        # view active that the panel was for.
        check(until(lambda: self.active(self.side) and not self.active(1 - self.side), 5),
              "closing Tools after a click in it leaves the same view active")
        labels = until(lambda: ring_labels(grab_main(), self.boxes()[self.side]), 15) or []
        save_shot("ring_labels")
        if not check(labels, "the active view draws labelled resolution rings"):
            return
        cut = [b for b in labels if b[2] - 1 - b[5] > 9 or b[4] - b[0] > 9]
        check(not cut, "the ring labels are whole, their text reaches across the label: %s of %s"
              % (cut, labels))

    def small_window(self):
        self.tools()
        if not check(until(lambda: int(grab_main()[400, self.window[2] - 100].max()) < 90, 10),
                     "Tools opens the side bar again"):
            return
        main = [w for w in screen.program_windows(None) if w[3] - w[1] == self.window[2] - self.window[0]][0][0]
        xdo("windowsize", "--sync", main, 1024, 700)
        x0, y0 = self.window[:2]
        self.window = (x0, y0, x0 + 1024, y0 + 700)

        def settled():
            # The window at its new size, its side bar drawn as a moment before.
            one = grab_main()[y0 + 60:y0 + 700, x0 + 1024 - 375:x0 + 1024]
            time.sleep(0.2)
            two = grab_main()[y0 + 60:y0 + 700, x0 + 1024 - 375:x0 + 1024]
            return pointer_window_inside(main) and numpy.array_equal(one, two) and \
                [w for w in screen.program_windows(None) if w[0] == main and w[3] - w[1] == 1024]
        xdo("mousemove", "--sync", x0 + 200, y0 + 72)  # a title bar: its window lies inside the main one
        check(until(settled, 15), "the main window is made 1024x700")
        shot = grab_main()
        save_shot("small_window", Image.fromarray(shot.astype(numpy.uint8)))
        x1, y1 = x0 + 1024, y0 + 700
        band = shot[y1 - 26:y1, x1 - 375:x1 - 18]
        groove = (numpy.abs(band - 100).max(axis=2) <= 6) | (numpy.abs(band - 10).max(axis=2) <= 6)
        longest = int(groove.sum(axis=1).max())
        check(longest < 200, "at 1024x700 the side bar has no horizontal scroll bar (%d pixels of a bar's "
              "colours in a row)" % longest)


def ring_labels(shot, box):
    """The resolution rings' labels in box, as (x0, y0, x1, y1, ink x0, ink
    x1): white boxes of a label's size holding blue text; None when none is
    found."""
    part = shot[box[1]:box[3], box[0]:box[2]]
    white = (part == 255).all(axis=2)
    labels, _ = scipy.ndimage.label(white)
    found = []
    for k, (sy, sx) in enumerate(scipy.ndimage.find_objects(labels), 1):
        h, w = sy.stop - sy.start, sx.stop - sx.start
        if not (20 <= h <= 45 and 18 <= w <= 160):
            continue
        inside = labels[sy, sx] == k
        # A filled box: its top and bottom rows white through, most of it
        # white; the rest is its text, blue.
        if not (inside[0].all() and inside[-1].all() and inside.mean() > 0.6):
            continue
        pixels = part[sy, sx].astype(numpy.int32)
        ink = ~inside & (pixels[..., 2] - pixels[..., 0] > 40)
        columns = numpy.flatnonzero(ink.any(axis=0))
        if columns.size < 3:
            continue
        x0, y0 = box[0] + sx.start, box[1] + sy.start
        found.append((x0, y0, x0 + w, y0 + h, x0 + int(columns[0]), x0 + int(columns[-1])))
    return found or None


def close_by_click(x, y, closed, before):
    """A click on a close button at (x, y); clicked once more, as a person
    would, when after 10 s the layout is still the one before (on a busy
    machine the X server may route a click by a native window's old geometry,
    so that it reaches no button); a click that closed nothing twice fails."""
    click(x, y)
    if not until(closed, 10) and before():
        print("note: the click at %d,%d changed nothing; clicked again" % (x, y), flush=True)
        click(x, y)


def main():
    if not screen.begin(400):  # never outlive a run that went wrong
        return 2
    with screen.program_folder("ostrel_person_") as (root, _, env):
        os.chdir(root)
        for person in (Person(env, root), TwoViews(env, root)):
            try:
                person.run()
            finally:
                if person.program:
                    person.program.end()
    return screen.outcome()


if __name__ == "__main__":
    sys.exit(main())
