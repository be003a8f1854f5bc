// Which Wayland route takes the keys, and what the user is told about the others. Linux only:
// the routes exist in the Linux platform layer.

#include "engine/platform/WaylandRoutes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace
{
using WaylandRoutes::Route;

/** A platform layer of one route; it may name itself, and count the key presses it sends. */
class RoutePlatform final : public Platform
{
public:
    explicit RoutePlatform (juce::String ownName = {}, std::atomic<int>* sentCount = nullptr)
        : name (std::move (ownName))
        , sent (sentCount)
    {
    }

    Delivery sendKeyEvents (const KeyEvents::KeyEventList&) override
    {
        if (sent != nullptr)
            ++*sent;

        return Delivery::sent;
    }
    std::optional<juce::String> getForegroundWindowTitle() override { return juce::String(); }
    std::optional<KeyEvents::LayoutKey> findKeyForCharacter (char32_t) const override { return std::nullopt; }
    KeyRoute getKeyRoute() const override { return {name, {}, {}}; }

private:
    juce::String name;
    std::atomic<int>* sent;
};

/** What the session offers: each route that fails, with why. The others work. */
using Offer = std::map<Route, juce::String>;

/** A route the desktop approves (or not) when the test says: open() waits until then, or
    until it is stopped. */
class ApprovedLater final : public WaylandRoutes::LaterRoute
{
public:
    struct Desktop
    {
        std::mutex lock;
        std::condition_variable answered;
        std::unique_ptr<Platform> approved;
        juce::String refused;
        bool hasAnswered = false, stopped = false;

        /** The desktop's answer: a platform layer for the route, or why not. */
        void answer (std::unique_ptr<Platform> platform, const juce::String& whyNot = {})
        {
            const std::lock_guard<std::mutex> guard (lock);
            approved = std::move (platform);
            refused = whyNot;
            hasAnswered = true;
            answered.notify_all();
        }
    };

    explicit ApprovedLater (std::shared_ptr<Desktop> desktopToAsk)
        : desktop (std::move (desktopToAsk))
    {
    }

    WaylandRoutes::Attempt open() override
    {
        std::unique_lock<std::mutex> guard (desktop->lock);
        desktop->answered.wait (guard, [this] { return desktop->hasAnswered || desktop->stopped; });

        if (desktop->approved != nullptr)
            return {std::move (desktop->approved), {}};

        return {nullptr, desktop->stopped ? "stopped" : desktop->refused};
    }

    void stop() override
    {
        const std::lock_guard<std::mutex> guard (desktop->lock);
        desktop->stopped = true;
        desktop->answered.notify_all();
    }

private:
    std::shared_ptr<Desktop> desktop;
};

/** Waits up to 5 s for the chosen route to stop waiting for the desktop. */
Platform::KeyRoute settledRoute (const Platform& platform)
{
    for (int tries = 0;
         tries < 500 && platform.getKeyRoute().notice.startsWith (WaylandRoutes::approvalNotice); ++tries)
        juce::Thread::sleep (10);

    return platform.getKeyRoute();
}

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

TEST (WaylandRouteChoice, ARouteTheDesktopApprovesLaterTakesTheKeysOnceApproved)
{
    struct Case
    {
        const char* session;
        Offer failing;
        bool approved;
        juce::String meanwhile, noticeMeanwhile;
        juce::StringArray notTakenMeanwhile;
        juce::String after, noticeAfter;
        juce::StringArray notTakenAfter;
    };

    const juce::String libei = "libei input emulation (Wayland)";
    const juce::String uinput = "uinput keyboard device (Wayland)";
    const juce::String xtest = "XTest into XWayland (X11 programs only)";
    const juce::String waiting = WaylandRoutes::approvalNotice;
    const juce::String noVirtualKeyboard = "wlroots virtual keyboard (Wayland): not offered";

    const Case cases[] = {
        {"GNOME with uinput, approved",
         {{Route::virtualKeyboard, "not offered"}},
         true,
         uinput,
         waiting,
         {noVirtualKeyboard},
         libei,
         {},
         {}},
        {"GNOME with uinput, refused",
         {{Route::virtualKeyboard, "not offered"}},
         false,
         uinput,
         waiting,
         {noVirtualKeyboard},
         uinput,
         {},
         {libei + ": input emulation was refused", noVirtualKeyboard}},
        {"GNOME with nothing but XWayland, refused",
         {{Route::virtualKeyboard, "not offered"}, {Route::uinput, "no access"}},
         false,
         xtest,
         waiting + " " + WaylandRoutes::xtestNotice,
         {noVirtualKeyboard, uinput + ": no access"},
         xtest,
         WaylandRoutes::xtestNotice,
         {libei + ": input emulation was refused", noVirtualKeyboard, uinput + ": no access"}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.session);
        auto desktop = std::make_shared<ApprovedLater::Desktop>();
        std::atomic<int> sentMeanwhile{0}, sentAfter{0};
        std::vector<Route> tried;

        const auto chosen = WaylandRoutes::choose (
            [&] (Route route) -> WaylandRoutes::Attempt
            {
                tried.push_back (route);

                if (route == Route::libei)
                    return WaylandRoutes::Attempt (std::make_unique<ApprovedLater> (desktop));

                if (const auto found = c.failing.find (route); found != c.failing.end())
                    return {nullptr, found->second};

                return {std::make_unique<RoutePlatform> (juce::String(), &sentMeanwhile), {}};
            });
        ASSERT_NE (chosen, nullptr);

        // Chosen before the desktop answered.
        auto route = chosen->getKeyRoute();
        EXPECT_EQ (route.name, c.meanwhile);
        EXPECT_EQ (route.notice, c.noticeMeanwhile);
        EXPECT_EQ (route.notTaken, c.notTakenMeanwhile);
        EXPECT_EQ (chosen->sendKeyEvents ({{}}), Delivery::sent);
        EXPECT_EQ (sentMeanwhile, 1);

        if (c.approved)
            desktop->answer (std::make_unique<RoutePlatform> (juce::String(), &sentAfter));
        else
            desktop->answer (nullptr, "input emulation was refused");

        route = settledRoute (*chosen);
        EXPECT_EQ (route.name, c.after);
        EXPECT_EQ (route.notice, c.noticeAfter);
        EXPECT_EQ (route.notTaken, c.notTakenAfter);

        EXPECT_EQ (chosen->sendKeyEvents ({{}}), Delivery::sent);
        EXPECT_EQ (sentMeanwhile, c.approved ? 1 : 2);
        EXPECT_EQ (sentAfter, c.approved ? 1 : 0);

        // The later route is opened once, on its own thread, never tried again in order.
        EXPECT_EQ (tried.size(), (size_t) c.notTakenMeanwhile.size() + 2);
    }
}

TEST (WaylandRouteChoice, ARouteWaitingForTheDesktopStopsWhenTheProgramEnds)
{
    auto desktop = std::make_shared<ApprovedLater::Desktop>();
    auto chosen = WaylandRoutes::choose (
        [&] (Route route) -> WaylandRoutes::Attempt
        {
            if (route == Route::libei)
                return WaylandRoutes::Attempt (std::make_unique<ApprovedLater> (desktop));

            return {std::make_unique<RoutePlatform>(), {}};
        });
    ASSERT_NE (chosen, nullptr);

    // The desktop never answers: the route goes all the same, and stops the question.
    chosen = nullptr;
    const std::lock_guard<std::mutex> guard (desktop->lock);
    EXPECT_TRUE (desktop->stopped);
}

TEST (WaylandRouteChoice, KeysSentWhileTheRouteChangesGoThroughOneRouteOrTheOther)
{
    auto desktop = std::make_shared<ApprovedLater::Desktop>();
    std::atomic<int> sentMeanwhile{0}, sentAfter{0};
    const auto chosen = WaylandRoutes::choose (
        [&] (Route route) -> WaylandRoutes::Attempt
        {
            if (route == Route::libei)
                return WaylandRoutes::Attempt (std::make_unique<ApprovedLater> (desktop));

            return {std::make_unique<RoutePlatform> (juce::String(), &sentMeanwhile), {}};
        });
    ASSERT_NE (chosen, nullptr);

    // The input thread sends on while the desktop approves.
    constexpr int presses = 20000;
    std::atomic<bool> started{false};
    std::thread input (
        [&]
        {
            for (int i = 0; i < presses; ++i)
            {
                chosen->findKeyForCharacter ('a');
                chosen->sendKeyEvents ({{}});
                chosen->getRouteState();
                started = true;
            }
        });

    while (! started)
        std::this_thread::yield();

    desktop->answer (std::make_unique<RoutePlatform> (juce::String(), &sentAfter));
    input.join();

    EXPECT_EQ (sentMeanwhile + sentAfter, presses);
    EXPECT_EQ (settledRoute (*chosen).name, "libei input emulation (Wayland)");
}
