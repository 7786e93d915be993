#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The core, velmiro-convert and libvelmiro built with ThreadSanitizer, and their tests run: the
# conversion's shares, the band writer, the folder workers, pictures shared among threads and
# the library's conversions on many threads at once.
# ThreadSanitizer (clang 14) maps its shadow memory at fixed places, which a kernel that
# randomises addresses with more than 28 bits can take first ("unexpected memory mapping"):
# there the tests run with randomisation off for their processes, and failing that, as root,
# with the kernel's randomisation lowered to 28 bits for the run.
# Usage: tools/check-threads.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
jobs=$(nproc)

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DVELMIRO_CORE_ONLY=ON \
  -DVELMIRO_THREAD_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$jobs"

probe() { "$@" "$build/tests/core_tests" --gtest_list_tests >/dev/null 2>&1; }
runner=()
restore_bits=""
if ! probe; then
  if probe setarch "$(uname -m)" -R; then
    runner=(setarch "$(uname -m)" -R)
  elif [ "$(id -u)" = 0 ] && [ -w /proc/sys/vm/mmap_rnd_bits ]; then
    restore_bits=$(cat /proc/sys/vm/mmap_rnd_bits)
    trap 'echo "$restore_bits" >/proc/sys/vm/mmap_rnd_bits' EXIT
    echo 28 >/proc/sys/vm/mmap_rnd_bits
    probe || { echo "FAIL: ThreadSanitizer can't run on this machine" >&2; exit 1; }
  else
    echo "FAIL: ThreadSanitizer can't run here: run as root, or lower vm.mmap_rnd_bits to 28" >&2
    exit 1
  fi
fi
"${runner[@]}" ctest --test-dir "$build" --output-on-failure -j "$jobs"
