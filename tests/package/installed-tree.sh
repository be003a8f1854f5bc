#!/usr/bin/env bash
# Installs this build tree into a scratch prefix with "cmake --install", as a user would
# into /usr or /usr/local, then runs the check given on that prefix.
#
# Usage: installed-tree.sh CMAKE BUILD_DIR SCRATCH_DIR CHECK_SCRIPT
set -euo pipefail
source "$(dirname "$0")/common.sh"

cmake="$1"
build_dir="$2"
scratch="$3"
check="$4"

rm -rf "$scratch"
mkdir -p "$scratch"
prefix="$scratch/usr"
"$cmake" --install "$build_dir" --prefix "$prefix" --strip >"$scratch/install.log" 2>&1 \
    || fail "cmake --install failed:
$(cat "$scratch/install.log")"

[ -x "$prefix/bin/mirvane" ] || fail "cmake --install put no program at $prefix/bin/mirvane"

"$check" "$prefix"
rm -rf "$scratch"
