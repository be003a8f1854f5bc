# Shared by the shell tests that start the real program.
# shellcheck shell=bash

# True while a UDP socket (IPv4 or IPv6) holds port $1.
udp_port_taken() {
    local hex
    hex=$(printf '%04X' "$1")
    awk -v port=":$hex" 'NR > 1 && substr($2, length($2) - 4) == port { found = 1 } END { exit ! found }' \
        /proc/net/udp /proc/net/udp6 2>/dev/null
}

# Prints the first UDP port from $1 up that no socket holds (the tests of other programs may
# run beside the caller).
free_udp_port() {
    local port=$1
    while udp_port_taken "$port"; do
        port=$((port + 1))
    done
    echo "$port"
}
