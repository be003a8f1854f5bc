/*
 * Picks the private IPv4 addresses out of a list the caller supplies and words them for an alert,
 * one to a line.
 */
#include "panel/LocalAddresses.h"

namespace LocalAddresses
{
namespace
{
struct Range
{
    juce::IPAddress lowest, highest;
};

const Range privateRanges[] = {
    {juce::IPAddress (10, 0, 0, 0), juce::IPAddress (10, 255, 255, 255)},
    {juce::IPAddress (172, 16, 0, 0), juce::IPAddress (172, 31, 255, 255)},
    {juce::IPAddress (192, 168, 0, 0), juce::IPAddress (192, 168, 255, 255)},
};
} // namespace

bool isPrivate (const juce::IPAddress& address)
{
    if (address.isIPv6)
        return false;

    for (const auto& range : privateRanges)
        if (address >= range.lowest && address <= range.highest)
            return true;

    return false;
}

juce::String describe (const juce::Array<juce::IPAddress>& addresses)
{
    juce::String list;

    // Loopback alone counts as no network. An empty array takes the other branch and leaves only
    // the heading.
    if (addresses.size() == 1 && addresses.getFirst() == juce::IPAddress::local())
    {
        list = "\nNo IPs found - No active network connection?";
    }
    else
    {
        for (const auto& address : addresses)
            if (isPrivate (address))
                list << "\n" << address.toString();
    }

    return "These are the local IP addresses assigned to this machine:\n" + list;
}
} // namespace LocalAddresses
