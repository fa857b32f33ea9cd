#!/usr/bin/env bash
# Draws the service tool's bitmaps and icons from the DejaVu font (fonts-dejavu-core) with
# ImageMagick: the indicator words (active black on white, inactive grey on grey, 48x48, 16
# colours), the done mark and the program icon.
#   make-tool-images.sh OUTPUT_FOLDER
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/image-prologue.sh"
word loop_on.bmp Loop black white 13
word loop_off.bmp Loop '#808080' '#c0c0c0' 13
word door_on.bmp Door black white 13
word door_off.bmp Door '#808080' '#c0c0c0' 13
word cover_on.bmp $'Sensor\nCover' black white 10
word cover_off.bmp $'Sensor\nCover' '#808080' '#c0c0c0' 10

# The done mark: a green tick; the program icon: "KT" on blue. 32x32 and 16x16 in one file each.
icon() {  # icon FILE DRAW...
  local file=$1
  shift
  "$convert" -size 32x32 xc:none "$@" \( +clone -resize 16x16 \) -colors 256 "$out/$file"
}
icon done.ico -fill '#00a000' -stroke '#006000' -strokewidth 2 -draw "polygon 4,17 12,26 28,6 25,4 12,20 7,14"
icon tool.ico -fill '#2050a0' -draw "roundrectangle 1,1 30,30 5,5" -font "$font" -pointsize 14 -fill white \
  -gravity center -annotate 0 KT
