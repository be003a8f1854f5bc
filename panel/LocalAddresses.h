#pragma once

#include <juce_core/juce_core.h>

namespace LocalAddresses
{
/** True for addresses in 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16, bounds included. */
bool isPrivate (const juce::IPAddress& address);

/** The text of the "My IPs" alert for the machine's IPv4 addresses, in the order given. */
juce::String describe (const juce::Array<juce::IPAddress>& addresses);
} // namespace LocalAddresses
