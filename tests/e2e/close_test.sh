#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The real program under Xvfb: the window opens with its caption and client size, and "close"
# ends it with exit code 0.
source "$(dirname "$0")/lib.sh"
binary=$1

start_display
start_program "$binary"
window=$(find_window "Velmiro　BMP画像用")
geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
[ "$geometry" = "1375x900" ] || fail "client size is $geometry, not 1375x900"

# The centre of the "close" button, at 16, 837 and 157 × 33.
xdotool mousemove --window "$window" 94 853 click 1
wait_program
code=$program_status
[ "$code" = 0 ] || fail "exit code $code"
