// The wlroots virtual keyboard route where no compositor answers, and against a headless sway
// that is killed and started again or stopped on purpose: what a key press meets, how the route
// comes back, how an interrupt ends its wait. (The end-to-end tests in tests/wayland type
// through it into a window on a headless sway.)

#include "engine/KeySending.h"
#include "engine/platform/LinuxPlatforms.h"
#include "engine/platform/WaylandConnection.h"
#include "engine/platform/WaylandRoutes.h"
#include "support/HeadlessSway.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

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

    // Where a session bus runs, the desktop's portal may still be asked: its notice comes first.
    const auto route = platform->getKeyRoute();
    EXPECT_TRUE (route.notice.endsWith (WaylandRoutes::xtestNotice)) << route.notice;
    EXPECT_TRUE (route.notTaken.contains (
        "wlroots virtual keyboard (Wayland): cannot connect to the Wayland compositor"))
        << route.notTaken.joinIntoString ("\n");
}

//==============================================================================================
namespace
{
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const juce::KeyPress x ('x');
} // namespace

TEST (WaylandVirtualKeyboard, ALostConnectionIsTriedAgainAtMostEveryHalfSecond)
{
    struct Attempt
    {
        std::chrono::milliseconds at;
        bool tried;
    };

    const std::vector<Attempt> attempts = {{0ms, true},    {1ms, false},   {499ms, false}, {500ms, true},
                                           {600ms, false}, {2000ms, true}, {2001ms, false}};

    WaylandConnection::ReconnectPacing pacing;
    const auto start = Clock::now();

    for (const auto& attempt : attempts)
        EXPECT_EQ (pacing.mayTryNow (start + attempt.at), attempt.tried) << attempt.at.count() << " ms";
}

namespace
{
/** The virtual keyboard route on a headless sway. */
class WaylandVirtualKeyboardOnSway : public OnHeadlessSway
{
protected:
    void SetUp() override
    {
        OnHeadlessSway::SetUp();

        if (IsSkipped())
            return;

        auto attempt = tryVirtualKeyboardRoute();
        ASSERT_NE (attempt.platform, nullptr) << attempt.whyNot;
        platformInUse = std::move (attempt.platform);
    }

    Platform& platform() { return *platformInUse; }

    std::unique_ptr<Platform> platformInUse;
};
} // namespace

TEST_F (WaylandVirtualKeyboardOnSway, KeysAreLostWhileTheCompositorIsGoneAndGoOutAgainOnceItIsBack)
{
    auto& platform = this->platform();
    std::string whyNot;

    EXPECT_EQ (KeySending::sendKeyPress (platform, x), Delivery::sent);
    EXPECT_EQ (platform.getRouteState(), Delivery::sent);

    // The panel sees the loss before any key is sent; a key press meets it too.
    sway.kill();
    EXPECT_EQ (platform.getRouteState(), Delivery::routeLost);
    EXPECT_EQ (KeySending::sendKeyPress (platform, x), Delivery::routeLost);
    EXPECT_EQ (platform.getRouteState(), Delivery::routeLost);

    // sway starts again on the same socket; a key press (past the pace of the attempts)
    // connects anew and goes out, without a new platform layer.
    ASSERT_TRUE (sway.start (whyNot)) << whyNot;
    std::this_thread::sleep_for (WaylandConnection::ReconnectPacing::interval);
    EXPECT_EQ (KeySending::sendKeyPress (platform, x), Delivery::sent);
    EXPECT_EQ (platform.getRouteState(), Delivery::sent);
}

TEST_F (WaylandVirtualKeyboardOnSway, AnInterruptEndsTheWaitForACompositorThatTakesNoKeys)
{
    auto& platform = this->platform();

    // A stopped sway reads nothing: key presses fill the connection until one waits for it.
    sway.pause();
    std::atomic<Clock::rep> pressBegan{0}; // when the press in progress began; 0 between presses
    Delivery ended = Delivery::sent;
    Clock::time_point endedAt;

    std::thread sender (
        [&]
        {
            for (int i = 0; i < 100000 && ended == Delivery::sent; ++i)
            {
                pressBegan = Clock::now().time_since_epoch().count();
                ended = KeySending::sendKeyPress (platform, x);
                endedAt = Clock::now();
                pressBegan = 0;
            }
        });

    const auto waiting = [&]
    {
        const auto began = pressBegan.load();
        return began != 0 && Clock::now() - Clock::time_point (Clock::duration (began)) > 50ms;
    };

    for (int i = 0; i < 3000 && ! waiting(); ++i)
        std::this_thread::sleep_for (5ms);

    const auto interruptedAt = Clock::now();
    platform.interruptWaits();
    sender.join();

    // Ended by the interrupt: the press would otherwise have waited its bound (1 s) out.
    const auto afterInterrupt =
        std::chrono::duration_cast<std::chrono::milliseconds> (endedAt - interruptedAt);
    EXPECT_EQ (ended, Delivery::routeLost);
    EXPECT_LT (afterInterrupt, WaylandConnection::answerWait / 2);
    std::cout << "The key press ended " << afterInterrupt.count() << " ms after the interrupt.\n";

    // What the compositor did not take is dropped with the connection; once sway goes on, the
    // next key press connects anew.
    EXPECT_EQ (platform.getRouteState(), Delivery::routeLost);
    sway.resume();
    EXPECT_EQ (KeySending::sendKeyPress (platform, x), Delivery::sent);
}

TEST_F (WaylandVirtualKeyboardOnSway, TypesCharactersTheSeatsKeymapLacksOnSpareKeys)
{
    auto& platform = this->platform();
    ASSERT_FALSE (platform.findKeyForCharacter (U'\u00FC').has_value()) << "no u umlaut on the US keymap";

    // Each puts the character on a spare key of a keymap the compositor takes; the connection
    // stays up for the keys after it.
    for (const int code : {0xFC, 0x416, 0x20AC, 0xFC})
        EXPECT_EQ (KeySending::sendKeyPress (platform, juce::KeyPress (code, {}, 0)), Delivery::sent) << code;

    EXPECT_TRUE (platform.findKeyForCharacter (U'\u00FC').has_value());
    EXPECT_EQ (KeySending::sendKeyPress (platform, x), Delivery::sent);
    EXPECT_EQ (platform.getRouteState(), Delivery::sent);

    // Without the compositor, a character still to be placed meets the lost route.
    sway.kill();
    EXPECT_EQ (KeySending::sendKeyPress (platform, juce::KeyPress (0xE9, {}, 0)), Delivery::routeLost);
}
