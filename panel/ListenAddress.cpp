/*
 * Builds the list of listen addresses and judges whether a stored one can be used at present. Both
 * functions take the computer's addresses from the caller and filter them through
 * offeredAddresses, so the list and the verdict agree. choices calls whyNotUsable to decide
 * whether a value it has to append needs a warning.
 */
#include "panel/ListenAddress.h"

#include "engine/Ipv4.h"
#include "engine/ListenTarget.h"

#include <algorithm>

namespace ListenAddress
{
namespace
{
bool isLoopback (const juce::IPAddress& address)
{
    return ! address.isIPv6 && address.address[0] == 127;
}

/** The IPv4 addresses of this computer that can be offered, without loopback. */
juce::StringArray offeredAddresses (const juce::Array<juce::IPAddress>& localAddresses)
{
    juce::StringArray offered;

    for (const auto& address : localAddresses)
        if (! address.isIPv6 && ! isLoopback (address) && ! address.isNull())
            offered.addIfNotAlreadyThere (address.toString());

    return offered;
}
} // namespace

std::vector<Choice> choices (const juce::String& storedValue,
                             const juce::Array<juce::IPAddress>& localAddresses)
{
    std::vector<Choice> list{{"All addresses", {}}, {"This computer only", thisComputerOnly}};

    for (const auto& address : offeredAddresses (localAddresses))
        list.push_back ({address, address});

    // An empty stored value matches the first entry, so it is never appended.
    const bool isListed = std::any_of (list.begin(), list.end(),
                                       [&] (const Choice& choice) { return choice.value == storedValue; });

    if (! isListed)
    {
        // The group test comes first because a group value may hold more than a bare IPv4 address,
        // which the parse below would then report as malformed.
        const auto target = ListenTarget::read (storedValue);

        if (target.has_value() && target->isGroup)
            list.push_back ({ListenTarget::describeGroup (*target) +
                                 (whyNotUsable (storedValue, localAddresses).isEmpty()
                                      ? juce::String()
                                      : juce::String (" (not an address of this computer)")),
                             storedValue});
        else if (! Ipv4::parse (storedValue).has_value())
            list.push_back ({"\"" + storedValue + "\" (not an IPv4 address)", storedValue});
        else if (whyNotUsable (storedValue, localAddresses).isEmpty())
            list.push_back ({storedValue, storedValue});
        else
            list.push_back ({storedValue + " (not an address of this computer)", storedValue});
    }

    return list;
}

juce::String whyNotUsable (const juce::String& storedValue,
                           const juce::Array<juce::IPAddress>& localAddresses)
{
    if (storedValue.isEmpty())
        return {};

    const auto target = ListenTarget::read (storedValue);

    if (target.has_value() && target->isGroup)
    {
        // Without a named interface there is no local address to check.
        if (! target->groupInterface.has_value())
            return {};

        const auto interfaceAddress = Ipv4::toString (*target->groupInterface);

        if ((*target->groupInterface >> 24) == 127 ||
            offeredAddresses (localAddresses).contains (interfaceAddress))
            return {};

        return interfaceAddress + " is not an address of this computer.";
    }

    const auto address = Ipv4::parse (storedValue);

    if (! address.has_value())
        return "\"" + storedValue + "\" is not an IPv4 address.";

    if ((*address >> 24) == 127 || offeredAddresses (localAddresses).contains (storedValue))
        return {};

    return storedValue + " is not an address of this computer.";
}
} // namespace ListenAddress
