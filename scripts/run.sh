#!/usr/bin/env bash
# Sets up the machine, builds the project and runs its main program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE=/usr/bin/python3 > /dev/null
cmake --build build -j "$(nproc)"
if [ -x build/viewer/ostrel ]; then
  exec build/viewer/ostrel "$@"
fi
echo "The libraries and the viewer's logic library are built in build/; the viewer program ostrel is not built yet;"
echo "run the tests with: bash scripts/test.sh"
