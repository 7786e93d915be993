#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Converts every file of the public test suites with -n 0 and compares the pixels with the
# codec library's own decoding; corrupt files (PngSuite's x*) must be refused with exit 1 and
# no output. Prints a line a file that differs and the counts.
# Usage: tools/check-suites.sh BUILD_DIR SUITES_DIR
set -uo pipefail
build=$1 suites=$2
convert=$build/cli/velmiro-convert reference=$build/tools/reference_decode
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
same=0 refused=0 differ=0 corrupt_ok=0 corrupt_bad=0
for f in "$suites"/png/*.png; do
  name=$(basename "$f")
  rm -f "$work/out.png"
  "$convert" -n 0 "$f" "$work/out.png" 2>"$work/err"
  code=$?
  if [[ $name == x* ]]; then
    if [[ $code -eq 1 && ! -e $work/out.png ]]; then corrupt_ok=$((corrupt_ok + 1))
    else corrupt_bad=$((corrupt_bad + 1)); echo "ACCEPTED $name"; fi
    continue
  fi
  if [[ $code -ne 0 ]]; then refused=$((refused + 1)); echo "REFUSED $name: $(cat "$work/err")"; continue; fi
  if cmp -s <("$reference" "$f") <("$reference" "$work/out.png"); then same=$((same + 1))
  else differ=$((differ + 1)); echo "DIFFERS $name"; fi
done
summary="png: $same exact, $differ differ, $refused refused; corrupt: $corrupt_ok refused, $corrupt_bad accepted"

# Every other suite's files are valid: each is read exactly as its library reads it, or
# refused with a message.
check_suite() {
  local suite=$1 pattern=$2 format=$3 same=0 differ=0 refused=0
  for f in "$suites/$suite"/$pattern; do
    name=$(basename "$f")
    rm -f "$work/out"
    if ! "$convert" -n 0 --format "$format" "$f" "$work/out" 2>"$work/err"; then
      refused=$((refused + 1)); echo "REFUSED $name: $(cat "$work/err")"; continue
    fi
    if cmp -s <("$reference" "$f") <("$reference" "$work/out"); then same=$((same + 1))
    else differ=$((differ + 1)); echo "DIFFERS $name"; fi
  done
  summary="$summary
$suite: $same exact, $differ differ, $refused refused"
}
check_suite jpeg '*.jpg' png
check_suite webp '*.webp' png
check_suite tiff '*.tif*' tiff
echo "$summary"
