#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package as a user gets it: lintian finds no errors in it; installed with dpkg, its
# velmiro-convert writes what the build's own writes; then it is removed again.
# Usage: tools/check-package.sh PACKAGE.deb REFERENCE_VELMIRO_CONVERT SAMPLE.bmp
set -euo pipefail
package=$1
reference=$2
sample=$3
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

if [ "${CI:-}" != true ] && [ "$(id -u)" -ne 0 ]; then
  echo "package check skipped: it installs the package, which CI does as root"
  exit 0
fi

lintian --fail-on error "$package" || { echo "FAIL: lintian reports errors" >&2; exit 1; }

work=$(mktemp -d)
installed=false
cleanup() {
  $installed && "${sudo[@]}" dpkg -r velmiro >/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

if dpkg-query -W -f='${Status}' velmiro 2>/dev/null | grep -q "install ok installed"; then
  echo "FAIL: velmiro is already installed here; not touching it" >&2
  exit 1
fi
# Installs what the package depends on first, as apt would.
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "$(realpath "$package")" >/dev/null
installed=true
dpkg -s velmiro | grep -q '^Status: install ok installed'
for method in 0 1 2 3 4 5; do
  /usr/bin/velmiro-convert -m "$method" -p 37 "$sample" "$work/installed.bmp"
  "$reference" -m "$method" -p 37 "$sample" "$work/built.bmp"
  cmp "$work/installed.bmp" "$work/built.bmp" || { echo "FAIL: method $method differs" >&2; exit 1; }
done
/usr/bin/velmiro-convert --version
"${sudo[@]}" dpkg -r velmiro >/dev/null
installed=false
! dpkg-query -W -f='${Status}' velmiro 2>/dev/null | grep -q "install ok installed" ||
  { echo "FAIL: dpkg -r left the package installed" >&2; exit 1; }
[ ! -e /usr/bin/velmiro-convert ] || { echo "FAIL: /usr/bin/velmiro-convert is still there" >&2; exit 1; }
echo "package: lintian clean, installs, converts as built, removes"
