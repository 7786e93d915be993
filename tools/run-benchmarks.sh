#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every benchmark of a build made with -DVELMIRO_BENCH=ON. Each result stands beside its
# limit measured in the same run: the counter x_limit is the ratio, limit_ms the limit's time.
# Usage: tools/run-benchmarks.sh BUILD_FOLDER [google-benchmark flags]
set -euo pipefail
build=$1
shift
export QT_QPA_PLATFORM=offscreen
export VELMIRO_CONVERT="$build/cli/velmiro-convert"
# The targets of the whole processes and of PNG's deflate are set for two processors.
if taskset -c 0,1 true 2>/dev/null; then pinned=(taskset -c 0,1); else pinned=(); fi
echo "== conversion, BMP files, velmiro-convert"
"$build/bench/core_bench" --benchmark_filter='-(BmpBesideCp|Small|FolderOfJpegs)' "$@"
echo "== velmiro-convert as whole processes on two processors"
"${pinned[@]}" "$build/bench/core_bench" --benchmark_filter='BmpBesideCp|Small|FolderOfJpegs' "$@"
if [ -x "$build/bench/format_bench" ]; then
  echo "== PNG, JPEG, TIFF, JPEG XL and PPM through the pipeline on two processors, beside the"
  echo "   codec library alone doing the same work, or a copy"
  "${pinned[@]}" "$build/bench/format_bench" "$@"
  echo "== GIF, HEIC, AVIF, JPEG XL and PNM read on two processors, beside the library alone"
  "${pinned[@]}" "$build/bench/new_formats_bench" "$@"
  echo "== the HEIC, AVIF and JPEG XL writers on two processors, beside the library alone"
  "${pinned[@]}" "$build/bench/encoders_bench" "$@"
fi
if [ -x "$build/bench/palette_bench" ]; then
  echo "== palette files into their own format, beside cp of the file, on two processors"
  "${pinned[@]}" "$build/bench/palette_bench" "$@"
fi
echo "== the window: Button3Click, start-up, memory"
"$build/bench/window_bench" "$@" 2>/dev/null
