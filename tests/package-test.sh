#!/usr/bin/env bash
# Builds the Debian package from a build tree, unpacks it into a scratch root and uses it from
# there: the programs on the PATH, the data files beside the window, the menu entry and icons, the
# manual pages, the completion; a build of the shipped sample started in another folder; and
# lintian's judgement, where any error fails (warnings are printed).
# Usage: package-test.sh BUILD-DIR VERSION
set -euo pipefail
build="$(realpath "$1")"
version="$2"
src="$(cd "$(dirname "$0")/.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package test: $*"; exit 1; }

# Packed as on a machine whose umask is 002, with a group-writable conffiles as a tree unpacked
# there has: the package's modes are its own, neither the packer's umask nor the source tree's.
cp "$src/packaging/conffiles" "$scratch/conffiles"
chmod 0664 "$scratch/conffiles"
(umask 002 && cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" \
  -D CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA="$scratch/conffiles") > "$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; }
deb=$(ls "$scratch"/out/*.deb)

# Directories 0755, files 0644 or 0755, in the files and in the control part alike.
modes=$( (dpkg-deb -c "$deb"; dpkg-deb --ctrl-tarfile "$deb" | tar -tv) |
  grep -v -E '^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x|lrwxrwxrwx) root/root ' || true)
[ -z "$modes" ] || fail "entries with other modes or owners:"$'\n'"$modes"

# The dependencies are read off the programs: the libraries they link appear, each versioned;
# beside them the face the window's heading is measured with and the faces texts beyond WinAnsi
# are drawn from.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libicu libqrencode libzint libdeflate0 libpng16-16 libqt6widgets6 \
  libharfbuzz0b libharfbuzz-subset0 fonts-urw-base35 fonts-dejavu-core fonts-noto-core fonts-droid-fallback; do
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
# The desktop's own judge has nothing to say, not even a hint.
judged=$(desktop-file-validate "$entry" 2>&1) || true
[ -z "$judged" ] || fail "desktop-file-validate: $judged"
for size in 16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256; do
  icon="$root/usr/share/icons/hicolor/$size/apps/quellmar-labelgen.png"
  [ -f "$icon" ] || fail "no $size icon"
  file "$icon" | grep -q "${size/x/ x }," || fail "$icon is not $size: $(file "$icon")"
done
[ -f "$root/usr/share/icons/hicolor/scalable/apps/quellmar-labelgen.svg" ] || fail "no scalable icon"
[ -f "$root/usr/share/bash-completion/completions/labelgen-cli" ] || fail "no bash completion"
doc="$root/usr/share/doc/quellmar-labelgen"
for f in copyright changelog.Debian.gz; do
  [ -f "$doc/$f" ] || fail "no $f"
done
# The README, gzipped, and the examples as they are, to copy and try.
zcat "$doc/README.md.gz" | cmp -s - "$src/README.md" || fail "$doc/README.md.gz is not the README"
diff -r "$src/examples" "$doc/examples" || fail "$doc/examples differs from examples/"

# An upgrade that brings a changed layout over an edited one, as dpkg does it in a scratch root:
# with no one to answer its question it fails; with --force-confold, as the README says, the edit
# stays and the new layout lies beside it.
sys="$scratch/sys"
mkdir -p "$sys/var/lib/dpkg/updates" "$sys/var/lib/dpkg/info"
touch "$sys/var/lib/dpkg/status"
dpkg_root() { dpkg --root="$sys" --force-depends --force-not-root --log=/dev/null "$@" < /dev/null; }
dpkg_root -i "$deb" > "$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg -i failed"; }
dpkg-deb -R "$deb" "$scratch/next"
sed -i "s/^Version: .*/Version: $version-99/" "$scratch/next/DEBIAN/control"
echo '{"page": {"width_mm": 50, "height_mm": 30}}' > "$scratch/next/etc/quellmar-labelgen/layout.json"
(cd "$scratch/next" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | xargs -0 md5sum \
  > DEBIAN/md5sums)
dpkg-deb -b --root-owner-group "$scratch/next" "$scratch/next.deb" > /dev/null
echo '{"edited": true}' > "$sys/etc/quellmar-labelgen/layout.json"
if dpkg_root -i "$scratch/next.deb" > "$scratch/dpkg.log" 2>&1; then
  fail "the upgrade over an edited layout did not stop at dpkg's question"
fi
grep -q "end of file on stdin at conffile prompt" "$scratch/dpkg.log" ||
  { cat "$scratch/dpkg.log"; fail "the upgrade failed otherwise"; }
dpkg_root --force-confold -i "$scratch/next.deb" > "$scratch/dpkg.log" 2>&1 ||
  { cat "$scratch/dpkg.log"; fail "the upgrade with --force-confold failed"; }
grep -qx '{"edited": true}' "$sys/etc/quellmar-labelgen/layout.json" ||
  fail "the edited layout was replaced"
grep -q '"width_mm": 50' "$sys/etc/quellmar-labelgen/layout.json.dpkg-dist" ||
  fail "the new layout is not beside the edited one"

# The manual pages read as man shows them, without complaints from the formatter, and name
# themselves as whatis and apropos read them (lexgrog).
for page in labelgen-cli labelgen; do
  file="$root/usr/share/man/man1/$page.1.gz"
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" > "$scratch/$page.txt" \
    2> "$scratch/$page.err" || fail "man $page failed: $(cat "$scratch/$page.err")"
  [ ! -s "$scratch/$page.err" ] || fail "man $page: $(cat "$scratch/$page.err")"
  for heading in NAME SYNOPSIS DESCRIPTION LAYOUT FILES "SEE ALSO"; do
    grep -qx "$heading" "$scratch/$page.txt" || fail "man $page has no $heading"
  done
  lexgrog "$file" | grep -qF ": \"$page - " || fail "lexgrog reads $page as: $(lexgrog "$file")"
  # The pages are about the installed programs, not the source tree's build folder.
  if grep -n "build/" "$scratch/$page.txt"; then fail "man $page names the build folder"; fi
done
# labelgen-cli(1): its exit statuses, examples, and each option with its argument's name.
# Rows: a line the page must hold, as man shows it (an extended regular expression).
while IFS= read -r expected; do
  grep -qxE "$expected" "$scratch/labelgen-cli.txt" || fail "man labelgen-cli lacks '$expected'"
done <<'ROWS'
EXIT STATUS
EXAMPLES
 +0 +the PDF is written.*
 +1 +the build failed.*
 +2 +a usage error.*
 +--input FILE \(required: yes\)
 +--output FILE \(required: yes\)
 +--encoding NAME \(required: no\)
 +--limit N \(required: no\)
 +--report FORMAT \(required: no\)
 +--proof-png DIR \(required: no\)
 +-- \(required: no\)
 +labelgen-cli --input sample.txt --layout layout.json \\
ROWS
# labelgen(1) says how the installed window starts.
grep -qF "Start labelgen from a shell, or Quellmar Label Generator from the" "$scratch/labelgen.txt" ||
  fail "man labelgen does not say how the window starts"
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
