#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every NAME.bmp of a folder through velmiro-convert as a re-save in 24 bits and compares
# the result with the folder's NAME.ref*.png pictures; prints the files that don't match and
# the counts. Usage: tools/measure-bmp-folder.sh BUILD_FOLDER FOLDER...
set -uo pipefail
build=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for folder in "$@"; do
  matched=0
  total=0
  for file in "$folder"/*.bmp; do
    name=$(basename "$file" .bmp)
    total=$((total + 1))
    references=("$folder/$name".ref*.png)
    if [[ ! -e ${references[0]} ]]; then
      echo "  $name: no reference picture"
      continue
    fi
    if ! message=$("$build/cli/velmiro-convert" -n 0 --depth 24 "$file" "$scratch/out.bmp" 2>&1); then
      echo "  $name: ${message#*: }"
      continue
    fi
    if QT_QPA_PLATFORM=offscreen "$build/tools/compare_with_reference" "$scratch/out.bmp" \
      "${references[@]}"; then
      matched=$((matched + 1))
    else
      echo "  $name: differs from its reference"
    fi
  done
  echo "$folder: $matched of $total match"
done
