/*
 * Converts IPv4 addresses between dotted text and a host-order number. One scan finds four digit
 * runs and checks the overall shape, and a second pass checks each number and builds the address.
 * The strict parser is a thin wrapper that accepts only a fault-free reading.
 */
#include "engine/Ipv4.h"

namespace Ipv4
{
namespace
{
bool isAsciiDigit (juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}
} // namespace

Reading read (juce::StringRef text)
{
    struct Number
    {
        juce::String::CharPointerType start{nullptr}, end{nullptr};
        int digits = 0;
        juce::uint32 value = 0; // of the first 4 digits
    };

    // The numbers are found in place, without copies: the socket reads every sender's address.
    Number numbers[4];
    auto p = text.text;

    for (int i = 0; i < 4; ++i)
    {
        // At the end of the text this reads the terminator, which is not a dot, and returns before
        // p is used again.
        if (i > 0 && *p++ != '.')
            return {};

        auto& number = numbers[i];
        number.start = p;

        // Digits past the fourth are counted but not added, so a long run cannot overflow value.
        for (; isAsciiDigit (*p); ++p)
            if (++number.digits <= 4)
                number.value = number.value * 10 + (juce::uint32) (*p - '0');

        number.end = p;

        if (number.digits == 0)
            return {};
    }

    if (! p.isEmpty())
        return {};

    Reading reading;
    bool hasLeadingZero = false;

    for (const auto& number : numbers)
    {
        if (number.digits > 3 || number.value > 255)
            return {Reading::Fault::numberAbove255, 0, juce::String (number.start, number.end)};

        hasLeadingZero = hasLeadingZero || (number.digits > 1 && *number.start == '0');
        reading.address = (reading.address << 8) | number.value;
    }

    reading.fault = hasLeadingZero ? Reading::Fault::leadingZero : Reading::Fault::none;
    return reading;
}

std::optional<juce::uint32> parse (juce::StringRef text)
{
    const auto reading = read (text);

    if (reading.fault != Reading::Fault::none)
        return std::nullopt;

    return reading.address;
}

juce::String toString (juce::uint32 address)
{
    return juce::String ((address >> 24) & 0xff) + "." + juce::String ((address >> 16) & 0xff) + "." +
           juce::String ((address >> 8) & 0xff) + "." + juce::String (address & 0xff);
}
} // namespace Ipv4
