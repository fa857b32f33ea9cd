#!/usr/bin/env bash
# Builds the glyph generator for the build host and writes the glyph table to $1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
c++ -O1 -o "$tmp/make_ocr_glyphs" "$here/make_ocr_glyphs.cpp" $(pkg-config --cflags --libs freetype2)
"$tmp/make_ocr_glyphs" /usr/share/fonts/truetype/ocr-a/OCRA.ttf /usr/share/fonts/opentype/ocr-b/OCRB.otf > "$out.tmp"
mv "$out.tmp" "$out"
