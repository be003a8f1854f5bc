#include "engine/OscKeyTranslator.h"

#include "engine/OscAddressMatch.h"

#include "table/Alerts.h"

#include <cmath>

namespace
{
namespace Compare
{
constexpr int equal = 1;
constexpr int notEqual = 2;
constexpr int greater = 3;
constexpr int less = 4;
constexpr int greaterOrEqual = 5;
constexpr int lessOrEqual = 6;
constexpr int ignore = 7;
} // namespace Compare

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
    return element.getTagName().equalsIgnoreCase ("ITEM") && element.getBoolAttribute ("enable");
}

std::optional<juce::OSCAddressPattern> makePattern (const juce::XmlElement& row)
{
    try
    {
        return juce::OSCAddressPattern (row.getStringAttribute ("osc_address"));
    }
    catch (const juce::OSCFormatError&)
    {
        return std::nullopt; // a malformed address in one row must not stop the others
    }
}

/** The number of parts an address splits into at "/", empty parts not counted: what the
    framework's patterns and addresses compare before their parts. */
int countParts (const juce::String& address)
{
    int parts = 0;
    bool inPart = false;

    for (auto text = address.getCharPointer(); ! text.isEmpty(); ++text)
    {
        const bool isSlash = *text == '/';
        parts += (! isSlash && ! inPart) ? 1 : 0;
        inPart = ! isSlash;
    }

    return parts;
}

std::optional<juce::OSCAddress> makeTarget (const juce::OSCMessage& message)
{
    try
    {
        return juce::OSCAddress (message.getAddressPattern().toString());
    }
    catch (const juce::OSCFormatError&)
    {
        return std::nullopt; // wildcards, commas or nothing but slashes: matches no row
    }
}
} // namespace

int OscDataType::ofMessage (const juce::OSCMessage& message)
{
    if (message.isEmpty())
        return noData;

    const auto& argument = message[0];

    if (argument.isInt32())
        return integer;

    if (argument.isFloat32())
        return floatingPoint;

    if (argument.isString())
        return string;

    return other;
}

//==============================================================================
OscKeyTranslator::OscKeyTranslator()
{
    // One more try at the default file; when that fails too the file is still missing, and the
    // error says so. A success clears the error, though the rows come only with the next load.
    if (! loadTable() && loadError == defaultFileNotWritten && TableDocument::writeDefaultFile())
        loadError = noError;
}

bool OscKeyTranslator::createDefaultFile()
{
    if (TableDocument::writeDefaultFile())
        return true;

    loadError = resetFailed;
    return false;
}

bool OscKeyTranslator::loadTable()
{
    if (! TableDocument::getTableFile().existsAsFile() && ! createDefaultFile())
    {
        loadError = defaultFileNotWritten;
        return false;
    }

    const auto loaded = table.load();
    compileRows();

    if (loaded == TableDocument::TableCopy::LoadResult::valid)
    {
        loadError = noError;
        return true;
    }

    loadError = invalidFile;

    const auto result = Alerts::runWarning ("Error", "OSC/Key translation file invalid! Try to reset file.",
                                            {{"Reset File", 1}, {"OK", 0}});

    if (result == 1 && createDefaultFile())
        return loadTable();

    return false;
}

void OscKeyTranslator::translateMessage (const juce::OSCMessage& message)
{
    if (loadError != noError)
        return;

    const auto compiled = getCompiledRows();

    if (compiled == nullptr || compiled->rows.empty())
        return;

    const auto target = makeTarget (message);

    if (! target)
        return;

    const auto address = target->toString();
    const auto found = compiled->rowsByAddress.find (address);
    static const std::vector<int> none;
    const auto& sameAddress = found != compiled->rowsByAddress.end() ? found->second : none;
    const auto& wildcards = compiled->wildcardRows;
    const int targetParts = countParts (address);
    const int messageType = OscDataType::ofMessage (message);

    // The two lists merged back into table order; a wildcard row still has to match.
    size_t nextSame = 0, nextWildcard = 0;

    while (nextSame < sameAddress.size() || nextWildcard < wildcards.size())
    {
        const bool takeSame =
            nextWildcard == wildcards.size() ||
            (nextSame < sameAddress.size() && sameAddress[nextSame] < wildcards[nextWildcard]);
        const auto& row =
            compiled->rows[(size_t) (takeSame ? sameAddress[nextSame++] : wildcards[nextWildcard++])];

        if (! takeSame &&
            (row.numParts != targetParts || ! OscAddressMatch::matches (row.pattern->toString(), address)))
            continue;

        if (dataMatches (messageType, message, row.data))
            pendingKeyPresses.add (row.keyPress);
    }
}

bool OscKeyTranslator::rowDataMatches (const juce::OSCMessage& message, const juce::XmlElement& row)
{
    return dataMatches (OscDataType::ofMessage (message), message, RowData::read (row));
}

bool OscKeyTranslator::dataMatches (int messageType, const juce::OSCMessage& message, const RowData& row)
{
    if (! row.hasDataType)
        return false;

    /** The first argument against the row value; compare code 7 needs no argument. */
    auto compareFirstArgument = [&] (int dataType)
    {
        if (row.compareCode == Compare::ignore)
            return true;

        const auto& argument = message[0];

        switch (dataType)
        {
            case OscDataType::integer:
                return compareValues (row.compareCode, argument.getInt32(), row.intValue);

            case OscDataType::floatingPoint:
                // Senders carry 32-bit floats, so the row's value is compared at that precision:
                // a row "= 0.1" matches the 0.1 every sender sends.
                return compareValues (row.compareCode, argument.getFloat32(), row.floatValue);

            case OscDataType::string:
                return compareValues (row.compareCode, argument.getString().compare (row.textValue), 0);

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

OscKeyTranslator::RowData OscKeyTranslator::RowData::read (const juce::XmlElement& row)
{
    RowData data;
    data.hasDataType = row.hasAttribute ("osc_datatype");
    data.dataType = row.getStringAttribute ("osc_datatype").getIntValue();
    data.compareCode = row.getIntAttribute ("osc_data_compare");
    data.intValue = row.getIntAttribute ("osc_data");
    data.floatValue = (float) row.getDoubleAttribute ("osc_data");
    data.textValue = row.getStringAttribute ("osc_data");
    return data;
}

void OscKeyTranslator::compileRows()
{
    std::shared_ptr<const CompiledRows> next;

    if (table.dataList != nullptr)
    {
        auto compiled = std::make_shared<CompiledRows>();

        for (auto* element : table.dataList->getChildIterator())
        {
            if (! isEnabledItem (*element))
                continue;

            const int index = (int) compiled->rows.size();
            const int modifiers = element->getStringAttribute ("key_mod").getIntValue();
            const int keyCode = element->getStringAttribute ("key_data").getIntValue();
            auto pattern = makePattern (*element);

            if (pattern && pattern->containsWildcards())
                compiled->wildcardRows.push_back (index);
            else if (pattern)
                compiled->rowsByAddress[pattern->toString()].push_back (index);

            const int numParts = pattern ? countParts (pattern->toString()) : 0;
            compiled->rows.push_back ({std::move (pattern), numParts, RowData::read (*element),
                                       juce::KeyPress (keyCode, juce::ModifierKeys (modifiers), 0)});
        }

        next = std::move (compiled);
    }

    // Swapped under the lock; the old rows are freed outside it, here or by a message that
    // is still being matched against them.
    const juce::SpinLock::ScopedLockType lock (compiledRowsLock);
    std::swap (compiledRows, next);
}

std::shared_ptr<const OscKeyTranslator::CompiledRows> OscKeyTranslator::getCompiledRows() const
{
    const juce::SpinLock::ScopedLockType lock (compiledRowsLock);
    return compiledRows;
}
