#!/usr/bin/env bash
# Tab completion for labelgen-cli, as bash-completion runs it and as a plain bash runs it that
# sourced this file alone (no bash-completion helpers): options, file names for the file options,
# the encodings and report formats; and it stays in step with the program's own options.
# Usage: completion-test.sh COMPLETION-FILE LABELGEN-CLI SHIPPED-LAYOUT [plain]
set -euo pipefail
completion="$(realpath "$1")"
cli="$(realpath "$2")"
layout="$(realpath "$3")"
mode="${4:-helpers}"
self="$(realpath "$0")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if [ "$mode" = helpers ]; then
  # shellcheck disable=SC1091
  source /usr/share/bash-completion/bash_completion
fi
# shellcheck disable=SC1090
source "$completion"
if [ "$mode" = plain ] && declare -F _init_completion >/dev/null; then
  echo "plain bash: bash-completion's helpers are loaded"
  exit 1
fi

# The words offered for a command line typed up to its end, sorted, on one line. What the
# completion prints on standard error (a helper it lacks) is kept for the end.
offered() {
  COMP_LINE="$1"
  COMP_POINT=${#COMP_LINE}
  read -r -a COMP_WORDS <<<"$COMP_LINE"
  [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _labelgen_cli labelgen-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" \
    2>>"$work/stderr"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

mkdir -p "$work/files/jobs"
cd "$work/files"
touch labels.txt labels.csv layout.json old.pdf "two words.pdf"

fails=0
# Rows: what was typed | what must be offered (empty: nothing).
while IFS='|' read -r typed expected; do
  got=$(offered "$typed")
  if [ "$got" != "$expected" ]; then
    echo "'$typed' offers '$got', expected '$expected'"
    fails=$((fails + 1))
  fi
done <<'ROWS'
labelgen-cli --enc|--encoding
labelgen-cli -h|-h
labelgen-cli --input labels.txt --l|--layout --limit
labelgen-cli --input |jobs labels.csv labels.txt layout.json old.pdf two words.pdf
labelgen-cli --input la|labels.csv labels.txt layout.json
labelgen-cli --layout |jobs layout.json
labelgen-cli --layout j|jobs
labelgen-cli --proof-png |jobs
labelgen-cli --output |jobs old.pdf two words.pdf
labelgen-cli --output t|two words.pdf
labelgen-cli --encoding cp|cp1252 cp850
labelgen-cli --encoding utf-16|utf-16 utf-16be utf-16le
labelgen-cli --check --report |json text
labelgen-cli --limit |
labelgen-cli --delimiter |
ROWS

# Every option the program lists, long and short, is offered, and nothing else.
listed=$("$cli" --help | tr ', ' '\n\n' | grep -x -E -- '-(-[a-z][a-z-]*|[a-zA-Z])(=.*)?' |
  sed 's/=.*//' | sort -u | tr '\n' ' ' | sed 's/ $//')
all=$(offered "labelgen-cli -")
if [ "$all" != "$listed" ]; then
  echo "completion offers '$all', the program lists '$listed'"
  fails=$((fails + 1))
fi

# Every encoding offered is one the program accepts.
printf 'x\n' > one.txt
for enc in $(offered "labelgen-cli --encoding "); do
  if "$cli" --check --input one.txt --layout "$layout" --encoding "$enc" 2>&1 | grep -q "unknown encoding"; then
    echo "completion offers --encoding $enc, which the program refuses"
    fails=$((fails + 1))
  fi
done

if [ -s "$work/stderr" ]; then
  echo "the completion printed: $(cat "$work/stderr")"
  fails=$((fails + 1))
fi
if [ "$mode" = helpers ]; then
  env -u BASH_ENV bash --norc --noprofile "$self" "$completion" "$cli" "$layout" plain ||
    fails=$((fails + 1))
fi
[ "$fails" -eq 0 ] || exit 1
echo "completion test passed ($mode)"
