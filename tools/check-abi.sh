#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# libvelmiro's ABI against the one recorded in library/abi (abidw, Debian's abigail-tools):
# a change that breaks callers fails unless the soname changes with it; an addition passes and
# asks for the record to be made again. `record` makes the record from a build's library.
# Usage: tools/check-abi.sh check|record LIBRARY
set -euo pipefail
cd "$(dirname "$0")/.."
mode=$1
library=$2
headers=library/include/velmiro
soname=$(objdump -p "$library" | awk '/SONAME/ { print $2 }')
record=library/abi/$soname.abi

if [ "$mode" = record ]; then
  abidw --no-corpus-path --no-show-locs --no-comp-dir-path --exported-interfaces-only --headers-dir "$headers" \
    --drop-private-types --out-file "$record" \
    "$library"
  echo "recorded the ABI of $soname in $record"
  exit 0
fi
if [ ! -e "$record" ]; then
  echo "the soname $soname is new: no ABI recorded for it to keep (tools/check-abi.sh record)"
  exit 0
fi
set +e
report=$(abidiff --exported-interfaces-only --headers-dir2 "$headers" --drop-private-types \
  "$record" "$library")
status=$?
set -e
echo "$report"
# abidiff's status is a set of bits: 1 an error, 2 a usage error, 4 a change, 8 an incompatible
# change. A change of what a function or variable is (its parameters, its types) breaks callers
# as a removal does: only additions keep the ABI.
if (( status & 3 )); then
  echo "FAIL: abidiff could not compare $record with $library" >&2
  exit 1
fi
breaking=$(echo "$report" | grep -E 'changes summary: ' | grep -cvE ': 0 Removed, 0 Changed' || true)
if (( status & 8 )) || [ "$breaking" -ne 0 ]; then
  echo "FAIL: $library breaks the ABI of $soname: change the soname with it" >&2
  exit 1
fi
if (( status & 4 )); then
  echo "$library adds to the ABI of $soname: record it again (tools/check-abi.sh record)"
fi
echo "libvelmiro: the ABI of $soname is kept"
