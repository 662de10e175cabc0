"""A header edit typed into "Image Info" reaches every file of the series, as
a person does it on a real X server.

Run under an X server of its own (viewer/with-xvfb.sh):
    program_header_edit.py <path of ostrel>
with PYTHONPATH naming the directory of the module yimage.

ostrel is started on the first of five CBF frames written by fabio with a
distance of 0.3 m and a filter transmission of 0.5. Every click and key goes
through the X server (xdotool). The Distance value is selected by a double
click and emptied by BackSpace, and clicked again on its empty box; the
filter transmission is emptied by Delete
from its start; on each emptied field Delete, BackSpace, Left and Right are
pressed at its start and at its end, which must change nothing; then the new
values are typed and "Write To All" is clicked. fabio, in a process of its
own, must then read 0.35 and 0.25 from every file. A value that is no number
("0.4e") must be refused with a message naming the field, and the files must
keep what they hold. Exits 0 when every check holds, 1 otherwise.
"""
import os
import subprocess
import sys

import fabio.cbfimage
import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_screen as screen  # noqa: E402
from program_screen import check, click, grab_main, key, save_shot, until, xdo  # noqa: E402

screen.SHOTS = os.environ.get("OSTREL_PERSON_SHOTS") or screen.SHOTS

HEADER = ("# Pixel_size 172e-6 m x 172e-6 m\r\n# Wavelength 1.0000 A\r\n"
          "# Detector_distance 0.30000 m\r\n# Filter_transmission 0.5000\r\n"
          "# Start_angle 10.0000 deg.\r\n# Angle_increment 0.1000 deg.\r\n# Beam_xy (200.00, 100.00) pixels")

# The header values of each file as fabio reads them, in a process of its own.
READ_BACK = """
import re, sys, fabio
for name in sys.argv[1:]:
    text = fabio.open(name).header["_array_data.header_contents"]
    values = []
    for key in ("Detector_distance", "Filter_transmission"):
        m = re.search(r"# " + key + r" ([-+0-9.eE]+)", text)
        values.append(m.group(1) if m else "-")
    print(" ".join(values))
"""

GREY = (150, 150, 150)  # the fields' background


def header_values(files, env):
    peer = subprocess.run([sys.executable, "-c", READ_BACK] + files, env=env, capture_output=True, text=True,
                          timeout=60)
    if peer.returncode != 0:
        print(peer.stderr)
        return None
    return [tuple(line.split()) for line in peer.stdout.splitlines()]


def all_read(files, env, distance, transmission):
    values = header_values(files, env)
    return values is not None and all(len(v) == 2 and abs(float(v[0]) - distance) < 1e-6 and
                                      abs(float(v[1]) - transmission) < 1e-6 for v in values)


def double_click(x, y):
    xdo("mousemove", "--sync", x - 2, y)
    xdo("mousemove", "--sync", x, y)
    xdo("click", "--repeat", 2, "--delay", 60, 1)


def field_rows(shot, x0, x1):
    """The grey field boxes between columns x0 and x1, one entry per text
    line from the top: [(y, [(xa, xb), ...])], y the line's middle row. The
    boxes of neighbouring lines touch: a line's rows are those whose last
    grey column, the right edge of its last field's cell, is the same (the
    glyphs of labels and values have grey pixels too)."""
    part = shot[:, x0:x1]
    grey = numpy.all(part == numpy.array(GREY, dtype=numpy.int16), axis=2)
    bands = []
    for y in range(grey.shape[0]):
        cols = numpy.flatnonzero(grey[y])
        if cols.size < 4:
            continue
        left = int(cols[-1])
        if bands and bands[-1][0] == left and bands[-1][2] == y - 1:
            bands[-1][2] = y
        else:
            bands.append([left, y, y])
    lines = []
    for left, top, bottom in bands:
        if bottom - top < 8:
            continue
        # Columns grey in most of the line's rows: the boxes, not the glyphs.
        cols = numpy.flatnonzero(grey[top:bottom + 1].sum(axis=0) >= (bottom - top + 1) // 2)
        runs = numpy.split(cols, numpy.flatnonzero(numpy.diff(cols) > 3) + 1)
        boxes = [(x0 + int(r[0]), x0 + int(r[-1]) + 1) for r in runs if r.size >= 6]
        if boxes:
            lines.append(((top + bottom) // 2, boxes))
    return lines


class HeaderEdit(screen.MainWindow):
    def __init__(self, env, folder):
        super().__init__(env, folder)
        self.files = []
        levels = screen.STRIPES
        for n in range(1, 6):
            name = os.path.join(folder, "edit_%05d.cbf" % n)
            # Four stripes of 100 columns, 200 rows, turned by a place a frame.
            turned = levels[(n - 1) % 4:] + levels[:(n - 1) % 4]
            fabio.cbfimage.CbfImage(data=screen.stripe_data(turned, 100, 200), header={
                "_array_data.header_convention": '"PILATUS_1.2"',
                "_array_data.header_contents": HEADER}).write(name)
            self.files.append(name)

    def dialogs(self):
        """The program's windows other than the main window."""
        return [w for w in screen.program_windows(None) if w[3] - w[1] != 1200]

    def error_output(self):
        return self.program.error_output().decode("utf-8", "replace")

    def fields(self):
        """The fields of Image Info, one per line from the top: start angle,
        oscillation, beam centre (two boxes), wavelength, distance, filter
        transmission; each line (y, boxes)."""
        x1 = self.window[2]
        lines = until(lambda: (lambda f: f if len(f) == 6 else None)(field_rows(grab_main(), x1 - 380, x1)), 10)
        check(lines is not None and len(lines) == 6,
              "Image Info shows its six lines of fields (%s)" % (field_rows(grab_main(), x1 - 380, x1),))
        return lines

    def open_image_info(self):
        self.tools()
        until(lambda: int(grab_main()[400, self.window[2] - 100].max()) < 90, 10)
        self.toggle_title(0, "View (closed)")
        self.toggle_title(2, "Info (opened)")
        self.toggle_title(4, "Image Info (opened)")
        save_shot("image_info")

    def write_to_all(self, lines):
        """Clicks "Write To All": the right one of the three buttons below the
        text, found as the first light row under the last field."""
        x1 = self.window[2]
        y = lines[-1][0] + 8
        shot = grab_main()
        column = shot[:, x1 - 60]
        below = [yy for yy in range(y, min(y + 200, shot.shape[0])) if int(column[yy].min()) > 150]
        if not check(below, "the buttons are found below the fields"):
            return False
        click(x1 - 60, below[0] + 6)
        return True

    def start(self):
        self.program = screen.Program([self.files[0]], self.env)
        windows = until(lambda: [w for w in screen.program_windows(None) if w[3] - w[1] == 1200], 30)
        if not check(windows, "the main window is shown"):
            return False
        self.window = windows[0][1:]
        image = self.image(limit=30)
        if not check(image is not None, "the first frame is shown"):
            return False
        self.colours = image[3]
        return True

    def run(self):
        if not self.start():
            return
        self.open_image_info()
        lines = self.fields()
        if not lines or len(lines) != 6:
            return
        check(all_read(self.files, self.env, 0.3, 0.5), "fabio reads 0.3 and 0.5 from every file before")

        # Distance: the whole value selected by a double click, BackSpace.
        y, boxes = lines[4]
        xa, xb = boxes[0]
        double_click((xa + xb) // 2, y)
        key("BackSpace")
        # At the emptied field, which is its start and its end: nothing goes.
        key("Delete", "Delete", "Delete", "BackSpace", "BackSpace", "Left", "Right", "Delete")
        # Away (on the label) and back by a click on the right of the empty
        # field's box, where the cursor lands after its cell.
        click(xa - 40, y)
        empty = until(lambda: (lambda f: f if len(f) == 6 and f[4][1][0] != (xa, xb) else None)(
            field_rows(grab_main(), self.window[2] - 380, self.window[2])), 10)
        if not check(empty, "the emptied Distance field shows as a box"):
            return
        click(empty[4][1][0][1] - 3, y)
        key("0", "period", "3", "5")

        # Filter transmission: to its start with Left (it cannot leave the
        # field), emptied by Delete, then the other keys at its start.
        y, boxes = lines[5]
        xa, xb = boxes[0]
        double_click((xa + xb) // 2, y)
        key("Left", "Left", "Left", "Left", "Left", "Left")
        key("Delete", "Delete", "Delete", "Delete", "Delete", "Delete")
        key("BackSpace", "BackSpace", "Left", "Right", "Delete")
        key("0", "period", "2", "5")
        save_shot("edited")

        before = self.error_output()
        if not self.write_to_all(lines):
            return
        check(until(lambda: all_read(self.files, self.env, 0.35, 0.25), 30),
              "after Write To All fabio reads 0.35 and 0.25 from every file (%s)"
              % (header_values(self.files, self.env),))
        check("ostrel: " not in self.error_output()[len(before):],
              "no error is reported (%s)" % self.error_output()[len(before):])
        save_shot("written")
        # The progress window, closed by its Close button at its bottom right.
        windows = until(self.dialogs, 10)
        if check(windows, "the progress window is shown"):
            _, x0, y0, x1, y1 = windows[0]
            click(x1 - 97, y1 - 24)
            check(until(lambda: not self.dialogs(), 10), "Close closes the progress window")

        # A value that is no number: refused with the field's name, nothing
        # written.
        lines = self.fields()
        if not lines or len(lines) != 6:
            return
        y, boxes = lines[4]
        xa, xb = boxes[0]
        double_click((xa + xb) // 2, y)
        key("0", "period", "4", "e")
        before = self.error_output()
        if not self.write_to_all(lines):
            return
        said = until(lambda: "ostrel: " in self.error_output()[len(before):], 20)
        err = self.error_output()[len(before):]
        check(said and 'Distance (m): "0.4e" is not a number' in err and "nothing was written" in err,
              "a value that is no number is refused, naming the field (%s)" % err)
        dialog = until(self.dialogs, 10)
        if check(dialog, "the message is shown in a window of its own"):
            # Its Close button: in the middle of its bottom row.
            _, x0, y0, x1, y1 = dialog[0]
            click((x0 + x1) // 2, y1 - 20)
            check(until(lambda: not self.dialogs(), 10), "Close closes the message")
        check(all_read(self.files, self.env, 0.35, 0.25), "the files keep 0.35 and 0.25 (%s)"
              % (header_values(self.files, self.env),))


def main():
    if not screen.begin(300):
        return 2
    with screen.program_folder("ostrel_header_edit_") as (root, _, env):
        os.chdir(root)
        run = HeaderEdit(env, root)
        try:
            run.run()
        finally:
            if run.program:
                run.program.end()
    return screen.outcome()


if __name__ == "__main__":
    sys.exit(main())
