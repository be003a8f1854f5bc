#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/** Which senders may send to the port: a list of IPv4 ranges, read from text such as
    "192.168.1.50, 192.168.1.0/24". An empty list lets everyone send.

    A filter is an immutable value: copies share one list (copying costs a reference count),
    and any number of threads may call allows() on the same filter at once. Replacing the
    filter that another thread reads is the owner's job (the dispatcher swaps a pointer to a
    copy of its own: Dispatcher::setAllowedSenders). */
class SenderFilter final
{
public:
    /** One range: the addresses whose first prefixLength bits equal those of network. */
    struct Range
    {
        juce::uint32 network = 0;
        int prefixLength = 32;

        juce::uint32 mask() const noexcept;
        /** "192.168.1.50" for a single address, "192.168.1.0/24" for a wider range. */
        juce::String toString() const;
        bool operator== (const Range& other) const noexcept;
    };

    /** Everyone may send. */
    SenderFilter() = default;

    /** Nobody may send (for a stored list that can no longer be read). */
    static SenderFilter nobody();

    /** Reads a list of addresses and ranges separated by commas or white space; empty
        entries are skipped and repeated ones kept once. On success the list replaces
        result. Otherwise result is left as it was and the failure's message says which
        entry is wrong and why, in words for the user. */
    static juce::Result parse (const juce::String& text, SenderFilter& result);

    /** Whether a sender with this IPv4 address (in host order) may send. */
    bool allows (juce::uint32 address) const noexcept;

    bool allowsEveryone() const noexcept;
    bool allowsNobody() const noexcept;

    /** The ranges in the order given; empty when everyone (or nobody) may send. */
    const std::vector<Range>& getRanges() const noexcept;

private:
    struct List
    {
        std::vector<Range> ranges;
        bool nobody = false;
    };

    explicit SenderFilter (std::shared_ptr<const List> listToUse);

    std::shared_ptr<const List> list; // null: everyone
};
