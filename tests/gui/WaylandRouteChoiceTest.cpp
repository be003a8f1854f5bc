// Which Wayland route takes the keys, and what the user is told about the others. Linux only:
// the routes exist in the Linux platform layer.

#include "engine/platform/WaylandRoutes.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using WaylandRoutes::Route;

/** A platform layer of one route; it may name itself. */
class RoutePlatform final : public Platform
{
public:
    explicit RoutePlatform (juce::String ownName = {})
        : name (std::move (ownName))
    {
    }

    Delivery sendKeyEvents (const KeyEvents::KeyEventList&) override { return Delivery::sent; }
    std::optional<juce::String> getForegroundWindowTitle() override { return juce::String(); }
    std::optional<KeyEvents::LayoutKey> findKeyForCharacter (char32_t) const override { return std::nullopt; }
    KeyRoute getKeyRoute() const override { return {name, {}, {}}; }

private:
    juce::String name;
};

/** What the session offers: each route that fails, with why. The others work. */
using Offer = std::map<Route, juce::String>;

std::unique_ptr<Platform> chooseFrom (const Offer& failing, std::vector<Route>& tried)
{
    return WaylandRoutes::choose (
        [&] (Route route) -> WaylandRoutes::Attempt
        {
            tried.push_back (route);

            if (const auto found = failing.find (route); found != failing.end())
                return {nullptr, found->second};

            return {std::make_unique<RoutePlatform>(), {}};
        });
}
} // namespace

TEST (WaylandRouteChoice, TheFirstRouteThatWorksTakesTheKeys)
{
    struct Case
    {
        const char* session;
        Offer failing;
        juce::String route;
        juce::String notice;
        juce::StringArray notTaken;
    };

    const juce::String refused = "input emulation was refused";
    const juce::String noPortal = "the desktop offers no RemoteDesktop portal";

    const Case cases[] = {
        {"GNOME or KDE, approved", {}, "libei input emulation (Wayland)", {}, {}},
        {"GNOME, refused in the dialog",
         {{Route::libei, refused}, {Route::virtualKeyboard, "not offered"}},
         "uinput keyboard device (Wayland)",
         {},
         {"libei input emulation (Wayland): " + refused, "wlroots virtual keyboard (Wayland): not offered"}},
        {"sway",
         {{Route::libei, noPortal}},
         "wlroots virtual keyboard (Wayland)",
         {},
         {"libei input emulation (Wayland): " + noPortal}},
        {"a compositor with nothing but XWayland",
         {{Route::libei, noPortal}, {Route::virtualKeyboard, "not offered"}, {Route::uinput, "no access"}},
         "XTest into XWayland (X11 programs only)",
         WaylandRoutes::xtestNotice,
         {"libei input emulation (Wayland): " + noPortal, "wlroots virtual keyboard (Wayland): not offered",
          "uinput keyboard device (Wayland): no access"}},
    };

    for (const auto& c : cases)
    {
        std::vector<Route> tried;
        const auto chosen = chooseFrom (c.failing, tried);
        ASSERT_NE (chosen, nullptr) << c.session;

        const auto route = chosen->getKeyRoute();
        EXPECT_EQ (route.name, c.route) << c.session;
        EXPECT_EQ (route.notice, c.notice) << c.session;
        EXPECT_EQ (route.notTaken, c.notTaken) << c.session;

        // Routes after the one that works are not tried (a portal would ask the user for nothing).
        EXPECT_EQ (tried.size(), (size_t) c.notTaken.size() + 1) << c.session;
    }
}

TEST (WaylandRouteChoice, NothingWhenNoRouteWorks)
{
    std::vector<Route> tried;
    const auto chosen = chooseFrom (
        {{Route::libei, "a"}, {Route::virtualKeyboard, "b"}, {Route::uinput, "c"}, {Route::xtest, "d"}},
        tried);
    EXPECT_EQ (chosen, nullptr);
    EXPECT_EQ (tried,
               (std::vector<Route>{Route::libei, Route::virtualKeyboard, Route::uinput, Route::xtest}));
}

TEST (WaylandRouteChoice, ARouteMayNameItself)
{
    const auto chosen = WaylandRoutes::choose (
        [] (Route route) -> WaylandRoutes::Attempt
        {
            if (route == Route::libei)
                return {nullptr, "libei is not installed"};

            return {std::make_unique<RoutePlatform> ("wlroots virtual keyboard (Wayland), keymap de"), {}};
        });

    ASSERT_NE (chosen, nullptr);
    EXPECT_EQ (chosen->getKeyRoute().name, "wlroots virtual keyboard (Wayland), keymap de");
    EXPECT_EQ (chosen->getKeyRoute().notTaken,
               juce::StringArray ("libei input emulation (Wayland): libei is not installed"));
}

TEST (WaylandRouteChoice, XTestOnAWaylandDesktopIsNamedForWhatItReaches)
{
    const auto chosen = WaylandRoutes::choose (
        [] (Route route) -> WaylandRoutes::Attempt
        {
            if (route != Route::xtest)
                return {nullptr, "not offered"};

            return {std::make_unique<RoutePlatform> ("XTest (X11)"), {}};
        });

    ASSERT_NE (chosen, nullptr);
    EXPECT_EQ (chosen->getKeyRoute().name, "XTest into XWayland (X11 programs only)");
    EXPECT_EQ (chosen->getKeyRoute().notice, WaylandRoutes::xtestNotice);
}
