"""The layer check on small viewer trees: a clean tree passes, and each kind
of fault is caught and named."""

import os
import subprocess
import sys

import pytest

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "check-layers.py")

# A clean tree: each layer's includes go down or stay in their folder.
CLEAN = {
    "logic/records/ViewData.h": "#pragma once\n",
    "logic/model/Service.h": '#pragma once\n#include "records/ViewData.h"\n',
    "logic/model/Service.cpp": '#include "model/Service.h"\n#include "ignored.moc"\n',
    "logic/tests/Kit.h": '#pragma once\n#include "model/Service.h"\n',
    "logic/tests/test_service.cpp": '#include "Kit.h"\n#include "DetectorSim.h"\n',
    "gui/style/Style.h": "#pragma once\n",
    "gui/drawers/Drawer.h": '#pragma once\n#include "model/Service.h"\n#include "style/Style.h"\n',
    "gui/windows/Window.cpp": '#include "drawers/Drawer.h"\n',
    "api/Server.h": '#pragma once\n#include "windows/Window.h"\n',
    "gui/windows/Window.h": "#pragma once\n",
    "bin/main.cpp": '#include "api/Server.h"\n#include "drawers/Drawer.h"\n',
}

CASES = [
    # (name, files added to the clean tree, the words of the fault)
    ("logic up to gui", {"logic/model/Up.cpp": '#include "drawers/Drawer.h"\n'}, ["goes up from logic to gui"]),
    ("gui up to the server", {"gui/drawers/Up.cpp": '#include "api/Server.h"\n'}, ["goes up from gui to api"]),
    ("server up to the program", {"bin/Cli.h": "#pragma once\n", "api/Up.cpp": '#include "bin/Cli.h"\n'},
     ["goes up from api to bin"]),
    ("logic test up to gui", {"logic/tests/test_up.cpp": '#include "windows/Window.h"\n'},
     ["goes up from logic to gui"]),
    ("two folders in a circle", {"gui/style/Back.cpp": '#include "drawers/Drawer.h"\n'},
     ["folders in a circle: gui/drawers -> gui/style -> gui/drawers", 'Back.cpp:1 includes "drawers/Drawer.h"']),
    ("three folders in a circle",
     {"logic/records/Back.cpp": '#include "peaks/Peaks.h"\n', "logic/peaks/Peaks.h": '#include "model/Service.h"\n'},
     ["folders in a circle: logic/model -> logic/records -> logic/peaks -> logic/model"]),
    ("a bare name", {"gui/windows/Bare.cpp": '#include "Drawer.h"\n'}, ['include "Drawer.h" as "drawers/Drawer.h"']),
    ("a bare name for moc", {"api/Moc.h": 'Q_MOC_INCLUDE("Window.h")\n'}, ['include "Window.h" as "windows/Window.h"']),
    ("a name through the wrong root", {"bin/Wrong.cpp": '#include "gui/drawers/Drawer.h"\n'},
     ['include "gui/drawers/Drawer.h" as "drawers/Drawer.h"']),
]


def make_tree(root, files):
    for rel, text in files.items():
        path = root / "viewer" / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def run(root):
    return subprocess.run([sys.executable, SCRIPT, str(root)], capture_output=True, text=True, timeout=60)


def test_clean_tree_passes(tmp_path):
    make_tree(tmp_path, CLEAN)
    result = run(tmp_path)
    assert result.returncode == 0, result.stdout
    assert "keep to its layers" in result.stdout


@pytest.mark.parametrize("name,extra,words", CASES, ids=[c[0] for c in CASES])
def test_fault_is_caught(tmp_path, name, extra, words):
    make_tree(tmp_path, {**CLEAN, **extra})
    result = run(tmp_path)
    assert result.returncode == 1, result.stdout
    for w in words:
        assert w in result.stdout, result.stdout


def test_missing_viewer_fails(tmp_path):
    result = run(tmp_path)
    assert result.returncode == 1
    assert "no viewer/" in result.stdout
