#!/usr/bin/env bash
# Takes a PNG picture of the labelgen window under a virtual X display (Xvfb), for the README.
# Usage: scripts/screenshot.sh [OUTPUT.png]   (default docs/window.png; LABELGEN_BIN picks the
# program, default build/labelgen). Needs xvfb, xauth, x11-utils and imagemagick.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/docs/window.png}"
bin="${LABELGEN_BIN:-$root/build/labelgen}"
title="Quellmar Label Generator Application - Version 1.0 (Orvanta)"

if [ -z "${LABELGEN_SCREENSHOT_DISPLAY:-}" ]; then
  if [ ! -x "$bin" ]; then
    echo "screenshot: $bin not found; build it first (make build)" >&2
    exit 1
  fi
  for tool in xvfb-run xwininfo import; do
    command -v "$tool" >/dev/null || { echo "screenshot: $tool missing (install xvfb, xauth, x11-utils, imagemagick)" >&2; exit 1; }
  done
  mkdir -p "$(dirname "$out")"
  # Run this same script again inside a fresh virtual display.
  LABELGEN_SCREENSHOT_DISPLAY=1 LABELGEN_BIN="$bin" \
    exec xvfb-run -a -s "-screen 0 800x600x24" bash "$0" "$out"
fi

# Inside the virtual display: no window manager, so the window has no frame and sits at 0,0.
QT_QPA_PLATFORM=xcb "$bin" >/dev/null 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

for _ in $(seq 100); do
  # xwininfo answers at once; import would wait for a mouse click on a window it cannot find.
  id="$(xwininfo -name "$title" 2>/dev/null | awk '/Window id:/ {print $4}')" || true
  if [ -n "$id" ]; then
    sleep 1  # let the first paint land before the picture is taken
    import -window "$id" "png:$out"
    echo "screenshot: $out"
    exit 0
  fi
  kill -0 "$pid" 2>/dev/null || { echo "screenshot: labelgen exited before its window showed" >&2; exit 1; }
  sleep 0.2
done
echo "screenshot: the window did not appear within 20 s" >&2
exit 1
