#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Gathers velmiro-convert's English messages and merges them into each catalogue, for a
# translator to fill in what is new (msgfmt --statistics po/ja.po tells what is left).
set -euo pipefail
cd "$(dirname "$0")/.."
template=$(mktemp --suffix=.pot)
trap 'rm -f "$template"' EXIT
xgettext --from-code=UTF-8 -k -ktranslated -ktranslatedf:1 -ktranslatednf:1,2 -kN_ --package-name=velmiro-convert \
  -o "$template" cli/*.cpp
for catalogue in po/*.po; do msgmerge --quiet --update --backup=none "$catalogue" "$template"; done
