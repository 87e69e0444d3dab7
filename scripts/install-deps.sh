#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with. Safe to run again: it
# only calls apt when something on the list is missing.
#   install-deps.sh            everything: the programs, tests, benchmarks, fuzzing, packaging
#   install-deps.sh demo       what building and running the two programs needs, no more
#   install-deps.sh --list [demo]   prints the packages, one a line, and installs nothing
set -euo pipefail

# The one list, in groups. The demo needs the first three.
TOOLCHAIN=(
  build-essential cmake pkg-config
  # the manual pages are written from the README by a script, set up with the build
  python3
)
ENGINE=(
  libdeflate-dev libicu-dev nlohmann-json3-dev libcli11-dev
  libqrencode-dev libzint-dev
  libpng-dev libjpeg62-turbo-dev libgif-dev libtiff-dev libwebp-dev libstb-dev
  # the digest that tells a picture's content again
  nettle-dev
  # the command line's proof pictures (--proof-png)
  libpoppler-cpp-dev
  # texts beyond WinAnsi: shaping and subsetting, and the faces they are drawn from
  libharfbuzz-dev fonts-dejavu-core fonts-noto-core fonts-droid-fallback
)
WINDOW=(qt6-base-dev qt6-base-dev-tools libgl-dev)
DEVELOPMENT=(
  git
  # the window's screenshot under a virtual display
  xvfb xauth x11-utils imagemagick xdotool
  # tests and their outside judges
  googletest libgtest-dev libgmock-dev qpdf poppler-utils zbar-tools
  # the printer-dot judge: the PDF rasterised as printer drivers do, by pixel touch and centre
  ghostscript mupdf-tools
  # its second reader of the codes, beside zbar
  python3-zxing-cpp
  # the Debian package's test: its judges (of the package, of the menu entry), the completion it
  # installs, and what reads the manual pages and icons it ships
  lintian desktop-file-utils bash-completion man-db file
  # benchmarks
  libbenchmark-dev time
  # fonts whose AFM files the width tables are generated from
  fonts-urw-base35
  # the shaper's own commands (hb-shape, hb-view), the references shaped texts are compared with
  libharfbuzz-bin
  # fuzzing and sanitizer runtimes
  clang libclang-rt-14-dev
)

list_only=0
if [ "${1:-}" = "--list" ]; then
  list_only=1
  shift
fi
case "${1:-all}" in
  demo) PACKAGES=("${TOOLCHAIN[@]}" "${ENGINE[@]}" "${WINDOW[@]}") ;;
  all) PACKAGES=("${TOOLCHAIN[@]}" "${ENGINE[@]}" "${WINDOW[@]}" "${DEVELOPMENT[@]}") ;;
  *)
    echo "usage: install-deps.sh [--list] [demo]" >&2
    exit 2
    ;;
esac

if [ $list_only = 1 ]; then
  printf '%s\n' "${PACKAGES[@]}"
  exit 0
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
