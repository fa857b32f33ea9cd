#!/usr/bin/env bash
# Makes the fuzzing seeds under OUT (default build/native/seeds), one folder per harness: files
# made by outside tools (tiffcp, ImageMagick's convert, cjpeg/jpegtran), Group 4 and T.4 strips
# cut from them, the project's INI files, and the malformed cases of the modules' tests written
# out as files. Each input starts with the parameters its harness reads (see harness/*.cpp).
# Made once: a stamp holding this script's hash skips the work while it is unchanged.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../build/native/seeds}
mkdir -p "$out"
out=$(cd "$out" && pwd)
stamp=$out/.made
hash=$(cat "$0" "$here/seeds.py" | sha256sum | cut -d' ' -f1)
[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$hash" ] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Bi-level, grey and colour pictures, then TIFF files of every kind the readers meet.
cd "$work"
convert -size 203x61 pattern:checkerboard -monochrome bw1.pbm
convert -size 1728x40 pattern:leftshingle -monochrome bw2.pbm
convert -size 97x33 plasma:fractal -seed 7 -monochrome bw3.pbm 2>/dev/null || convert -size 97x33 pattern:gray50 -monochrome bw3.pbm
convert -size 64x48 gradient:black-white grey.pgm
convert -size 40x30 gradient:red-blue colour.ppm
n=0
for src in bw1 bw2 bw3; do
  convert $src.pbm -compress None $src.tif
  tiffcp -c g4 $src.tif $src-g4.tif
  tiffcp -c g3:1d $src.tif $src-g3.tif
  tiffcp -c g3:1d:fill $src.tif $src-g3fill.tif
  tiffcp -B -c g4 -r 16 $src.tif $src-g4-be-strips.tif
done
convert grey.pgm -compress None grey.tif
convert colour.ppm -compress None colour.tif
tiffcp -c lzw grey.tif grey-lzw.tif
tiffcp -B -c lzw -r 8 colour.tif colour-lzw-be.tif
tiffcp -L -c none -r 5 colour.tif colour-strips.tif
tiffcp bw1-g4.tif grey.tif colour.tif multi.tif
tiffcp -B bw2-g4.tif colour-lzw-be.tif multi-be.tif
# BMP files of 1, 4, 8 and 24 bits.
convert bw1.pbm -type bilevel BMP3:bmp1.bmp
convert grey.pgm -colors 16 -type palette BMP3:bmp4.bmp
convert grey.pgm -type palette BMP3:bmp8.bmp
convert colour.ppm -type truecolor BMP3:bmp24.bmp
# JPEG: baseline, progressive, restart intervals, grey.
cjpeg -quality 75 colour.ppm >base.jpg
cjpeg -progressive colour.ppm >prog.jpg
cjpeg -restart 1 grey.pgm >restart.jpg
jpegtran -optimize -restart 2 base.jpg >restart2.jpg

python3 "$here/seeds.py" "$work" "$out" "$here/.."
echo "$hash" >"$stamp"
