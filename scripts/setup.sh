#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and benchmarks with.
# Idempotent: when everything is present it only checks and returns.
# --bench adds the peers that only a benchmark needs.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang-format
  # clang: the ASan+UBSan stage of scripts/test.sh and the fuzz targets
  # (fuzz/campaign.sh); its sanitizer and libFuzzer runtimes are only a
  # recommendation of clang's, so named here
  clang libclang-rt-dev
  # libraries
  libboost-dev libhdf5-dev hdf5-tools hdf5-filter-plugin bitshuffle
  liblz4-dev libtinyxml2-dev libtiff-dev libtiff-tools libjsoncpp-dev
  libcurl4-openssl-dev
  # Qt 6 and OpenGL
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libqt6openglwidgets6 qt6-svg-dev
  libgl-dev libgl1-mesa-dri xvfb xauth fonts-dejavu-core
  # xwininfo: the program's screen test finds its windows on the X server;
  # xdotool and python3-xlib send a person's clicks, drags and keys (XTest),
  # and the keys that close the damaged-file test's error dialogs
  x11-utils xdotool python3-xlib
  # Python module and peers used as test oracles
  pybind11-dev python3-dev python3-numpy python3-pytest python3-scipy
  python3-fabio python3-h5py python3-pycbf python3-pil libxml2-utils python3-lz4
  # the check of the module's type stub (mypy.stubtest)
  python3-mypy
  # tests and benchmarks; locales for the comma-decimal locale of the locale tests
  libgtest-dev libgmock-dev googletest libbenchmark-dev curl locales
  # the load kept up while scripts/test-under-load.sh runs the suite
  stress-ng
)

# A locale that writes a decimal comma: the library's number texts must not
# change under it. Generated when missing (needs root; the tests that use it
# skip with a message without it).
comma_locale() {
  if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    if [ "$(id -u)" -eq 0 ] && command -v localedef > /dev/null; then
      echo "setup: generating the locale de_DE.UTF-8"
      localedef -i de_DE -f UTF-8 de_DE.UTF-8
    else
      echo "setup: locale de_DE.UTF-8 missing (run as root to generate it)" >&2
    fi
  fi
}

# A peer for one benchmark only (bench/viewer_startup_vs_silx.py): a large
# set of packages (PyQt5, matplotlib, OpenCL), installed with --bench.
if [ "${1:-}" = "--bench" ]; then
  PACKAGES+=(python3-silx)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#PACKAGES[@]} packages present"
  comma_locale
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages: ${missing[*]} (run as root to install)" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
comma_locale
