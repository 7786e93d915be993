#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Takes a picture of the program's window as it opens, in a private Xvfb display.
# Usage: tools/screenshot.sh BINARY OUTPUT.png
set -euo pipefail
binary=$1
output=$2
source "$(dirname "$0")/../tests/e2e/lib.sh"

start_display
start_program "$binary"
window=$(find_window "Velmiro　BMP画像用")
sleep 1  # let the first paint finish
import -window "$window" "$output"
echo "wrote $output"
