#!/usr/bin/env bash
# Runs a command under an X server of its own: Xvfb on a free display (the
# server picks it and tells us through -displayfd, so parallel tests never race
# for a number), 1920 x 1200 x 24, with Mesa's software OpenGL (llvmpipe).
# The server ends with the command; the command's exit status is returned.
set -uo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 command [arguments...]" >&2
  exit 2
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-xvfb.XXXXXX")
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3> "$dir/display" 2> "$dir/xvfb.log" &
xvfb=$!
cleanup() {
  kill "$xvfb" 2> /dev/null
  wait "$xvfb" 2> /dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
if ! read -r -t 30 number < "$dir/display"; then
  echo "with-xvfb: the X server did not start" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number" LIBGL_ALWAYS_SOFTWARE=1 QT_QPA_PLATFORM=xcb
"$@"
