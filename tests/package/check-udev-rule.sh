#!/usr/bin/env bash
# Checks the installed udev rule of the prefix given (e.g. <root>/usr): it lies where udev
# reads rules, before the rules that hand devices to the logged-in user, and gives that user
# /dev/uinput, so keys can go through a uinput keyboard on Wayland.
set -euo pipefail
source "$(dirname "$0")/common.sh"

prefix="$1"
rule="$prefix/lib/udev/rules.d/60-mirvane-uinput.rules"

[ -f "$rule" ] || fail "no udev rule at $rule"

# The one rule, without its comments.
rules=$(grep -v '^[[:space:]]*\(#\|$\)' "$rule")
[ "$(wc -l <<<"$rules")" -eq 1 ] || fail "$rule holds more than one rule:
$rules"

# The rule as udev reads it: these four parts and nothing more.
for part in 'KERNEL=="uinput"' 'SUBSYSTEM=="misc"' 'TAG+="uaccess"' 'OPTIONS+="static_node=uinput"'; do
    grep -qF "$part" <<<"$rules" || fail "$rule lacks $part:
$rules"
done
leftover=$(sed 's/KERNEL=="uinput"//; s/SUBSYSTEM=="misc"//; s/TAG+="uaccess"//; s/OPTIONS+="static_node=uinput"//; s/[[:space:],]//g' <<<"$rules")
[ -z "$leftover" ] || fail "$rule holds more than the rule expected: $leftover"

# The uaccess tag is acted on by 73-seat-late.rules: the rule must come before it.
number=$(basename "$rule" | cut -d- -f1)
[ "$number" -lt 73 ] || fail "$rule is read after 73-seat-late.rules, too late for its uaccess tag"
