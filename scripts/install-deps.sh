#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with. Safe to run again:
# it only calls apt when something on the list is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake pkg-config git
  # the manual pages are written from the README by a script
  python3
  # engine libraries
  libdeflate-dev libicu-dev nlohmann-json3-dev libcli11-dev
  libqrencode-dev libzint-dev
  libpng-dev libjpeg62-turbo-dev libgif-dev libtiff-dev libwebp-dev libstb-dev
  # the command line's proof pictures (--proof-png)
  libpoppler-cpp-dev
  # desktop window, and its screenshot under a virtual display
  qt6-base-dev qt6-base-dev-tools libgl-dev
  xvfb xauth x11-utils imagemagick xdotool
  # tests and their outside judges
  googletest libgtest-dev libgmock-dev qpdf poppler-utils zbar-tools
  # the Debian package's test: its judge, and the completion it installs
  lintian bash-completion
  # benchmarks
  libbenchmark-dev time
  # fonts whose AFM files the width tables are generated from
  fonts-urw-base35
  # fuzzing and sanitizer runtimes
  clang libclang-rt-14-dev
)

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
