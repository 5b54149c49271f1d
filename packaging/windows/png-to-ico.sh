#!/bin/sh
# png-to-ico.sh <in.png> <out.ico>
# Wraps one square PNG picture (up to 256 x 256) into an icon file with a
# single PNG entry. Width and height come from the PNG's own header.
set -eu
in="$1"
out="$2"

# Big-endian 32-bit number at a byte offset of the input.
be32() { od -An -tu1 -j "$1" -N 4 "$in" | awk '{ print (($1 * 256 + $2) * 256 + $3) * 256 + $4 }'; }
# The number as four little-endian bytes, or two with n=2.
le() {
  v="$1"; n="${2:-4}"; i=0
  while [ "$i" -lt "$n" ]; do
    printf "\\$(printf '%03o' $((v % 256)))"
    v=$((v / 256)); i=$((i + 1))
  done
}

if [ "$(od -An -tx1 -N 8 "$in" | tr -d ' \n')" != "89504e470d0a1a0a" ]; then
  echo "png-to-ico: $in is not a PNG file" >&2
  exit 1
fi
width=$(be32 16)
height=$(be32 20)
if [ "$width" -lt 1 ] || [ "$width" -gt 256 ] || [ "$height" -lt 1 ] || [ "$height" -gt 256 ]; then
  echo "png-to-ico: $in is ${width}x${height}; an icon entry holds at most 256x256" >&2
  exit 1
fi
size=$(wc -c < "$in")

tmp="$out.tmp.$$"
{
  le 0 2; le 1 2; le 1 2                     # reserved, type icon, one entry
  le $((width % 256)) 1; le $((height % 256)) 1  # 256 is written as 0
  le 0 1; le 0 1                             # no palette, reserved
  le 1 2; le 32 2                            # planes, bits per pixel
  le "$size"; le 22                          # bytes of the picture, its offset
  cat "$in"
} > "$tmp"
mv "$tmp" "$out"
