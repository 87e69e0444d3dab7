#!/usr/bin/env bash
# Renders the first page of the newest demo PDF (out/labels_*.pdf, from `make demo`) to a PNG,
# for the README. Usage: scripts/render-label.sh [OUTPUT.png]   (default docs/label.png)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/docs/label.png}"
pdf="$(ls -t "$root"/out/labels_*.pdf 2>/dev/null | head -n 1)"
[ -n "$pdf" ] || { echo "render-label: no out/labels_*.pdf; run make demo first" >&2; exit 1; }
mkdir -p "$(dirname "$out")"
pdftoppm -r 150 -png -f 1 -l 1 -singlefile "$pdf" "${out%.png}"
echo "$out"
