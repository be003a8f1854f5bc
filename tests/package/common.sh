# Shared by the package tests: failing with a message and reading installed files.
# shellcheck shell=bash

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

require_command() {
    command -v "$1" >/dev/null 2>&1 || fail "'$1' is not installed (Debian package: $2)"
}

# Prints the value of KEY in the [Desktop Entry] group of a .desktop file.
desktop_value() {
    awk -v key="$2" '
        /^\[/ { group = $0; next }
        group == "[Desktop Entry]" && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }
    ' "$1"
}

# Prints "WIDTH HEIGHT COLOUR_TYPE" read from a PNG file's header, or nothing for another file.
png_header() {
    local signature
    signature=$(od -An -tx1 -N8 "$1" | tr -d ' \n')
    [ "$signature" = 89504e470d0a1a0a ] || return 0
    # IHDR: width and height are big-endian 32-bit numbers at bytes 16 and 20, colour type at 25.
    od -An -tu1 -j16 -N10 "$1" | awk '{
        print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4,
              $5 * 16777216 + $6 * 65536 + $7 * 256 + $8,
              $10 }'
}
