#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary DESTDIR: exactly the expected files arrive, and the
# desktop entry and AppStream metainfo pass their validators, and the installed velmiro-convert
# converts PNG and JPEG files.
# Usage: install_test.sh BUILD_DIR EXPECTED_FILES [EMULATOR...]
set -euo pipefail
build=$1
expected=$2
shift 2
run=("$@")  # a cross build's programs run under the emulator
destdir=$(mktemp -d)
trap 'rm -rf "$destdir"' EXIT

DESTDIR="$destdir" cmake --install "$build" --prefix /usr >/dev/null
actual=$(cd "$destdir" && find . -type f -printf '%P\n' | sort)
if ! diff -u <(grep -v '^#' "$expected" | sort) <(echo "$actual"); then
  echo "FAIL: the installed files differ from $expected" >&2
  exit 1
fi
desktop-file-validate "$destdir/usr/share/applications/org.velmiro.Velmiro.desktop"
appstreamcli validate --no-net "$destdir/usr/share/metainfo/org.velmiro.Velmiro.metainfo.xml"
for page in velmiro velmiro-convert; do
  zcat "$destdir/usr/share/man/man1/$page.1.gz" | groff -man -Tutf8 -ww -z 2>&1 | tee /dev/stderr |
    (! grep -q .) || { echo "FAIL: $page.1 has groff warnings" >&2; exit 1; }
done
# The installed program finds its modules where they were installed.
sample=$(dirname "$0")/../../resources/sample.bmp
"${run[@]}" "$destdir/usr/bin/velmiro-convert" -n 0 "$sample" "$destdir/sample.png"
"${run[@]}" "$destdir/usr/bin/velmiro-convert" "$destdir/sample.png" "$destdir/sample.jpg"
echo "installed files as expected; the installed velmiro-convert loads its modules"
