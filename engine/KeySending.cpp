/*
 * Turns a key press into platform events and reports the outcome as a Delivery, and tests a window
 * title against a filter text. A press that yields no events never reaches the platform; its
 * reason is then worked out from the layout and the route state. The title test first cuts the
 * title to a fixed number of UTF-16 units and searches only what is left.
 */
#include "engine/KeySending.h"

const char* describeDelivery (Delivery delivery)
{
    switch (delivery)
    {
        case Delivery::sent:
            return "sent";
        case Delivery::noKey:
            return "no key to press";
        case Delivery::notOnLayout:
            return "not on this layout";
        case Delivery::routePaused:
            return "route paused";
        case Delivery::routeLost:
            return "route lost";
        case Delivery::writeFailed:
            return "device write failed";
    }

    return "";
}

namespace KeySending
{
Delivery sendKeyPress (Platform& platform, const juce::KeyPress& keyPress)
{
    const auto keyCode = keyPress.getKeyCode();
    const auto modifiers = keyPress.getModifiers().getRawFlags();
    const auto events = KeyEvents::makeKeyEvents (keyCode, modifiers, &platform);

    if (events.isEmpty())
        return whyNoKey (platform, keyPress);

    return platform.sendKeyEvents (events);
}

Delivery whyNoKey (const Platform& platform, const juce::KeyPress& keyPress)
{
    if (! KeyEvents::lacksCharacter (keyPress.getKeyCode(), keyPress.getModifiers().getRawFlags(), &platform))
        return Delivery::noKey;

    // A layout that went with its route has no keys: the lost route is the reason.
    return platform.getRouteState() == Delivery::routeLost ? Delivery::routeLost : Delivery::notOnLayout;
}

juce::String firstUtf16Units (const juce::String& text, int maxUnits)
{
    int units = 0;
    auto end = text.getCharPointer();

    while (! end.isEmpty())
    {
        // A character from 0x10000 up takes two units. With maxUnits 3 and two such characters,
        // the first brings units to 2 and the second would make 4, so the result holds one
        // character.
        const int width = *end >= 0x10000 ? 2 : 1;

        if (units + width > maxUnits)
            break;

        units += width;
        ++end;
    }

    return juce::String (text.getCharPointer(), end);
}

TitleTest testTitle (const juce::String& title, const juce::String& filterText)
{
    auto compared = firstUtf16Units (title, maxTitleUnits);
    // The search must come before the return, which moves compared away.
    const bool passes = compared.contains (filterText);
    return {std::move (compared), passes};
}

bool titleContains (const juce::String& title, const juce::String& filterText)
{
    return testTitle (title, filterText).passes;
}
} // namespace KeySending
