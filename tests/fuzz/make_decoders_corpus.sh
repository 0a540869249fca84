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
# Tall enough for a JPEG's scan to be cut into bands (with the fuzzer's
# small-bands setting). ImageMagick writes no restart markers:
# bands-restarts.jpg (one after every MCU row) and bands-restarts-7.jpg
# (every 7 MCUs) are bands-420.jpg and bands-444.jpg transcoded by libjpeg
# (jpeg_read_coefficients, restart_in_rows = 1 or restart_interval = 7,
# jpeg_write_coefficients), and are kept as they are; so is
# met-past-the-end.jpg, bands-420.jpg with 195 bytes after its scan that
# read on as MCUs, which the fuzzer found to be cut wrongly.
tall="-size 24x80 gradient:#ff8000-#0040ff -swirl 200"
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
bands-420.jpg $tall -quality 75 -sampling-factor 2x2
bands-444.jpg $tall -quality 92 -sampling-factor 1x1
bands-standard.jpg $tall -quality 75 -define jpeg:optimize-coding=false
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
planar.tif $src -depth 8 -interlace plane -compress zip
tiled-planar.tif $src -define tiff:tile-geometry=16x16 -interlace plane -compress zip
TIFF64:bigtiff.tif $src -depth 8
ycbcr.tif $src -compress jpeg
lossless.webp $alpha -define webp:lossless=true
lossy.webp $src -quality 50
animated.webp $src ( -size 5x4 xc:red -set page +4+2 ) -set delay 10 -loop 0
transparent.gif $alpha -channel A -threshold 50% +channel
interlaced.gif $src -interlace GIF
frames.gif $src ( -size 5x4 xc:red -set page +3+2 ) ( -size 4x6 xc:blue -set page +7+1 ) -set delay 10 -loop 0 -dispose previous
LIST
