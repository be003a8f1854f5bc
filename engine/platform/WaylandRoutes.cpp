#include "engine/platform/WaylandRoutes.h"

#include <pthread.h>

#include <mutex>
#include <thread>

namespace WaylandRoutes
{
const char* const xtestNotice =
    "Keys reach only X11 programs on this desktop: Wayland programs do not receive them.";

const char* const approvalNotice = "Waiting for the desktop's approval of input emulation (libei).";

juce::String describe (Route route)
{
    switch (route)
    {
        case Route::libei:
            return "libei input emulation (Wayland)";
        case Route::virtualKeyboard:
            return "wlroots virtual keyboard (Wayland)";
        case Route::uinput:
            return "uinput keyboard device (Wayland)";
        case Route::xtest:
            return "XTest into XWayland (X11 programs only)";
    }

    return {};
}

namespace
{
/** How the user sees the route a platform layer types through, after the routes not taken. */
Platform::KeyRoute describeChosen (Route route, const Platform& platform, const juce::StringArray& notTaken)
{
    auto shown = platform.getKeyRoute();

    // XTest here reaches XWayland, not an X11 desktop: the X11 layer's own name would say otherwise.
    if (shown.name.isEmpty() || route == Route::xtest)
        shown.name = describe (route);

    if (route == Route::xtest)
        shown.notice = xtestNotice;

    shown.notTaken = notTaken;
    return shown;
}

/** The chosen route's platform layer, telling the user how it was chosen. It may hand the keys
    to a route opened later: the input thread then sends through the one it took at the start
    of each call, and the route it replaces goes once no thread uses it any more. */
class ChosenRoute final : public Platform
{
public:
    ChosenRoute (std::unique_ptr<Platform> platformToUse, KeyRoute routeToShow)
        : platform (std::move (platformToUse))
        , route (std::move (routeToShow))
    {
    }

    ~ChosenRoute() override
    {
        if (later != nullptr)
            later->stop();

        if (opening.joinable())
            opening.join();
    }

    /** Opens the later route on a thread of its own; keys move to it once it works. Its why
        not goes at this place of the routes not taken. */
    void openLater (Route laterRoute, std::unique_ptr<LaterRoute> routeToOpen, int placeInNotTaken)
    {
        later = std::move (routeToOpen);
        const auto ownNotice = route.notice;
        route.notice = juce::String (approvalNotice) + (ownNotice.isEmpty() ? "" : " " + ownNotice);

        opening = std::thread ([this, laterRoute, placeInNotTaken, ownNotice]
                               { tookLater (laterRoute, later->open(), placeInNotTaken, ownNotice); });
        pthread_setname_np (opening.native_handle(), "Mirvane portal");
    }

    Delivery sendKeyEvents (const KeyEvents::KeyEventList& events) override
    {
        return use()->sendKeyEvents (events);
    }
    std::optional<juce::String> getForegroundWindowTitle() override
    {
        return use()->getForegroundWindowTitle();
    }
    bool canReadForegroundTitle() const override { return use()->canReadForegroundTitle(); }
    Delivery getRouteState() const override { return use()->getRouteState(); }
    void flush() override { use()->flush(); }
    void interruptWaits() override { use()->interruptWaits(); }

    KeyRoute getKeyRoute() const override
    {
        const std::lock_guard<std::mutex> guard (lock);
        return route;
    }

    std::optional<KeyEvents::LayoutKey> findKeyForCharacter (char32_t character) const override
    {
        return use()->findKeyForCharacter (character);
    }

    bool typesCharactersOffLayout() const override { return use()->typesCharactersOffLayout(); }

private:
    std::shared_ptr<Platform> use() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return platform;
    }

    /** Called on the opening thread with what opening the later route gave. */
    void tookLater (Route laterRoute, Attempt attempt, int placeInNotTaken, const juce::String& ownNotice)
    {
        std::shared_ptr<Platform> replaced;
        const std::lock_guard<std::mutex> guard (lock);

        if (attempt.platform == nullptr)
        {
            route.notice = ownNotice;
            route.notTaken.insert (placeInNotTaken, describe (laterRoute) + ": " + attempt.whyNot);
            return;
        }

        juce::StringArray notTakenBefore;

        for (int i = 0; i < placeInNotTaken; ++i)
            notTakenBefore.add (route.notTaken[i]);

        route = describeChosen (laterRoute, *attempt.platform, notTakenBefore);
        replaced = std::exchange (platform, std::move (attempt.platform));
    }

    mutable std::mutex lock; // guards the two below
    std::shared_ptr<Platform> platform;
    KeyRoute route;

    std::unique_ptr<LaterRoute> later;
    std::thread opening;
};
} // namespace

std::unique_ptr<Platform> choose (const std::function<Attempt (Route)>& tryRoute)
{
    juce::StringArray notTaken;
    std::unique_ptr<LaterRoute> later;
    Route laterRoute = Route::libei;
    int laterPlace = 0;

    for (const auto route : allRoutes)
    {
        auto attempt = tryRoute (route);

        if (attempt.later != nullptr && later == nullptr)
        {
            later = std::move (attempt.later);
            laterRoute = route;
            laterPlace = notTaken.size();
            continue;
        }

        if (attempt.platform == nullptr)
        {
            notTaken.add (describe (route) + ": " + attempt.whyNot);
            continue;
        }

        auto shown = describeChosen (route, *attempt.platform, notTaken);
        auto chosen = std::make_unique<ChosenRoute> (std::move (attempt.platform), std::move (shown));

        if (later != nullptr)
            chosen->openLater (laterRoute, std::move (later), laterPlace);

        return chosen;
    }

    return nullptr;
}
} // namespace WaylandRoutes
