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

# Built with the installed headers alone, without the package's definitions:
# the headers fix the settings of Boost.Interprocess themselves, and refuse a
# program that included it before them without those settings.
lib=$(dirname "$(find "$work/prefix" -name 'libHalvren.so' | head -n1)")
c++ -std=c++20 -O1 -I"$work/prefix/include" "$src/plain_consumer.cpp" -L"$lib" -lHalvren -lrt -pthread \
    -o "$work/plain_consumer"
LD_LIBRARY_PATH="$lib" "$work/plain_consumer"
if c++ -std=c++20 -fsyntax-only -I"$work/prefix/include" "$src/early_boost.cpp" 2> "$work/early.err"; then
  echo "a program that included Boost.Interprocess first was accepted"; exit 1
fi
grep -q "Boost.Interprocess was included before the Halvren headers" "$work/early.err"

