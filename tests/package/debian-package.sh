#!/usr/bin/env bash
# Makes the .deb from this build tree, unpacks it into a scratch root as dpkg would install
# it, and starts the installed program under the display in DISPLAY with a fresh
# configuration folder: its window opens, it writes its table file, it binds the UDP port of
# its settings, it loads no library that the package's Depends leave out, and it ends on
# Ctrl+C (SIGINT).
#
# Usage: debian-package.sh CPACK BUILD_DIR SCRATCH_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/common.sh"
source "$here/../support/test-helpers.sh"

cpack="$1"
build_dir="$2"
scratch="$3"

for tool in dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev file:file readelf:binutils xdotool:xdotool; do
    require_command "${tool%%:*}" "${tool##*:}"
done
[ -n "${DISPLAY:-}" ] || fail "DISPLAY is not set: run the tests with scripts/test"

rm -rf "$scratch"
mkdir -p "$scratch"

# ---------------------------------------------------------------------------------------------
# The package

"$cpack" --config "$build_dir/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 \
    || fail "cpack could not make the package:
$(cat "$scratch/cpack.log")"

debs=("$scratch"/out/mirvane_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single mirvane_*.deb in $scratch/out"
deb="${debs[0]}"

[ "$(dpkg-deb -f "$deb" Package)" = mirvane ] || fail "the package is not named mirvane"
depends=$(dpkg-deb -f "$deb" Depends)
# The package names in Depends, one a line (versions and alternatives left out).
depends_names=$(tr ',|' '\n' <<<"$depends" | sed 's/(.*)//; s/:any//; s/[[:space:]]//g' | grep .)

# The port is advertised on the network through Avahi: its client library is needed to start,
# its daemon is what advertises.
grep -qxF libavahi-client3 <<<"$depends_names" || fail "Depends lacks libavahi-client3: $depends"
recommends=$(dpkg-deb -f "$deb" Recommends)
grep -qw avahi-daemon <<<"$recommends" || fail "Recommends lacks avahi-daemon: '$recommends'"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
program="$root/usr/bin/mirvane"
[ -x "$program" ] || fail "the package installs no /usr/bin/mirvane"

# The package brings the same desktop entry, icons and udev rule as "cmake --install".
"$here/check-desktop-entry.sh" "$root/usr"
"$here/check-icons.sh" "$root/usr"
"$here/check-udev-rule.sh" "$root/usr"

# ---------------------------------------------------------------------------------------------
# The installed program, started as from the application menu

# A UDP port that no socket holds (the tests of other programs may run beside this one).
port=$(free_udp_port 9123)

config="$scratch/config"
mkdir -p "$config/Mirvane" "$scratch/home"
python3 "$here/../support/table_fixture.py" settings "$config/Mirvane/Mirvane.stgs" \
    osc_in_port="$port" window_title=

(cd "$scratch/home" && exec env HOME="$scratch/home" XDG_CONFIG_HOME="$config" "$program") \
    >"$scratch/mirvane.log" 2>&1 &
pid=$!
stop_program() {
    kill -KILL "$pid" 2>/dev/null || true
}
# True while the process runs (an ended child stays a zombie until it is waited for).
running() {
    local state
    state=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1) || return 1
    [ -n "$state" ] && [ "$state" != Z ]
}
trap stop_program EXIT

# Waits up to 20 s for a condition (a command), failing with the message given.
wait_for() {
    local message="$1" deadline=$((SECONDS + 20))
    shift
    until "$@"; do
        running || fail "the program ended by itself while waiting until $message:
$(cat "$scratch/mirvane.log")"
        [ $SECONDS -lt $deadline ] || fail "after 20 s, still not $message"
        sleep 0.2
    done
}

# Its window, with the window class that the desktop entry tells the panel to group by.
wm_class=$(desktop_value "$root/usr/share/applications/mirvane.desktop" StartupWMClass)
[ -n "$wm_class" ] || fail "the desktop entry names no StartupWMClass"
window_shown() {
    xdotool search --onlyvisible --pid "$pid" --class "^${wm_class}\$" >/dev/null 2>&1
}
wait_for "a window of class '$wm_class' is shown" window_shown

# Its table, created on the first run in the configuration folder.
table="$config/Mirvane/OscKeyTable.xml"
table_written() {
    [ -s "$table" ] && grep -q '<OSC_KEY_TRANSLATION' "$table"
}
wait_for "the table file $table is written" table_written

# Its OSC port: a UDP socket on the port of the settings file, held by this very process.
holds_udp_port() {
    local hex inodes
    hex=$(printf '%04X' "$port")
    inodes=$(find "/proc/$pid/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null | tr -dc '0-9\n' | tr '\n' ' ')
    [ -n "$inodes" ] || return 1
    awk -v port=":$hex" -v inodes=" $inodes" '
        NR > 1 && substr($2, length($2) - 4) == port && index(inodes, " " $10 " ") { found = 1 }
        END { exit ! found }' /proc/net/udp /proc/net/udp6 2>/dev/null
}
wait_for "UDP port $port is bound by the program" holds_udp_port

# Every library that the program itself loads, by link or by dlopen() (its name is written in
# the program), comes from a package that the .deb depends on; on a machine without that
# package the program would not start.
direct=()
while read -r library; do
    soname=$(readelf -d "$library" 2>/dev/null | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [ -n "$soname" ] && grep -qaF "$soname" "$program" && direct+=("$library")
done < <(awk '$6 ~ /\.so/ { print $6 }' "/proc/$pid/maps" | sort -u)
[ ${#direct[@]} -gt 0 ] || fail "found none of the program's libraries in /proc/$pid/maps"

# One dpkg query for all (it is slow). With merged /usr, dpkg may know a file under /lib
# while it is mapped from /usr/lib, so each library is asked for by both paths.
queries=()
for library in "${direct[@]}"; do
    queries+=("$library" "${library#/usr}" "/usr$library")
done
owners=$(dpkg -S "${queries[@]}" 2>/dev/null || true)

missing=()
for library in "${direct[@]}"; do
    owner=$(awk -F': ' -v a="$library" -v b="${library#/usr}" -v c="/usr$library" '
        $2 == a || $2 == b || $2 == c { split($1, names, /[:,]/); print names[1]; exit }' <<<"$owners")
    [ -n "$owner" ] || fail "no package owns $library, which the program loads"
    grep -qxF "$owner" <<<"$depends_names" || missing+=("$owner (for $(basename "$library"))")
done
[ ${#missing[@]} -eq 0 ] || fail "the program loads libraries from packages missing in Depends: ${missing[*]}
Depends: $depends"

# Ctrl+C ends it like the close button does.
kill -INT "$pid"
deadline=$((SECONDS + 10))
while running && [ $SECONDS -lt $deadline ]; do
    sleep 0.1
done
! running || fail "the program did not end within 10 s of SIGINT"
status=0
wait "$pid" || status=$?
trap - EXIT
[ "$status" -eq 0 ] || fail "the program ended with status $status:
$(cat "$scratch/mirvane.log")"

echo "The package installs Mirvane, which starts, binds UDP port $port and ends cleanly."
echo "Depends: $depends"
rm -rf "$scratch"
