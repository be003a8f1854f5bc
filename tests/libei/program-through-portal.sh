#!/usr/bin/env bash
# The program as a user starts it on a Wayland desktop with input emulation (GNOME 45+, KDE
# Plasma 6.1+): it asks the desktop's RemoteDesktop portal (ours, on a session bus of its
# own) for a keyboard, handing on the approval its settings keep, and shows its window while
# the desktop's dialog is still open. Once the user approves, it keeps the portal's new
# approval in its settings and types the keys of matched OSC messages into the receiver
# (German keymap) the portal connected it to. Its window shows on the X display in DISPLAY;
# WAYLAND_DISPLAY names no compositor, only that the session is a Wayland one.
#
# Usage: program-through-portal.sh MIRVANE RECEIVER FAKE_PORTAL SCRATCH_DIR
set -euo pipefail
source "$(dirname "$0")/../support/test-helpers.sh"

mirvane="$1"
receiver="$2"
portal="$3"
scratch="$4"

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

for tool in dbus-daemon:dbus xdotool:xdotool oscsend:liblo-tools; do
    command -v "${tool%%:*}" >/dev/null 2>&1 || fail "'${tool%%:*}' is not installed (Debian package: ${tool##*:})"
done
[ -n "${DISPLAY:-}" ] || fail "DISPLAY is not set: run the tests with scripts/test"

rm -rf "$scratch"
mkdir -p "$scratch/config/Mirvane" "$scratch/home" "$scratch/bus"

pids=()
stop_all() {
    local pid
    for pid in "${pids[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
    done
}
trap stop_all EXIT

# Waits up to 20 s for a condition (a command), failing with the message given.
wait_for() {
    local message="$1" deadline=$((SECONDS + 20))
    shift
    until "$@"; do
        [ $SECONDS -lt $deadline ] || fail "after 20 s, still not $message
--- program:
$(cat "$scratch/mirvane.log" 2>/dev/null)
--- portal:
$(cat "$scratch/portal.log" 2>/dev/null)"
        sleep 0.2
    done
}

# The receiver, which prints its socket and then the keys it reads.
mkfifo "$scratch/receiver.in"
"$receiver" de <"$scratch/receiver.in" >"$scratch/typed.txt" 2>&1 &
pids+=($!)
exec 3>"$scratch/receiver.in"
wait_for "the receiver listens" test -s "$scratch/typed.txt"
socket=$(head -n 1 "$scratch/typed.txt")

# A session bus of its own, which starts no service, and the portal on it.
cat >"$scratch/bus/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$scratch/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$scratch/bus/session.conf" --nofork --print-address >"$scratch/bus/address" 2>"$scratch/bus/log" &
pids+=($!)
wait_for "the session bus runs" test -s "$scratch/bus/address"
bus_address=$(head -n 1 "$scratch/bus/address")

# The user answers the desktop's dialog once the file "approved" exists.
/usr/bin/python3 "$portal" --address "$bus_address" --log "$scratch/portal-calls.jsonl" --eis-socket "$socket" \
    --restore-token approval-2 --answer-start-when "$scratch/approved" >"$scratch/portal.log" 2>&1 &
pids+=($!)
wait_for "the portal is on the bus" grep -q '^ready' "$scratch/portal.log"

# Settings with the approval of the last start, and a table of three rows.
port=$(free_udp_port 9321)
fixture="$(dirname "$0")/../support/table_fixture.py"
python3 "$fixture" settings "$scratch/config/Mirvane/Mirvane.stgs" \
    osc_in_port="$port" window_title= portal_restore_token=approval-1
python3 "$fixture" table "$scratch/config/Mirvane/OscKeyTable.xml" \
    --row address=/key/y key=121 --row address=/key/at key=64 --row address=/key/left mod=3 key=65573

(cd "$scratch/home" && exec env -u LIBEI_SOCKET HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" \
    WAYLAND_DISPLAY=mirvane-test-no-compositor DBUS_SESSION_BUS_ADDRESS="$bus_address" "$mirvane") \
    >"$scratch/mirvane.log" 2>&1 &
pid=$!
pids+=("$pid")

window_shown() {
    xdotool search --onlyvisible --pid "$pid" --name '^Mirvane$' >/dev/null 2>&1
}
# The window and the port are there while the desktop still asks the user.
wait_for "the program's window is shown" window_shown
wait_for "the program listens on UDP port $port" udp_port_taken "$port"
asked() {
    grep -q '"method": "Start"' "$scratch/portal-calls.jsonl" 2>/dev/null
}
wait_for "the desktop asks the user" asked
! grep -q 'approval-2' "$scratch/config/Mirvane/Mirvane.stgs" ||
    fail "the approval was in the settings before the user gave it"
touch "$scratch/approved"
approval_kept() {
    grep -q 'name="portal_restore_token" val="approval-2"' "$scratch/config/Mirvane/Mirvane.stgs"
}
wait_for "the portal's new approval is in the settings" approval_kept

# The portal was asked for a keyboard kept until revoked, with the approval of the last start;
# the approval it gave this time is in the settings for the next (above).
grep -q '"method": "SelectDevices".*"types": 1' "$scratch/portal-calls.jsonl" ||
    fail "the portal was not asked for a keyboard: $(cat "$scratch/portal-calls.jsonl")"
grep -q '"persist_mode": 2' "$scratch/portal-calls.jsonl" ||
    fail "the portal was not asked to keep the approval: $(cat "$scratch/portal-calls.jsonl")"
grep -q '"restore_token": "approval-1"' "$scratch/portal-calls.jsonl" ||
    fail "the stored approval was not handed to the portal: $(cat "$scratch/portal-calls.jsonl")"

# Keys go through libei as soon as the desktop's keyboard is there: until then they take the
# route chosen at start (XTest into the X display).
first_key_through_libei() {
    oscsend 127.0.0.1 "$port" /key/y
    sleep 0.2
    [ "$(tail -n +2 "$scratch/typed.txt" | wc -l)" -ge 1 ]
}
wait_for "a key reached the receiver through libei" first_key_through_libei
sleep 0.3
before=$(wc -l <"$scratch/typed.txt")

# Keys of matched messages reach the receiver, read through its German keymap.
expected=('y "y" []' 'at "@" [AltGr]' 'Left "" [Shift+Ctrl]')
for address in /key/y /key/at /key/left; do
    oscsend 127.0.0.1 "$port" "$address"
done

typed_lines() {
    [ "$(tail -n +$((before + 1)) "$scratch/typed.txt" | wc -l)" -ge ${#expected[@]} ]
}
wait_for "three keys reached the receiver (it read: $(tail -n +$((before + 1)) "$scratch/typed.txt"))" typed_lines
mapfile -t typed < <(tail -n +$((before + 1)) "$scratch/typed.txt")
[ "${typed[*]}" = "${expected[*]}" ] || fail "the receiver read:
$(printf '%s\n' "${typed[@]}")
instead of:
$(printf '%s\n' "${expected[@]}")"

echo "On a Wayland session with a RemoteDesktop portal, the program typed through libei and kept the approval."
rm -rf "$scratch"
