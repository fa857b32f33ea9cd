#!/usr/bin/env bash
# Builds the add-on font generator for the build host and writes the twelve font bitmaps
# (addon124.bmp ... addon135.bmp) into $1, with a contact sheet of them for a person to look at.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
c++ -O1 -o "$tmp/make_addon_fonts" "$here/make_addon_fonts.cpp" $(pkg-config --cflags --libs freetype2)
"$tmp/make_addon_fonts" /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf "$tmp"
for f in "$tmp"/addon*.bmp; do mv "$f" "$out/"; done
if command -v montage >/dev/null 2>&1; then
  # Upright, as the painter turns them, with their resource numbers.
  montage -font DejaVu-Sans -label '%t' "$out"/addon*.bmp -rotate -90 -tile 6x -geometry +8+8 \
    "$out/addon-fonts-contact.png" >/dev/null 2>&1 || true
fi
