#!/usr/bin/env bash
# Draws the icons of the host-side programs from the DejaVu font (fonts-dejavu-core) with
# ImageMagick: the test program's "BF" on green and the log preference editor's "LOG" on grey,
# 32x32 and 16x16 in one file each.
#   make-host-icons.sh OUTPUT_FOLDER
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/image-prologue.sh"
icon() {  # icon FILE COLOUR TEXT POINTS
  "$convert" -size 32x32 xc:none -fill "$2" -draw "roundrectangle 1,1 30,30 5,5" -font "$font" \
    -pointsize "$4" -fill white -gravity center -annotate 0 "$3" \( +clone -resize 16x16 \) -colors 256 "$out/$1"
}
icon flex.ico '#207040' BF 14
icon logprefs.ico '#505060' LOG 10
