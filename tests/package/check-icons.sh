#!/usr/bin/env bash
# Checks the installed icons of the prefix given (e.g. <root>/usr): one PNG with an alpha
# channel per hicolor size, each really that many pixels square, and the scalable SVG.
set -euo pipefail
source "$(dirname "$0")/common.sh"

prefix="$1"
icons="$prefix/share/icons/hicolor"

for size in 16 22 24 32 48 64 128 256; do
    icon="$icons/${size}x${size}/apps/mirvane.png"
    [ -f "$icon" ] || fail "missing $icon"
    read -r width height colour_type < <(png_header "$icon"; echo)
    [ -n "${width:-}" ] || fail "$icon is not a PNG file"
    [ "$width" = "$size" ] && [ "$height" = "$size" ] \
        || fail "$icon is ${width}x${height} pixels, expected ${size}x${size}"
    # Colour type 6 is RGBA: the rounded corners must stay transparent on any panel.
    [ "$colour_type" = 6 ] || fail "$icon has no alpha channel (PNG colour type $colour_type)"
done

svg="$icons/scalable/apps/mirvane.svg"
[ -f "$svg" ] || fail "missing $svg"
grep -q '<svg' "$svg" || fail "$svg is not an SVG image"

echo "All icon sizes are installed."
