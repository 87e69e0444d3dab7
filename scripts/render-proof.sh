#!/usr/bin/env bash
# Writes a proof of the demo's labels and renders its first page to a PNG, for the README.
# Usage: scripts/render-proof.sh [BUILD_DIR] [OUTPUT.png]   (defaults build, docs/proof.png)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
out="${2:-$root/docs/proof.png}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The layout names its images relative to data/, so the proof runs there.
(cd "$root/data" && "$build/labelgen-cli" --proof --limit 1 --input sample.txt \
    --layout layout.json --output "$work/labels.pdf")
mkdir -p "$(dirname "$out")"
pdftoppm -r 250 -png -f 1 -l 1 -singlefile "$work"/labels_proof_*.pdf "${out%.png}"
echo "$out"
