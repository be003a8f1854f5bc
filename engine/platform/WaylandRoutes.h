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

struct Attempt;

/** A route the desktop must approve first, which may take minutes (the user answers a dialog
    of the desktop's): it is opened on a thread of its own while another route takes the keys. */
class LaterRoute
{
public:
    virtual ~LaterRoute() = default;

    /** Opens the route, waiting as long as it takes: a platform layer that types through it,
        or why not. Called once, on a thread of its own. */
    virtual Attempt open() = 0;

    /** Makes a running open() return soon, and one not begun yet return at once. Any thread. */
    virtual void stop() = 0;
};

/** What trying one route gave: a platform layer that types through it, or why not, or the
    route as it can be opened later. */
struct Attempt
{
    Attempt() = default;
    Attempt (std::unique_ptr<Platform> platformToUse, juce::String whyNotTaken = {})
        : platform (std::move (platformToUse))
        , whyNot (std::move (whyNotTaken))
    {
    }
    explicit Attempt (std::unique_ptr<LaterRoute> routeToOpenLater)
        : later (std::move (routeToOpenLater))
    {
    }

    std::unique_ptr<Platform> platform;
    juce::String whyNot;
    std::unique_ptr<LaterRoute> later;
};

/** The route's name as the user sees it. */
juce::String describe (Route route);

/** The notice shown once per start when keys go through XTest on a Wayland desktop. */
extern const char* const xtestNotice;

/** The notice shown while a route waits for the desktop's approval. */
extern const char* const approvalNotice;

/** Tries the routes in order and returns the first that works, which tells the user its
    route, the routes not taken and why. Null when none works.

    A route that can only be opened later is opened on a thread of its own ("Mirvane portal")
    while the first of the later routes that works takes the keys, and the user is told it is
    waiting (approvalNotice). Once it opens, keys move to it, and the route, its name and
    notice change with it (getKeyRoute() is the live answer); when it does not, the routes
    not taken say why and the keys stay where they go. */
std::unique_ptr<Platform> choose (const std::function<Attempt (Route)>& tryRoute);
} // namespace WaylandRoutes
