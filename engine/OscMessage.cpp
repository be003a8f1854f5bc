#include "engine/OscMessage.h"

#include <limits>

OscMessage OscMessage::fromJuce (const juce::OSCMessage& message)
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

namespace OscDataType
{
namespace
{
bool hasInt32Value (const OscArgument& argument)
{
    switch (argument.type)
    {
        case 'i':
        case 'T':
        case 'F':
            return true;
        case 'h':
            return argument.integer >= std::numeric_limits<juce::int32>::min() &&
                   argument.integer <= std::numeric_limits<juce::int32>::max();
        default:
            return false;
    }
}
} // namespace

int ofMessage (const OscMessage& message)
{
    if (message.arguments.empty())
        return noData;

    const auto& argument = message.arguments.front();

    if (hasInt32Value (argument))
        return integer;

    if (argument.type == 'f' || argument.type == 'd')
        return floatingPoint;

    if (argument.type == 's' || argument.type == 'S')
        return string;

    return other;
}

juce::int32 firstInt (const OscMessage& message)
{
    const auto& argument = message.arguments.front();

    switch (argument.type)
    {
        case 'T':
            return 1;
        case 'F':
            return 0;
        default:
            return (juce::int32) argument.integer;
    }
}

float firstFloat (const OscMessage& message)
{
    return (float) message.arguments.front().number;
}

const juce::String& firstString (const OscMessage& message)
{
    return message.arguments.front().text;
}
} // namespace OscDataType
