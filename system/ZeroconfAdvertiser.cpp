#include "system/ZeroconfAdvertiser.h"

juce::String ZeroconfAdvertiser::serviceNameFor (const juce::String& computerName)
{
    // A DNS label holds at most 63 bytes; a character is never cut in two.
    constexpr size_t maxBytes = 63;
    auto name = "Mirvane on " + computerName.trim();

    while (name.getNumBytesAsUTF8() > maxBytes)
        name = name.dropLastCharacters (1);

    return name;
}
