#!/usr/bin/env bash
# The README's examples run as written. Every code block after a `<!-- runnable -->` line (or
# `<!-- runnable: exit N -->` for one that shows a failure on purpose) runs from the root of a
# scratch copy of the tree, the built programs on the PATH:
# - a block of plain commands runs as one script, which must end with status 0 (or N) and print
#   no `[WARN]` line;
# - a block of `$ command` lines and their output is a transcript: every command must print
#   exactly the lines below it (standard output and error together) and end with status 0, the
#   last one with N.
# The mark renders as nothing, on GitHub and in the manual pages made from the README.
# Usage: readme-examples-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fails=0
fail() {
  echo "$*"
  fails=$((fails + 1))
}

mkdir "$work/bin" "$work/blocks"
for p in labelgen-cli labelgen; do ln -s "$build/$p" "$work/bin/$p"; done

# Each marked block into blocks/N.txt, its README line and expected status into blocks/N.meta.
awk -v dir="$work/blocks" '
  function take(line) { print line > (dir "/" n ".txt") }
  /^<!-- *run/ {
    if ($0 !~ /^<!-- runnable(: exit [0-9]+)? -->$/) {
      print "README.md:" NR ": not a runnable mark: " $0; bad = 1; next
    }
    n++; state = "mark"
    status = $0 ~ /exit/ ? $0 : "0"
    sub(/^<!-- runnable: exit /, "", status); sub(/ -->$/, "", status)
    print NR, status > (dir "/" n ".meta")
    next
  }
  state == "mark" && /^$/ { next }
  state == "mark" && /^```/ { state = "fence"; next }
  state == "mark" && /^    / { state = "indent" }
  state == "mark" { print "README.md:" NR ": a runnable mark before no code block"; bad = 1
                    state = ""; next }
  state == "fence" && /^```/ { state = ""; next }
  state == "fence" { take($0); next }
  state == "indent" && (/^    / || /^$/) { take(substr($0, 5)); next }
  state == "indent" { state = "" }
  END { exit bad }
' "$src/README.md" || fails=$((fails + 1))
ls "$work/blocks"/*.txt >/dev/null 2>&1 || fail "README.md: no block is marked runnable"

for block in "$work/blocks"/*.txt; do
  [ -e "$block" ] || continue
  n=$(basename "$block" .txt)
  read -r at want <"$work/blocks/$n.meta"
  # Blank lines that close an indented block are not part of it.
  sed -i -e :a -e '/^\n*$/{$d;N;ba' -e '}' "$block"
  tree="$work/tree-$n"
  mkdir "$tree"
  tar -C "$src" --exclude=./.git --exclude=./build --exclude='./build-*' --exclude=./out -cf - . |
    tar -C "$tree" -xf -
  if grep -q '^\$ ' "$block"; then
    # A transcript: each command's output is checked on its own, in one shell, so that a `cd`
    # holds for the commands after it.
    out="$work/out-$n"
    mkdir "$out"
    awk -v out="$out" '
      /^\$ / { k++; printf "{ %s\n} >%s/%d.got 2>&1; echo $? >%s/%d.rc\n", substr($0, 3), out, k, out, k
               printf "" > (out "/" k ".want"); next }
      k { print > (out "/" k ".want") }
    ' "$block" >"$out/script.sh"
    (cd "$tree" && PATH="$work/bin:$PATH" bash "$out/script.sh") || true
    last=$(ls "$out"/*.want | wc -l)
    for k in $(seq 1 "$last"); do
      rc=$(cat "$out/$k.rc" 2>/dev/null || echo none)
      expect=0
      [ "$k" -ne "$last" ] || expect=$want
      cmd=$(grep '^\$ ' "$block" | sed -n "${k}p")
      [ "$rc" = "$expect" ] || fail "README.md:$at: '$cmd' ended with status $rc, not $expect"
      diff -u --label "README.md:$at" --label "what '$cmd' printed" "$out/$k.want" "$out/$k.got" ||
        fail "README.md:$at: '$cmd' printed other than the README shows"
    done
  else
    rc=0
    (cd "$tree" && PATH="$work/bin:$PATH" bash -e "$block") >"$work/out-$n.txt" 2>&1 || rc=$?
    if [ "$rc" != "$want" ]; then
      fail "README.md:$at: the block ended with status $rc, not $want:"
      cat "$work/out-$n.txt"
    fi
    if grep -q '^\[WARN\]' "$work/out-$n.txt"; then
      fail "README.md:$at: the block printed warnings:"
      grep '^\[WARN\]' "$work/out-$n.txt" | sort | uniq -c
    fi
  fi
done

# The manual pages made from the README do not show the marks.
for page in labelgen-cli labelgen; do
  python3 "$src/scripts/gen-man.py" "$src/README.md" "$page" 0 "$work/$page.1"
  if grep -n 'runnable\|<!--' "$work/$page.1"; then fail "man $page shows the runnable marks"; fi
done

[ $fails -eq 0 ]
