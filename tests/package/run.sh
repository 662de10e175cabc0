#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses it from outside, as another
# project does: programs built against it with find_package, the installed
# ostrel and the installed module yimage, all without LD_LIBRARY_PATH (the
# installed files find each other through their run paths).
set -euo pipefail
build=$1; src=$(cd "$(dirname "$0")" && pwd); work=$build/package-test
PY=/usr/bin/python3
unset LD_LIBRARY_PATH
rm -rf "$work"
mkdir -p "$work/elsewhere"
cmake --install "$build" --prefix "$work/prefix" > /dev/null
prefix=$work/prefix
cmake -S "$src" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$work/consumer" > /dev/null
out=$("$work/consumer/consumer")
echo "$out"
[ "$out" = "Missing implementation for type UINT of size 24; -2" ]

# Every installed library, program and module finds each library it needs,
# ours inside the prefix (never in the build tree).
lib=$(dirname "$(find "$prefix" -name 'libHalvren.so' | head -n1)")
module=$(find "$prefix" -name 'yimage*.so' | head -n1)
installed=("$lib"/lib*.so.0 "$work/consumer/cbf_consumer")
[ -x "$prefix/bin/ostrel" ] && installed+=("$prefix/bin/ostrel")
[ -n "$module" ] && installed+=("$module")
for file in "${installed[@]}"; do
  deps=$(ldd "$file")
  ours=$(awk '/lib(Halvren|YImage)\.so/ && $2 == "=>" { print $3 }' <<< "$deps")
  if grep -q "not found" <<< "$deps" || { [ -n "$ours" ] \
     && [ "$(xargs -n1 dirname <<< "$ours" | xargs -n1 realpath | sort -u)" != "$(realpath "$lib")" ]; }; then
    echo "$file does not find its libraries in $lib:"; echo "$deps"; exit 1
  fi
done

# A frame written by the installed module, imported from another folder, read
# by it and by a program linked against libYImage alone.
if [ -n "$module" ]; then
  cbf=$work/elsewhere/frame.cbf
  expected=$(cd "$work/elsewhere" && PYTHONPATH="$(dirname "$module")" "$PY" - "$cbf" "$module" << 'PYEOF'
import os, sys
import numpy
import yimage
assert os.path.samefile(yimage.__file__, sys.argv[2]), yimage.__file__
pixels = numpy.arange(-7, 7 * 11 - 7, dtype=numpy.int32).reshape(7, 11) * 1000
yimage.YImageWriter.write(yimage.YImage(pixels), sys.argv[1], "cbf")
back = numpy.asarray(yimage.readImage(sys.argv[1]))
assert back.dtype == numpy.int32 and (back == pixels).all()
print(11, 7, 32, int(pixels.sum()))
PYEOF
)
else
  cbf=$src/../../fuzz/corpus/cbf/int32.cbf expected="8 6 32 28194"
fi
out=$(cd "$work/elsewhere" && "$work/consumer/cbf_consumer" "$cbf")
echo "$out"
[ "$out" = "$expected" ]

# The viewer, where the build has one: from the prefix's bin/.
if [ -e "$build/viewer/ostrel" ]; then
  out=$("$prefix/bin/ostrel" --version)
  echo "$out"
  [[ "$out" == "ostrel "* ]]
fi

# Built with the installed headers alone, without the package's definitions:
# the headers fix the settings of Boost.Interprocess themselves, and refuse a
# program that included it before them without those settings.
c++ -std=c++20 -O1 -I"$prefix/include" "$src/plain_consumer.cpp" -L"$lib" -lHalvren -lrt -pthread \
    -Wl,-rpath,"$lib" -o "$work/plain_consumer"
"$work/plain_consumer"
if c++ -std=c++20 -fsyntax-only -I"$prefix/include" "$src/early_boost.cpp" 2> "$work/early.err"; then
  echo "a program that included Boost.Interprocess first was accepted"; exit 1
fi
grep -q "Boost.Interprocess was included before the Halvren headers" "$work/early.err"
