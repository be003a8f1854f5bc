#pragma once

#include "engine/platform/Platform.h"

#include <functional>
#include <memory>

/** The ways keys can reach the programs of a Wayland session, tried in this order; the
    first that works wins. */
namespace WaylandRoutes
{
enum class Route
{
    libei,           // input emulation through the desktop's RemoteDesktop portal (GNOME, KDE)
    virtualKeyboard, // the wlroots virtual keyboard (sway, Hyprland, river, labwc)
    uinput,          // a kernel keyboard device (any compositor)
    xtest            // XTest into XWayland: X11 programs only
};

constexpr Route allRoutes[] = {Route::libei, Route::virtualKeyboard, Route::uinput, Route::xtest};

/** What trying one route gave: a platform layer that types through it, or why not. */
struct Attempt
{
    std::unique_ptr<Platform> platform;
    juce::String whyNot;
};

/** The route's name as the user sees it. */
juce::String describe (Route route);

/** The notice shown once per start when keys go through XTest on a Wayland desktop. */
extern const char* const xtestNotice;

/** Tries the routes in order and returns the first that works, which tells the user its
    route, the routes not taken and why. Null when none works. */
std::unique_ptr<Platform> choose (const std::function<Attempt (Route)>& tryRoute);
} // namespace WaylandRoutes
