#!/usr/bin/env bash
# Draws the pictures of the service tool's adjustment and check dialogs with ImageMagick: the Regist
# and Feed indicator words (active black on white, inactive grey on grey, 48x48, 16 colours), the
# red and grey lamps (16x16) and the shading-sheet notice (266x61, black on white).
#   make-adjust-images.sh OUTPUT_FOLDER
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/image-prologue.sh"
word regist_on.bmp Regist black white 11
word regist_off.bmp Regist '#808080' '#c0c0c0' 11
word feed_on.bmp Feed black white 13
word feed_off.bmp Feed '#808080' '#c0c0c0' 13

lamp() {  # lamp FILE FILL EDGE
  "$convert" -size 16x16 xc:'#c0c0c0' -fill "$2" -stroke "$3" -draw "circle 7.5,7.5 7.5,1.5" -type TrueColor \
    "BMP3:$out/$1"
}
lamp lamp_on.bmp '#ff0000' '#800000'
lamp lamp_off.bmp '#a0a0a0' '#606060'

"$convert" -size 266x61 xc:white -font "$font" -pointsize 15 -fill black -gravity center \
  -annotate 0 "Please Remove the Shading Sheet." -type TrueColor "BMP3:$out/shading_sheet.bmp"
