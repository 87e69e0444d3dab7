#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds the shipped sample with the installed
# command line, started from another folder.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
work="$(mktemp -d)"
trap 'rm -rf "$prefix" "$work"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
dir=$(dirname "$(find "$prefix" -path "*/quellmar-labelgen/labelgen-cli" -type f)")
for f in labelgen-cli layout.json sample.txt logo.png background.png quellmarorvanta.ico; do
  [ -e "$dir/$f" ] || { echo "installed folder $dir lacks $f"; exit 1; }
done
[ -L "$prefix/bin/labelgen-cli" ] || { echo "no labelgen-cli on the prefix's bin"; exit 1; }
for f in share/man/man1/labelgen-cli.1.gz share/bash-completion/completions/labelgen-cli; do
  [ -f "$prefix/$f" ] || { echo "the prefix lacks $f"; exit 1; }
done
if [ -e "$dir/labelgen" ]; then
  [ -e "$prefix/share/icons/hicolor/128x128/apps/quellmar-labelgen.png" ]
  [ -e "$prefix/share/man/man1/labelgen.1.gz" ]
  # The menu entry names the window under the prefix installed to, not the configured one; with
  # DESTDIR it names the final place. A path with reserved characters is quoted and escaped as
  # desktop entries require. Rows: DESTDIR, prefix, the Exec line expected.
  rel="${dir#"$prefix"/}/labelgen"
  odd="$work/a \"b\" \$c 50%"
  while IFS='|' read -r destdir place expected; do
    [ "$place" = "$prefix" ] || DESTDIR="$destdir" cmake --install "$build" --prefix "$place" >/dev/null
    entry="$destdir$place/share/applications/quellmar-labelgen.desktop"
    line=$(grep "^Exec=" "$entry")
    [ "$line" = "$expected" ] || { echo "$entry: '$line', expected '$expected'"; exit 1; }
    judged=$(desktop-file-validate "$entry" 2>&1) || true
    [ -z "$judged" ] || { echo "desktop-file-validate: $judged"; exit 1; }
    [ -x "$destdir$place/$rel" ] || { echo "$entry: $destdir$place/$rel is not installed"; exit 1; }
  done <<ROWS
|$prefix|Exec=$prefix/$rel
$work/stage|/opt/quellmar|Exec=/opt/quellmar/$rel
|$work/with space|Exec="$work/with space/$rel"
|$odd|Exec="$work/a \\\\"b\\\\" \\\\\$c 50%%/$rel"
ROWS
  # The entry is 0644 whatever the template's mode: from a tree unpacked under umask 002 the
  # template is 0664, and so was the entry.
  src="$(cd "$(dirname "$0")/.." && pwd)"
  cp "$src/desktop/quellmar-labelgen.desktop.in" "$work/entry.desktop.in"
  chmod 0664 "$work/entry.desktop.in"
  cmake -DCMAKE_INSTALL_PREFIX="$work/modes" -DLABELGEN_ENTRY_TEMPLATE="$work/entry.desktop.in" \
    -DLABELGEN_ENTRY_DIR=share/applications -DLABELGEN_PROGRAM=lib/labelgen \
    -P "$src/desktop/install-desktop-entry.cmake" >/dev/null
  mode=$(stat -c %a "$work/modes/share/applications/quellmar-labelgen.desktop")
  [ "$mode" = 644 ] || { echo "from a 0664 template the menu entry is $mode"; exit 1; }
fi

# From another folder the layout's relative image paths do not resolve: the build warns and
# still writes every label.
cd "$work"
"$prefix/bin/labelgen-cli" --input "$dir/sample.txt" --layout "$dir/layout.json" \
  --output "$work/labels.pdf" > warnings.txt
pdf=$(ls "$work"/labels_*.pdf)
pdfinfo "$pdf" | grep -q "^Pages: *36$" || { pdfinfo "$pdf"; exit 1; }
# Started in the installed folder, the images are found and nothing is printed.
cd "$dir"
"$prefix/bin/labelgen-cli" --input sample.txt --layout layout.json --output "$work/in-place.pdf" \
  > "$work/quiet.txt"
[ ! -s "$work/quiet.txt" ] || { cat "$work/quiet.txt"; exit 1; }
# The PNG renderer is a module beside the program, found through the link on the PATH.
"$prefix/bin/labelgen-cli" --proof --input sample.txt --layout layout.json --limit 2 \
  --output "$work/proof.pdf" --proof-png "$work/pictures" --dpi 20 > /dev/null
[ "$(ls "$work/pictures" | grep -c '\.png$')" = 2 ] || { ls "$work/pictures"; exit 1; }
echo "install smoke test passed"
