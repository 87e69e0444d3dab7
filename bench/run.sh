#!/usr/bin/env bash
# The whole-build benchmark: W1 and W2, and the users' U1 and U2, at 100k and 1M pages with the
# release command line, one process per run, for the build, the pre-flight check (--check) and
# the proof of every label (--proof --limit 0), each for each number of worker threads (--jobs).
# Prints per run: wall seconds, µs per page, pages per second, peak RSS, output bytes per page
# (the check: of its report), and whether the PDF (the report) is the one --jobs 1 wrote, byte
# for byte.
#   bench/run.sh [SIZE...]            builds into build-bench/ (Release) first; default sizes
#                                     100000 1000000
#   bench/run.sh --smoke BUILD_DIR    100 pages of each layout with the programs in BUILD_DIR,
#                                     checked for page count, silence and the same PDF with 1
#                                     and 3 workers, the check's report and the proof too; no
#                                     timings
# BENCH_BUILD=DIR picks another build folder; BENCH_JOBS_LIST="1 2 4 8 all" the worker counts
# ("all": the processors online; the first is the reference, so start with 1);
# BENCH_LAYOUTS="w1 u1" the workloads (default w1 w2 w1s u1 u2); BENCH_MODES="build check" what
# is run (default build check proof); BENCH_MICRO=1 also runs micro_hot afterwards.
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
  modes=(build check proof)
else
  build=${BENCH_BUILD:-$root/build-bench}
  sizes=("$@")
  [ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000)
  read -r -a jobs_list <<<"${BENCH_JOBS_LIST:-1 2 4 8 all}"
  read -r -a layouts <<<"${BENCH_LAYOUTS:-w1 w2 w1s u1 u2}"
  read -r -a modes <<<"${BENCH_MODES:-build check proof}"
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
  printf '%-4s %-5s %9s %5s %9s %9s %11s %9s %11s %5s\n' layout run pages jobs wall_s us/page \
    pages/s RSS_MB bytes/page same
fi
for layout in "${layouts[@]}"; do
  for mode in "${modes[@]}"; do
    for n in "${sizes[@]}"; do
      input=${layout:0:1}_$n.csv
      rm -f reference.out
      for jobs in "${jobs_list[@]}"; do
        [ "$jobs" = all ] && jobs=$(nproc)
        rm -f out_*.pdf report.txt
        args=(--input "$input" --layout "$here/$layout.json" --jobs "$jobs")
        case $mode in
          build) args+=(--output out.pdf) ;;
          check) args+=(--check) ;;
          proof) args+=(--proof --limit 0 --output out.pdf) ;;
        esac
        timer=()
        [ $smoke = 1 ] || timer=(/usr/bin/time -f '%e %M' -o time.txt)
        status=0
        "${timer[@]}" "$build/labelgen-cli" "${args[@]}" >stdout.txt || status=$?
        # The check prints its report, its status 1 for a report with errors; a build or a
        # proof prints nothing.
        if [ $mode = check ]; then
          if [ $status -gt 1 ]; then
            echo "run.sh: the check of $layout at $n records ended with status $status" >&2
            exit 1
          fi
          mv stdout.txt report.txt
          out=report.txt
        else
          if [ $status -ne 0 ] || [ -s stdout.txt ]; then
            echo "run.sh: the $mode of $layout at $n pages ended with status $status, printing:" >&2
            head -n 5 stdout.txt >&2
            exit 1
          fi
          out=$(ls out_*.pdf)
        fi
        bytes=$(stat -c %s "$out")
        same=-
        if [ -e reference.out ]; then
          same=no
          cmp -s "$out" reference.out && same=yes
          rm "$out"
        else
          mv "$out" reference.out
          out=reference.out
        fi
        if [ $smoke = 1 ]; then
          if [ "$same" = no ]; then
            echo "run.sh: the $mode of $layout with --jobs $jobs differs from --jobs ${jobs_list[0]}" >&2
            exit 1
          fi
          if [ "$out" = reference.out ] && [ $mode = build ]; then
            pages=$(qpdf --show-npages "$out")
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
        awk -v l="$layout" -v m="$mode" -v n="$n" -v j="$jobs" -v t="$wall" -v r="$rss_kb" \
          -v b="$bytes" -v s="$same" 'BEGIN {
          printf "%-4s %-5s %9d %5d %9.2f %9.1f %11.0f %9.1f %11.0f %5s\n", l, m, n, j, t,
            t * 1e6 / n, n / t, r / 1024, b / n, s }'
      done
    done
  done
done

if [ $smoke = 0 ] && [ "${BENCH_MICRO:-0}" = 1 ]; then
  "$build/micro_hot" --benchmark_min_time=0.5
fi
