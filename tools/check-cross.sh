#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The core and velmiro-convert on another Debian architecture: cross-compiled with Debian's
# cross toolchain (without the codec libraries, whose packages of that architecture don't
# install beside the native ones), the core tests run under qemu, and the program writes the
# same bytes as the native one for every method, on 24-bit, palette, 16-bit-mask,
# 32-bit-bit-field and run-length BMP files.
#   arm64: 64-bit Arm, little-endian, with its NEON row converters (the check says they ran);
#   s390x: IBM Z, big-endian: every little-endian read and write of a file for real.
# Usage: tools/check-cross.sh arm64|s390x BUILD_DIR NATIVE_VELMIRO_CONVERT NATIVE_MAKE_SAMPLE
set -euo pipefail
cd "$(dirname "$0")/.."
architecture=$1 build=$2 native=$3 make_sample=$4
jobs=$(nproc)
case "$architecture" in
  arm64) triplet=aarch64-linux-gnu qemu=qemu-aarch64 machine='ARM aarch64' ;;
  s390x) triplet=s390x-linux-gnu qemu=qemu-s390x machine='IBM S/390' ;;
  *) echo "usage: $0 arm64|s390x BUILD_DIR NATIVE_VELMIRO_CONVERT NATIVE_MAKE_SAMPLE" >&2; exit 2 ;;
esac
run() { "$qemu" -L "/usr/$triplet" "$@"; }

started=$(date +%s)
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/$triplet.cmake" \
  -DVELMIRO_CORE_ONLY=ON -DVELMIRO_GTEST_SOURCE=/usr/src/googletest \
  -DVELMIRO_EMBEDDED_FORMATS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target core_tests velmiro-convert
file "$build/cli/velmiro-convert" | grep -q "$machine" ||
  { echo "FAIL: not an $architecture program" >&2; exit 1; }
ctest --test-dir "$build" \
  -R '^(BmpReader|BmpWriter|SampleFile|SaveFile|Picture|RedCyan|IntegerText|Formats|DepthChange)' \
  --output-on-failure -j "$jobs"
if [ "$architecture" = arm64 ]; then
  chosen=$(run "$build/tests/core_tests" --gtest_filter=RedCyanRows.TheProcessorsFastestPathIsChosen)
  grep -q 'row path: neon' <<<"$chosen" ||
    { echo "FAIL: the Arm build doesn't take the NEON path" >&2; exit 1; }
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$make_sample" "$work/rgb24.bmp"
inputs=("$work/rgb24.bmp" tests/cross/*.bmp)
for input in "${inputs[@]}"; do
  for method in 0 1 2 3 4 5; do
    "$native" -m "$method" -p 37 -n 2 "$input" "$work/native.bmp"
    run "$build/cli/velmiro-convert" -m "$method" -p 37 -n 2 "$input" "$work/cross.bmp"
    cmp -s "$work/native.bmp" "$work/cross.bmp" ||
      { echo "FAIL: method $method differs on $architecture for $(basename "$input")" >&2; exit 1; }
  done
done
echo "$architecture: core tests pass under qemu; velmiro-convert writes the native bytes for" \
  "every method on ${#inputs[@]} kinds of BMP file ($(($(date +%s) - started)) s)"
