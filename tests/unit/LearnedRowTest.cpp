// What Learn writes into a row for a received message, and that the row then matches it.

#include "panel/LearnedRow.h"
#include "support/MatchedKeys.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
OscMessage messageWith (const juce::String& address, std::vector<OscArgument> arguments)
{
    return {address, std::move (arguments)};
}

// Builds an argument straight from its OSC type tag, for the types made without a factory function
// here. The text stays empty, so the symbol rows, which need one, spell out the whole argument
// instead.
OscArgument ofType (char type, juce::int64 integer = 0, double number = 0.0)
{
    return {type, integer, number, {}, 0};
}
} // namespace

// Each message is learned into a row that is already filled in. The four osc_ attributes must then
// describe the message, everything else must be as before, and the row is put to the same data
// test that matching uses.
TEST (LearnedRow, FillsAddressTypeComparisonAndValueFromTheMessage)
{
    struct Case
    {
        OscMessage message;
        // "1" stands for an integer, "2" for a float, "3" for a string, "4" for a message without
        // arguments and "5" for any type.
        const char* datatype;
        const char* compare;
        const char* data;
        bool matchesItself = true; // blobs, nils and the like match no data test at all
    };

    // Only the first argument is learned: -42 followed by "x" gives -42, and a nil followed by the
    // integer 1 gives any type. Floats are written with enough digits to read back as the same
    // float, so a third becomes 0.33333334. The 64-bit rows sit on the edge of 32 bits: 2147483647
    // is learned as an integer, 2147483648 is not.
    const Case cases[] = {
        {messageWith ("/fader/1", {OscArgument::ofInt32 (3)}), "1", "1", "3"},
        {messageWith ("/fader/1", {OscArgument::ofInt32 (-42), OscArgument::ofString ("x")}), "1", "1",
         "-42"},
        {messageWith ("/fader/1", {OscArgument::ofFloat32 (0.75f)}), "2", "1", "0.75"},
        {messageWith ("/fader/1", {OscArgument::ofFloat32 (0.1f)}), "2", "1", "0.1"},
        {messageWith ("/fader/1", {OscArgument::ofFloat32 (1.0f / 3.0f)}), "2", "1", "0.33333334"},
        {messageWith ("/cue", {OscArgument::ofString ("go")}), "3", "1", "go"},
        {messageWith ("/cue", {OscArgument::ofString ("")}), "3", "1", ""},
        {messageWith ("/next", {}), "4", "7", ""},
        // The other types are read as matching reads them: true and false as 1 and 0, a 64-bit
        // integer that fits in 32 bits as an integer, a double as a float, a symbol as a string.
        {messageWith ("/toggle", {ofType ('T')}), "1", "1", "1"},
        {messageWith ("/toggle", {ofType ('F')}), "1", "1", "0"},
        {messageWith ("/fader/1", {ofType ('h', -7)}), "1", "1", "-7"},
        {messageWith ("/fader/1", {ofType ('h', 2147483647)}), "1", "1", "2147483647"},
        {messageWith ("/fader/1", {ofType ('d', 0, 0.5)}), "2", "1", "0.5"},
        {messageWith ("/fader/1", {ofType ('d', 0, 0.1)}), "2", "1", "0.1"},
        {messageWith ("/cue", {{'S', 0, 0.0, "go", 0}}), "3", "1", "go"},
        // What no data test matches (a 64-bit integer beyond 32 bits among them) learns any type.
        {messageWith ("/next", {ofType ('h', 2147483648)}), "5", "7", "", false},
        {messageWith ("/next", {ofType ('b')}), "5", "7", "", false},
        {messageWith ("/next", {ofType ('N'), OscArgument::ofInt32 (1)}), "5", "7", "", false},
    };

    for (const auto& c : cases)
    {
        // The address and data start with old values that must be replaced, even by an empty
        // string. The type and comparison are missing at first, so writeTo has to add them. The
        // rest must come through untouched.
        juce::XmlElement row ("ITEM");
        row.setAttribute ("enable", "1");
        row.setAttribute ("osc_address", "/old");
        row.setAttribute ("osc_data", "old");
        row.setAttribute ("description", "my note");
        row.setAttribute ("key_mod", "2");
        row.setAttribute ("key_data", "115");
        row.setAttribute ("key_action", "2");
        row.setAttribute ("press_ms", "80");
        row.setAttribute ("window_title", "Mumble");

        LearnedRow::fromMessage (c.message).writeTo (row);

        const auto name = c.message.address + " " + c.datatype + " " + c.data;
        EXPECT_EQ (row.getStringAttribute ("osc_address"), c.message.address) << name;
        EXPECT_EQ (row.getStringAttribute ("osc_datatype"), c.datatype) << name;
        EXPECT_EQ (row.getStringAttribute ("osc_data_compare"), c.compare) << name;
        EXPECT_EQ (row.getStringAttribute ("osc_data"), c.data) << name;
        EXPECT_EQ (row.getStringAttribute ("enable"), "1") << name;
        EXPECT_EQ (row.getStringAttribute ("description"), "my note") << name;
        EXPECT_EQ (row.getStringAttribute ("key_mod"), "2") << name;
        EXPECT_EQ (row.getStringAttribute ("key_data"), "115") << name;
        EXPECT_EQ (row.getStringAttribute ("key_action"), "2")
            << "Learn leaves the action as it is: " << name;
        EXPECT_EQ (row.getStringAttribute ("press_ms"), "80") << name;
        EXPECT_EQ (row.getStringAttribute ("window_title"), "Mumble") << name;

        // The learned row's data test passes for the very message it was learned from.
        EXPECT_EQ (MatchedKeys::rowDataMatches (c.message, row), c.matchesItself) << name;
    }
}

// Guards the digits written into the row. If 0.1f were stored too coarsely, or compared with a
// tolerance, its nearest neighbour would match too.
TEST (LearnedRow, ALearnedFloatMatchesOnlyItsOwnValue)
{
    for (const float value : {0.1f, 0.75f, 0.2f, 1.0f / 3.0f, 123.456f})
    {
        juce::XmlElement row ("ITEM");
        LearnedRow::fromMessage (messageWith ("/f", {OscArgument::ofFloat32 (value)})).writeTo (row);

        EXPECT_TRUE (MatchedKeys::rowDataMatches (messageWith ("/f", {OscArgument::ofFloat32 (value)}), row))
            << value;
        // std::nextafter gives the very next float in the direction of its second argument. 1000
        // lies above every value in the list, so the step is always upwards.
        EXPECT_FALSE (MatchedKeys::rowDataMatches (
            messageWith ("/f", {OscArgument::ofFloat32 (std::nextafter (value, 1000.0f))}), row))
            << value;
    }
}

// In each pair the other argument is read as the same data type as the learned one, so the value
// alone must turn it away. True and false, for example, are both integers, 1 and 0.
TEST (LearnedRow, ALearnedRowFiresOnWhatItWasLearnedFromAndNotOnItsNeighbours)
{
    struct Case
    {
        const char* name;
        OscArgument learned;
        OscArgument other;
    };

    const Case cases[] = {
        {"a toggle's press, not its release", ofType ('T'), ofType ('F')},
        {"a toggle's release, not its press", ofType ('F'), ofType ('T')},
        {"a 64-bit integer, not the next one", ofType ('h', 5), OscArgument::ofInt32 (6)},
        {"a double, not another float", ofType ('d', 0, 0.5), OscArgument::ofFloat32 (0.25f)},
        {"a double at float precision", ofType ('d', 0, 1.0 / 3.0),
         OscArgument::ofFloat32 (std::nextafter (1.0f / 3.0f, 1.0f))},
        {"a symbol, not another string", {'S', 0, 0.0, "go", 0}, OscArgument::ofString ("stop")},
    };

    for (const auto& c : cases)
    {
        // Starts without attributes, so whatever the data test reads from the row was put there by
        // writeTo.
        juce::XmlElement row ("ITEM");
        LearnedRow::fromMessage (messageWith ("/x", {c.learned})).writeTo (row);

        EXPECT_TRUE (MatchedKeys::rowDataMatches (messageWith ("/x", {c.learned}), row)) << c.name;
        EXPECT_FALSE (MatchedKeys::rowDataMatches (messageWith ("/x", {c.other}), row)) << c.name;
    }
}
