// The port a text in the port field names.

#include "panel/PortText.h"

#include <gtest/gtest.h>

#include <optional>

// Leading white space, one plus sign and zeros are passed over, and reading stops at the first
// character that is not a digit, so " +0008001abc" gives 8001. A second sign, or a space after the
// sign, leaves no number at all.
TEST (PortTextTest, LeadingNumberNamesAPortFromOneTo65535)
{
    struct Case
    {
        const char* text;
        std::optional<int> port;
    };

    // The range check has to hold for values wider than 32 bits: 4294975297 cut to 32 bits would
    // be 8001 and pass as a port.
    const Case cases[] = {
        {"8001", 8001},
        {"8001abc", 8001},
        {" 9000", 9000},
        {"\t9000 ", 9000},
        {"65535", 65535},
        {"1", 1},
        {"+8001", 8001},
        {"08001", 8001},
        {"008001", 8001},
        {"000000000065535", 65535},
        {" +0008001abc", 8001},
        {"8001 9000", 8001},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"abc", std::nullopt},
        {"abc8001", std::nullopt},
        {"0", std::nullopt},
        {"000000", std::nullopt},
        {"00065536", std::nullopt},
        {"++8001", std::nullopt},
        {"+ 8001", std::nullopt},
        {"0x1F41", std::nullopt},
        {"-5", std::nullopt},
        {"-8001", std::nullopt},
        {"65536", std::nullopt},
        {"70000", std::nullopt},
        {"4294975297", std::nullopt}, // 8001 more than 2^32
        {"99999999999999999999", std::nullopt},
    };

    for (const auto& c : cases)
        EXPECT_EQ (PortText::parse (c.text), c.port) << "text \"" << c.text << "\"";
}

// The stored form is plain decimal without sign, padding or trailing text, and "0" stands for no
// port.
TEST (PortTextTest, TheStoredTextNamesThePortTheFieldNamed)
{
    struct Case
    {
        const char* text;
        const char* stored;
    };

    const Case cases[] = {
        {"8001", "8001"},    {"008001", "8001"},    {"+8001", "8001"},  {" 8001 ", "8001"},
        {"8001abc", "8001"}, {"8001 9000", "8001"}, {"65535", "65535"}, {"", "0"},
        {"0", "0"},          {"abc", "0"},          {"-8001", "0"},     {"65536", "0"},
        {"4294975297", "0"},
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (PortText::toStored (c.text), c.stored) << "text \"" << c.text << "\"";
        // Parsing the stored text must give the same result as the typed text. "0" parses to no
        // port, so "abc" survives the round trip as well.
        EXPECT_EQ (PortText::parse (PortText::toStored (c.text)), PortText::parse (c.text))
            << "text \"" << c.text << "\"";
    }
}
