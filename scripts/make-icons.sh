#!/usr/bin/env bash
# Makes the program's icons from app/icons/orvessa.svg: the PNG sizes the
# Linux desktop installs (app/icons/orvessa-SIZE.png) and the Windows icon
# with its usual sizes (app/orvessa.ico). Run after changing the SVG; the
# results are kept in the repository. Needs librsvg2-bin and icoutils.
set -euo pipefail
cd "$(dirname "$0")/../app"
for size in 16 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" icons/orvessa.svg -o "icons/orvessa-$size.png"
done
icotool -c -o orvessa.ico icons/orvessa-{16,24,32,48,64,256}.png
