#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** IPv4 addresses as dotted text ("192.168.1.50"), in host order as numbers. */
namespace Ipv4
{
/** What reading a text as an address found. */
struct Reading
{
    enum class Fault
    {
        none,
        notFourNumbers, // not four numbers of digits alone, separated by dots
        numberAbove255, // wrongNumber is the first number above 255 (or of more than 3 digits)
        leadingZero     // a number such as 050; address is what the numbers make
    };

    Fault fault = Fault::notFourNumbers;
    juce::uint32 address = 0; // with none and leadingZero
    juce::String wrongNumber; // with numberAbove255, as written
};

/** Reads a dotted-quad address: four numbers from 0 to 255 without leading zeros, separated
    by dots, and nothing else (no spaces, no port, no prefix length). */
Reading read (juce::StringRef text);

/** The address of such a text; nothing for any other. */
std::optional<juce::uint32> parse (juce::StringRef text);

/** "192.168.1.50" */
juce::String toString (juce::uint32 address);
} // namespace Ipv4
