#include "panel/PortText.h"

namespace PortText
{
std::optional<int> parse (const juce::String& text)
{
    const auto trimmed = text.trimStart();
    const auto digits =
        trimmed.substring (trimmed[0] == '+' ? 1 : 0).initialSectionContainingOnly ("0123456789");
    const auto significant = digits.trimCharactersAtStart ("0");

    // At most five digits count: longer numbers are out of range, and would wrap if converted.
    if (digits.isEmpty() || significant.length() > 5)
        return std::nullopt;

    const int port = significant.getIntValue();

    if (port < 1 || port > 65535)
        return std::nullopt;

    return port;
}

juce::String toStored (const juce::String& text)
{
    return juce::String (parse (text).value_or (0));
}
} // namespace PortText
