#!/bin/sh
# Remakes the seed corpus of fuzz_decoders (tests/fuzz/corpus/decoders): one
# small file for each variant of each format the decoders read, made by
# ImageMagick from its built-in patterns.
set -eu
out=$(dirname "$0")/corpus/decoders
mkdir -p "$out"
cd "$out"
src="-size 12x9 gradient:#ff8000-#0040ff"
alpha="$src ( -size 12x9 gradient:white-black ) -alpha off -compose copy-opacity -composite"
# Each line: the file to write (a coder prefix such as BMP3: chooses the
# variant), then how to make it.
while read -r name options; do
    # shellcheck disable=SC2086  # the options are words
    convert $options "$name"
done <<LIST
rgb.png $src
rgba.png $alpha
grey16.png $src -colorspace gray -depth 16
PNG8:palette.png $src
interlaced.png $alpha -interlace PNG
baseline.jpg $src
progressive.jpg $src -interlace JPEG
grey.jpg $src -colorspace gray
cmyk.jpg $src -colorspace CMYK
BMP3:bmp24.bmp $src -type truecolor
BMP:bmp-v5.bmp $alpha
BMP3:bmp-palette4.bmp $src -colors 16 -type palette
BMP3:bmp-rle8.bmp $src -colors 60 -type palette -compress rle
BMP:bmp-565.bmp $src -define bmp:subtype=RGB565
BMP2:bmp-os2.bmp $src
plain.tif $src -compress none
lzw-alpha.tif $alpha -compress lzw
grey16.tif $src -colorspace gray -depth 16
palette.tif $src -type palette
tiled.tif $src -define tiff:tile-geometry=16x16
ycbcr.tif $src -compress jpeg
lossless.webp $alpha -define webp:lossless=true
lossy.webp $src -quality 50
animated.webp -delay 10 $src ( $src -flip ) -loop 0
transparent.gif $alpha -channel A -threshold 50% +channel
interlaced.gif $src -interlace GIF
frame-offset.gif $src -set page 20x15+5+4
LIST
