#!/usr/bin/env bash
# Builds the Debian package from a build tree, unpacks it into a scratch root and uses it from
# there: the programs on the PATH, the data files beside the window, the menu entry and icons, the
# manual pages, the completion; a build of the shipped sample started in another folder; and
# lintian's judgement, where any error fails (warnings are printed).
# Usage: package-test.sh BUILD-DIR VERSION
set -euo pipefail
build="$(realpath "$1")"
version="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package test: $*"; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" > "$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; }
deb=$(ls "$scratch"/out/*.deb)

# The dependencies are read off the programs: the libraries they link appear, each versioned;
# beside them the face the window's heading is measured with.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libicu libqrencode libzint libdeflate0 libpng16-16 libqt6widgets6 fonts-urw-base35; do
  [[ ", $depends" == *", $lib"* ]] || fail "Depends lacks $lib: $depends"
done

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
base="$root/usr/lib/quellmar-labelgen"
for p in labelgen labelgen-cli; do
  [ "$(readlink -f "$root/usr/bin/$p")" = "$base/$p" ] || fail "usr/bin/$p does not lead to $base/$p"
  [ -x "$base/$p" ] || fail "$base/$p is not executable"
done
for f in sample.txt logo.png background.png quellmarorvanta.ico; do
  [ -f "$base/$f" ] || fail "the window's folder lacks $f"
done
# The layout users edit is a configuration file, kept across upgrades; the window finds it beside
# itself through a link.
layout="$root/etc/quellmar-labelgen/layout.json"
[ -f "$layout" ] || fail "no /etc/quellmar-labelgen/layout.json"
[ "$(readlink "$base/layout.json")" = /etc/quellmar-labelgen/layout.json ] ||
  fail "the window's layout.json does not lead to /etc/quellmar-labelgen/layout.json"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/quellmar-labelgen/layout.json ||
  fail "the layout is not a configuration file"
entry="$root/usr/share/applications/quellmar-labelgen.desktop"
grep -qx "Exec=/usr/lib/quellmar-labelgen/labelgen" "$entry" || fail "$entry: $(grep Exec "$entry")"
for size in 16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256; do
  icon="$root/usr/share/icons/hicolor/$size/apps/quellmar-labelgen.png"
  [ -f "$icon" ] || fail "no $size icon"
  file "$icon" | grep -q "${size/x/ x }," || fail "$icon is not $size: $(file "$icon")"
done
[ -f "$root/usr/share/icons/hicolor/scalable/apps/quellmar-labelgen.svg" ] || fail "no scalable icon"
[ -f "$root/usr/share/bash-completion/completions/labelgen-cli" ] || fail "no bash completion"
for f in copyright changelog.Debian.gz; do
  [ -f "$root/usr/share/doc/quellmar-labelgen/$f" ] || fail "no $f"
done

# The manual pages read as man shows them, without complaints from the formatter.
for page in labelgen-cli labelgen; do
  file="$root/usr/share/man/man1/$page.1.gz"
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" > "$scratch/$page.txt" \
    2> "$scratch/$page.err" || fail "man $page failed: $(cat "$scratch/$page.err")"
  [ ! -s "$scratch/$page.err" ] || fail "man $page: $(cat "$scratch/$page.err")"
  for heading in NAME SYNOPSIS DESCRIPTION LAYOUT FILES "SEE ALSO"; do
    grep -qx "$heading" "$scratch/$page.txt" || fail "man $page has no $heading"
  done
done
grep -q -- "--encoding" "$scratch/labelgen-cli.txt" || fail "man labelgen-cli does not show --encoding"
grep -q "background_image" "$scratch/labelgen.txt" || fail "man labelgen does not show the layout keys"

# The packaged command line, started in another folder.
cli="$root/usr/bin/labelgen-cli"
[ "$("$cli" --version)" = "labelgen-cli $version" ] || fail "--version says '$("$cli" --version)'"
mkdir "$scratch/elsewhere"
cd "$scratch/elsewhere"
"$cli" --input "$base/sample.txt" --layout "$layout" --output labels.pdf > warnings.txt
pdf=$(ls labels_*.pdf)
pdfinfo "$pdf" | grep -q "^Pages: *36$" || fail "$pdf: $(pdfinfo "$pdf" | grep Pages)"
qpdf --check "$pdf" > /dev/null || fail "qpdf rejects $pdf"
# The layout's images are named relative to its folder, so from here they are not found: the only
# lines printed are those warnings.
if grep -v -E '^\[WARN\] (Background|Image) not found: ' warnings.txt; then
  fail "unexpected output above"
fi

# lintian: errors fail the test; warnings are listed.
lintian --tag-display-limit 0 "$deb" > "$scratch/lintian.txt" 2>&1 || true
grep -E '^[EW]: ' "$scratch/lintian.txt" || true
if grep -q '^E: ' "$scratch/lintian.txt"; then
  fail "lintian reports errors"
fi
echo "package test passed"
