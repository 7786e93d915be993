#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The two Debian packages as a user gets them: lintian --pedantic finds no errors or warnings,
# velmiro-convert's depends on no Qt; installed with apt, the installed velmiro-convert writes
# what the build's own writes, loads its modules and speaks Japanese and English by the locale;
# then both are removed again. All of it in a root of its own: a mount namespace whose /usr,
# /etc and /var are overlays kept in memory, so that the machine is left as it was, whether
# Velmiro is installed on it or not, and a second run finds it as the first did.
# Usage: tools/check-package.sh PACKAGE_FOLDER REFERENCE_VELMIRO_CONVERT SAMPLE.bmp
set -euo pipefail

# The install, the runs and the removal, inside the namespace.
inside() {
  local scratch=$1 window=$2 convert=$3 reference=$4 sample=$5
  local layers=$scratch/layers work=$scratch/work
  mkdir "$layers" "$work"
  mount -t tmpfs velmiro-package-check "$layers"
  for folder in usr etc var; do
    mkdir "$layers/$folder" "$layers/$folder.work"
    mount -t overlay overlay \
      -o "lowerdir=/$folder,upperdir=$layers/$folder,workdir=$layers/$folder.work" "/$folder"
  done
  # A Velmiro installed on the machine is set aside here, so that these packages are the ones run.
  dpkg --purge velmiro velmiro-convert >/dev/null 2>&1 || true
  # Installs what the packages depend on first, as apt would.
  apt-get install -y -qq --no-install-recommends "$window" "$convert" >/dev/null
  for method in 0 1 2 3 4 5; do
    /usr/bin/velmiro-convert -m "$method" -p 37 "$sample" "$work/installed.bmp"
    "$reference" -m "$method" -p 37 "$sample" "$work/built.bmp"
    cmp "$work/installed.bmp" "$work/built.bmp" || { echo "FAIL: method $method differs" >&2; exit 1; }
  done
  /usr/bin/velmiro-convert -n 0 "$sample" "$work/sample.png"
  # The packaged modules, stripped as packages are, pass their seals.
  /usr/bin/velmiro-convert -n 0 "$work/sample.png" "$work/sample.jpg"
  "$reference" -n 0 "$work/sample.png" "$work/built.jpg"
  cmp "$work/sample.jpg" "$work/built.jpg" || { echo "FAIL: the installed JPEG differs" >&2; exit 1; }
  english=$(env -i LC_ALL=C /usr/bin/velmiro-convert "$work/missing.bmp" "$work/x.bmp" 2>&1 || true)
  japanese=$(env -i LC_ALL=C.UTF-8 LANGUAGE=ja /usr/bin/velmiro-convert "$work/missing.bmp" "$work/x.bmp" 2>&1 || true)
  [ "$english" = "velmiro-convert: cannot open '$work/missing.bmp': No such file or directory" ] ||
    { echo "FAIL: in the C locale: $english" >&2; exit 1; }
  case "$japanese" in
    "velmiro-convert: ファイル '$work/missing.bmp' は開けません。"*) ;;
    *) echo "FAIL: in Japanese: $japanese" >&2; exit 1 ;;
  esac
  /usr/bin/velmiro-convert --version | head -1
  dpkg -r velmiro velmiro-convert >/dev/null
  for package in velmiro velmiro-convert; do
    ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      { echo "FAIL: dpkg -r left $package installed" >&2; exit 1; }
  done
  [ ! -e /usr/bin/velmiro-convert ] || { echo "FAIL: /usr/bin/velmiro-convert is still there" >&2; exit 1; }
}

if [ "${1:-}" = --inside ]; then
  shift
  inside "$@"
  exit 0
fi

folder=$1
reference=$(realpath "$2")
sample=$(realpath "$3")
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

window=$(realpath "$folder"/velmiro_*.deb)
convert=$(realpath "$folder"/velmiro-convert_*.deb)
lintian --pedantic --fail-on error,warning "$window" "$convert" ||
  { echo "FAIL: lintian reports errors or warnings" >&2; exit 1; }
if dpkg-deb -f "$convert" Depends | grep -qi 'qt'; then
  echo "FAIL: velmiro-convert depends on Qt: $(dpkg-deb -f "$convert" Depends)" >&2
  exit 1
fi

if ! "${sudo[@]}" unshare --mount --propagation private true 2>/dev/null; then
  [ "${CI:-}" != true ] || { echo "FAIL: no mount namespace for the packages' root" >&2; exit 1; }
  echo "package check skipped: it installs the packages in a mount namespace, which needs root"
  exit 0
fi
# What the machine has of Velmiro before, to be found the same after.
state() {
  dpkg-query -W -f='${Package} ${Version} ${Status}\n' velmiro velmiro-convert 2>/dev/null || true
  ls -l /usr/bin/velmiro /usr/bin/velmiro-convert 2>/dev/null || true
}
before=$(state)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"${sudo[@]}" unshare --mount --propagation private bash "$(realpath "$0")" --inside "$scratch" \
  "$window" "$convert" "$reference" "$sample"
[ "$(state)" = "$before" ] || { echo "FAIL: the machine's Velmiro changed: $(state)" >&2; exit 1; }
echo "packages: lintian --pedantic clean, velmiro-convert without Qt, installed in a root of its"
echo "  own, convert as built in English and Japanese, modules loaded, removed; the machine untouched"
