#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion offers velmiro-convert's options, methods, formats and depths.
# Usage: completion_test.sh COMPLETION_FILE
set -euo pipefail
source "$1"
complete_line() {  # the words of a command line, the last one being completed
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  _velmiro_convert
  echo "${COMPREPLY[*]}"
}
check() {
  local expected=$1 got
  shift
  got=$(complete_line "$@")
  [ "$got" = "$expected" ] || { echo "FAIL: '$*' completes to '$got', not '$expected'" >&2; exit 1; }
}
check '--method' velmiro-convert --me
check '--skip-existing' velmiro-convert --sk
check '--totals' velmiro-convert --to
check '--list-formats' velmiro-convert --li
check '--null --no-clobber' velmiro-convert --n
check 'two-colour-average two-colour-green' velmiro-convert -m two
check 'jpeg jxl' velmiro-convert --format j
check '24 32 36' velmiro-convert --depth ''
check '' velmiro-convert -p ''
echo "completion: options, methods, formats and depths complete"
