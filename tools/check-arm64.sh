#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The core and velmiro-convert on 64-bit Arm, with its NEON row converters: cross-compiled (without the JPEG, PNG and colour-profile libraries, which the cross toolchain
# doesn't have), the core tests run under qemu, and the Arm velmiro-convert writes the same
# bytes as the native one for every method.
# Usage: tools/check-arm64.sh BUILD_DIR NATIVE_VELMIRO_CONVERT NATIVE_MAKE_SAMPLE
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
native=$2
make_sample=$3
jobs=$(nproc)

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DVELMIRO_CORE_ONLY=ON -DVELMIRO_GTEST_SOURCE=/usr/src/googletest \
  -DVELMIRO_EMBEDDED_FORMATS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target core_tests velmiro-convert
file "$build/cli/velmiro-convert" | grep -q 'ARM aarch64' || { echo "FAIL: not an Arm program" >&2; exit 1; }
ctest --test-dir "$build" -R '^(BmpReader|BmpWriter|SampleFile|SaveFile|Picture|RedCyan|IntegerText|Formats|DepthChange)' \
  --output-on-failure -j "$jobs"
# The conversion takes the NEON path there.
chosen=$(qemu-aarch64 -L /usr/aarch64-linux-gnu "$build/tests/core_tests" \
  --gtest_filter=RedCyanRows.TheProcessorsFastestPathIsChosen)
grep -q 'row path: neon' <<<"$chosen" ||
  { echo "FAIL: the Arm build doesn't take the NEON path" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$make_sample" "$work/input.bmp"
for method in 0 1 2 3 4 5; do
  "$native" -m "$method" -p 37 -n 2 "$work/input.bmp" "$work/native.bmp"
  qemu-aarch64 -L /usr/aarch64-linux-gnu "$build/cli/velmiro-convert" -m "$method" -p 37 -n 2 \
    "$work/input.bmp" "$work/arm64.bmp"
  cmp "$work/native.bmp" "$work/arm64.bmp" || { echo "FAIL: method $method differs on Arm" >&2; exit 1; }
done
echo "arm64: core tests pass under qemu on the NEON path; velmiro-convert writes the native bytes for every method"
