#!/usr/bin/env bash
# Sets up the machine, builds the project, writes a sample frame of a
# detector of eight modules with the project's own CBF writer, and opens it in
# the viewer ostrel. Without a display, ostrel runs for a few seconds on a
# virtual X screen and its picture is kept in build/sample/ostrel_screen.png.
# Further arguments are handed to ostrel in place of the sample frame; ostrel
# runs in the caller's folder, so a relative path names what it names there.
# Without a display the script fails when ostrel could not show what it was
# given: it ended by itself with a failure, or it reported an error (each
# error it shows goes to standard error after "ostrel: ").
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD
PY=/usr/bin/python3   # Debian's interpreter, the one the module is built for
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE=$PY > /dev/null
# Only what this script runs: the viewer, and the module that writes the
# sample (the tests and benchmarks are built by scripts/test.sh).
cmake --build build -j "$(nproc)" --target ostrel yimage_python

sample=build/sample/multi_module_frame.cbf
mkdir -p build/sample
# 2 x 4 modules of 512 x 256 pixels with gaps of 8 and 16 pixels (-1, as a
# detector marks them), a diffuse background falling off from the beam, three
# powder rings and a few hundred spots; wavelength, distance, pixel size and
# beam centre in the header, so the view can draw resolution rings.
PYTHONPATH=build/python $PY - "$sample" << 'EOF'
import sys
import numpy
import yimage

columns, rows, mw, mh, gx, gy = 2, 4, 512, 256, 8, 16
width, height = columns * mw + (columns - 1) * gx, rows * mh + (rows - 1) * gy
bx, by = width / 2 + 13.5, height / 2 - 21.5
y, x = numpy.mgrid[0:height, 0:width]
r = numpy.hypot(x - bx, y - by)
rng = numpy.random.default_rng(7)
mean = 40.0 * numpy.exp(-r / 350.0) + 2.0
for radius, strength in ((180.0, 60.0), (310.0, 35.0), (455.0, 20.0)):
    mean += strength * numpy.exp(-0.5 * ((r - radius) / 2.5) ** 2)
frame = rng.poisson(mean).astype(numpy.int32)
for sx, sy, peak in zip(rng.uniform(0, width, 300), rng.uniform(0, height, 300), rng.uniform(200, 20000, 300)):
    ix, iy = int(sx), int(sy)
    y0, y1, x0, x1 = max(0, iy - 3), min(height, iy + 4), max(0, ix - 3), min(width, ix + 4)
    frame[y0:y1, x0:x1] += (peak * numpy.exp(-((x[y0:y1, x0:x1] - sx) ** 2 + (y[y0:y1, x0:x1] - sy) ** 2) / 1.5)).astype(numpy.int32)
for c in range(1, columns):
    frame[:, c * (mw + gx) - gx:c * (mw + gx)] = -1
for k in range(1, rows):
    frame[k * (mh + gy) - gy:k * (mh + gy), :] = -1

image = yimage.YImage(numpy.ascontiguousarray(frame))
header = image.optionalData()
header.set_wavelength(1.0)
header.set_detector_distance(0.15)
header.set_x_pixel_size(75e-6)
header.set_y_pixel_size(75e-6)
header.set_beam_center_x(bx)
header.set_beam_center_y(by)
header.set_count_time(0.1)
yimage.YImageWriter.write(image, sys.argv[1], "cbf")
print("wrote %s: %d x %d pixels, %d x %d modules" % (sys.argv[1], width, height, columns, rows))
EOF

if [ $# -eq 0 ]; then
  set -- "$root/$sample"
fi
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  cd "$caller"
  exec "$root/build/viewer/ostrel" "$@"
fi

# No display (a server, a container): the viewer runs on a screen of its own
# (Xvfb, Mesa's software OpenGL) for a few seconds, and what it showed is kept
# as a picture.
shot=$root/build/sample/ostrel_screen.png
log=$root/build/sample/ostrel.log
viewer/with-xvfb.sh bash -c '
  root=$1 caller=$2 shot=$3 log=$4
  shift 4
  (cd "$caller" && exec "$root/build/viewer/ostrel" "$@") > "$log" 2>&1 &
  pid=$!
  for _ in $(seq 1 150); do
    xwininfo -root -tree 2> /dev/null | grep -q "ostrel\|1200x800" && break
    kill -0 $pid 2> /dev/null || break
    sleep 0.2
  done
  sleep 4
  '"$PY"' -c "import os, sys; from PIL import ImageGrab; ImageGrab.grab(xdisplay=os.environ[\"DISPLAY\"]).save(sys.argv[1])" "$shot"
  ended=
  if kill $pid 2> /dev/null; then
    # SIGTERM ends it cleanly; one that has not ended after 10 s is killed.
    for _ in $(seq 1 100); do
      kill -0 $pid 2> /dev/null || break
      sleep 0.1
    done
    kill -KILL $pid 2> /dev/null
    wait $pid 2> /dev/null
  else
    wait $pid 2> /dev/null
    status=$?
    if [ $status -ne 0 ]; then
      echo "ostrel ended by itself with exit status $status:"; cat "$log"; exit 1
    fi
    cat "$log"
    ended=yes
  fi
  if grep -q "^ostrel: " "$log"; then
    echo "ostrel could not show what it was given (the screen it showed is in $shot):"
    grep "^ostrel: " "$log"
    exit 1
  fi
  # Ended by itself, and well (--help, --version): its output was all.
  [ -n "$ended" ] && exit 0
  echo "There is no display: ostrel ran on a virtual X screen; what it showed is in $shot"
  echo "On a machine with a display: $root/build/viewer/ostrel $*"' ostrel "$root" "$caller" "$shot" "$log" "$@"
