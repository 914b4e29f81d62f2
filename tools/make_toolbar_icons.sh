#!/bin/bash
# Draws the toolbar's flat icons and logo pictures into resources/toolbar/ (ImageMagick "convert").
# Button icons are 32x32 and named by their icon resource number, menu icons 16x16 by their command id, the logos
# about 150x40 by their bitmap number. Run from anywhere; the files are checked in, so run it only to change them.
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/resources/toolbar"
mkdir -p "$out"
cd "$out"

# A 32x32 transparent canvas with the drawing commands given.
icon32() { local name=$1; shift; convert -size 32x32 xc:none -strokewidth 2 "$@" "PNG32:$name.png"; }
icon16() { local name=$1; shift; convert -size 16x16 xc:none -strokewidth 1 "$@" "PNG32:menu_$name.png"; }
label32() {  # name, fill colour, text
    icon32 "$1" -fill "$2" -stroke none -draw "roundrectangle 1,3 30,28 5,5" \
        -fill white -font DejaVu-Sans-Bold -pointsize "$4" -gravity center -annotate +0+0 "$3"
}

# ---- capture buttons (two sets: 184-189 and 229/230/233/234) ----
label32 184 '#2f6fb3' CT 13
label32 233 '#1d4f86' CT 13
label32 185 '#3a8f5c' PAN 10
label32 229 '#226b41' PAN 10
label32 186 '#8a5cb0' CEP 10
label32 234 '#643f86' CEP 10
label32 187 '#b07a2f' TMJ 10
icon32 188 -fill '#4a4a4a' -stroke none -draw "roundrectangle 9,4 23,27 3,3" -fill '#9fd0ff' -draw "rectangle 12,8 20,23"
icon32 230 -fill '#2a2a2a' -stroke none -draw "roundrectangle 9,4 23,27 3,3" -fill '#6fb8ff' -draw "rectangle 12,8 20,23"
icon32 189 -fill '#555555' -stroke none -draw "roundrectangle 3,9 28,26 3,3" -draw "rectangle 10,6 18,9" \
    -fill '#cfe8ff' -stroke '#333333' -strokewidth 2 -draw "circle 16,17 16,22"

# ---- viewer buttons ----
icon32 164 -fill '#e8a33d' -stroke '#8a5a12' -draw "polygon 16,3 28,9 16,15 4,9" -fill '#c98320' \
    -draw "polygon 4,9 16,15 16,29 4,23" -fill '#f4c06d' -draw "polygon 28,9 16,15 16,29 28,23"
icon32 167 -fill none -stroke '#2f4f6f' -draw "rectangle 3,5 28,26" -draw "line 16,5 16,26" -draw "line 3,16 28,16"
icon32 171 -fill '#222222' -stroke white -strokewidth 1 -draw "polygon 8,3 8,26 14,20 18,29 22,27 18,18 25,18"
icon32 172 -fill '#222222' -stroke '#222222' -draw "circle 16,16 16,3" -fill white -draw "path 'M 16,3 A 13,13 0 0,0 16,29 Z'"
icon32 170 -fill none -stroke '#2f6fb3' -strokewidth 3 -draw "arc 5,5 27,27 40,320" -fill '#2f6fb3' -stroke none \
    -draw "polygon 24,2 30,12 19,11"
icon32 173 -fill none -stroke '#333333' -strokewidth 3 -draw "circle 13,13 13,4" -draw "line 20,20 29,29" \
    -strokewidth 2 -draw "line 9,13 17,13" -draw "line 13,9 13,17"
icon32 169 -fill '#333333' -stroke none -draw "polygon 16,1 21,7 11,7" -draw "polygon 16,31 21,25 11,25" \
    -draw "polygon 1,16 7,11 7,21" -draw "polygon 31,16 25,11 25,21" -draw "rectangle 15,6 17,26" -draw "rectangle 6,15 26,17"
icon32 165 -fill '#f2c14e' -stroke '#7a5a10' -draw "polygon 6,26 9,19 23,5 27,9 13,23" -fill '#333333' -draw "polygon 6,26 9,19 13,23"
icon32 168 -fill '#e9d8a6' -stroke '#7a6a30' -draw "rectangle 2,11 29,21" -stroke '#7a6a30' \
    -draw "line 7,11 7,16" -draw "line 12,11 12,18" -draw "line 17,11 17,16" -draw "line 22,11 22,18" -draw "line 27,11 27,16"
icon32 166 -fill '#2f6fb3' -stroke none -draw "circle 16,16 16,2" -fill white -font DejaVu-Sans-Bold -pointsize 20 \
    -gravity center -annotate +0+1 "?"
icon32 210 -fill none -stroke '#b03030' -strokewidth 3 -draw "rectangle 4,4 19,27" -fill '#b03030' -stroke none \
    -draw "polygon 30,16 22,9 22,23" -draw "rectangle 12,14 24,18"

# ---- menu items ----
icon16 32788 -fill none -stroke '#333333' -draw "bezier 2,12 5,2 10,14 14,3"
icon16 32785 -fill '#333333' -stroke '#333333' -draw "line 2,14 12,4" -draw "polygon 14,2 8,4 12,8"
icon16 32786 -fill none -stroke '#333333' -draw "rectangle 2,4 13,12"
icon16 32787 -fill none -stroke '#333333' -draw "ellipse 8,8 6,5 0,360"
icon16 32789 -fill none -stroke '#333333' -draw "polyline 2,13 5,3 10,9 14,2"
icon16 32790 -fill '#333333' -font DejaVu-Sans-Bold -pointsize 13 -gravity center -annotate +0+0 "T"
icon16 32871 -fill '#d9d9d9' -stroke '#555555' -draw "polygon 5,1 11,1 10,15 6,15" -draw "line 5,5 11,5" -draw "line 5,9 10,9"
icon16 32872 -fill none -stroke '#555555' -draw "line 2,4 14,4" -draw "line 2,8 14,8" -draw "line 2,12 14,12"
icon16 32976 -fill '#f08080' -stroke '#803030' -draw "polygon 2,11 8,4 14,10 9,14 5,14"
icon16 32842 -fill none -stroke '#b03030' -strokewidth 2 -draw "line 4,4 12,12" -draw "line 12,4 4,12"
icon16 32815 -fill none -stroke '#b03030' -strokewidth 2 -draw "rectangle 2,2 13,13" -draw "line 4,4 11,11" -draw "line 11,4 4,11"
icon16 32804 -fill '#2f6fb3' -stroke none -draw "rectangle 2,2 13,13" -fill white -draw "rectangle 4,2 11,6" -draw "rectangle 4,9 11,13"
icon16 32813 -fill none -stroke '#555555' -strokewidth 2 -draw "circle 8,8 8,4" -draw "line 8,1 8,3" -draw "line 8,13 8,15" \
    -draw "line 1,8 3,8" -draw "line 13,8 15,8"
icon16 32791 -fill none -stroke '#333333' -draw "line 2,8 14,8" -draw "line 2,5 2,11" -draw "line 14,5 14,11"
icon16 32792 -fill none -stroke '#333333' -draw "line 2,14 14,14" -draw "line 2,14 12,3" -draw "arc 0,8 12,20 300,360"
icon16 32835 -fill none -stroke '#2f6fb3' -draw "line 2,10 14,10" -draw "line 4,8 4,12" -draw "line 8,8 8,12" -draw "line 12,8 12,12" \
    -draw "line 2,3 14,3"
grid16() {  # command, columns, rows
    local cmd=$1 c=$2 r=$3 args=() i x y
    for ((i = 0; i < c; i++)); do for ((j = 0; j < r; j++)); do
        x=$((1 + i * 14 / c)); y=$((1 + j * 14 / r))
        args+=(-draw "rectangle $x,$y $((x + 14 / c - 1)),$((y + 14 / r - 1))")
    done; done
    icon16 "$cmd" -fill '#cfe0f2' -stroke '#2f4f6f' "${args[@]}"
}
grid16 32796 1 1
grid16 32802 2 1
grid16 32862 1 2
grid16 32797 2 2
grid16 32798 3 3
grid16 32800 4 4
grid16 32987 5 3

# ---- the grid's 24 pane-menu pictures, 16x16, named by their bitmap number ----
bmp16() { local name=$1; shift; convert -size 16x16 xc:none -strokewidth 1 "$@" "PNG32:menubmp_$name.png"; }
bmp16 241 -fill '#222222' -stroke white -draw "polygon 4,1 4,13 7,10 9,15 11,14 9,9 13,9"
bmp16 245 -fill none -stroke '#2f6fb3' -strokewidth 2 -draw "bezier 1,12 4,1 9,15 15,3"
bmp16 246 -fill none -stroke '#333333' -draw "line 1,8 14,8" -draw "line 1,4 1,12" -draw "line 14,4 14,12" \
    -draw "line 1,8 4,6" -draw "line 1,8 4,10" -draw "line 14,8 11,6" -draw "line 14,8 11,10"
bmp16 247 -fill '#e9d8a6' -stroke '#7a6a30' -draw "rectangle 0,5 15,11" -draw "line 3,5 3,8" -draw "line 6,5 6,9" \
    -draw "line 9,5 9,8" -draw "line 12,5 12,9"
bmp16 248 -fill '#cfe8ff' -stroke '#333333' -strokewidth 2 -draw "circle 6,6 6,2" -draw "line 9,9 14,14"
bmp16 249 -fill '#333333' -stroke none -draw "polygon 8,0 11,3 5,3" -draw "polygon 8,15 11,12 5,12" \
    -draw "polygon 0,8 3,5 3,11" -draw "polygon 15,8 12,5 12,11" -draw "rectangle 7,3 8,12" -draw "rectangle 3,7 12,8"
bmp16 250 -fill none -stroke '#b03030' -strokewidth 2 -draw "line 3,3 12,12" -draw "line 12,3 3,12"
bmp16 251 -fill none -stroke '#b03030' -strokewidth 2 -draw "rectangle 1,1 14,14" -draw "line 4,4 11,11" -draw "line 11,4 4,11"
bmp16 252 -fill '#2f6fb3' -stroke none -draw "rectangle 1,1 14,14" -fill white -draw "rectangle 4,1 11,6" \
    -draw "rectangle 3,9 12,14" -fill '#2f6fb3' -draw "rectangle 9,2 10,5"
bmp16 253 -fill '#f2e2b0' -stroke '#7a6a30' -draw "rectangle 1,5 10,14" -fill '#3a8f5c' -stroke none \
    -draw "polygon 15,4 10,0 10,8" -draw "rectangle 5,3 11,5"
bmp16 254 -fill '#d9d9d9' -stroke '#444444' -draw "rectangle 1,6 14,12" -fill white -draw "rectangle 4,1 11,6" \
    -draw "rectangle 4,10 11,15" -fill '#3a8f5c' -stroke none -draw "rectangle 11,8 12,9"
bmp16 255 -fill '#cfe0f2' -stroke '#2f4f6f' -draw "rectangle 0,2 7,9" -draw "rectangle 9,7 15,13" -fill '#2f6fb3' \
    -stroke none -draw "polygon 14,3 10,0 10,6" -draw "rectangle 5,2 10,4" -fill '#2f4f6f' \
    -font DejaVu-Sans-Bold -pointsize 7 -draw "text 1,8 'D'"
bmp16 256 -fill '#333333' -stroke none -draw "rectangle 2,1 13,14" -fill '#9fb6cc' -draw "rectangle 4,3 11,7" \
    -draw "rectangle 4,9 11,12" -fill white -draw "rectangle 2,2 2,2" -draw "rectangle 13,4 13,4" -draw "rectangle 2,8 2,8" \
    -draw "rectangle 13,11 13,11"
bmp16 266 -fill '#f3d6b5' -stroke '#7a4f30' -draw "path 'M 5,15 L 5,11 L 2,10 L 4,7 L 3,4 Q 5,0 10,1 Q 15,3 14,8 Q 13,12 10,12 L 10,15 Z'"
bmp16 270 -fill '#fff4a8' -stroke '#8a7a20' -draw "polygon 1,1 14,1 14,10 10,14 1,14" -draw "polygon 10,14 10,10 14,10" \
    -draw "line 3,4 11,4" -draw "line 3,7 11,7" -draw "line 3,10 8,10"
bmp16 257 -fill '#d9d9d9' -stroke '#555555' -draw "polygon 3,1 9,1 8,15 4,15" -draw "line 3,5 9,5" -draw "line 3,9 8,9" \
    -fill none -stroke '#3a8f5c' -strokewidth 2 -draw "line 12,2 12,8" -draw "line 9,5 15,5"
bmp16 258 -fill none -stroke '#555555' -draw "line 1,3 9,3" -draw "line 1,7 9,7" -draw "line 1,11 9,11" \
    -stroke '#3a8f5c' -strokewidth 2 -draw "line 12,7 12,14" -draw "line 9,10 15,10"
bmp16 259 -fill white -stroke '#222222' -draw "circle 8,8 8,1" -fill '#222222' -draw "path 'M 8,1 A 7,7 0 0,0 8,15 Z'"
bmp16 260 -fill '#f2c14e' -stroke '#7a5a10' -draw "circle 8,8 8,4" -draw "line 8,0 8,2" -draw "line 8,14 8,15" \
    -draw "line 0,8 2,8" -draw "line 14,8 15,8" -draw "line 2,2 3,3" -draw "line 13,13 12,12" -draw "line 13,2 12,3" \
    -draw "line 2,13 3,12"
bmp16 261 -fill '#333333' -stroke none -draw "polygon 8,1 14,14 2,14" -fill white -draw "polygon 8,6 11,12 5,12"
bmp16 262 -fill '#9fd0ff' -stroke '#2f6fb3' -draw "ellipse 8,9 6,5 0,360" -fill none -draw "arc 3,4 13,14 200,340"
bmp16 263 -fill '#d03030' -stroke none -draw "rectangle 1,1 7,7" -fill '#30a030' -draw "rectangle 8,1 14,7" \
    -fill '#3050d0' -draw "rectangle 1,8 7,14" -fill '#e0c020' -draw "rectangle 8,8 14,14"
bmp16 264 -fill '#6a4a20' -stroke none -draw "rectangle 1,2 14,13" -fill '#f0d8a0' -draw "rectangle 3,4 12,11" \
    -fill '#6a4a20' -draw "rectangle 5,6 10,9"
bmp16 265 -fill none -stroke '#2f4f6f' -draw "rectangle 1,1 14,14" -draw "line 5,1 5,14" -draw "line 10,1 10,14" \
    -draw "line 1,5 14,5" -draw "line 1,10 14,10"

# ---- logos ----
logo() {  # number, background, text colour
    convert -size 150x40 "xc:$2" -fill "$3" -font DejaVu-Sans-Bold -pointsize 18 -gravity center \
        -annotate +0+0 "Tesk-Zirure" "PNG32:logo_$1.png"
}
logo 157 '#e0e0e0' '#1d4f86'
logo 218 '#e0e0e0' '#226b41'
logo 220 '#1d4f86' '#ffffff'
logo 239 '#e0e0e0' '#8a2f2f'
