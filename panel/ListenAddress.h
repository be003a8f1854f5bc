#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** The local address the port is opened on, as stored in the settings: empty for every
    local address, "127.0.0.1" for this computer only, or one IPv4 address of this computer. */
namespace ListenAddress
{
/** The stored value that keeps the port to this computer. */
inline const juce::String thisComputerOnly{"127.0.0.1"};

/** One entry of the listen-address list: what the user sees, and the value stored for it. */
struct Choice
{
    juce::String caption;
    juce::String value;

    bool operator== (const Choice& other) const { return caption == other.caption && value == other.value; }
};

/** The choices offered: "All addresses", "This computer only", then every other IPv4
    address of this computer in the order given (loopback and IPv6 addresses left out).
    A stored value that is none of these is offered last, with a note saying why it
    cannot be used, so the list always shows what is stored. */
std::vector<Choice> choices (const juce::String& storedValue,
                             const juce::Array<juce::IPAddress>& localAddresses);

/** Why the port cannot be opened on the stored address now, in a sentence for the status
    tooltip; empty when it can. Every 127.x.x.x address counts as this computer's. */
juce::String whyNotUsable (const juce::String& storedValue,
                           const juce::Array<juce::IPAddress>& localAddresses);
} // namespace ListenAddress
