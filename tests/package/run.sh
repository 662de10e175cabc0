#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds and runs a consumer against it.
set -euo pipefail
build=$1; src=$(cd "$(dirname "$0")" && pwd); work=$build/package-test
rm -rf "$work"
cmake --install "$build" --prefix "$work/prefix" > /dev/null
cmake -S "$src" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" > /dev/null
cmake --build "$work/consumer" > /dev/null
out=$(LD_LIBRARY_PATH="$work/prefix/lib:$work/prefix/lib/x86_64-linux-gnu" "$work/consumer/consumer")
echo "$out"
[ "$out" = "Missing implementation for type UINT of size 24; -2" ]
