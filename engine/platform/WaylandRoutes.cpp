#include "engine/platform/WaylandRoutes.h"

namespace WaylandRoutes
{
const char* const xtestNotice =
    "Keys reach only X11 programs on this desktop: Wayland programs do not receive them.";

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
/** The chosen route's platform layer, telling the user how it was chosen. */
class ChosenRoute final : public Platform
{
public:
    ChosenRoute (std::unique_ptr<Platform> platformToUse, KeyRoute routeToShow)
        : platform (std::move (platformToUse))
        , route (std::move (routeToShow))
    {
    }

    Delivery sendKeyEvents (const KeyEvents::KeyEventList& events) override
    {
        return platform->sendKeyEvents (events);
    }
    std::optional<juce::String> getForegroundWindowTitle() override
    {
        return platform->getForegroundWindowTitle();
    }
    bool canReadForegroundTitle() const override { return platform->canReadForegroundTitle(); }
    KeyRoute getKeyRoute() const override { return route; }
    Delivery getRouteState() const override { return platform->getRouteState(); }
    void flush() override { platform->flush(); }

    std::optional<KeyEvents::LayoutKey> findKeyForCharacter (char32_t character) const override
    {
        return platform->findKeyForCharacter (character);
    }

private:
    std::unique_ptr<Platform> platform;
    KeyRoute route;
};
} // namespace

std::unique_ptr<Platform> choose (const std::function<Attempt (Route)>& tryRoute)
{
    juce::StringArray notTaken;

    for (const auto route : allRoutes)
    {
        auto attempt = tryRoute (route);

        if (attempt.platform == nullptr)
        {
            notTaken.add (describe (route) + ": " + attempt.whyNot);
            continue;
        }

        auto shown = attempt.platform->getKeyRoute();

        // XTest here reaches XWayland, not an X11 desktop: the X11 layer's own name would say otherwise.
        if (shown.name.isEmpty() || route == Route::xtest)
            shown.name = describe (route);

        if (route == Route::xtest)
            shown.notice = xtestNotice;

        shown.notTaken = notTaken;
        return std::make_unique<ChosenRoute> (std::move (attempt.platform), std::move (shown));
    }

    return nullptr;
}
} // namespace WaylandRoutes
