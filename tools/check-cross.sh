#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The program on another Debian architecture, cross-compiled with Debian's cross toolchain, its
# tests run under qemu, and its velmiro-convert writing the same bytes as the native one for
# every method, on 24-bit, palette, 16-bit-mask, 32-bit-bit-field and run-length BMP files:
#   arm64: 64-bit Arm, little-endian: the whole program, window and codecs, against Debian's
#          multiarch packages, every test (the window's on the offscreen platform), PNG input
#          too, and the conversion on its NEON path (the check says it ran);
#   s390x: IBM Z, big-endian: the core and velmiro-convert without the codec libraries (their
#          s390x packages don't install beside the native ones), every test that needs none of
#          them, every little-endian read and write of a file for real.
# Usage: tools/check-cross.sh arm64|s390x BUILD_DIR NATIVE_VELMIRO_CONVERT NATIVE_MAKE_SAMPLE
set -euo pipefail
cd "$(dirname "$0")/.."
architecture=$1 build=$2 native=$3 make_sample=$4
jobs=$(nproc)
case "$architecture" in
  arm64)
    triplet=aarch64-linux-gnu machine='ARM aarch64'
    run() { qemu-aarch64 "$@"; }
    configure=()
    tests=(-E '^fuzz')
    ;;
  s390x)
    triplet=s390x-linux-gnu machine='IBM S/390'
    run() { qemu-s390x -L /usr/s390x-linux-gnu "$@"; }
    configure=(-DVELMIRO_CORE_ONLY=ON -DVELMIRO_EMBEDDED_FORMATS=OFF)
    tests=(-E '^fuzz')
    ;;
  *) echo "usage: $0 arm64|s390x BUILD_DIR NATIVE_VELMIRO_CONVERT NATIVE_MAKE_SAMPLE" >&2; exit 2 ;;
esac

started=$(date +%s)
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/$triplet.cmake" \
  -DVELMIRO_GTEST_SOURCE=/usr/src/googletest "${configure[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
file "$build/cli/velmiro-convert" | grep -q "$machine" ||
  { echo "FAIL: not an $architecture program" >&2; exit 1; }
ctest --test-dir "$build" "${tests[@]}" --output-on-failure -j "$jobs"
if [ "$architecture" = arm64 ]; then
  chosen=$(run "$build/tests/core_tests" --gtest_filter=RedCyanRows.TheProcessorsFastestPathIsChosen)
  grep -q 'row path: neon' <<<"$chosen" ||
    { echo "FAIL: the Arm build doesn't take the NEON path" >&2; exit 1; }
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$make_sample" "$work/rgb24.bmp"
inputs=("$work/rgb24.bmp" tests/cross/*.bmp)
if [ "$architecture" = arm64 ]; then
  "$native" -n 0 "$work/rgb24.bmp" "$work/photo.png"
  inputs+=("$work/photo.png")
fi
for input in "${inputs[@]}"; do
  for method in 0 1 2 3 4 5; do
    extension=${input##*.}
    "$native" -m "$method" -p 37 -n 2 "$input" "$work/native.$extension"
    run "$build/cli/velmiro-convert" -m "$method" -p 37 -n 2 "$input" "$work/cross.$extension"
    cmp -s "$work/native.$extension" "$work/cross.$extension" ||
      { echo "FAIL: method $method differs on $architecture for $(basename "$input")" >&2; exit 1; }
  done
done
echo "$architecture: tests pass under qemu; velmiro-convert writes the native bytes for every" \
  "method on ${#inputs[@]} kinds of file ($(($(date +%s) - started)) s)"
