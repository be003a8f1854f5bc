#include "panel/PortText.h"

namespace PortText
{
std::optional<int> parse (const juce::String& text)
{
    const auto trimmed = text.trimStart();
    const auto digits =
        trimmed.substring (trimmed[0] == '+' ? 1 : 0).initialSectionContainingOnly ("0123456789");

    if (digits.isEmpty() || digits.length() > 5)
        return std::nullopt;

    const int port = digits.getIntValue();

    if (port < 1 || port > 65535)
        return std::nullopt;

    return port;
}
} // namespace PortText
