// The wlroots virtual keyboard route where no compositor answers. (The end-to-end tests in
// tests/wayland type through it on a headless sway.)

#include "engine/platform/LinuxPlatforms.h"
#include "engine/platform/WaylandRoutes.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
/** WAYLAND_DISPLAY set to a socket nobody listens on, for the life of the object. */
class NoCompositor
{
public:
    NoCompositor()
    {
        if (const auto* old = std::getenv ("WAYLAND_DISPLAY"))
            previous = old;

        setenv ("WAYLAND_DISPLAY", "/nonexistent/mirvane-no-compositor", 1);
    }

    ~NoCompositor()
    {
        if (previous.isNotEmpty())
            setenv ("WAYLAND_DISPLAY", previous.toRawUTF8(), 1);
        else
            unsetenv ("WAYLAND_DISPLAY");
    }

private:
    juce::String previous;
};
} // namespace

TEST (WaylandVirtualKeyboard, SaysWhyItIsNotTakenWithoutACompositor)
{
    const NoCompositor noCompositor;

    const auto attempt = tryVirtualKeyboardRoute();
    EXPECT_EQ (attempt.platform, nullptr);
    EXPECT_EQ (attempt.whyNot, "cannot connect to the Wayland compositor");
    EXPECT_EQ (createWaylandTitleSource(), nullptr);
}

TEST (WaylandVirtualKeyboard, TheUserSeesWhyKeysGoThroughXTestInstead)
{
    const NoCompositor noCompositor;

    const auto platform = createPlatform();
    ASSERT_NE (platform, nullptr);

    const auto route = platform->getKeyRoute();
    EXPECT_EQ (route.notice, WaylandRoutes::xtestNotice);
    EXPECT_TRUE (route.notTaken.contains (
        "wlroots virtual keyboard (Wayland): cannot connect to the Wayland compositor"))
        << route.notTaken.joinIntoString ("\n");
}
