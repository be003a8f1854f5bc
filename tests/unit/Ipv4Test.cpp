// IPv4 addresses read from and written as dotted text: strictly, the way the list of allowed
// senders, the listen address and the socket's senders are read.

#include "engine/Ipv4.h"

#include <gtest/gtest.h>

// A text can have more than one fault, and the table fixes which one is reported. Shape comes
// first: 300.1.1.x is notFourNumbers although 300 is too large.
TEST (Ipv4Test, ReadsOnlyFourNumbersFrom0To255WithoutLeadingZeros)
{
    using Fault = Ipv4::Reading::Fault;

    struct Case
    {
        juce::String text;
        Fault fault;
        juce::uint32 address = 0;   // with none and leadingZero
        // Kept as the text that was read, since 99999999999999999999 would not fit even a 64-bit
        // integer.
        juce::String wrongNumber{}; // with numberAbove255
    };

    const Case cases[] = {
        {"192.168.1.50", Fault::none, 0xC0A80132u},
        {"0.0.0.0", Fault::none, 0u},
        {"255.255.255.255", Fault::none, 0xFFFFFFFFu},
        {"127.0.0.1", Fault::none, 0x7F000001u},
        {"10.0.0.9", Fault::none, 0x0A000009u},

        {"192.168.1.256", Fault::numberAbove255, 0, "256"},
        {"1.2.3.4000", Fault::numberAbove255, 0, "4000"},
        {"1.2.3.0255", Fault::numberAbove255, 0, "0255"},
        {"1.2.3.99999999999999999999", Fault::numberAbove255, 0, "99999999999999999999"},
        {"01.300.1.1", Fault::numberAbove255, 0, "300"}, // the larger fault is named first

        {"192.168.1.050", Fault::leadingZero, 0xC0A80132u},
        {"1.2.3.00", Fault::leadingZero, 0x01020300u},

        {"", Fault::notFourNumbers},
        {" 192.168.1.50", Fault::notFourNumbers},
        {"192.168.1.50 ", Fault::notFourNumbers},
        {"192.168.1.0/24", Fault::notFourNumbers},
        {"192.168.1.50:9000", Fault::notFourNumbers},
        {"192.168.1", Fault::notFourNumbers},
        {"192.168.1.5.6", Fault::notFourNumbers},
        {"1.2.3.4.", Fault::notFourNumbers},
        {".1.2.3", Fault::notFourNumbers},
        {"192.168..5", Fault::notFourNumbers},
        {"+1.2.3.4", Fault::notFourNumbers},
        {"1.2.3.-4", Fault::notFourNumbers},
        {"300.1.1.x", Fault::notFourNumbers},
        {"1.2.3." + juce::String::fromUTF8 ("\xd9\xa3"), Fault::notFourNumbers}, // an Arabic-Indic 3
        {"::1", Fault::notFourNumbers},
        {"localhost", Fault::notFourNumbers},
    };

    for (const auto& c : cases)
    {
        const auto reading = Ipv4::read (c.text);
        EXPECT_EQ (reading.fault, c.fault) << "\"" << c.text << "\"";

        // With the other two faults the test leaves open what address holds, so callers must look
        // at the fault before using it.
        if (c.fault == Fault::none || c.fault == Fault::leadingZero)
        {
            EXPECT_EQ (reading.address, c.address) << "\"" << c.text << "\"";
        }

        // Compared for every row, so wrongNumber must also stay empty when the fault is anything
        // but numberAbove255.
        EXPECT_EQ (reading.wrongNumber, c.wrongNumber) << "\"" << c.text << "\"";

        const auto parsed = Ipv4::parse (c.text);
        EXPECT_EQ (parsed.has_value(), c.fault == Fault::none) << "\"" << c.text << "\"";

        if (parsed.has_value())
        {
            EXPECT_EQ (*parsed, c.address) << "\"" << c.text << "\"";
        }
    }
}

TEST (Ipv4Test, WritesDottedTextThatReadsBackAsTheSameAddress)
{
    const std::pair<juce::uint32, const char*> cases[] = {
        {0u, "0.0.0.0"},           {0x7F000001u, "127.0.0.1"},       {0xC0A80132u, "192.168.1.50"},
        {0x0A000009u, "10.0.0.9"}, {0xFFFFFFFFu, "255.255.255.255"},
    };

    for (const auto& [address, text] : cases)
    {
        EXPECT_EQ (Ipv4::toString (address), text);
        // An optional without a value equals no address, so text that fails to parse fails this
        // check too, without being dereferenced.
        EXPECT_EQ (Ipv4::parse (Ipv4::toString (address)), address) << text;
    }
}
