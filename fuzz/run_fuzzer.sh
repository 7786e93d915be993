#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a reader fuzzer from a fresh seed corpus for a bounded time; fails on any finding. The
# corpus is what MAKE_SEEDS writes, and the files of SEED_FOLDER where it is given and exists.
# Usage: run_fuzzer.sh FUZZER MAKE_SEEDS SECONDS [SEED_FOLDER]
set -euo pipefail
fuzzer=$1
make_seeds=$2
seconds=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
"$make_seeds" "$work/corpus"
if [ -n "${4:-}" ] && [ -d "$4" ]; then
  find "$4" -maxdepth 1 -type f -size -1M -exec cp {} "$work/corpus/" \;
fi
code=0
(cd "$work" && "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=3072 -timeout=10 \
  -print_final_stats=1 corpus >log 2>&1) || code=$?
if [ "$code" -ne 0 ]; then
  tail -40 "$work/log"
  exit "$code"
fi
grep -E '^#[0-9]+ +DONE|^stat::(number_of_executed_units|peak_rss_mb)' "$work/log"
