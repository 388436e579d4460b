#!/usr/bin/env bash
# Draws Brennic's application icon (256 x 256 PNG) with ImageMagick: a dark rack panel with two
# amber slot lamps, A and B. Run it again to regenerate brennic.png after changing it.
set -euo pipefail
cd "$(dirname "$0")"
convert -size 256x256 xc:none \
    -fill '#15181d' -stroke '#3a4048' -strokewidth 6 -draw 'roundrectangle 16,16 240,240 36,36' \
    -fill '#2a2f36' -stroke none -draw 'rectangle 40,96 216,160' \
    -fill '#f2a93b' -draw 'circle 88,128 88,108' \
    -fill '#5b4a2a' -draw 'circle 168,128 168,108' \
    -fill '#8a939e' -draw 'circle 40,40 40,32' -draw 'circle 216,40 216,32' \
    -draw 'circle 40,216 40,208' -draw 'circle 216,216 216,208' \
    brennic.png
