#!/usr/bin/env bash
# Renders mirvane.svg into the PNG sizes of the hicolor icon theme (NxN/mirvane.png beside
# this script). The PNGs are kept in the repository, so the build does not need ImageMagick;
# run this again (needs the imagemagick package) only after changing mirvane.svg.
set -euo pipefail
cd "$(dirname "$0")"

SIZES=(16 22 24 32 48 64 128 256)

for size in "${SIZES[@]}"; do
    mkdir -p "${size}x${size}"
    # Rasterise at about twice the final size, then scale down for smooth edges.
    convert -background none -density $((size * 96 * 2 / 256 + 10)) mirvane.svg \
        -resize "${size}x${size}" -depth 8 -strip "PNG32:${size}x${size}/mirvane.png"
done
