"""File names that are not plain ASCII reach their files: the program on a
real X server opens a CBF file and an HDF5 series in a folder named "März"
and in one whose name holds the bytes \\xff\\xfe (not UTF-8), named on the
command line and by loadFile from this script over the message queue; the
messages on a missing file name its bytes as given, and a view's title shows
the name decoded from its bytes (a byte that is not UTF-8 as \\xNN).

Run under an X server of its own (viewer/with-xvfb.sh):
    program_paths.py <path of ostrel>
with PYTHONPATH naming the directory of the module yimage. File names are
handled as bytes (os.fsencode) throughout. The HDF5 series is written by
h5py in a process of its own. What the views show is read from screenshots.
Exits 0 when every check holds, 1 otherwise, naming the failed checks.
"""
import os
import re
import subprocess
import sys

import numpy

import yimage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_screen as screen  # noqa: E402

# Folders: a UTF-8 name and a name that is no UTF-8 at all.
FOLDERS = ("März".encode("utf-8"), b"bytes\xff\xfe")

# Four vertical stripes of 64 columns, 128 rows, times the frame number.
STRIPES = (500, 1000, 2000, 3000)

H5_WRITER = """
import sys, numpy, h5py
folder = sys.argv[1].encode("latin-1")
def frame(k):
    stripes = numpy.repeat(numpy.array([500, 1000, 2000, 3000], dtype=numpy.int32) * k, 64)
    return numpy.ascontiguousarray(numpy.tile(stripes, (128, 1)))
with h5py.File(folder + b"/series_data_000001.h5", "w") as d:
    d.create_group("entry/data").attrs["NX_class"] = numpy.bytes_("NXdata")
    ds = d.create_dataset("entry/data/data", data=numpy.stack([frame(1), frame(2)]), chunks=(1, 128, 256))
    ds.attrs["image_nr_low"] = numpy.int32(1)
    ds.attrs["image_nr_high"] = numpy.int32(2)
with h5py.File(folder + b"/series_master.h5", "w") as m:
    m.create_group("entry").attrs["NX_class"] = numpy.bytes_("NXentry")
    data = m.create_group("entry/data")
    data.attrs["NX_class"] = numpy.bytes_("NXdata")
    data["data_000001"] = h5py.ExternalLink("series_data_000001.h5", "/entry/data/data")
"""


check = screen.check


def shown(name):
    """A name's bytes as the messages of this script print them."""
    return name.decode("utf-8", "backslashreplace")


def stripes_shown(limit=30.0):
    """The stripe image somewhere on the screen, waited for."""
    return screen.until(lambda: (lambda s: screen.stripes_on_screen(s, (0, 0, s.shape[1], s.shape[0])))(
        screen.grab()), limit)


def nothing_shown(limit=15.0):
    return screen.until(lambda: (lambda s: screen.stripes_on_screen(
        s, (0, 0, s.shape[1], s.shape[0])) is None)(screen.grab()), limit)


def title_bar():
    """The pixels of the top sub-window's title bar (the main window lies at
    the screen's top left: no window manager places it)."""
    return screen.grab()[62:84, 0:820]


def title_checks(daemon, view, expected):
    """The view's title shows the name as a person reads it: UTF-8 decoded,
    other bytes as \\xNN. The title bar is compared with the same bar
    showing that text set by setTitle (which takes text one character a
    byte: Latin-1)."""
    loaded = title_bar()
    daemon.call(view, "setTitle", "another title")
    changed = screen.until(lambda: not numpy.array_equal(title_bar(), loaded), 10)
    daemon.call(view, "setTitle", expected)
    same = screen.until(lambda: numpy.array_equal(title_bar(), loaded), 10)
    if not check(changed and same, "remote: the title shows %s" % expected) and screen.SHOTS:
        from PIL import Image
        folder = screen.SHOTS
        Image.fromarray(loaded.astype(numpy.uint8)).save(os.path.join(folder, "title_loaded.png"))
        Image.fromarray(title_bar().astype(numpy.uint8)).save(os.path.join(folder, "title_set.png"))
    daemon.call(view, "unsetTitle")


def write_files(root, env):
    """A CBF file and an HDF5 series (master and one data file) in each
    folder; their paths as bytes: [(folder, cbf, master)]."""
    made = []
    for name in FOLDERS:
        folder = os.path.join(root, name)
        os.mkdir(folder)
        data = numpy.repeat(numpy.array(STRIPES, dtype=numpy.int32), 64)
        image = yimage.YImage(numpy.ascontiguousarray(numpy.tile(data, (128, 1))))
        cbf = os.path.join(folder, b"frame_00001.cbf")
        yimage.YImageWriter.write(image, cbf, "cbf")
        peer = subprocess.run([sys.executable, "-c", H5_WRITER, folder.decode("latin-1")], env=env,
                              capture_output=True, text=True)
        check(peer.returncode == 0, "h5py writes the series in %s %s" % (shown(name), peer.stderr[-300:]))
        made.append((folder, cbf, os.path.join(folder, b"series_master.h5")))
    return made


def command_line(made, env):
    """Each file named on the command line: its view shows it; a missing file
    of the folder is reported with its name's bytes."""
    for folder, cbf, master in made:
        for path in (cbf, master):
            program = screen.Program([path, "--parent-pid", str(os.getpid())], env)
            found = stripes_shown()
            check(found is not None and program.running(),
                  "command line: %s is shown" % shown(path))
            err = program.error_output()
            check(b"ostrel: " not in err, "command line: no error for %s (%r)" % (shown(path), err[-300:]))
            program.end()
            check(nothing_shown(), "command line: the program's window is gone")
        missing = os.path.join(folder, b"missing.cbf")
        program = screen.Program([missing, "--parent-pid", str(os.getpid())], env)
        expected = b"ostrel: Error accessing " + missing + b": No such file or directory\n"
        said = screen.until(lambda: b"ostrel: " in program.error_output() or not program.running(), 60)
        err = program.error_output()
        check(said and expected in err, "command line: the error names %s as given (%r)" % (shown(missing), err[-300:]))
        program.end()


def remote(made, env, run_dir):
    """Each file by loadFile over the message queue, the request's bytes the
    name's bytes; a missing file of the folder is reported with its bytes."""
    daemon = screen.Daemon(env, run_dir, "ostrel_paths_%d" % os.getpid())
    try:
        window = re.fullmatch(r'<reply><return value="(\d+)"/></reply>\n', daemon.call(0, "openMainFrame"))
        check(window is not None, "remote: a main window")
        if window is None:
            return
        window = window.group(1)
        empty = '<reply><return value=""/></reply>\n'
        for folder, cbf, master in made:
            for path in (cbf, master):
                view = re.fullmatch(r'<reply><return value="(\d+)"/></reply>\n',
                                    daemon.call(window, "openSubFrame")).group(1)
                before = len(daemon.error_output())
                # One character a byte: the request's bytes are the path's.
                reply = daemon.call(view, "loadFile", path.decode("latin-1"))
                check(reply == empty, "remote: loadFile %s is answered without error (%r)" % (shown(path), reply))
                check(stripes_shown() is not None, "remote: %s is shown" % shown(path))
                # The series' first frame: "<master> # 1/2".
                title_checks(daemon, view, shown(path) if path == cbf else shown(path) + " # 1/2")
                err = daemon.error_output()[before:]
                check(b"ostrel: " not in err, "remote: no error for %s (%r)" % (shown(path), err[-300:]))
                check(daemon.call(view, "close") == empty, "remote: the view closes")
                check(nothing_shown(), "remote: the view is gone")
            missing = os.path.join(folder, b"missing.h5")
            view = re.fullmatch(r'<reply><return value="(\d+)"/></reply>\n',
                                daemon.call(window, "openSubFrame")).group(1)
            before = len(daemon.error_output())
            check(daemon.call(view, "loadFile", missing.decode("latin-1")) == empty,
                  "remote: loadFile of %s is answered" % shown(missing))
            said = screen.until(lambda: b"ostrel: " in daemon.error_output()[before:], 60)
            err = daemon.error_output()[before:]
            check(said and b" " + missing + b": No such file or directory\n" in err,
                  "remote: the error names %s as given (%r)" % (shown(missing), err[-300:]))
            check(daemon.call(view, "close") == empty, "remote: the view of the missing file closes")
        check(b"\xef\xbf\xbd" not in daemon.error_output(), "remote: no byte of a name was replaced")
    finally:
        daemon.end()


def main():
    if not screen.begin(400):
        return 2
    with screen.program_folder("ostrel_paths_") as (root, run_dir, env):
        made = write_files(os.fsencode(root), env)
        command_line(made, env)
        remote(made, env, run_dir)
    return screen.outcome()


if __name__ == "__main__":
    sys.exit(main())
