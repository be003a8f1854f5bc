// What the monitor shows of the decision records: arguments, keys, outcomes, lines, the
// filter and the copied text.

#include "panel/MonitorText.h"

#include <gtest/gtest.h>

#include <cstdlib>

using MonitorText::Line;

namespace
{
// Fills the fields directly for type tags such as 'd', 'h' or 'b'. Which field counts depends on
// the tag: integer also carries the character of 'c', the colour of 'r' and the bytes of 'm'. For
// a blob only its size is given, as the monitor shows no content.
OscArgument argument (char type, juce::int64 integer = 0, double number = 0.0, const juce::String& text = {},
                      size_t blobSize = 0)
{
    return {type, integer, number, text, blobSize};
}

KeyDecision sentKey (int row, int keyCode, int modifiers)
{
    return {row, keyCode, modifiers, KeyDecision::Outcome::sent, Delivery::sent, {}};
}

// Delivery stays at sent although the key was held back; the expected texts show that the outcome
// alone decides the wording here.
KeyDecision heldKey (int row, int keyCode, int modifiers, const char* title)
{
    return {row, keyCode, modifiers, KeyDecision::Outcome::heldBack, Delivery::sent, title};
}

// The delivery matters together with notDelivered, where it gives the reason. The other outcomes
// leave it at its default.
KeyDecision keyWith (int row, int keyCode, KeyDecision::Outcome outcome, Delivery delivery = Delivery::sent)
{
    return {row, keyCode, 0, outcome, delivery, {}};
}

// The limit is in seconds and appears only in the text for holdLimit, as in "held longer than 30
// s". The false before the reason is the flag that heldByRowWindow sets.
KeyDecision releasedKey (int row, int keyCode, int modifiers, KeyDecision::Release reason, int limit = 0)
{
    return {row,   keyCode, modifiers, KeyDecision::Outcome::released, Delivery::sent, {},
            false, reason,  limit};
}

// The closing true changes the wording from "held back by the title filter" to "held back by the
// row's window"; outcome and title are used as for the other held keys.
KeyDecision heldByRowWindow (int row, int keyCode, KeyDecision::Outcome outcome, const char* title = "")
{
    return {row, keyCode, 0, outcome, Delivery::sent, title, true};
}
} // namespace

TEST (MonitorText, ShowsEveryArgumentTypeWithItsValue)
{
    // The lowest int is written as a subtraction because 2147483648 does not fit an int before the
    // minus applies. Quotes, tabs and line ends inside strings must come out escaped: a raw tab
    // would look like a column break in the copied text, and a raw line end would split the line.
    // Time tags keep all 16 hex digits and colours 8, and MIDI bytes run from the highest to the
    // lowest, 0x00903c7f giving 00 90 3c 7f.
    const std::pair<OscArgument, const char*> cases[] = {
        {OscArgument::ofInt32 (3), "i 3"},
        {OscArgument::ofInt32 (-2147483647 - 1), "i -2147483648"},
        {OscArgument::ofFloat32 (0.75f), "f 0.75"},
        {OscArgument::ofFloat32 (0.1f), "f 0.1"},
        {OscArgument::ofFloat32 (-1.5e-7f), "f -1.5e-07"},
        {argument ('d', 0, 0.1), "d 0.1"},
        {argument ('d', 0, 0.1 + 0.2), "d 0.30000000000000004"},
        {argument ('d', 0, 1.0 / 3.0), "d 0.3333333333333333"},
        {OscArgument::ofString ("go"), "s \"go\""},
        {OscArgument::ofString (""), "s \"\""},
        {OscArgument::ofString ("say \"hi\"\tnow\n"), "s \"say \\\"hi\\\"\\tnow\\n\""},
        {argument ('S', 0, 0.0, "sym"), "S \"sym\""},
        {argument ('b', 0, 0.0, {}, 12), "b 12 bytes"},
        {argument ('b'), "b 0 bytes"},
        {argument ('h', 1234567890123LL), "h 1234567890123"},
        {argument ('t', 1), "t 0x0000000000000001"},
        {argument ('c', 'A'), "c \"A\""},
        {argument ('r', 0xff8000c0), "r #ff8000c0"},
        {argument ('m', 0x00903c7f), "m 00 90 3c 7f"},
        {argument ('T'), "T"},
        {argument ('F'), "F"},
        {argument ('N'), "N"},
        {argument ('I'), "I"},
        {argument ('['), "["},
        {argument (']'), "]"},
    };

    for (const auto& [given, expected] : cases)
        EXPECT_EQ (MonitorText::describeArgument (given), expected) << expected;

    EXPECT_EQ (MonitorText::describeArguments ({}), "");
    // Array brackets are arguments of their own, so they get commas around them like any value
    // instead of enclosing a group.
    EXPECT_EQ (MonitorText::describeArguments ({OscArgument::ofInt32 (1), argument ('['),
                                                OscArgument::ofFloat32 (2.5f), argument (']'),
                                                OscArgument::ofString ("x")}),
               "i 1, [, f 2.5, ], s \"x\"");
}

TEST (MonitorText, FloatsAreShownAsTheShortestTextThatReadsBackTheSame)
{
    // Large values show where the notation switches: 1.0e16f is written with all digits of the
    // value the float really holds, 10000000272564224, while 1.0e17f takes an exponent.
    const std::pair<float, const char*> named[] = {
        {0.1f, "0.1"},
        {0.75f, "0.75"},
        {1.0f, "1"},
        {-3.25f, "-3.25"},
        {100000.0f, "100000"},
        {0.0f, "0"},
        {1.0e16f, "10000000272564224"},
        {1.0e17f, "1e+17"},
    };

    for (const auto& [value, text] : named)
        EXPECT_EQ (MonitorText::shortestFloatText (value), text);

    // Includes the edges of the type: 16777217 has no float of its own and is already rounded to
    // 16777216 in the literal, 3.4028235e38 is the largest float, and 1.0e-45 rounds to the
    // smallest one above zero.
    for (const float value : {0.1f, 0.75f, 0.3f, 1.0f / 3.0f, 16777217.0f, 3.4028235e38f, 1.0e-45f, -0.2f})
    {
        const auto text = MonitorText::shortestFloatText (value);
        // Exact equality is meant, as the text must lead back to the same float. It is read with
        // strtof, since reading "0.1" as a double gives a value that differs from 0.1f.
        EXPECT_EQ (std::strtof (text.toRawUTF8(), nullptr), value) << text;
    }

    // 0.1 + 0.2 differs from 0.3 in its last bits, so it needs 17 digits, 0.30000000000000004, to
    // read back as itself.
    for (const double value : {0.1, 0.1 + 0.2, 1.0 / 3.0, 1.0e300})
    {
        const auto text = MonitorText::shortestDoubleText (value);
        EXPECT_EQ (std::strtod (text.toRawUTF8(), nullptr), value) << text;
    }
}

TEST (MonitorText, NamesKeysAsTheTableShowsThem)
{
    struct Case
    {
        int keyCode;
        int modifiers;
        const char* text;
    };

    // The modifiers are bits: 1 Shift, 2 Ctrl, 4 Alt, 8 Win. 27 with 7 therefore reads "Ctrl + Alt
    // + Shift + <Escape>", in a fixed order that is not the order of the bits. A bit without a
    // name, 16, is shown as a number, and so is key code 159, which has no visible character.
    // Letters keep the case they are given: 's' with Ctrl stays small.
    const Case cases[] = {
        {'s', 2, "Ctrl + s"},
        {'S', 1, "Shift + S"},
        {'a', 0, "a"},
        {13, 0, "<Enter>"},
        {32, 0, "<Space>"},
        {27, 7, "Ctrl + Alt + Shift + <Escape>"},
        {0x10025, 5, "Alt + Shift + <Arrow Left>"},
        {0x10022, 6, "Ctrl + Alt + <Page Down>"},
        {0x1002E, 3, "Ctrl + Shift + <Delete>"},
        {0, 0, "no key"},
        {159, 0, "key code 159"},
        {'x', 16, "modifiers 16 + x"},
        {'x', 8, "Win + x"},
        {0x10074, 10, "Ctrl + Win + <F5>"},
        {0x100B3, 0, "<Play/Pause>"},
        {0x1010D, 0, "<Keypad Enter>"},
        {9, 0, "<Tab>"},
    };

    for (const auto& c : cases)
        EXPECT_EQ (MonitorText::describeKey (c.keyCode, c.modifiers), c.text) << c.text;

    // 200 is 0xC8, a printable letter, so unlike 159 it is shown as a character. The expected text
    // is built from the code to keep this source plain ASCII.
    EXPECT_EQ (MonitorText::describeKey (200, 2), "Ctrl + " + juce::String::charToString (0xC8))
        << "a character beyond ASCII shows as itself";
}

TEST (MonitorText, OutcomesReadAsTheyAreSearchedFor)
{
    using Outcome = MessageDecision::Outcome;

    struct Case
    {
        Outcome outcome;
        // Left empty for the outcomes that never got as far as a key; their text stands alone,
        // without a row.
        std::vector<KeyDecision> keys;
        // A juce::String and not a plain char pointer, because one expected text holds UTF-8 bytes
        // that must be decoded explicitly: \xc3\xbc is the character 0xFC, the key code of that
        // case.
        juce::String text;
    };

    // Several keys of one message are joined with "; ", each with its own row, so a sent and a
    // held key can stand side by side. A title that was read but is empty shows as "" and stays
    // distinct from an unreadable one and from a desktop that does not tell it. Failures put the
    // reason before the key.
    const Case cases[] = {
        {Outcome::keys, {sentKey (4, 's', 2)}, "sent Ctrl + s (row 4)"},
        {Outcome::keys,
         {sentKey (1, 0x10027, 0), sentKey (3, 13, 0)},
         "sent <Arrow Right> (row 1); sent <Enter> (row 3)"},
        {Outcome::keys,
         {heldKey (2, 'x', 0, "Mail - Inbox")},
         "held back by the title filter, title read \"Mail - Inbox\": x (row 2)"},
        {Outcome::keys,
         {sentKey (1, 'a', 0), heldKey (2, 'b', 0, "")},
         "sent a (row 1); held back by the title filter, title read \"\": b (row 2)"},
        {Outcome::keys,
         {keyWith (5, 'n', KeyDecision::Outcome::titleNotTold)},
         "held back by the title filter, this desktop does not tell the focused window's title: n (row 5)"},
        {Outcome::keys,
         {keyWith (5, 'n', KeyDecision::Outcome::titleUnreadable)},
         "held back by the title filter, title unreadable: n (row 5)"},
        {Outcome::keys,
         {keyWith (2, 0x10027, KeyDecision::Outcome::notDelivered, Delivery::routePaused)},
         "not delivered: route paused, <Arrow Right> (row 2)"},
        {Outcome::keys,
         {keyWith (2, 0x10027, KeyDecision::Outcome::notDelivered, Delivery::routeLost)},
         "not delivered: route lost, <Arrow Right> (row 2)"},
        {Outcome::keys,
         {keyWith (3, 0xFC, KeyDecision::Outcome::notDelivered, Delivery::notOnLayout)},
         juce::CharPointer_UTF8 ("not delivered: not on this layout, \xc3\xbc (row 3)")},
        {Outcome::keys,
         {keyWith (1, 'a', KeyDecision::Outcome::notDelivered, Delivery::writeFailed)},
         "not delivered: device write failed, a (row 1)"},
        {Outcome::keys,
         {keyWith (1, 0, KeyDecision::Outcome::notDelivered, Delivery::noKey)},
         "not delivered: no key to press, no key (row 1)"},
        {Outcome::keys, {keyWith (2, ' ', KeyDecision::Outcome::pressed)}, "pressed <Space> (row 2)"},
        {Outcome::keys,
         {keyWith (2, ' ', KeyDecision::Outcome::alreadyDown)},
         "already down: <Space> (row 2)"},
        {Outcome::keys,
         {releasedKey (2, 't', 2, KeyDecision::Release::byMessage)},
         "released Ctrl + t (row 2)"},
        {Outcome::keys, {keyWith (2, ' ', KeyDecision::Outcome::notDown)}, "not down: <Space> (row 2)"},
        {Outcome::keys,
         {releasedKey (7, 't', 1, KeyDecision::Release::holdLimit, 30)},
         "released: held longer than 30 s, Shift + t (row 7)"},
        {Outcome::keys,
         {releasedKey (3, 0x10026, 0, KeyDecision::Release::tableChanged)},
         "released: the table changed, <Arrow Up> (row 3)"},
        {Outcome::keys,
         {releasedKey (3, 'm', 0, KeyDecision::Release::portChanged)},
         "released: the port changed, m (row 3)"},
        {Outcome::keys,
         {heldByRowWindow (4, 'm', KeyDecision::Outcome::heldBack, "Mail")},
         "held back by the row's window, title read \"Mail\": m (row 4)"},
        {Outcome::keys,
         {heldByRowWindow (4, 'm', KeyDecision::Outcome::titleUnreadable)},
         "held back by the row's window, title unreadable: m (row 4)"},
        {Outcome::noRowForAddress, {}, "no row for this address"},
        {Outcome::noDataTestPassed, {}, "no data test passed"},
        {Outcome::tableNotLoaded, {}, "table not loaded"},
    };

    for (const auto& c : cases)
    {
        // Only the outcome and its keys are set, so the text cannot depend on the address or the
        // arguments, which have columns of their own.
        MessageDecision decision;
        decision.outcome = c.outcome;
        decision.keys = c.keys;
        EXPECT_EQ (MonitorText::describeOutcome (decision), c.text);
    }
}

TEST (MonitorText, OneLinePerMessageAndOneForADatagramThatWasNotRead)
{
    DecisionRecord record;
    // Month 11 is December, as months count from zero. The time is local, like the text expected
    // below.
    record.arrivalTime = juce::Time (2026, 11, 14, 9, 5, 7, 42, true).toMilliseconds();
    // The address is one number with its first part in the highest byte: 0x7f000005 is 127.0.0.5.
    record.sender = {0x7f000005, 9000};
    record.size = 13;

    // One record is reused and only its kind changes. It has no messages yet, and a datagram that
    // was not read must still give a line.
    record.kind = DecisionRecord::Kind::malformed;
    auto lines = MonitorText::linesFor (record);
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_EQ (lines[0].time, "09:05:07.042");
    EXPECT_EQ (lines[0].sender, "127.0.0.5:9000");
    EXPECT_EQ (lines[0].outcome, "malformed datagram (13 bytes)");
    EXPECT_FALSE (lines[0].isMessage);

    record.kind = DecisionRecord::Kind::senderNotAllowed;
    lines = MonitorText::linesFor (record);
    // Stops the test on a wrong count, since reading lines[0] of an empty vector would be
    // undefined.
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_EQ (lines[0].outcome, "sender not allowed");

    record.kind = DecisionRecord::Kind::messages;
    record.messages.push_back (
        {"/go", {OscArgument::ofInt32 (3)}, MessageDecision::Outcome::keys, {sentKey (4, 's', 2)}});
    // No arguments here, so two tabs follow the address in the line's text: the empty column keeps
    // its place and the outcome stays in the fifth.
    record.messages.push_back ({"/other", {}, MessageDecision::Outcome::noRowForAddress, {}});
    lines = MonitorText::linesFor (record);
    ASSERT_EQ (lines.size(), 2u);
    EXPECT_EQ (lines[0].toText(), "09:05:07.042\t127.0.0.5:9000\t/go\ti 3\tsent Ctrl + s (row 4)");
    EXPECT_EQ (lines[1].toText(), "09:05:07.042\t127.0.0.5:9000\t/other\t\tno row for this address");
    EXPECT_TRUE (lines[0].isMessage);
    // The line carries the whole message besides its text, with the argument as the number 3 and
    // not as "i 3".
    EXPECT_EQ (lines[0].message.address, "/go");
    ASSERT_EQ (lines[0].message.arguments.size(), 1u);
    EXPECT_EQ (lines[0].message.arguments[0].integer, 3);
}

TEST (MonitorText, ATcpPacketNamesTcpAndItsPeerAndAClosedConnectionHasALineOfItsOwn)
{
    DecisionRecord record;
    record.arrivalTime = juce::Time (2026, 11, 14, 9, 5, 7, 42, true).toMilliseconds();
    // The third field is what puts "tcp " before the address; the records above leave it out and
    // show the bare address and port.
    record.sender = {0x7f000005, 50123, Transport::tcp};
    record.messages.push_back (
        {"/go", {OscArgument::ofInt32 (3)}, MessageDecision::Outcome::keys, {sentKey (4, 's', 2)}});

    auto lines = MonitorText::linesFor (record);
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_EQ (lines[0].toText(), "09:05:07.042\ttcp 127.0.0.5:50123\t/go\ti 3\tsent Ctrl + s (row 4)");

    // The record still holds the /go message from above. A closed connection must ignore it and
    // give one line, with empty address and arguments and isMessage false.
    record.kind = DecisionRecord::Kind::connectionClosed;
    const std::pair<DecisionRecord::Closed, const char*> cases[]{
        {DecisionRecord::Closed::senderNotAllowed, "connection closed: sender not allowed"},
        {DecisionRecord::Closed::tooManyConnections, "connection refused: too many connections"},
        {DecisionRecord::Closed::malformedFrame, "connection closed: malformed frame"}};

    // tooManyConnections reads "refused" where the other two read "closed". The three tabs in the
    // expected text come from the sender's own separator and the two empty columns.
    for (const auto& [why, text] : cases)
    {
        record.closedBecause = why;
        lines = MonitorText::linesFor (record);
        ASSERT_EQ (lines.size(), 1u);
        EXPECT_EQ (lines[0].toText(), juce::String ("09:05:07.042\ttcp 127.0.0.5:50123\t\t\t") + text);
        EXPECT_FALSE (lines[0].isMessage);
    }
}

TEST (MonitorText, KeysTheProgramReleasedByItselfShowOneLineEachWithTheirRowsAddress)
{
    // No sender is set, as no datagram caused these releases. The sender column must then stay
    // empty instead of showing a zero address, which is why two tabs follow the time.
    DecisionRecord record;
    record.kind = DecisionRecord::Kind::keysReleased;
    record.arrivalTime = juce::Time (2026, 11, 14, 9, 5, 7, 42, true).toMilliseconds();
    record.messages.push_back ({"/talk",
                                {},
                                MessageDecision::Outcome::keys,
                                {releasedKey (1, 't', 0, KeyDecision::Release::holdLimit, 30)}});
    // The address is the pattern of the row and not a received one, as the wildcard shows. Each
    // entry still gives a line of its own, and the limit of 30 reaches the text as "30 s".
    record.messages.push_back ({"/fader/*",
                                {},
                                MessageDecision::Outcome::keys,
                                {releasedKey (4, 'f', 2, KeyDecision::Release::holdLimit, 30)}});

    const auto lines = MonitorText::linesFor (record);
    ASSERT_EQ (lines.size(), 2u);
    EXPECT_EQ (lines[0].toText(), "09:05:07.042\t\t/talk\t\treleased: held longer than 30 s, t (row 1)");
    EXPECT_EQ (lines[1].toText(),
               "09:05:07.042\t\t/fader/*\t\treleased: held longer than 30 s, Ctrl + f (row 4)");
    // Such a record has entries in messages, so isMessage must follow from the kind of record and
    // not from whether that list is filled.
    EXPECT_FALSE (lines[0].isMessage) << "no message to learn a row from";
}

TEST (MonitorText, TimeIsLocalWithMilliseconds)
{
    // Expected hours, minutes and seconds are taken from juce::Time instead of being written down,
    // so the test passes in any time zone. 0 and 999 are the two ends of the milliseconds within a
    // second.
    for (const juce::int64 millis : {0LL, 999LL, 1765702800123LL, 1798761599999LL})
    {
        const juce::Time time (millis);
        const auto text = MonitorText::formatTime (millis);
        // The form is hh:mm:ss.mmm, 12 characters. The checks below cut at fixed positions, so a
        // wrong length ends the test first.
        ASSERT_EQ (text.length(), 12) << text;
        EXPECT_EQ (text.substring (0, 2).getIntValue(), time.getHours()) << text;
        EXPECT_EQ (text.substring (3, 5).getIntValue(), time.getMinutes()) << text;
        EXPECT_EQ (text.substring (6, 8).getIntValue(), time.getSeconds()) << text;
        // Milliseconds are the same in every time zone, so they can be computed directly. The
        // padding matters: 0 must read "000".
        EXPECT_EQ (text.substring (9), juce::String (millis % 1000).paddedLeft ('0', 3)) << text;
    }
}

TEST (MonitorText, CountersLine)
{
    // The answer counters are left at their defaults at first, and the line then ends after "no
    // match".
    DecisionCounters counters;
    counters.received = 12;
    counters.malformed = 1;
    counters.keysSent = 8;
    counters.keysHeldBack = 2;
    counters.keysNotDelivered = 4;
    counters.messagesUnmatched = 3;
    EXPECT_EQ (MonitorText::describeCounters (counters),
               "received 12    malformed 1    sent 8    held back 2    not delivered 4    no match 3");

    // The 5 answers sent appear nowhere in the text expected next; only the 2 dropped ones add a
    // part to the line.
    counters.answersSent = 5;
    counters.answersDropped = 2;
    EXPECT_EQ (
        MonitorText::describeCounters (counters),
        "received 12    malformed 1    sent 8    held back 2    not delivered 4    no match 3    answers "
        "dropped 2");
}

TEST (MonitorText, TheFilterKeepsLinesContainingItsTextAndCopiesAreTabbed)
{
    Line go{"10:00:00.000", "127.0.0.1:9000", "/go", "i 3", "sent x (row 1)", true, {}};
    Line stop{"10:00:00.001", "127.0.0.2:9001", "/stop", "", "no row for this address", true, {}};
    // Address and arguments are empty, as for a datagram that was not read. In the copied text
    // this gives three tabs in a row before the outcome.
    Line broken{"10:00:00.002", "127.0.0.3:9002", "", "", "malformed datagram (5 bytes)", false, {}};

    // The three flags stand for go, stop and broken in that order. "NO ROW" matches in spite of
    // its case, and "i 3\tsent" matches because the filter sees the columns joined by tabs, just
    // as they are copied.
    const std::pair<const char*, std::vector<bool>> cases[] = {
        {"", {true, true, true}},
        {"/go", {true, false, false}},
        {"NO ROW", {false, true, false}},
        {"127.0.0.", {true, true, true}},
        {"malformed", {false, false, true}},
        {"sent x (row 1)", {true, false, false}},
        {"i 3\tsent", {true, false, false}},
        {"nothing like it", {false, false, false}},
    };

    for (const auto& [filter, expected] : cases)
    {
        EXPECT_EQ (MonitorText::matchesFilter (go, filter), expected[0]) << filter;
        EXPECT_EQ (MonitorText::matchesFilter (stop, filter), expected[1]) << filter;
        EXPECT_EQ (MonitorText::matchesFilter (broken, filter), expected[2]) << filter;
    }

    // Takes pointers to the lines, so the copy can skip one, here stop, and keep the order given.
    // Each line ends with a line end, the last one too, and no lines give an empty text.
    EXPECT_EQ (MonitorText::copiedText ({&go, &broken}),
               "10:00:00.000\t127.0.0.1:9000\t/go\ti 3\tsent x (row 1)\n"
               "10:00:00.002\t127.0.0.3:9002\t\t\tmalformed datagram (5 bytes)\n");
    EXPECT_EQ (MonitorText::copiedText ({}), "");
}
