#include "engine/OscKeyTranslator.h"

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

bool compareFirstArgument (int dataType, const juce::OSCMessage& message, const juce::XmlElement& row)
{
    const int compareCode = row.getIntAttribute ("osc_data_compare");

    if (compareCode == Compare::ignore)
        return true;

    const auto& argument = message[0];

    switch (dataType)
    {
        case OscDataType::integer:
            return compareValues (compareCode, argument.getInt32(), row.getIntAttribute ("osc_data"));

        case OscDataType::floatingPoint:
            // Senders carry 32-bit floats, so the row's value is compared at that precision:
            // a row "= 0.1" matches the 0.1 every sender sends.
            return compareValues (compareCode, argument.getFloat32(),
                                  (float) row.getDoubleAttribute ("osc_data"));

        case OscDataType::string:
            return compareValues (compareCode,
                                  argument.getString().compare (row.getStringAttribute ("osc_data")), 0);

        default:
            return false;
    }
}

bool isEnabledItem (const juce::XmlElement& element)
{
    return element.getTagName().equalsIgnoreCase ("ITEM") && element.getBoolAttribute ("enable");
}

bool addressMatches (const juce::XmlElement& row, const juce::OSCAddress& target)
{
    try
    {
        return juce::OSCAddressPattern (row.getStringAttribute ("osc_address")).matches (target);
    }
    catch (const juce::OSCFormatError&)
    {
        return false; // a malformed address in one row must not stop the others
    }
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

    if (table.load() == TableDocument::TableCopy::LoadResult::valid)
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
    if (loadError != noError || table.dataList == nullptr)
        return;

    std::optional<juce::OSCAddress> target;
    bool targetBuilt = false;

    for (auto* row : table.dataList->getChildIterator())
    {
        if (! isEnabledItem (*row))
            continue;

        if (! targetBuilt)
        {
            target = makeTarget (message);
            targetBuilt = true;
        }

        if (! target || ! addressMatches (*row, *target) || ! rowDataMatches (message, *row))
            continue;

        const int modifiers = row->getStringAttribute ("key_mod").getIntValue();
        const int keyCode = row->getStringAttribute ("key_data").getIntValue();
        pendingKeyPresses.add (juce::KeyPress (keyCode, juce::ModifierKeys (modifiers), 0));
    }
}

bool OscKeyTranslator::rowDataMatches (const juce::OSCMessage& message, const juce::XmlElement& row)
{
    const int messageType = OscDataType::ofMessage (message);

    if (! row.hasAttribute ("osc_datatype"))
        return false;

    const int rowType = row.getStringAttribute ("osc_datatype").getIntValue();

    switch (rowType)
    {
        case OscDataType::integer:
        case OscDataType::floatingPoint:
        case OscDataType::string:
            return messageType == rowType && compareFirstArgument (rowType, message, row);

        case OscDataType::noData:
            return messageType == OscDataType::noData;

        case OscDataType::ignoreType:
            if (messageType == OscDataType::noData)
                return row.getIntAttribute ("osc_data_compare") == Compare::ignore;

            return messageType != OscDataType::other && compareFirstArgument (messageType, message, row);

        default:
            return false;
    }
}
