# Shared by the end-to-end tests: a private Xvfb display and the program in it.
# SPDX-License-Identifier: MIT
# Sourcing scripts get: start_display, start_program BINARY, find_window CAPTION, fail MESSAGE.
# Every wait is for a state (a window, a title, a file, the program's end), polled until a
# deadline far beyond what an idle machine needs: a loaded one may take many times longer.
set -euo pipefail

# Polls COMMAND every 0.1 s for up to SECONDS; fails unless it succeeded.
wait_until() {
  local seconds=$1
  shift
  local tries=$((seconds * 10))
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

work=$(mktemp -d)
xvfb_pid=""
program_pid=""

cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [ -s "$work/program.log" ]; then
    echo "--- the program printed:" >&2
    cat "$work/program.log" >&2
  fi
  exit 1
}

start_display() {
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  wait_until 60 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(tr -d '\n' <"$work/display")"
  unset QT_QPA_PLATFORM
  # The display number comes before the server takes clients: wait until one can connect.
  # (-noreset above: else the probe's leaving would reset the server under the program.)
  connects() { xdpyinfo >/dev/null 2>&1; }
  wait_until 60 connects || fail "no client could connect to Xvfb on $DISPLAY: $(cat "$work/xvfb.log")"
}

start_program() {
  "$@" >"$work/program.log" 2>&1 &
  program_pid=$!
}

# Prints the id of the first window whose title is exactly CAPTION, waiting up to 90 s (a first
# start on a fresh machine builds the font caches).
find_window() {
  local caption=$1 id
  for _ in $(seq 900); do
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended before showing '$caption'"
    for id in $(xdotool search --onlyvisible --name "" 2>/dev/null || true); do
      if [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$caption" ]; then
        echo "$id"
        return 0
      fi
    done
    sleep 0.1
  done
  fail "no window titled '$caption'"
}

# Prints the id of a titled window other than EXCLUDE (a dialog), waiting up to 60 s.
find_other_window() {
  local exclude=$1 id
  for _ in $(seq 600); do
    for id in $(xdotool search --onlyvisible --name "" 2>/dev/null || true); do
      if [ "$id" != "$exclude" ] && [ -n "$(xdotool getwindowname "$id" 2>/dev/null)" ]; then
        echo "$id"
        return 0
      fi
    done
    sleep 0.1
  done
  fail "no dialog opened"
}

# Waits for the program to end; its exit code is then in program_status.
wait_program() {
  ended() { ! kill -0 "$program_pid" 2>/dev/null; }
  wait_until 60 ended || fail "the program did not end"
  # Here, not in a command substitution: only the shell that started the program may wait
  # for it, and a subshell that forked before it ended can't.
  program_status=0
  wait "$program_pid" || program_status=$?
  program_pid=""
}
