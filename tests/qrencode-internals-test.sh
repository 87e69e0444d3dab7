#!/usr/bin/env bash
# The configure step's test of the libqrencode functions that qrencode.h does not declare: the
# installed library exports every one engine/drawing/qrencode_internals.hpp declares, and a function it
# lacks stops the configure with a message that names it.
# Usage: qrencode-internals-test.sh SOURCE_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fails=0
fail() {
  echo "$*"
  fails=$((fails + 1))
}

# A project of the check alone, for the functions given.
configure() {
  rm -rf "$work/project" "$work/build"
  mkdir -p "$work/project"
  cat >"$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(check LANGUAGES C)
find_package(PkgConfig REQUIRED)
include($src/cmake/qrencode_internals.cmake)
labelgen_require_qrencode_functions("this test" $*)
CMAKE
  cmake -S "$work/project" -B "$work/build" >"$work/out" 2>&1
}

declared=$(sed -n 's/^[a-zA-Z].*[ *]\([A-Za-z_]*\)(.*/\1/p' "$src/engine/drawing/qrencode_internals.hpp")
[ "$(wc -w <<<"$declared")" -ge 4 ] || fail "found only '$declared' declared in the header"
configure $declared || { fail "the declared functions: configure failed"; cat "$work/out"; }

if configure QRcode_encodeMask QRcode_encodeMasc; then
  fail "a function the library lacks: configure succeeded"
else
  tr -s ' \n' ' ' <"$work/out" >"$work/flat"
  grep -q "does not export QRcode_encodeMasc, which this test calls" "$work/flat" ||
    { fail "a function the library lacks: not named"; cat "$work/out"; }
  if grep -q "QRcode_encodeMask," "$work/flat"; then fail "an exported function named as missing"; fi
fi

[ $fails = 0 ] && echo "ok"
exit $((fails > 0))
