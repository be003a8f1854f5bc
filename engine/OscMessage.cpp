/*
 * Sorts a message by its first argument and reads that argument's value. ofMessage comes first,
 * and its answer tells the caller which of firstInt, firstFloat and firstString fits; those three
 * call front() unchecked, so the message must have an argument.
 */
#include "engine/OscMessage.h"

#include <limits>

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
            // 2147483647 still counts as an integer, 2147483648 becomes other, so the cast in
            // firstInt loses nothing.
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
        // T carries its value in the tag: ofType leaves the integer field at 0.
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
