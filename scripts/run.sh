#!/usr/bin/env bash
# Sets up the machine, builds the project and runs its main program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE=/usr/bin/python3 > /dev/null
cmake --build build -j "$(nproc)"
# The program's windows are not built yet: it runs as a preloader and as a
# remote-controlled daemon. Until the main window exists, show what it offers.
echo "Built in build/: the libraries, the Python module, the viewer's libraries and its program build/viewer/ostrel."
echo "ostrel serves today as a preloader (--preloader <id>) and as a remote-controlled daemon (--daemon <id>);"
echo "its windows come next. Its command line:"
QT_QPA_PLATFORM=offscreen build/viewer/ostrel --help || true
echo "Run the tests with: bash scripts/test.sh"
