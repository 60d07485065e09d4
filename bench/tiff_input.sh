#!/bin/sh
# By hand: toimg on a 2048 x 2048 16-bit LZW TIFF against libtiff's
# "tiffcp -c none" on the same file, and centax-smooth against
# imcentax-smooth on the same image. Needs ImageMagick, libtiff-tools and
# hyperfine; run from the source tree after a release build.
set -e
bin=${BIN:-build/bin}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -size 2048x2048 plasma:fractal -colorspace gray -depth 16 -compress none "$work/plain.tif"
tiffcp -c lzw:2 "$work/plain.tif" "$work/lzw.tif"
"$bin/toimg" "$work/lzw.tif" "$work/in.img"
hyperfine -w 3 -N \
  "$bin/toimg $work/lzw.tif $work/out.img" \
  "tiffcp -c none $work/lzw.tif $work/copy.tif"
hyperfine -w 2 -N \
  "$bin/centax-smooth 1030.5 0.01 0 $work/lzw.tif $work/c.tif" \
  "$bin/imcentax-smooth 1030.5 0.01 0 $work/in.img $work/c.img"
