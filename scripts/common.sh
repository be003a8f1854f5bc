# Shared by the scripts in this folder: package installation and the build.
# shellcheck shell=bash

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# MIRVANE_SANITIZER=address (with UndefinedBehavior) or thread builds everything with that
# sanitizer, in a build tree of its own.
MIRVANE_SANITIZER="${MIRVANE_SANITIZER:-}"
BUILD_DIR="${MIRVANE_BUILD_DIR:-$ROOT/build${MIRVANE_SANITIZER:+-$MIRVANE_SANITIZER}}"

BUILD_PACKAGES=(cmake ninja-build g++ pkg-config ccache juce-modules-source
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxrender-dev libxtst-dev
    libx11-xcb-dev libxcb-xtest0-dev
    libxkbcommon-dev libglib2.0-dev libfreetype-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev libgtest-dev libbenchmark-dev
    libwayland-dev libwayland-bin wayland-protocols libavahi-client-dev)
RUN_PACKAGES=(xvfb xauth)
TEST_PACKAGES=(xvfb xauth xdotool liblo-tools openbox trayer xterm iproute2 clang-format python3
    desktop-file-utils dpkg-dev file x11-xkb-utils sway dbus python3-dbus python3-gi avahi-daemon avahi-utils)
DOC_PACKAGES=(xvfb xauth xdotool liblo-tools openbox x11-apps imagemagick python3)
# The Windows program (scripts/build-windows) decodes PNG with stb_image.
WINDOWS_BUILD_PACKAGES=(cmake ninja-build ccache juce-modules-source libstb-dev
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 libz-mingw-w64-dev)
WINDOWS_TEST_BUILD_PACKAGES=(googletest)

# Every build tree the scripts configure: warnings in our own code are errors here.
CMAKE_OPTIONS=(-G Ninja -DMIRVANE_WERROR=ON)

# Installs the Debian packages that are missing, or says how to.
ensure_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${missing[*]}"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    else
        echo "Missing packages. Install them with:" >&2
        echo "  sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
}

# Configures and builds the given targets (all when none) in the one build tree.
build() {
    # libei's headers and libraries, unpacked from Debian packages where the system has none
    # (without them, the libei route is left out).
    "$ROOT/scripts/fetch-libei" "$BUILD_DIR/libei-root" ||
        echo "libei could not be fetched: the libei route is left out of this build." >&2
    cmake -S "$ROOT" -B "$BUILD_DIR" "${CMAKE_OPTIONS[@]}" -DCMAKE_BUILD_TYPE=Release \
        -DMIRVANE_SANITIZER="$MIRVANE_SANITIZER" >/dev/null
    cmake --build "$BUILD_DIR" ${1:+--target "$@"}
}

# Starts a virtual X server on a free display number and exports DISPLAY.
start_virtual_display() {
    local number=90
    while [ -e "/tmp/.X${number}-lock" ] || [ -e "/tmp/.X11-unix/X${number}" ]; do
        number=$((number + 1))
    done
    Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    VIRTUAL_DISPLAY_PID=$!
    export DISPLAY=":$number"
    local tries=0
    until [ -e "/tmp/.X11-unix/X${number}" ]; do
        tries=$((tries + 1))
        if [ $tries -gt 100 ]; then
            echo "The virtual X server did not start." >&2
            exit 1
        fi
        sleep 0.1
    done
}

# Tests and measurements run in a private network namespace, so that nothing they start
# collides with another program's UDP port or reaches past loopback. A script prepares
# (packages, build) while `! in_private_network`, then calls `enter_private_network "$@"`: that
# runs the script again with the same arguments inside a new namespace, where the call brings
# loopback up and returns; it returns 1 where namespaces are unavailable.
in_private_network() {
    [ "${MIRVANE_IN_NAMESPACE:-}" = 1 ]
}

enter_private_network() {
    if in_private_network; then
        ip link set lo up
        # No system bus: nothing started here may ask a daemon of the system (Avahi) to announce
        # it on the real network. Tests that need one start their own.
        export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/mirvane-tests-have-no-system-bus
        return 0
    fi
    if unshare -n true 2>/dev/null; then
        MIRVANE_IN_NAMESPACE=1 exec unshare -n "$0" "$@"
    fi
    return 1
}
