#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** Where the port listens, read from the stored listen address: every local address (empty),
    one local IPv4 address, or an IPv4 multicast group (224.0.0.0/4), joined on every interface,
    or on the one whose address follows an "@" ("239.1.2.3@192.168.1.20"). */
namespace ListenTarget
{
struct Target
{
    juce::uint32 address = 0; // the local address or the group, host order; 0 for every address
    bool isGroup = false;
    std::optional<juce::uint32> groupInterface; // the interface's address; every one when none
};

/** The target the stored text names; nothing when it names none (then the port stays
    closed). */
std::optional<Target> read (const juce::String& stored);

/** "multicast group 239.1.2.3 on every interface", "multicast group 239.1.2.3 on
    192.168.1.20" */
juce::String describeGroup (const Target& group);

/** Whether the address is in 224.0.0.0/4. */
bool isMulticast (juce::uint32 address) noexcept;
} // namespace ListenTarget
