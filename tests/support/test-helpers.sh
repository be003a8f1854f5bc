# Shared by the shell tests that start the real program.
# shellcheck shell=bash

# Prints the first UDP port from $1 up that no socket holds (the tests of other programs may
# run beside the caller).
free_udp_port() {
    local port=$1 hex
    while :; do
        hex=$(printf '%04X' "$port")
        awk -v port=":$hex" 'NR > 1 && substr($2, length($2) - 4) == port { found = 1 } END { exit ! found }' \
            /proc/net/udp /proc/net/udp6 2>/dev/null || break
        port=$((port + 1))
    done
    echo "$port"
}
