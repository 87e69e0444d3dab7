#!/usr/bin/env bash
# Takes a PNG picture of the labelgen window under a virtual X display (Xvfb), for the README:
# the window in the middle of a build of 100,000 labels of the shipped sample, which it chooses
# and starts as an operator would, with the mouse and the keyboard.
# Usage: scripts/screenshot.sh [OUTPUT.png]   (default docs/window.png; LABELGEN_BIN picks the
# program, default build/labelgen). Needs xvfb, xauth, x11-utils, imagemagick and xdotool.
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
  for tool in xvfb-run xwininfo import xdotool; do
    command -v "$tool" >/dev/null || { echo "screenshot: $tool missing (install xvfb, xauth, x11-utils, imagemagick, xdotool)" >&2; exit 1; }
  done
  mkdir -p "$(dirname "$out")"
  # Run this same script again inside a fresh virtual display.
  LABELGEN_SCREENSHOT_DISPLAY=1 LABELGEN_BIN="$bin" \
    exec xvfb-run -a -s "-screen 0 800x600x24" bash "$0" "$out"
fi

# Inside the virtual display: no window manager, so the window has no frame and sits at 0,0.
work="$(mktemp -d /tmp/labels.XXXXXX)"
input="$work/labels.txt"
# 100,000 lines: the sample's, repeated.
awk -v n=100000 '{ line[NR] = $0 } END { for (i = 0; i < n; i++) print line[i % NR + 1] }' \
  "$root/data/sample.txt" >"$input"

QT_QPA_PLATFORM=xcb "$bin" >/dev/null 2>&1 &
pid=$!
# The build is left unfinished: the program is ended and its folder removed with what is in it.
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

# Waits up to 20 s for a window named $1 and prints its id; xwininfo answers at once, where
# import would wait for a mouse click on a window it cannot find.
window_named() {
  for _ in $(seq 100); do
    local id
    id="$(xwininfo -name "$1" 2>/dev/null | awk '/Window id:/ {print $4}')" || true
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    kill -0 "$pid" 2>/dev/null || { echo "screenshot: labelgen exited" >&2; return 1; }
    sleep 0.2
  done
  echo "screenshot: no window '$1' within 20 s" >&2
  return 1
}

id="$(window_named "$title")"
sleep 1  # let the first paint land
# The buttons' centres in the fixed 560 x 260 window: "Open File", then "Build PDF".
xdotool mousemove --window "$id" 75 113 click 1
dialog="$(window_named "Select input TXT file")"
sleep 1  # the dialog lists its folder before it takes a name
xdotool windowfocus --sync "$dialog"
xdotool type --delay 5 "$input"
xdotool key Return
for _ in $(seq 50); do
  xwininfo -name "Select input TXT file" >/dev/null 2>&1 || break
  sleep 0.2
done
xdotool mousemove --window "$id" 210 113 click 1
sleep 1  # well into the build, which ends within a few seconds
import -window "$id" "png:$out"
echo "screenshot: $out"
