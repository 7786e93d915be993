#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The two Debian packages as a user gets them: lintian --pedantic finds no errors or warnings,
# velmiro-convert's depends on no Qt; installed with apt, the installed velmiro-convert writes
# what the build's own writes and speaks Japanese and English by the locale; then both are
# removed again.
# Usage: tools/check-package.sh PACKAGE_FOLDER REFERENCE_VELMIRO_CONVERT SAMPLE.bmp
set -euo pipefail
folder=$1
reference=$2
sample=$3
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

if [ "${CI:-}" != true ] && [ "$(id -u)" -ne 0 ]; then
  echo "package check skipped: it installs the packages, which CI does as root"
  exit 0
fi

window=$(ls "$folder"/velmiro_*.deb)
convert=$(ls "$folder"/velmiro-convert_*.deb)
lintian --pedantic --fail-on error,warning "$window" "$convert" ||
  { echo "FAIL: lintian reports errors or warnings" >&2; exit 1; }
if dpkg-deb -f "$convert" Depends | grep -qi 'qt'; then
  echo "FAIL: velmiro-convert depends on Qt: $(dpkg-deb -f "$convert" Depends)" >&2
  exit 1
fi

work=$(mktemp -d)
installed=false
cleanup() {
  $installed && "${sudo[@]}" dpkg -r velmiro velmiro-convert >/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

for package in velmiro velmiro-convert; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    echo "FAIL: $package is already installed here; not touching it" >&2
    exit 1
  fi
done
# Installs what the packages depend on first, as apt would.
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "$(realpath "$window")" \
  "$(realpath "$convert")" >/dev/null
installed=true
for method in 0 1 2 3 4 5; do
  /usr/bin/velmiro-convert -m "$method" -p 37 "$sample" "$work/installed.bmp"
  "$reference" -m "$method" -p 37 "$sample" "$work/built.bmp"
  cmp "$work/installed.bmp" "$work/built.bmp" || { echo "FAIL: method $method differs" >&2; exit 1; }
done
/usr/bin/velmiro-convert -n 0 "$sample" "$work/sample.png"
english=$(env -i LC_ALL=C /usr/bin/velmiro-convert "$work/missing.bmp" "$work/x.bmp" 2>&1 || true)
japanese=$(env -i LC_ALL=C.UTF-8 LANGUAGE=ja /usr/bin/velmiro-convert "$work/missing.bmp" "$work/x.bmp" 2>&1 || true)
[ "$english" = "velmiro-convert: cannot open '$work/missing.bmp': No such file or directory" ] ||
  { echo "FAIL: in the C locale: $english" >&2; exit 1; }
case "$japanese" in
  "velmiro-convert: ファイル '$work/missing.bmp' は開けません。"*) ;;
  *) echo "FAIL: in Japanese: $japanese" >&2; exit 1 ;;
esac
/usr/bin/velmiro-convert --version | head -1
"${sudo[@]}" dpkg -r velmiro velmiro-convert >/dev/null
installed=false
for package in velmiro velmiro-convert; do
  ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    { echo "FAIL: dpkg -r left $package installed" >&2; exit 1; }
done
[ ! -e /usr/bin/velmiro-convert ] || { echo "FAIL: /usr/bin/velmiro-convert is still there" >&2; exit 1; }
echo "packages: lintian --pedantic clean, velmiro-convert without Qt, install, convert as built in English and Japanese, remove"
