#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages as a user gets them: lintian --pedantic finds no errors or warnings,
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
# libvelmiro's: the library, its development files and the Python module.
library=("$folder"/libvelmiro0_*.deb "$folder"/libvelmiro-dev_*.deb)
python=$(ls "$folder"/python3-velmiro_*.deb 2>/dev/null || true)
[ -n "$python" ] && library+=("$python")
lintian --pedantic --fail-on error,warning "$window" "$convert" "${library[@]}" ||
  { echo "FAIL: lintian reports errors or warnings" >&2; exit 1; }
if ! dpkg-deb -f "$convert" Depends | grep -q 'libvelmiro0 (= '; then
  echo "FAIL: velmiro-convert doesn't depend on its libvelmiro0" >&2
  exit 1
fi
if dpkg-deb -f "$convert" Depends | grep -qi 'qt'; then
  echo "FAIL: velmiro-convert depends on Qt: $(dpkg-deb -f "$convert" Depends)" >&2
  exit 1
fi

work=$(mktemp -d)
installed=false
cleanup() {
  $installed && "${sudo[@]}" dpkg -r "${packages[@]}" >/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

packages=(velmiro velmiro-convert libvelmiro-dev libvelmiro0)
[ -n "$python" ] && packages=(python3-velmiro "${packages[@]}")
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    echo "FAIL: $package is already installed here; not touching it" >&2
    exit 1
  fi
done
# Installs what the packages depend on first, as apt would.
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "$(realpath "$window")" \
  "$(realpath "$convert")" $(realpath "${library[@]}") >/dev/null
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
# A program built on the installed libvelmiro-dev, and the installed module, convert as the
# installed velmiro-convert does.
cc -std=c99 -Wall -Werror "$(dirname "$0")/../tests/library/c_program.c" \
  $(pkg-config --cflags --libs velmiro) -o "$work/c_program"
"$work/c_program"
if [ -n "$python" ]; then
  /usr/bin/python3 -c "import sys, velmiro; velmiro.convert_file(sys.argv[1], sys.argv[2], method=2)" \
    "$sample" "$work/python.bmp"
  /usr/bin/velmiro-convert -m 2 "$sample" "$work/command.bmp"
  cmp "$work/python.bmp" "$work/command.bmp" || { echo "FAIL: the module converts otherwise" >&2; exit 1; }
fi
"${sudo[@]}" dpkg -r "${packages[@]}" >/dev/null
installed=false
for package in "${packages[@]}"; do
  ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    { echo "FAIL: dpkg -r left $package installed" >&2; exit 1; }
done
[ ! -e /usr/bin/velmiro-convert ] || { echo "FAIL: /usr/bin/velmiro-convert is still there" >&2; exit 1; }
echo "packages: lintian --pedantic clean, velmiro-convert without Qt, install, convert as built in English and Japanese, from C and Python too, remove"
