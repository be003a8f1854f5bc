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

    if (message.arguments.empty())
    {
        row.dataType = OscDataType::noData;
        row.compare = compareIgnore;
        return row;
    }

    const auto& first = message.arguments.front();
    row.compare = compareEqual;

    switch (first.type)
    {
        case 'i':
            row.dataType = OscDataType::integer;
            row.data = juce::String (first.integer);
            break;

        case 'f':
            row.dataType = OscDataType::floatingPoint;
            row.data = MonitorText::shortestFloatText ((float) first.number);
            break;

        case 's':
            row.dataType = OscDataType::string;
            row.data = first.text;
            break;

        default:
            row.dataType = OscDataType::ignoreType;
            row.compare = compareIgnore;
            break;
    }

    return row;
}

void LearnedRow::writeTo (juce::XmlElement& row) const
{
    row.setAttribute (TableFormat::Attribute::address, address);
    row.setAttribute (TableFormat::Attribute::dataType, dataType);
    row.setAttribute (TableFormat::Attribute::compare, compare);
    row.setAttribute (TableFormat::Attribute::data, data);
}
