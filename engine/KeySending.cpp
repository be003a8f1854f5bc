#include "engine/KeySending.h"

namespace KeySending
{
void sendKeyPress (Platform& platform, const juce::KeyPress& keyPress)
{
    const auto events =
        KeyEvents::makeKeyEvents (keyPress.getKeyCode(), keyPress.getModifiers().getRawFlags(), &platform);

    if (! events.isEmpty())
        platform.sendKeyEvents (events);
}

juce::String firstUtf16Units (const juce::String& text, int maxUnits)
{
    int units = 0;
    auto end = text.getCharPointer();

    while (! end.isEmpty())
    {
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
    const bool passes = compared.contains (filterText);
    return {std::move (compared), passes};
}

bool titleContains (const juce::String& title, const juce::String& filterText)
{
    return testTitle (title, filterText).passes;
}
} // namespace KeySending
