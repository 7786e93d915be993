#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The real program under Xvfb loads a BMP file through the real open dialog, converts it with
# the opening settings, saves it through the real save dialog, and the file holds what
# velmiro-convert writes for the same settings.
source "$(dirname "$0")/lib.sh"
binary=$1
make_sample=$2
convert=$3

"$make_sample" "$work/input.bmp"
"$convert" -m 4 -p 50 "$work/input.bmp" "$work/expected.bmp"

# The program keeps nothing between runs: its home and configuration folders stay empty.
mkdir "$work/home" "$work/config"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config"

start_display
start_program "$binary"
window=$(find_window "Velmiro　BMP画像用")

# Clicks the button whose centre is at X, Y, then answers the file dialog it opens with PATH.
# The keys go to the dialog once it has the input focus; the program takes its events in order,
# so each later click comes after the command before it has ended.
answer_dialog() {
  local x=$1 y=$2 path=$3 dialog=""
  xdotool mousemove --window "$window" "$x" "$y" click 1
  dialog=$(find_other_window "$window")
  xdotool windowfocus --sync "$dialog"
  focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$dialog" ]; }
  wait_until 60 focused || fail "the dialog never had the focus"
  xdotool type --delay 5 "$path"
  xdotool key Return
  find_window "$path" >/dev/null
}

answer_dialog 96 336 "$work/input.bmp"   # 画像ファイルの読み込み
xdotool mousemove --window "$window" 96 400 click 1   # 色変換
answer_dialog 97 792 "$work/output.bmp"  # 変換後の画像を名前を付けて保存
# The title changes before the file is written; the file appears whole, renamed into place.
wait_until 60 test -s "$work/output.bmp" || fail "nothing was saved"
cmp "$work/output.bmp" "$work/expected.bmp" || fail "the saved file differs from velmiro-convert's result"

xdotool mousemove --window "$window" 94 853 click 1   # close
wait_program
code=$program_status
[ "$code" = 0 ] || fail "exit code $code"
left=$(find "$work/home" "$work/config" -mindepth 1)
[ -z "$left" ] || fail "the program stored state: $left"
