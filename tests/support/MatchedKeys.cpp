#include "support/MatchedKeys.h"

void MatchedKeys::translate (const OscMessage& message)
{
    const auto rows = table.getRows();

    if (rows == nullptr)
        return;

    std::vector<AppliedTable::Match> matches;
    rows->match (message, matches);

    for (const auto& found : matches)
        keys.push_back (found.keyPress);
}

void MatchedKeys::translate (const juce::OSCMessage& message)
{
    translate (fromJuce (message));
}

OscMessage MatchedKeys::fromJuce (const juce::OSCMessage& message)
{
    OscMessage result;
    result.address = message.getAddressPattern().toString();

    for (const auto& argument : message)
    {
        if (argument.isInt32())
            result.arguments.push_back (OscArgument::ofInt32 (argument.getInt32()));
        else if (argument.isFloat32())
            result.arguments.push_back (OscArgument::ofFloat32 (argument.getFloat32()));
        else if (argument.isString())
            result.arguments.push_back (OscArgument::ofString (argument.getString()));
        else if (argument.isBlob())
            result.arguments.push_back ({'b', 0, 0.0, {}, argument.getBlob().getSize()});
        else if (argument.isColour())
            result.arguments.push_back ({'r', (juce::int64) argument.getColour().toInt32(), 0.0, {}, 0});
    }

    return result;
}

bool MatchedKeys::rowDataMatches (const OscMessage& message, const juce::XmlElement& row)
{
    return AppliedTable::Rows::dataMatches (OscDataType::ofMessage (message), message,
                                            AppliedTable::Rows::RowData::read (row));
}

bool MatchedKeys::rowDataMatches (const juce::OSCMessage& message, const juce::XmlElement& row)
{
    return rowDataMatches (fromJuce (message), row);
}
