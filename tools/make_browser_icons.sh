#!/bin/bash
# Draws the browser's pictures into resources/browser/ (ImageMagick "convert"): the lists' 18x18 row icons (strips
# of two, named by their bitmap number), the image menu's 16x16 pictures and the two 100x27 faces of a tab button.
# The files are checked in; run it only to change them.
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/resources/browser"
mkdir -p "$out"
cd "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

i18() { local name=$1; shift; convert -size 18x18 xc:none -strokewidth 1 "$@" "PNG32:$tmp/$name.png"; }
strip() { convert "$tmp/$2.png" "$tmp/$3.png" +append "PNG32:$1.png"; }
bmp16() { local name=$1; shift; convert -size 16x16 xc:none -strokewidth 1 "$@" "PNG32:menubmp_$name.png"; }

# Patient list: empty and checked box.
i18 box0 -fill white -stroke '#404040' -draw "rectangle 3,3 14,14"
i18 box1 -fill white -stroke '#404040' -draw "rectangle 3,3 14,14" -stroke '#1f7a1f' -strokewidth 2 \
    -draw "polyline 5,9 8,12 13,5"
strip list_201 box0 box1
# Image list: an image, an image with its project, a spare, and an image with its tracing.
i18 img0 -fill '#dfe7ef' -stroke '#50606f' -draw "rectangle 2,3 15,14" -fill '#7f8f9f' -stroke none \
    -draw "polygon 3,13 7,8 10,11 12,9 14,13"
i18 img1 -fill '#dfe7ef' -stroke '#50606f' -draw "rectangle 2,3 15,14" -fill '#2f6fb3' -stroke none \
    -draw "rectangle 9,9 16,16" -fill white -draw "rectangle 11,11 14,14"
i18 img2 -fill '#efe7df' -stroke '#6f604f' -draw "rectangle 2,3 15,14"
i18 img3 -fill '#dfe7ef' -stroke '#50606f' -draw "rectangle 2,3 15,14" -fill none -stroke '#c0392b' -strokewidth 2 \
    -draw "polyline 4,12 7,7 10,10 14,5"
strip list_203 img0 img1
strip list_35039 img2 img3

# Image menu: 2D CD, CD, date, exam name.
bmp16 267 -fill '#c8d8e8' -stroke '#405060' -draw "circle 8,8 8,1" -fill white -draw "circle 8,8 8,6" \
    -fill '#405060' -stroke none -font DejaVu-Sans-Bold -pointsize 6 -annotate +1+15 "2D"
bmp16 268 -fill '#c8d8e8' -stroke '#405060' -draw "circle 8,8 8,1" -fill white -draw "circle 8,8 8,6"
bmp16 269 -fill white -stroke '#405060' -draw "rectangle 2,3 13,14" -fill '#c0392b' -stroke none \
    -draw "rectangle 2,3 13,5" -fill '#405060' -draw "rectangle 4,8 5,9" -draw "rectangle 7,8 8,9" \
    -draw "rectangle 10,8 11,9" -draw "rectangle 4,11 5,12"
bmp16 271 -fill none -stroke '#405060' -draw "line 2,4 13,4" -draw "line 2,8 13,8" -draw "line 2,12 9,12" \
    -stroke '#2f6fb3' -strokewidth 2 -draw "line 10,14 14,10"

# Tab button faces: the current tab (174) and the others (175).
convert -size 100x27 gradient:'#f4f6ee'-'#c9cfba' -fill none -stroke '#5b5646' -draw "roundrectangle 0,0 99,30 6,6" \
    "PNG32:tab_174.png"
convert -size 100x27 gradient:'#c4c9b6'-'#9da38d' -fill none -stroke '#5b5646' -draw "roundrectangle 0,0 99,30 6,6" \
    "PNG32:tab_175.png"
