#include "engine/AppliedTable.h"

#include "engine/OscAddressMatch.h"
#include "table/TableFormat.h"

#include <cmath>
#include <cstring>
#include <optional>

namespace
{
namespace Compare = TableFormat::Compare;
namespace Attribute = TableFormat::Attribute;

/** The message value on the left, the row value on the right. NaN compares false, except
    for "!=", which it satisfies. */
template <typename Value>
bool compareValues (int compareCode, Value message, Value row)
{
    switch (compareCode)
    {
        case Compare::equal:
            return message == row;
        case Compare::notEqual:
            return message != row;
        case Compare::greater:
            return message > row;
        case Compare::less:
            return message < row;
        case Compare::greaterOrEqual:
            return message >= row;
        case Compare::lessOrEqual:
            return message <= row;
        case Compare::ignore:
            return true;
        default:
            return false;
    }
}

bool isEnabledItem (const juce::XmlElement& element)
{
    return element.getTagName().equalsIgnoreCase (TableFormat::Element::row) &&
           element.getBoolAttribute (Attribute::enable);
}

std::optional<juce::OSCAddressPattern> makePattern (const juce::XmlElement& row)
{
    try
    {
        return juce::OSCAddressPattern (row.getStringAttribute (Attribute::address));
    }
    catch (const juce::OSCFormatError&)
    {
        return std::nullopt; // a malformed address in one row must not stop the others
    }
}

int clampedMilliseconds (int value, int lowest, int highest)
{
    return juce::jlimit (lowest, highest, value);
}

/** The row's action attributes, and its identity: every attribute that decides what the row
    does (its description does not), with how many rows before it are the same. */
AppliedTable::KeyAction readKeyAction (const juce::XmlElement& row, const juce::String& pattern,
                                       std::unordered_map<juce::String, int>& seen)
{
    namespace Timing = TableFormat::Timing;
    namespace Action = TableFormat::Action;
    AppliedTable::KeyAction action;

    const int stored = row.getStringAttribute (Attribute::action).getIntValue();
    action.action = (stored == Action::hold || stored == Action::repeat) ? stored : Action::tap;
    action.pressMilliseconds = clampedMilliseconds (row.getStringAttribute (Attribute::pressMs).getIntValue(),
                                                    0, Timing::maxPressMs);

    const int repeat = row.getStringAttribute (Attribute::repeatMs).getIntValue();
    action.repeatMilliseconds = repeat <= 0
                                    ? Timing::defaultRepeatMs
                                    : clampedMilliseconds (repeat, Timing::minRepeatMs, Timing::maxRepeatMs);
    action.window = row.getStringAttribute (Attribute::window);
    action.address = pattern;

    juce::String identity;

    for (const auto* name : {Attribute::address, Attribute::dataType, Attribute::compare, Attribute::data,
                             Attribute::modifiers, Attribute::key})
        identity << row.getStringAttribute (name) << '\x1f';

    identity << action.action << '\x1f' << action.pressMilliseconds << '\x1f' << action.repeatMilliseconds
             << '\x1f' << action.window;
    action.identity = identity + "\x1f" + juce::String (seen[identity]++);
    return action;
}

/** The received address as matching compares it: trailing slashes removed, as they always were
    when a message was read. Empty when it cannot be a concrete address (the framework's rule:
    wildcards, commas or nothing but slashes), and so matches no row. */
juce::String concreteAddress (const juce::String& receivedAddress)
{
    const auto address =
        receivedAddress.endsWithChar ('/') ? receivedAddress.trimCharactersAtEnd ("/") : receivedAddress;
    const auto* text = address.toRawUTF8();

    if (*text != '/')
        return {};

    // Byte by byte: the first byte of any character beyond ASCII is outside the range too.
    for (; *text != 0; ++text)
        if (const auto byte = (unsigned char) *text;
            byte < ' ' || byte > '~' || std::strchr (" #*,?[]{}", byte) != nullptr)
            return {};

    return address;
}
} // namespace

//==============================================================================
AppliedTable::AppliedTable()
{
    load();
}

bool AppliedTable::load()
{
    const auto result = table.load();

    if (result == TableDocument::TableCopy::LoadResult::defaultFileNotWritten)
    {
        loadError = defaultFileNotWritten;
        publishRows (false);
        return false;
    }

    const bool valid = result == TableDocument::TableCopy::LoadResult::valid;
    loadError = valid ? noError : invalidFile;
    publishRows (valid);
    return valid;
}

void AppliedTable::publishRows (bool usable)
{
    std::shared_ptr<const Rows> next;

    if (usable && table.dataList != nullptr)
        next = std::make_shared<const Rows> (*table.dataList, ++numLoads);

    {
        // Swapped under the lock; the old rows are freed outside it, here or by a message that
        // is still being matched against them.
        const juce::SpinLock::ScopedLockType lock (rowsLock);
        std::swap (rows, next);
    }

    if (onRowsChanged != nullptr)
        onRowsChanged();
}

std::shared_ptr<const AppliedTable::Rows> AppliedTable::getRows() const
{
    const juce::SpinLock::ScopedLockType lock (rowsLock);
    return rows;
}

//==============================================================================
AppliedTable::Rows::Rows (const juce::XmlElement& dataList, std::uint64_t generationOfLoad)
    : generation (generationOfLoad)
{
    int rowNumber = 0;
    std::unordered_map<juce::String, int> seen;

    for (auto* element : dataList.getChildIterator())
    {
        ++rowNumber;

        if (! isEnabledItem (*element))
            continue;

        const int index = (int) rows.size();
        const int modifiers = element->getStringAttribute (Attribute::modifiers).getIntValue();
        const int keyCode = element->getStringAttribute (Attribute::key).getIntValue();
        auto pattern = makePattern (*element);
        const auto patternText = pattern ? pattern->toString() : juce::String();
        auto keyAction = std::make_unique<KeyAction> (readKeyAction (*element, patternText, seen));
        identities.insert (keyAction->identity);
        rows.push_back ({OscAddressMatch::Pattern (patternText), RowData::read (*element), rowNumber,
                         juce::KeyPress (keyCode, juce::ModifierKeys (modifiers), 0),
                         element->getStringAttribute (Attribute::description), std::move (keyAction)});

        if (pattern && pattern->containsWildcards())
            wildcardRows.emplace_back (index, rows.back().pattern);
        else if (pattern)
            rowsByAddress[patternText].push_back ({index, rows.back().keyAction->holds(), rows.back().data});
    }
}

AppliedTable::Rows::WildcardRow::WildcardRow (int rowIndex, const OscAddressMatch::Pattern& pattern)
    : row (rowIndex)
    , numParts ((std::uint32_t) pattern.getNumParts())
{
    auto last = pattern.getLastPartEnding();
    last.remove_prefix (last.size() > sizeof (ending) ? last.size() - sizeof (ending) : 0);
    std::copy (last.begin(), last.end(), ending);
    endingLength = (std::uint8_t) last.size();
}

bool AppliedTable::Rows::WildcardRow::mayMatch (size_t addressParts, std::string_view lastPart) const noexcept
{
    return addressParts == numParts && lastPart.size() >= endingLength &&
           std::equal (ending, ending + endingLength, lastPart.end() - endingLength);
}

bool AppliedTable::Rows::hasRow (const juce::String& identity) const
{
    return identities.count (identity) > 0;
}

AppliedTable::Step AppliedTable::Rows::stepFor (bool dataTestPassed, int compareCode,
                                                const OscMessage& message)
{
    if (! dataTestPassed)
        return Step::release;

    if (message.arguments.empty())
        return Step::tap;

    if (compareCode != Compare::ignore)
        return Step::press;

    switch (OscDataType::ofMessage (message))
    {
        case OscDataType::integer:
            return OscDataType::firstInt (message) != 0 ? Step::press : Step::release;
        case OscDataType::floatingPoint:
            return OscDataType::firstFloat (message) >= 0.5f ? Step::press : Step::release;
        default:
            return Step::tap;
    }
}

AppliedTable::Outcome AppliedTable::Rows::match (const OscMessage& message, std::vector<Match>& matches) const
{
    const auto address = concreteAddress (message.address);

    if (address.isEmpty() || rows.empty())
        return Outcome::noRowForAddress;

    const auto found = rowsByAddress.find (address);
    static const std::vector<AddressRow> none;
    const auto& sameAddress = found != rowsByAddress.end() ? found->second : none;
    std::optional<OscAddressMatch::Address> parts; // read once, for the first wildcard row
    std::string_view lastPart;
    const int messageType = OscDataType::ofMessage (message);
    const auto matchesBefore = matches.size();
    bool addressMatched = false;

    // The two lists merged back into table order; a wildcard row still has to match.
    size_t nextSame = 0, nextWildcard = 0;

    while (nextSame < sameAddress.size() || nextWildcard < wildcardRows.size())
    {
        const bool takeSame =
            nextWildcard == wildcardRows.size() ||
            (nextSame < sameAddress.size() && sameAddress[nextSame].row < wildcardRows[nextWildcard].row);
        int index = 0;
        bool holds = false;
        const RowData* data = nullptr;

        if (takeSame)
        {
            const auto& candidate = sameAddress[nextSame++];
            index = candidate.row;
            holds = candidate.holds;
            data = &candidate.data;
        }
        else
        {
            const auto& candidate = wildcardRows[nextWildcard++];

            if (! parts)
                lastPart = parts.emplace (address).getLastPart();

            if (! candidate.mayMatch (parts->getNumParts(), lastPart) ||
                ! rows[(size_t) candidate.row].pattern.matches (*parts))
                continue;

            index = candidate.row;
            holds = rows[(size_t) index].keyAction->holds();
            data = &rows[(size_t) index].data;
        }

        addressMatched = true;
        const bool passed = dataMatches (messageType, message, *data);

        if (! holds && ! passed)
            continue;

        const auto& row = rows[(size_t) index];
        matches.push_back ({row.rowNumber, row.keyPress,
                            holds ? stepFor (passed, data->compareCode, message) : Step::tap,
                            row.keyAction.get(), row.description});
    }

    if (matches.size() > matchesBefore)
        return Outcome::matched;

    return addressMatched ? Outcome::noDataTestPassed : Outcome::noRowForAddress;
}

bool AppliedTable::Rows::dataMatches (int messageType, const OscMessage& message, const RowData& row)
{
    if (! row.hasDataType)
        return false;

    /** The first argument against the row value; "Ignore" needs no argument. */
    auto compareFirstArgument = [&] (int dataType)
    {
        if (row.compareCode == Compare::ignore)
            return true;

        switch (dataType)
        {
            case OscDataType::integer:
                return compareValues (row.compareCode, OscDataType::firstInt (message), row.intValue);

            case OscDataType::floatingPoint:
                // Senders carry 32-bit floats, so the row's value is compared at that precision:
                // a row "= 0.1" matches the 0.1 every sender sends.
                return compareValues (row.compareCode, OscDataType::firstFloat (message), row.floatValue);

            case OscDataType::string:
                return compareValues (row.compareCode,
                                      OscDataType::firstString (message).compare (row.textValue), 0);

            default:
                return false;
        }
    };

    switch (row.dataType)
    {
        case OscDataType::integer:
        case OscDataType::floatingPoint:
        case OscDataType::string:
            return messageType == row.dataType && compareFirstArgument (row.dataType);

        case OscDataType::noData:
            return messageType == OscDataType::noData;

        case OscDataType::ignoreType:
            if (messageType == OscDataType::noData)
                return row.compareCode == Compare::ignore;

            return messageType != OscDataType::other && compareFirstArgument (messageType);

        default:
            return false;
    }
}

AppliedTable::Rows::RowData AppliedTable::Rows::RowData::read (const juce::XmlElement& row)
{
    RowData data;
    data.hasDataType = row.hasAttribute (Attribute::dataType);
    data.dataType = row.getStringAttribute (Attribute::dataType).getIntValue();
    data.compareCode = row.getIntAttribute (Attribute::compare);
    data.intValue = row.getIntAttribute (Attribute::data);
    data.floatValue = (float) row.getDoubleAttribute (Attribute::data);
    data.textValue = row.getStringAttribute (Attribute::data);
    return data;
}
