#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time and fails when any of them finds a
# crash, hang, leak or sanitizer report. Usage: fuzz/run.sh <fuzz build folder> <seconds> [jobs]
# Findings land in <build>/findings/, each target's log in <build>/logs/.
set -euo pipefail

build=$(cd "$1" && pwd)
seconds=$2
jobs=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)
targets=(record_line lines_csv stream decode layout template proof_names image_png image_jpeg image_gif image_tiff
         image_webp image_bmp build)
mkdir -p "$build/findings" "$build/logs"

run_one() {
    local t=$1
    local corpora=("$build/corpus/$t")
    # Inputs that once failed stay in the run, read but never rewritten.
    [[ -d "$here/regressions/$t" ]] && corpora+=("$here/regressions/$t")
    local dict=()
    [[ "$t" == layout || "$t" == build ]] && dict=(-dict="$here/layout.dict")
    mkdir -p "$build/corpus/$t"
    "$build/fuzz_$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
        -print_final_stats=1 "${dict[@]}" -artifact_prefix="$build/findings/$t-" \
        "${corpora[@]}" >"$build/logs/$t.log" 2>&1
}
export -f run_one
export build seconds here

status=0
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}' || status=1

total=0
found=0
for t in "${targets[@]}"; do
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$t.log")
    if grep -qE '^(==[0-9]+==ERROR|SUMMARY: |ERROR: libFuzzer|.*invariant violated)' \
        "$build/logs/$t.log" || [[ -z "$runs" ]]; then
        echo "fuzz_$t: FINDING, see $build/logs/$t.log and $build/findings/"
        # What went wrong and the input that did it, so that a log of a machine since gone is
        # enough to run the finding again (base64 -d it into a file, give the file to the target).
        grep -m 3 -E '^(SUMMARY: |ERROR: libFuzzer|.*invariant violated|unexpected failure)' \
            "$build/logs/$t.log" | sed 's/^/    /' || true
        for artifact in "$build/findings/$t-"*; do
            [[ -f "$artifact" && $(stat -c %s "$artifact") -le 16384 ]] || continue
            echo "    input $(basename "$artifact") as base64:"
            base64 -w 96 "$artifact" | sed 's/^/    /'
        done
        found=$((found + 1))
        status=1
    else
        echo "fuzz_$t: ${runs} runs, no finding"
        total=$((total + runs))
    fi
done
if ((found == 0)); then
    echo "${#targets[@]} targets, ${total} runs without a finding"
else
    echo "${found} of ${#targets[@]} targets found something; the others ran ${total} times without"
fi
exit "$status"
