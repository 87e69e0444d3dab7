#!/usr/bin/env bash
# The whole-build benchmark: W1 and W2, and the users' U1 and U2, at 100k and 1M pages with the
# release command line, one process per run, for each number of worker threads (--jobs). Prints per run: wall seconds, µs
# per page, pages per second, peak RSS, output bytes per page, and whether the PDF is the one
# --jobs 1 wrote, byte for byte.
#   bench/run.sh [SIZE...]            builds into build-bench/ (Release) first; default sizes
#                                     100000 1000000
#   bench/run.sh --smoke BUILD_DIR    100 pages of each layout with the programs in BUILD_DIR,
#                                     checked for page count, silence and the same PDF with 1
#                                     and 3 workers; no timings
# BENCH_BUILD=DIR picks another build folder; BENCH_JOBS_LIST="1 2 4 8 all" the worker counts
# ("all": the processors online; the first is the reference, so start with 1);
# BENCH_LAYOUTS="w1 u1" the workloads (default w1 w2 w1s u1 u2); BENCH_MICRO=1 also runs micro_hot
# afterwards.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

smoke=0
if [ "${1:-}" = "--smoke" ]; then
  smoke=1
  build=$(cd "${2:?--smoke needs the build folder}" && pwd)
  sizes=(100)
  jobs_list=(1 3)
  layouts=(w1 w2 w1s u1 u2)
else
  build=${BENCH_BUILD:-$root/build-bench}
  sizes=("$@")
  [ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000)
  read -r -a jobs_list <<<"${BENCH_JOBS_LIST:-1 2 4 8 all}"
  read -r -a layouts <<<"${BENCH_LAYOUTS:-w1 w2 w1s u1 u2}"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLABELGEN_GUI=OFF >/dev/null
  targets=(labelgen-cli make_bench_data)
  if [ "${BENCH_MICRO:-0}" = 1 ]; then targets+=(micro_hot); fi
  cmake --build "$build" -j "${BENCH_JOBS:-2}" --target "${targets[@]}" >/dev/null
fi

if [ $smoke = 0 ] && [ ! -x /usr/bin/time ]; then
  echo "run.sh: /usr/bin/time is missing (Debian package 'time')" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/labelgen-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

largest=0
for n in "${sizes[@]}"; do
  [ "$n" -gt "$largest" ] && largest=$n
done
"$build/make_bench_data" "$work" "$largest"
cd "$work"
# Record i is the same in every size, so each input is a prefix of the largest.
# W1 and W2 read w1.csv, U1 and U2 the users' u1.csv.
for n in "${sizes[@]}"; do
  head -n $((n + 1)) w1.csv >"w_$n.csv"
  head -n $((n + 1)) u1.csv >"u_$n.csv"
done
rm w1.csv u1.csv
# The pictures were written a moment ago; a file modified within the last 2 s is read again on
# every page (its identity could not yet show a rewrite), which no label run meets in practice.
[ $smoke = 1 ] || sleep 2

if [ $smoke = 0 ]; then
  echo "cores: $(nproc)   $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
  printf '%-4s %9s %5s %9s %9s %11s %9s %11s %5s\n' layout pages jobs wall_s us/page pages/s \
    RSS_MB bytes/page same
fi
for layout in "${layouts[@]}"; do
  for n in "${sizes[@]}"; do
    input=${layout:0:1}_$n.csv
    rm -f reference.pdf
    for jobs in "${jobs_list[@]}"; do
      [ "$jobs" = all ] && jobs=$(nproc)
      rm -f out_*.pdf
      if [ $smoke = 1 ]; then
        "$build/labelgen-cli" --input "$input" --layout "$here/$layout.json" --output out.pdf \
          --jobs "$jobs" >stdout.txt
      else
        /usr/bin/time -f '%e %M' -o time.txt "$build/labelgen-cli" --input "$input" \
          --layout "$here/$layout.json" --output out.pdf --jobs "$jobs" >stdout.txt
      fi
      if [ -s stdout.txt ]; then
        echo "run.sh: $layout at $n pages printed on standard output:" >&2
        head -n 5 stdout.txt >&2
        exit 1
      fi
      pdf=$(ls out_*.pdf)
      bytes=$(stat -c %s "$pdf")
      same=-
      if [ -e reference.pdf ]; then
        same=no
        cmp -s "$pdf" reference.pdf && same=yes
        rm "$pdf"
      else
        mv "$pdf" reference.pdf
        pdf=reference.pdf
      fi
      if [ $smoke = 1 ]; then
        if [ "$same" = no ]; then
          echo "run.sh: $layout with --jobs $jobs differs from --jobs ${jobs_list[0]}" >&2
          exit 1
        fi
        if [ "$pdf" = reference.pdf ]; then
          pages=$(qpdf --show-npages "$pdf")
          # W1S puts 8 labels on each A4 sheet.
          expected=$n
          [ $layout = w1s ] && expected=$(((n + 7) / 8))
          if [ "$pages" != "$expected" ]; then
            echo "run.sh: $layout gave $pages pages for $n records" >&2
            exit 1
          fi
          echo "$layout: $pages pages, $((bytes / n)) bytes per label"
        fi
        continue
      fi
      read -r wall rss_kb <time.txt
      awk -v l="$layout" -v n="$n" -v j="$jobs" -v t="$wall" -v r="$rss_kb" -v b="$bytes" \
        -v s="$same" 'BEGIN {
        printf "%-4s %9d %5d %9.2f %9.1f %11.0f %9.1f %11.0f %5s\n", l, n, j, t, t * 1e6 / n,
          n / t, r / 1024, b / n, s }'
    done
  done
done

if [ $smoke = 0 ] && [ "${BENCH_MICRO:-0}" = 1 ]; then
  "$build/micro_hot" --benchmark_min_time=0.5
fi
