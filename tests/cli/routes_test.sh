#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every way into and out of velmiro-convert gives what file to file gives. The input as a file,
# through a pipe, a FIFO and /dev/fd (<(…)), converted onto itself, in a folder run, and from
# standard input to standard output, into every format written; into the input's own format
# (over the inputs, every format written) also to standard output, /dev/stdout (a pipe and a
# file) and >(…). Each result is the same bytes as the file-to-file one, or the same failure,
# with no file left and the input untouched. A closed standard output that the picture must go
# to is exit 1.
# Usage: routes_test.sh VELMIRO_CONVERT INPUT [FORMAT...] (FORMAT: the outputs; all by default)
set -uo pipefail
convert=$(readlink -f "$1") input=$(readlink -f "$2")
shift 2
formats=("$@")
[ -f "$input" ] || { echo "FAIL: no input '$input'" >&2; exit 1; }
[ ${#formats[@]} -gt 0 ] || formats=(bmp png jpeg tiff webp pbm pgm ppm pam gif heif avif jxl)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A sanitizer's finding is told apart from a file's failure (exit 1).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}exitcode=86"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}exitcode=87"

name=$(basename "$input") extension=${input##*.}
# The input's own format, by the name the program gives it.
case "$extension" in
  jpg) own=jpeg ;;
  tif) own=tiff ;;
  heic) own=heif ;;
  *) own=$extension ;;
esac
failures=0 runs=0
fail() {
  echo "FAIL: $name into $format, $route: $*" >&2
  failures=$((failures + 1))
}

# The route's exit status and result against the file-to-file one's; a file where none should
# be is a failure's leftover.
check() {
  local status=$1 result=$2
  runs=$((runs + 1))
  if [ "$status" != "$expected" ]; then
    fail "exit $status, file to file $expected: $(head -c 300 "$work/said")"
  elif [ "$expected" = 0 ] && ! cmp -s "$result" "$work/reference"; then
    fail "other bytes than file to file ($(stat -c %s "$result" 2>/dev/null || echo no) bytes)"
  fi
}
check_file() {
  if [ "$expected" != 0 ] && [ -e "$2" ]; then
    runs=$((runs + 1))
    fail "a failure left '$2'"
  else
    check "$@"
  fi
}

fresh() {
  rm -rf "$work/run"
  mkdir "$work/run"
}

for format in "${formats[@]}"; do
  route="file to file"
  fresh
  "$convert" -f "$format" "$input" "$work/run/out" 2>"$work/said"
  expected=$?
  [ "$expected" = 0 ] || [ "$expected" = 1 ] || { fail "exit $expected: $(cat "$work/said")"; continue; }
  [ "$expected" != 0 ] || cp "$work/run/out" "$work/reference"

  route="a pipe in"
  fresh
  # shellcheck disable=SC2002 # a pipe, not the file
  cat "$input" | "$convert" -f "$format" - "$work/run/out" 2>"$work/said"
  check_file "${PIPESTATUS[1]}" "$work/run/out"

  route="a FIFO in"
  fresh
  mkfifo "$work/run/fifo"
  cat "$input" >"$work/run/fifo" 2>/dev/null &
  feeder=$!
  "$convert" -f "$format" "$work/run/fifo" "$work/run/out" 2>"$work/said"
  status=$?
  kill "$feeder" 2>/dev/null  # where the program never opened the FIFO
  wait "$feeder" 2>/dev/null
  check_file "$status" "$work/run/out"

  route="/dev/fd in"
  fresh
  "$convert" -f "$format" <(cat "$input") "$work/run/out" 2>"$work/said"
  check_file $? "$work/run/out"

  route="onto itself"
  fresh
  cp "$input" "$work/run/same.$extension"
  "$convert" -f "$format" "$work/run/same.$extension" "$work/run/same.$extension" 2>"$work/said"
  status=$?
  if [ "$status" != 0 ] && ! cmp -s "$input" "$work/run/same.$extension"; then
    fail "a failure changed the input"
  fi
  check "$status" "$work/run/same.$extension"

  route="a folder run"
  fresh
  mkdir "$work/run/folder"
  "$convert" --quiet -f "$format" -o "$work/run/folder" "$input" 2>"$work/said"
  status=$?
  written=("$work/run/folder"/*)
  if [ "$expected" = 0 ] && [ ${#written[@]} != 1 ]; then
    fail "wrote ${written[*]}"
  fi
  check_file "$status" "${written[0]}"

  route="standard input to standard output"
  fresh
  # shellcheck disable=SC2002
  cat "$input" | "$convert" -f "$format" - - 2>"$work/said" | cat >"$work/run/out"
  check "${PIPESTATUS[1]}" "$work/run/out"

  # Into the input's own format, which a stream takes unasked.
  [ "$format" = "$own" ] || continue
  route="standard output into a file"
  fresh
  "$convert" "$input" - >"$work/run/out" 2>"$work/said"
  check $? "$work/run/out"

  route="/dev/stdout"
  fresh
  "$convert" "$input" /dev/stdout 2>"$work/said" | cat >"$work/run/out"
  check "${PIPESTATUS[0]}" "$work/run/out"

  route="/dev/stdout into a file"  # saved by the file's own name
  fresh
  "$convert" "$input" /dev/stdout >"$work/run/out" 2>"$work/said"
  check $? "$work/run/out"

  route=">(…)"
  fresh
  "$convert" "$input" >(cat >"$work/run/out") 2>"$work/said"
  status=$?
  wait $!
  check "$status" "$work/run/out"

  route="a closed standard output"
  fresh
  "$convert" "$input" - >&- 2>"$work/said"
  status=$?
  runs=$((runs + 1))
  [ "$status" = 1 ] || fail "exit $status"
  [ -s "$work/said" ] || fail "said nothing"
done

[ "$failures" = 0 ] || { echo "$failures of $runs routes failed" >&2; exit 1; }
echo "$name: $runs routes into ${#formats[@]} formats give what file to file gives"
