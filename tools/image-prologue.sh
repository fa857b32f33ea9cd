# The common start of the image generators, sourced by them with their arguments: the output
# folder (the first argument, made when missing), the DejaVu font (fonts-dejavu-core), ImageMagick's
# convert, and `word`, an indicator word on a 48x48 square in 16 colours as a BMP.
out=$1
mkdir -p "$out"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
[ -e "$font" ] || font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
convert=convert
[ -x /usr/bin/convert ] && convert=/usr/bin/convert

word() {  # word FILE TEXT FOREGROUND BACKGROUND SIZE
  "$convert" -size 48x48 "xc:$4" -font "$font" -pointsize "$5" -fill "$3" -gravity center \
    -annotate 0 "$2" -colors 16 -type Palette "BMP3:$out/$1"
}
