/*
 * Converts a received message into the four attributes of a row's data test. The first argument's
 * type picks the branch, and the same OscDataType helpers supply both type and value. The result
 * is a plain value that touches no XML until writeTo is called.
 */
#include "panel/LearnedRow.h"

#include "panel/MonitorText.h"

namespace
{
constexpr int compareEqual = TableFormat::Compare::equal;
constexpr int compareIgnore = TableFormat::Compare::ignore;
} // namespace

LearnedRow LearnedRow::fromMessage (const OscMessage& message)
{
    LearnedRow row;
    row.address = message.address;
    row.dataType = OscDataType::ofMessage (message);
    // Holds for the three types that carry a value; the other branches replace it with Ignore and
    // leave data empty.
    row.compare = compareEqual;

    switch (row.dataType)
    {
        case OscDataType::integer:
            row.data = juce::String (OscDataType::firstInt (message));
            break;

        case OscDataType::floatingPoint:
            row.data = MonitorText::shortestFloatText (OscDataType::firstFloat (message));
            break;

        case OscDataType::string:
            row.data = OscDataType::firstString (message);
            break;

        case OscDataType::noData:
            row.compare = compareIgnore;
            break;

        default: // a blob, a nil and the like: no data test passes for them
            row.dataType = OscDataType::ignoreType;
            row.compare = compareIgnore;
            break;
    }

    return row;
}

void LearnedRow::writeTo (juce::XmlElement& row) const
{
    // All four are written even when data is empty, so no old comparison value stays in a reused
    // row.
    row.setAttribute (TableFormat::Attribute::address, address);
    row.setAttribute (TableFormat::Attribute::dataType, dataType);
    row.setAttribute (TableFormat::Attribute::compare, compare);
    row.setAttribute (TableFormat::Attribute::data, data);
}
