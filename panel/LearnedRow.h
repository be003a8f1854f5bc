#pragma once

#include "engine/OscMessage.h"
#include "table/TableFormat.h"

#include <juce_core/juce_core.h>

/** What Learn (and "Add row" in the monitor) writes into a table row for a received message:
    the address as received, the data type of the first argument and a comparison with its
    value, both as matching reads them (OscDataType), so that the row passes its data test for
    that message and not for another value. A first argument that no data test passes for
    (a blob, a nil) is learned as "Ignore Type". The row's enable, modifier, key, action (with its
    lengths and window) and description are not touched. */
struct LearnedRow
{
    juce::String address;
    int dataType = OscDataType::noData;         // osc_datatype
    int compare = TableFormat::Compare::ignore; // osc_data_compare: "=" or Ignore
    juce::String data;                          // osc_data

    static LearnedRow fromMessage (const OscMessage& message);

    /** Writes the four attributes into an ITEM element. */
    void writeTo (juce::XmlElement& row) const;
};
