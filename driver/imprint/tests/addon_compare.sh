#!/bin/bash
# The add-on back pages of the scan test against ImageMagick's own drawing of the same text: each
# character's cell cut from the font bitmap, turned upright, put on the page scanned without the
# add-on at the text's place; every pixel must agree.
# Usage: addon_compare.sh FONT_DIR RUNNER... TEST_EXE
set -eu
fonts=$1
shift
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
KT_ADDON_DUMP="Z:$out" "$@" --gtest_filter='AddonScan.BackPagesCarryTheTextAndTheCounter' > "$out/run.log" 2>&1 ||
  { cat "$out/run.log"; exit 1; }
n=0
while read -r plain drawn font text x y pitch; do
  args=()
  for ((i = 0; i < ${#text}; i++)); do
    cell=$(($(printf '%d' "'${text:i:1}") - 32))
    args+=("(" "$fonts/$font" -crop "40x40+$((cell % 16 * 40))+$((cell / 16 * 40))" +repage -rotate 270 ")"
           -geometry "+$((x + i * pitch))+$y" -compose Darken -composite)
  done
  convert "$out/$plain" "${args[@]}" "$out/expected-$drawn.png"
  ae=$(compare -metric AE "$out/expected-$drawn.png" "$out/$drawn" null: 2>&1) || true
  if [ "$ae" != 0 ]; then
    echo "$drawn ($text): $ae pixels differ from ImageMagick's drawing"
    exit 1
  fi
  n=$((n + 1))
done < <(tr -d '\r' < "$out/cases.txt")
echo "$n back pages equal ImageMagick's drawing"
[ "$n" -eq 9 ]
