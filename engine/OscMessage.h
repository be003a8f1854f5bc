#pragma once

#include "table/TableFormat.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** One argument of a received OSC message, kept with its own type so that nothing is lost
    on the way to the monitor (a double stays a double, a symbol a symbol).

    Type tags: i int32, f float32, s string, b blob, h int64, t time tag, d float64,
    S symbol, c character, r colour, m MIDI, T true, F false, N nil, I impulse, and the
    array brackets [ and ], which stand in the list where the array opens and closes.
*/
struct OscArgument
{
    char type = 0;
    juce::int64 integer = 0; // i, h, c; the raw bits of t, r and m
    double number = 0.0;     // f, d
    juce::String text;       // s, S
    size_t blobSize = 0;     // b

    static OscArgument ofInt32 (juce::int32 value) { return {'i', value, 0.0, {}, 0}; }
    static OscArgument ofFloat32 (float value) { return {'f', 0, value, {}, 0}; }
    static OscArgument ofString (const juce::String& value) { return {'s', 0, 0.0, value, 0}; }
    static OscArgument ofType (char typeTag) { return {typeTag, 0, 0.0, {}, 0}; }
};

/** A received OSC message: its address exactly as it arrived, and its arguments in order. */
struct OscMessage
{
    juce::String address;
    std::vector<OscArgument> arguments;
};

/** How matching reads a message's first argument, in the numbering of osc_datatype. */
namespace OscDataType
{
constexpr int other = 0; // blob, colour, nil, arrays and anything else: no row matches it
constexpr int integer = TableFormat::DataType::integer;
constexpr int floatingPoint = TableFormat::DataType::floatingPoint;
constexpr int string = TableFormat::DataType::string;
constexpr int noData = TableFormat::DataType::noData;
constexpr int ignoreType = TableFormat::DataType::ignoreType;

/** Integer for i, T (1), F (0) and an h that fits in 32 bits; Float for f and d; String for
    s and S; noData without arguments; other for the rest. */
int ofMessage (const OscMessage& message);

/** The first argument's value as matching compares it (only meaningful for its type). */
juce::int32 firstInt (const OscMessage& message);
float firstFloat (const OscMessage& message);
const juce::String& firstString (const OscMessage& message);
} // namespace OscDataType
