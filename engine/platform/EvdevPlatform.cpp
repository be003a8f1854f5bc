// A platform layer over an evdev key sink: the Wayland routes share it.

#include "engine/platform/LinuxPlatforms.h"

namespace
{
class EvdevPlatform final : public Platform
{
public:
    EvdevPlatform (std::unique_ptr<EvdevKeySink> keysToUse, std::unique_ptr<FocusedTitleSource> titlesToUse,
                   const juce::String& routeName)
        : keys (std::move (keysToUse))
        , titles (std::move (titlesToUse))
        , name (routeName)
    {
    }

    Delivery sendKeyEvents (const KeyEvents::KeyEventList& events) override
    {
        if (events.isEmpty())
            return Delivery::noKey;

        keys->update();

        // A character off the keymap goes on a spare key first; while the route is paused or
        // lost, that is what the key press meets.
        for (const auto& event : events)
            if ((event.flags & KeyEvents::unicodeFlag) != 0 && ! keys->placeCharacter (event.virtualKey))
                return keys->getRouteState() != Delivery::sent ? keys->getRouteState()
                                                               : Delivery::notOnLayout;

        if (const auto evdevKeys = toEvdevKeys (events, keys->getLayout()))
            return keys->send (*evdevKeys);

        return Delivery::notOnLayout;
    }

    std::optional<juce::String> getForegroundWindowTitle() override
    {
        return titles != nullptr ? titles->read() : std::nullopt;
    }
    bool canReadForegroundTitle() const override { return titles != nullptr; }
    bool typesCharactersOffLayout() const override { return keys->placesCharacters(); }
    KeyRoute getKeyRoute() const override { return {name, {}, {}}; }
    Delivery getRouteState() const override { return keys->getRouteState(); }

    void interruptWaits() override
    {
        keys->interruptWaits();

        if (titles != nullptr)
            titles->interruptWaits();
    }

    std::optional<KeyEvents::LayoutKey> findKeyForCharacter (char32_t character) const override
    {
        keys->update();
        return keys->getLayout().findKeyForCharacter (character);
    }

private:
    std::unique_ptr<EvdevKeySink> keys;
    std::unique_ptr<FocusedTitleSource> titles;
    juce::String name;
};
} // namespace

std::unique_ptr<Platform> createEvdevPlatform (std::unique_ptr<EvdevKeySink> keys,
                                               std::unique_ptr<FocusedTitleSource> titles,
                                               const juce::String& routeName)
{
    return std::make_unique<EvdevPlatform> (std::move (keys), std::move (titles), routeName);
}
