#!/usr/bin/env bash
# Checks the installed desktop entry of the prefix given (e.g. <root>/usr): it passes
# desktop-file-validate without errors or warnings, and its Exec and Icon lead to the
# installed program and icon, so the application menu can start and show Mirvane.
set -euo pipefail
source "$(dirname "$0")/common.sh"

prefix="$1"
entry="$prefix/share/applications/mirvane.desktop"

require_command desktop-file-validate desktop-file-utils
[ -f "$entry" ] || fail "no desktop entry at $entry"

report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate rejects $entry:
$report"
# Hints are advice (two main categories are asked for on purpose); warnings and errors are not.
if problems=$(grep -v ': hint: ' <<<"$report" | grep .); then
    fail "desktop-file-validate complains about $entry:
$problems"
fi

expect_value() {
    local actual
    actual=$(desktop_value "$entry" "$1")
    [ "$actual" = "$2" ] || fail "$1 is '$actual', expected '$2'"
}
expect_value Type Application
expect_value Name Mirvane
expect_value Icon mirvane
expect_value Categories "AudioVideo;Utility;"
[ -n "$(desktop_value "$entry" Comment)" ] || fail "the entry has no Comment"

# Exec names the installed program, found on the PATH of whoever installs under this prefix.
exec_line=$(desktop_value "$entry" Exec)
command_name=${exec_line%% *}
[ "$command_name" = "${command_name##*/}" ] || fail "Exec names a path ($command_name), not a command"
[ -x "$prefix/bin/$command_name" ] || fail "Exec runs '$command_name', which is not in $prefix/bin"

# Icon names a theme icon that the installed tree has.
icon=$(desktop_value "$entry" Icon)
ls "$prefix"/share/icons/hicolor/*/apps/"$icon".* >/dev/null 2>&1 \
    || fail "no hicolor icon named '$icon' under $prefix/share/icons"

echo "The desktop entry is valid and leads to the installed program and icon."
