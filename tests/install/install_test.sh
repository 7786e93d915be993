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
wanted=$(grep -v '^#' "$expected" | sort)
# A build without the Python module (a cross build's) installs none.
[ -d "$build/python" ] || wanted=$(grep -v 'python3' <<<"$wanted")
if ! diff -u <(echo "$wanted") <(echo "$actual"); then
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
# A C program built against the installed library by pkg-config, as the README shows, and the
# installed Python module, each converting beside the installed modules.
if [ ${#run[@]} -eq 0 ]; then
  export PKG_CONFIG_PATH="$destdir/usr/lib/pkgconfig"
  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -Werror "$(dirname "$0")/../library/c_program.c" \
    $(pkg-config --cflags --libs velmiro) -o "$destdir/c_program"
  LD_LIBRARY_PATH="$destdir/usr/lib" "$destdir/c_program"
  if [ -d "$destdir/usr/lib/python3/dist-packages" ]; then
    LD_LIBRARY_PATH="$destdir/usr/lib" PYTHONPATH="$destdir/usr/lib/python3/dist-packages" \
      /usr/bin/python3 -c "import velmiro; velmiro.convert_file('$sample', '$destdir/py.png')"
  fi
fi
echo "installed files as expected; the installed velmiro-convert and libvelmiro load their modules"
