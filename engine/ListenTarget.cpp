/*
 * Reads a stored listen address into a Target and words a multicast group for display. Text that
 * cannot be read gives no target, while empty text gives the default one.
 */
#include "engine/ListenTarget.h"

#include "engine/Ipv4.h"

namespace ListenTarget
{
bool isMulticast (juce::uint32 address) noexcept
{
    return (address >> 28) == 0xE;
}

juce::String describeGroup (const Target& group)
{
    return "multicast group " + Ipv4::toString (group.address) +
           (group.groupInterface.has_value() ? " on " + Ipv4::toString (*group.groupInterface)
                                             : juce::String (" on every interface"));
}

std::optional<Target> read (const juce::String& stored)
{
    if (stored.isEmpty())
        return Target{};

    const auto at = stored.indexOfChar ('@');
    const auto address = Ipv4::parse (at < 0 ? stored : stored.substring (0, at));

    if (! address.has_value())
        return std::nullopt;

    Target target;
    target.address = *address;
    target.isGroup = isMulticast (*address);

    if (at < 0)
        return target;

    // Only a group is joined on an interface of its own.
    const auto groupInterface = Ipv4::parse (stored.substring (at + 1));

    if (! target.isGroup || ! groupInterface.has_value())
        return std::nullopt;

    target.groupInterface = *groupInterface;
    return target;
}
} // namespace ListenTarget
