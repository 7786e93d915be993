#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a reader fuzzer from a fresh seed corpus for a bounded time; fails on any finding. The
# corpus is what MAKE_SEEDS writes and the files under 1 MiB of each SEED_FOLDER that exists
# (the fuzzer passes over other formats' files itself); at least one seed must be of the
# reader's own format, by the EXTENSIONS of its names (comma-separated). TIMEOUT is libFuzzer's
# limit on one input in seconds; 0, for the short runs of make test, leaves a hang to the
# test's own time limit, so that a busy machine fails nothing.
# Usage: run_fuzzer.sh FUZZER MAKE_SEEDS SECONDS TIMEOUT EXTENSIONS [SEED_FOLDER...]
set -euo pipefail
fuzzer=$1 make_seeds=$2 seconds=$3 timeout=$4 extensions=$5
shift 5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
"$make_seeds" "$work/corpus"
for seeds in "$@"; do
  [ -d "$seeds" ] && find "$seeds" -maxdepth 1 -type f -size -1048576c -exec cp {} "$work/corpus/" \;
done
own=0
for extension in ${extensions//,/ }; do
  own=$((own + $(find "$work/corpus" -type f -iname "*.$extension" | wc -l)))
done
echo "seeds: $(find "$work/corpus" -type f | wc -l) files, $own of the reader's format ($extensions)"
[ "$own" -gt 0 ] || { echo "FAIL: no seed of the reader's format" >&2; exit 1; }
code=0
(cd "$work" && "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=3072 -timeout="$timeout" \
  -print_final_stats=1 corpus >log 2>&1) || code=$?
if [ "$code" -ne 0 ]; then
  tail -40 "$work/log"
  exit "$code"
fi
grep -E '^#[0-9]+ +DONE|^stat::(number_of_executed_units|peak_rss_mb)' "$work/log"
# Coverage: the edges libFuzzer reached, from its last status line.
grep -Eo 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$work/log" | tail -1
