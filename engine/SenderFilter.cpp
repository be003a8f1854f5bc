/*
 * Turns the user's text into a list of IPv4 ranges and tests sender addresses against it. parse
 * splits the text and has readRange check each entry, which yields either a range or a message
 * that suggests the right spelling where it can. The outcome rests on the shared list: a null one
 * admits everyone, while one without ranges admits nobody. Ranges are stored with their host bits
 * clear, and allows relies on that.
 */
#include "engine/SenderFilter.h"

#include "engine/Ipv4.h"

#include <algorithm>
#include <optional>

namespace
{
bool isDigits (const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly ("0123456789");
}

juce::String quoted (const juce::String& entry)
{
    return "\"" + entry + "\"";
}

/** The address of an entry, or the message that says what is wrong with it. */
juce::Result readAddress (const juce::String& entry, const juce::String& text, juce::uint32& address)
{
    const auto reading = Ipv4::read (text);
    // Set before the fault is examined, because the leading-zero message prints it as the
    // corrected address.
    address = reading.address;

    switch (reading.fault)
    {
        case Ipv4::Reading::Fault::none:
            return juce::Result::ok();

        case Ipv4::Reading::Fault::numberAbove255:
            return juce::Result::fail (quoted (entry) + " is not an address: " + reading.wrongNumber +
                                       " is more than 255.");

        case Ipv4::Reading::Fault::leadingZero:
            return juce::Result::fail (quoted (entry) + " has a number with a leading zero; write " +
                                       Ipv4::toString (address) + ".");

        case Ipv4::Reading::Fault::notFourNumbers:
            break;
    }

    return juce::Result::fail (quoted (entry) +
                               " is not an IPv4 address or range: write addresses like 192.168.1.50 "
                               "and ranges like 192.168.1.0/24.");
}

/** The range a wildcard entry such as "192.168.1.*" means, when it has that shape. */
std::optional<SenderFilter::Range> rangeOfWildcard (const juce::String& entry)
{
    juce::StringArray parts;
    parts.addTokens (entry, ".", "");

    // "10.1.*.*" gives "10.1" and 2 fixed parts. Without ".*" the whole entry comes back, so a
    // plain address counts 4 and is turned away below.
    const auto numbers = entry.upToFirstOccurrenceOf (".*", false, false);
    const int fixedParts = numbers.isEmpty() ? 0 : juce::StringArray::fromTokens (numbers, ".", "").size();

    if (parts.size() != 4 || fixedParts == 0 || fixedParts == 4)
        return std::nullopt;

    juce::String address = numbers;

    for (int i = 0; i < 4; ++i)
        if (i >= fixedParts)
        {
            // Once a part is a wildcard, the later ones must be too: "10.*.1.*" describes no
            // single range.
            if (parts[i] != "*")
                return std::nullopt;

            address << ".0";
        }

    if (const auto network = Ipv4::parse (address))
        return SenderFilter::Range{*network, 8 * fixedParts};

    return std::nullopt;
}

/** One entry of the list as a range, or the message that says what is wrong with it. */
juce::Result readRange (const juce::String& entry, SenderFilter::Range& range)
{
    if (const auto meant = rangeOfWildcard (entry))
        return juce::Result::fail (quoted (entry) + " is not an IPv4 address or range: write " +
                                   meant->toString() + " for that range.");

    if (entry.containsChar (':'))
    {
        const auto beforePort = entry.upToLastOccurrenceOf (":", false, false);

        if (Ipv4::parse (beforePort).has_value())
            return juce::Result::fail (quoted (entry) + " includes a port: write the address alone (" +
                                       beforePort + ").");

        return juce::Result::fail (quoted (entry) +
                                   " is an IPv6 address: only IPv4 addresses and ranges can be allowed.");
    }

    const bool isRange = entry.containsChar ('/');
    // Without a slash this is the whole entry and prefixPart is empty.
    const auto addressPart = entry.upToFirstOccurrenceOf ("/", false, false);
    const auto prefixPart = entry.fromFirstOccurrenceOf ("/", false, false);

    juce::uint32 address = 0;
    const auto addressResult = readAddress (entry, addressPart, address);

    if (addressResult.failed())
        return addressResult;

    range.network = address;
    range.prefixLength = 32;

    if (! isRange)
        return juce::Result::ok();

    // Two digits at most, checked before the conversion, so a long number can't overflow it; 33 to
    // 99 are caught by the last test.
    if (! isDigits (prefixPart) || prefixPart.length() > 2 || prefixPart.getIntValue() > 32)
        return juce::Result::fail (quoted (entry) +
                                   " is not a range: the number after / must be from 0 to 32.");

    range.prefixLength = prefixPart.getIntValue();

    if ((address & ~range.mask()) != 0)
    {
        const SenderFilter::Range meant{address & range.mask(), range.prefixLength};
        return juce::Result::fail (quoted (entry) + " has host bits set; did you mean " + meant.toString() +
                                   "?");
    }

    return juce::Result::ok();
}
} // namespace

//==============================================================================
juce::uint32 SenderFilter::Range::mask() const noexcept
{
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined. Prefix 24
    // shifts by 8 and gives 0xffffff00.
    return prefixLength <= 0 ? 0u : (0xffffffffu << (32 - juce::jmin (prefixLength, 32)));
}

juce::String SenderFilter::Range::toString() const
{
    const auto address = Ipv4::toString (network);
    return prefixLength == 32 ? address : address + "/" + juce::String (prefixLength);
}

bool SenderFilter::Range::operator== (const Range& other) const noexcept
{
    return network == other.network && prefixLength == other.prefixLength;
}

//==============================================================================
SenderFilter::SenderFilter (std::shared_ptr<const List> listToUse)
    : list (std::move (listToUse))
{
}

SenderFilter SenderFilter::nobody()
{
    auto none = std::make_shared<List>();
    // With no ranges, allows already refuses everyone; the flag lets allowsNobody report it.
    none->nobody = true;
    return SenderFilter (std::move (none));
}

juce::Result SenderFilter::parse (const juce::String& text, SenderFilter& result)
{
    juce::StringArray entries;
    entries.addTokens (text, ", \t\r\n", "");
    entries.removeEmptyStrings();

    // Built on the side, so a bad entry further on leaves result untouched.
    auto parsed = std::make_shared<List>();

    for (const auto& entry : entries)
    {
        Range range;
        const auto entryResult = readRange (entry, range);

        if (entryResult.failed())
            return entryResult;

        if (std::find (parsed->ranges.begin(), parsed->ranges.end(), range) == parsed->ranges.end())
            parsed->ranges.push_back (range);
    }

    // Text without entries must give the null list, as a list with no ranges would shut everyone
    // out.
    result = parsed->ranges.empty() ? SenderFilter() : SenderFilter (std::move (parsed));
    return juce::Result::ok();
}

bool SenderFilter::allows (juce::uint32 address) const noexcept
{
    if (list == nullptr)
        return true;

    for (const auto& range : list->ranges)
        if ((address & range.mask()) == range.network)
            return true;

    return false;
}

bool SenderFilter::allowsEveryone() const noexcept
{
    if (list == nullptr)
        return true;

    // A prefix of 0 has mask 0 and matches any address, so one such range is enough.
    for (const auto& range : list->ranges)
        if (range.prefixLength == 0)
            return true;

    return false;
}

bool SenderFilter::allowsNobody() const noexcept
{
    return list != nullptr && list->nobody;
}

const std::vector<SenderFilter::Range>& SenderFilter::getRanges() const noexcept
{
    // Static, so the returned reference stays valid when there is no list. Otherwise it lasts as
    // long as some filter holds the list.
    static const std::vector<Range> none;
    return list == nullptr ? none : list->ranges;
}
