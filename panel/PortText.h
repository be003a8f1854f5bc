#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace PortText
{
/** The port a field text names: its leading number (white space and one "+" allowed before
    it, leading zeros ignored, any text after the digits ignored), when that is a usable UDP
    port from 1 to 65535. Anything else names no port: an empty text, one without leading
    digits, 0 (which would bind a random port nobody could send to) and numbers out of range. */
std::optional<int> parse (const juce::String& text);

/** The text the settings file keeps for a field text, which is also what the field shows
    after a restart: the port the text names, as plain decimal digits, or "0" when it names
    none. Parsing it names the same port as parsing the field text did. */
juce::String toStored (const juce::String& text);
} // namespace PortText
