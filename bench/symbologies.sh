#!/usr/bin/env bash
# W1 with its barcode drawn in each symbology in turn, the rest of the page as it is: what a
# page costs with each one against EAN-13's. One process a run; per symbology the best of three
# --jobs 1 runs in wall and in user processor time per page (on a shared machine the least is
# the one least disturbed), its peak RSS, bytes per page, the wall time with --jobs 4 and
# whether that PDF is byte for byte the --jobs 1 one.
#   bench/symbologies.sh [PAGES]      default 20000; builds into build-bench/ (Release) first
# BENCH_BUILD=DIR picks another build folder.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BENCH_BUILD:-$root/build-bench}
n=${1:-20000}

if [ ! -x /usr/bin/time ]; then
  echo "symbologies.sh: /usr/bin/time is missing (Debian package 'time')" >&2
  exit 1
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLABELGEN_GUI=OFF >/dev/null
cmake --build "$build" -j "${BENCH_JOBS:-2}" --target labelgen-cli make_bench_data >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/labelgen-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/make_bench_data" "$work" "$n"
cd "$work"
# A picture written a moment ago is read again on every page (see run.sh).
sleep 2

# The symbology and the value each draws from W1's columns: its digits cut to the symbology's
# count (the check digit computed; UPC-E ending in 0, which any five digits before take), GS1 data from the lot and code, text for the others.
cases=(
  "ean13|"
  "ean8|{ean12:.7}"
  "upca|{ean12:.11}"
  "upce|0{ean12:.5}0"
  "code128|{code}-{lot}"
  "gs1-128|(10){lot}(21){code}"
  "itf14|0{ean12}"
  "code39|{code}"
  "datamatrix|https://example.com/p/{code}?lot={lot}"
  "gs1-datamatrix|(10){lot}(21){code}"
  "pdf417|{code} {lot}"
)

printf '%-15s %7s %9s %9s %9s %9s %11s %5s\n' symbology pages j1_us/pg user_us/pg j4_wall_s \
  RSS_MB bytes/page same
for c in "${cases[@]}"; do
  symbology=${c%%|*}
  template=${c#*|}
  if [ -z "$template" ]; then
    cp "$here/w1.json" layout.json
  else
    sed "s|\"type\": \"EAN13\", \"field\": \"ean12\"|\"symbology\": \"$symbology\", \"value_template\": \"$template\"|" \
      "$here/w1.json" >layout.json
    grep -q "\"symbology\": \"$symbology\"" layout.json
  fi
  best_wall=
  best_user=
  rss=0
  for run in 1 2 3 4; do
    jobs=1
    [ $run = 4 ] && jobs=4
    rm -f out_*.pdf
    /usr/bin/time -f '%e %U %M' -o time.txt "$build/labelgen-cli" --input w1.csv \
      --layout layout.json --output out.pdf --jobs "$jobs" >stdout.txt
    if [ -s stdout.txt ]; then
      echo "symbologies.sh: $symbology printed on standard output:" >&2
      head -n 5 stdout.txt >&2
      exit 1
    fi
    read -r wall user rss_kb <time.txt
    if [ $jobs = 1 ]; then
      best_wall=$(awk -v a="$wall" -v b="${best_wall:-$wall}" 'BEGIN { print (a < b ? a : b) }')
      best_user=$(awk -v a="$user" -v b="${best_user:-$user}" 'BEGIN { print (a < b ? a : b) }')
      rss=$rss_kb
    else
      j4_wall=$wall
    fi
    mv out_*.pdf "jobs$jobs.pdf"
  done
  same=no
  cmp -s jobs1.pdf jobs4.pdf && same=yes
  bytes=$(stat -c %s jobs1.pdf)
  awk -v s="$symbology" -v n="$n" -v t1="$best_wall" -v u1="$best_user" -v t4="$j4_wall" \
    -v r="$rss" -v b="$bytes" -v same="$same" 'BEGIN {
    printf "%-15s %7d %9.1f %9.1f %9.2f %9.1f %11.0f %5s\n", s, n, t1 * 1e6 / n, u1 * 1e6 / n,
      t4, r / 1024, b / n, same }'
  rm -f jobs1.pdf jobs4.pdf
done
