#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# velmiro-convert starts with no codec library and loads the modules its files need, and a
# missing module is named.
# Usage: modules_test.sh VELMIRO_CONVERT SAMPLE_BMP
set -euo pipefail
convert=$(readlink -f "$1") sample=$(readlink -f "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

needed=$(readelf -d "$convert" | grep NEEDED || true)
for library in png jpeg tiff webp gif heif jxl lcms2 z; do
  ! grep -q "lib$library\.so" <<<"$needed" || fail "the program itself needs lib$library: $needed"
done

# The objects the dynamic loader opened for a run.
opened() { LD_DEBUG=files "$@" 2>&1 >/dev/null | sed -n 's/.*file=\([^ ]*\) .*needed by.*/\1/p;s/.*file=\([^ ]*\) .*dynamically loaded by.*/\1/p' | xargs -rn1 basename | sort -u; }

"$convert" -n 0 "$sample" "$work/sample.jpg"
modules=$(opened "$convert" "$sample" "$work/out.bmp" | grep '^velmiro-' || true)
[ -z "$modules" ] || fail "BMP to BMP loaded $modules"
modules=$(opened "$convert" "$work/sample.jpg" "$work/out.png" | grep '^velmiro-' | tr '\n' ' ')
[ "$modules" = "velmiro-jpeg.so velmiro-png.so " ] || fail "JPEG to PNG loaded: $modules"
modules=$(opened "$convert" --version | grep -v '^lib\(c\|m\|stdc++\|gcc_s\)\.so' || true)
[ -z "$modules" ] || fail "--version loaded $modules"

# The program alone, its modules' folder left behind: BMP still converts, a JPEG is refused
# with the module it needs.
mkdir "$work/bin"
cp "$convert" "$work/bin/"
"$work/bin/velmiro-convert" "$sample" "$work/alone.bmp" || fail "BMP without the modules"
status=0
message=$(LC_ALL=C "$work/bin/velmiro-convert" "$work/sample.jpg" "$work/alone.png" 2>&1) || status=$?
[ "$status" = 1 ] || fail "a missing module exited $status"
case "$message" in
  "velmiro-convert: '$work/sample.jpg': reading and writing JPEG files needs '$work/lib/"*"velmiro/velmiro-jpeg.so', which is missing; reinstall velmiro-convert") ;;
  *) fail "the message was: $message" ;;
esac
echo "modules: none for BMP or --version, JPEG's and PNG's for JPEG to PNG; a missing one named"
