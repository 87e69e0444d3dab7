#!/usr/bin/env bash
# `make demo` sets up and builds the two programs alone, `make test` still everything, and one
# grouped list of packages serves both.
# Usage: demo-setup-test.sh SOURCE_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fails=0
fail() {
  echo "$*"
  fails=$((fails + 1))
}

# The packages: the demo's are some of the whole list, without the tools of tests, benchmarks,
# fuzzing and packaging.
all=$(bash "$src/scripts/install-deps.sh" --list | sort)
demo=$(bash "$src/scripts/install-deps.sh" --list demo | sort)
extra=$(comm -13 <(echo "$all") <(echo "$demo"))
[ -z "$extra" ] || fail "demo packages not on the whole list: $extra"
for p in clang libclang-rt-14-dev googletest libgtest-dev libbenchmark-dev qpdf xvfb lintian; do
  if grep -qx "$p" <<<"$demo"; then fail "the demo installs $p"; fi
done
for p in build-essential cmake libcli11-dev libzint-dev qt6-base-dev; do
  grep -qx "$p" <<<"$demo" || fail "the demo lacks $p"
done

# What make would run on a machine where nothing is set up yet.
plan=$(make -s -C "$src" -n demo BUILD="$work/new")
grep -qx 'bash scripts/install-deps.sh demo' <<<"$plan" || fail "make demo: not the demo's packages"
grep -q -- '-DLABELGEN_TESTS=OFF' <<<"$plan" || fail "make demo: set up with the tests"
grep -q -- '--target labelgen-cli labelgen data_files$' <<<"$plan" ||
  fail "make demo: builds more than the two programs"
plan=$(make -s -C "$src" -n test BUILD="$work/new" ASAN_BUILD="$work/new-asan")
grep -qx 'bash scripts/install-deps.sh' <<<"$plan" || fail "make test: not every package"
if grep -q -- '-DLABELGEN_TESTS=OFF' <<<"$plan"; then fail "make test: set up without tests"; fi
grep -q -- '-DLABELGEN_TESTS=ON' <<<"$plan" || fail "make test: does not require the tests"

# Set up as the demo sets up: GoogleTest is not looked for, no test or benchmark is built.
cmake -S "$src" -B "$work/demo" -DLABELGEN_TESTS=OFF >"$work/configure.txt" 2>&1 ||
  { cat "$work/configure.txt"; exit 1; }
if grep -Eq '^(GTest_DIR|GTEST_INCLUDE_DIR|benchmark_DIR)[:=]' "$work/demo/CMakeCache.txt"; then
  fail "set up for the demo, CMake looked for GoogleTest or Google Benchmark"
fi
targets=$(cmake --build "$work/demo" --target help)
for t in engine_tests gui_tests bench_build make_bench_data; do
  if grep -qx "\.\.\. $t" <<<"$targets"; then fail "set up for the demo, $t is a target"; fi
done
for t in labelgen-cli labelgen data_files; do
  grep -qx "\.\.\. $t" <<<"$targets" || fail "set up for the demo, $t is missing"
done

# A plain configure where GoogleTest cannot be found (the machine `install-deps.sh demo` set up)
# succeeds without the tests and says why; asked for the tests, it stops.
cmake -S "$src" -B "$work/plain" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/plain.txt" 2>&1 ||
  { tail -n 8 "$work/plain.txt"; fail "a configure without GoogleTest fails"; }
grep -q "^-- Tests and benchmarks: off, because GoogleTest is not installed" "$work/plain.txt" ||
  fail "a configure without GoogleTest does not say the tests are off"
if grep -qx "\.\.\. engine_tests" <(cmake --build "$work/plain" --target help 2>&1); then
  fail "set up without GoogleTest, engine_tests is a target"
fi
if cmake -S "$src" -B "$work/plain" -DLABELGEN_TESTS=ON >"$work/required.txt" 2>&1; then
  fail "a configure that requires the tests succeeds without GoogleTest"
fi

[ $fails -eq 0 ]
