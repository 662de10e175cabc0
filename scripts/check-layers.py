#!/usr/bin/env python3
"""The viewer's layers, checked on its includes.

The viewer is built in four layers, each a target with one include root:

    logic   viewer/logic   ostrel_logic   "model/OstrelService.h"
    gui     viewer/gui     ostrel_gui     "windows/MainWindow.h"
    api     viewer         the server     "api/OstrelInterface.h"
    bin     viewer         the program    "bin/CommandLine.h"

A file may include its own layer and the layers below it, never one above
(logic -> gui, gui -> api or bin, api -> bin); a layer's tests folder belongs
to its layer. Folders may not include each other in a circle, directly or
through other folders. And every include of a viewer header names it from its
root ("records/ViewData.h", not "ViewData.h").

Usage: check-layers.py [TOP]   (TOP: the folder holding viewer/, by default
the repository of this script). Prints each fault and exits 1 when there is
one.
"""

import os
import re
import sys

LAYERS = ["logic", "gui", "api", "bin"]
# Where a quoted include is looked for after the includer's own folder: the
# include roots, as the CMake files give them.
ROOTS = ["logic", "gui", ""]
# An include, or the include moc puts into its generated code.
INCLUDE = re.compile(r'^\s*(?:#\s*include\s*|Q_MOC_INCLUDE\(\s*)"([^"]+)"')
SOURCES = (".h", ".hpp", ".cpp", ".cc", ".in")


def in_tests(rel):
    return "tests" in rel.split("/")


def canonical(rel):
    """How a viewer header (path below viewer/) is named in an include."""
    top, _, rest = rel.partition("/")
    return rest if top in ("logic", "gui") else rel


def files(viewer):
    for dirpath, dirnames, filenames in os.walk(viewer):
        dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
        for name in sorted(filenames):
            if name.endswith(SOURCES):
                yield os.path.relpath(os.path.join(dirpath, name), viewer).replace(os.sep, "/")


def resolve(viewer, headers, includer, written):
    """The path below viewer/ of the file the compiler takes, or None for a
    file outside the viewer (a library test header, a .moc file). A name
    found in no root is taken as the viewer header of that file name, which
    some other include folder would have found."""
    candidates = [os.path.join(os.path.dirname(includer), written)]
    candidates += [os.path.join(root, written) for root in ROOTS]
    for rel in candidates:
        rel = os.path.normpath(rel).replace(os.sep, "/")
        if not rel.startswith("../") and os.path.isfile(os.path.join(viewer, rel)):
            return rel
    named = headers.get(os.path.basename(written), [])
    return named[0] if len(named) == 1 else None


def find_cycle(edges):
    """One circle of folders as a list [a, b, ..., a], or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def check(top):
    viewer = os.path.join(top, "viewer")
    faults = []
    edges = {}
    example = {}
    headers = {}
    for rel in files(viewer):
        if rel.endswith((".h", ".hpp")) and not in_tests(rel):
            headers.setdefault(os.path.basename(rel), []).append(rel)
    for rel in files(viewer):
        layer = rel.split("/")[0]
        if layer not in LAYERS:
            continue
        with open(os.path.join(viewer, rel), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                written = m.group(1)
                target = resolve(viewer, headers, rel, written)
                if target is None:
                    continue
                where = "viewer/%s:%d" % (rel, number)
                target_layer = target.split("/")[0]
                if target_layer not in LAYERS:
                    continue
                if LAYERS.index(target_layer) > LAYERS.index(layer):
                    faults.append('%s: "%s" goes up from %s to %s' % (where, written, layer, target_layer))
                if not in_tests(target) and written != canonical(target):
                    faults.append('%s: include "%s" as "%s"' % (where, written, canonical(target)))
                source_folder, target_folder = os.path.dirname(rel), os.path.dirname(target)
                if source_folder != target_folder:
                    edges.setdefault(source_folder, set()).add(target_folder)
                    example.setdefault((source_folder, target_folder), '%s includes "%s"' % (where, written))
    # Each circle found is reported with the includes that close it, then
    # one of its edges is set aside so the next circle can be found.
    while True:
        cycle = find_cycle(edges)
        if not cycle:
            break
        faults.append("folders in a circle: " + " -> ".join(cycle))
        for a, b in zip(cycle, cycle[1:]):
            faults.append("  " + example[(a, b)])
        edges[cycle[-2]].discard(cycle[-1])
    return faults


def main(argv):
    top = os.path.abspath(argv[1]) if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if not os.path.isdir(os.path.join(top, "viewer")):
        print("check-layers: no viewer/ in %s" % top)
        return 1
    faults = check(top)
    for fault in faults:
        print("check-layers: " + fault)
    if faults:
        return 1
    print("check-layers: the viewer's includes keep to its layers, every include names its folder")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
