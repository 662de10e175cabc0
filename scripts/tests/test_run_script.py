"""scripts/run.sh over a tree of stand-ins (no build, no viewer): its
arguments name what they name in the caller's folder, and without a display it
fails when the viewer could not show what it was given."""

import os
import stat
import subprocess

import pytest

SCRIPTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.dirname(SCRIPTS)

# The viewer's stand-in: records its folder and arguments, answers --version,
# reports a missing file as the viewer does (Qt's own line first), then ends
# with RUN_EXIT or stays up until it is ended.
OSTREL = """#!/usr/bin/env bash
printf '%s\\n' "$PWD" "$@" > "$RUN_RECORD"
echo "QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'" >&2
for a in "$@"; do
  case $a in
    --version) echo "ostrel 0.1.0" ;;
    *) [ -e "$a" ] || echo "ostrel: Error accessing $a: No such file or directory" >&2 ;;
  esac
done
[ -n "${RUN_EXIT:-}" ] && exit "$RUN_EXIT"
exec sleep 120
"""

# What the sample's writer uses of the module.
YIMAGE = """
class _Header:
    def __getattr__(self, name):
        return lambda *values: None

class YImage:
    def __init__(self, pixels):
        self.pixels = pixels
    def optionalData(self):
        return _Header()

class YImageWriter:
    @staticmethod
    def write(image, path, kind):
        with open(path, "wb") as out:
            out.write(image.pixels.tobytes())
"""


def put(path, text, executable=False):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write(text)
    if executable:
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


@pytest.fixture
def tree(tmp_path):
    root = tmp_path / "source"
    put(str(root / "scripts" / "run.sh"), open(os.path.join(SCRIPTS, "run.sh")).read())
    put(str(root / "scripts" / "setup.sh"), "exit 0\n")
    put(str(root / "viewer" / "with-xvfb.sh"), open(os.path.join(SOURCE, "viewer", "with-xvfb.sh")).read(), True)
    put(str(root / "build" / "viewer" / "ostrel"), OSTREL, True)
    put(str(root / "build" / "python" / "yimage.py"), YIMAGE)
    tools = tmp_path / "tools"
    put(str(tools / "cmake"), "#!/bin/sh\nexit 0\n", True)
    put(str(tools / "xwininfo"), "#!/bin/sh\necho '\"ostrel\"'\n", True)
    caller = tmp_path / "data"
    put(str(caller / "frame_00001.cbf"), "frame\n")
    return root, tools, caller, tmp_path / "record"


def run(tree, arguments, display=None, exit_status=None):
    root, tools, caller, record = tree
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "RUN_EXIT")}
    env.update(PATH=f"{tools}:{env['PATH']}", RUN_RECORD=str(record))
    if display:
        env["DISPLAY"] = display
    if exit_status is not None:
        env["RUN_EXIT"] = str(exit_status)
    done = subprocess.run(["bash", str(root / "scripts" / "run.sh"), *arguments], cwd=caller, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=240)
    seen = record.read_text().splitlines() if record.exists() else []
    return done.returncode, done.stdout, seen


def test_with_a_display_the_viewer_runs_in_the_callers_folder(tree):
    root, _, caller, _ = tree
    status, out, seen = run(tree, ["frame_00001.cbf", "--bogus"], display=":99", exit_status=0)
    assert status == 0, out
    assert seen == [str(caller), "frame_00001.cbf", "--bogus"]
    status, out, seen = run(tree, [], display=":99", exit_status=0)
    assert status == 0, out
    assert seen == [str(caller), str(root / "build" / "sample" / "multi_module_frame.cbf")]


# (what is given, how the stand-in ends, the exit status expected, words of the output)
CASES = [
    ("a file of the caller's folder", ["frame_00001.cbf"], None, 0, "what it showed is in"),
    ("a missing file", ["missing.cbf"], None, 1, "ostrel: Error accessing missing.cbf: No such file"),
    ("a viewer that fails at once", ["frame_00001.cbf"], 1, 1, "ended by itself with exit status 1"),
    ("a viewer that ends well at once", ["--version"], 0, 0, "ostrel 0.1.0"),
]


@pytest.mark.parametrize("arguments,exit_status,expected,words", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_without_a_display(tree, arguments, exit_status, expected, words):
    root, _, caller, _ = tree
    status, out, seen = run(tree, arguments, exit_status=exit_status)
    assert (status == 0) == (expected == 0), out
    assert words in out
    assert ("what it showed is in" in out) == (exit_status is None and expected == 0), out
    assert seen == [str(caller), *arguments]
    assert (root / "build" / "sample" / "ostrel_screen.png").is_file()
