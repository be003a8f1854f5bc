/*
 * Formats decision records and counters as text for a list of five columns. Records come in
 * through linesFor, which chooses the lines by the record's kind; describeOutcome then builds the
 * last column from the key decisions, and describeArguments the one before it. The functions keep
 * no state of their own. The joined form from Line::toText serves both the filter and the copied
 * text, so a change to it alters both.
 */
#include "panel/MonitorText.h"

#include "table/CellRules.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace MonitorText
{
namespace
{
/** Shortest "%.*g" text that the reader turns back into the same value. */
template <typename Value, typename Reader>
juce::String shortestText (Value value, int maxDigits, Reader readBack)
{
    // NaN never equals itself and would fail each read back below, so values that are not finite
    // leave here.
    if (! std::isfinite (value))
        return std::isnan (value) ? "nan" : (value > 0 ? "inf" : "-inf");

    char buffer[64] = {};
    int digits = 1;

    // Tries one digit, then two, and so on: 0.75 gives "0.8" with one digit, which reads back as
    // another value, then "0.75", which fits. 9 digits for a float and 17 for a double are enough
    // for every finite value, so the loop ends by the break.
    for (; digits <= maxDigits; ++digits)
    {
        std::snprintf (buffer, sizeof (buffer), "%.*g", digits, (double) value);

        if (readBack (buffer) == value)
            break;
    }

    // Plain decimals for the numbers people type (100000 rather than 1e+05).
    if (const auto* e = std::strchr (buffer, 'e'))
    {
        const int exponent = std::atoi (e + 1);

        // digits - 1 - exponent is the number of decimals that keeps the digits found: 1e+05 has 1
        // digit and exponent 5, so no decimals and "100000"; 1.5e-05 has 2 digits, so 2 - 1 + 5 =
        // 6 decimals and "0.000015". With an exponent below -6 or above 16 the short form stays.
        if (exponent > -7 && exponent < 17)
            std::snprintf (buffer, sizeof (buffer), "%.*f", juce::jmax (0, digits - 1 - exponent),
                           (double) value);
    }

    return juce::String (buffer);
}

/** A text argument in quotes, with what would break a line or a column escaped. */
juce::String quoted (const juce::String& text)
{
    // Backslashes are doubled first; done later, that step would also double the ones the other
    // replacements put in. A tab in the text becomes a backslash and a t, so it can't pass for a
    // column separator when copied.
    return "\"" +
           text.replace ("\\", "\\\\")
               .replace ("\"", "\\\"")
               .replace ("\t", "\\t")
               .replace ("\n", "\\n")
               .replace ("\r", "\\r") +
           "\"";
}

juce::String hex (juce::uint64 value, int digits)
{
    // toHexString leaves out leading zeros, so the padding gives a fixed width: 10 with 2 digits
    // is "0a". A longer value is not cut, which is why callers mask theirs first.
    return juce::String::toHexString ((juce::int64) value).paddedLeft ('0', digits);
}

// Gives null for an id the list doesn't have; describeKey relies on that to choose its fallback
// texts.
const char* listText (const std::vector<CellRules::ListItem>& items, int id)
{
    for (const auto& item : items)
        if (item.id == id)
            return item.text;

    return nullptr;
}

juce::String describeRelease (const KeyDecision& key, const juce::String& keyText)
{
    using Release = KeyDecision::Release;

    switch (key.releasedBecause)
    {
        case Release::byMessage:
            // A release asked for by a message needs no reason and takes the plain text at the
            // end.
            break;
        case Release::holdLimit:
            return "released: held longer than " + juce::String (key.holdLimitSeconds) + " s, " + keyText;
        case Release::tableChanged:
            return "released: the table changed, " + keyText;
        case Release::portChanged:
            return "released: the port changed, " + keyText;
    }

    return "released " + keyText;
}

// heldBack leaves the switch for the return at the end, the one text here that quotes the title
// that was read.
juce::String describeKeyDecision (const KeyDecision& key)
{
    const auto row = " (row " + juce::String (key.rowNumber) + ")";

    const auto keyText = describeKey (key.keyCode, key.modifiers) + row;
    const juce::String filter = key.byRowWindow ? "the row's window" : "the title filter";
    using Outcome = KeyDecision::Outcome;

    switch (key.outcome)
    {
        case Outcome::sent:
            return "sent " + keyText;
        case Outcome::pressed:
            return "pressed " + keyText;
        case Outcome::alreadyDown:
            return "already down: " + keyText;
        case Outcome::released:
            return describeRelease (key, keyText);
        case Outcome::notDown:
            return "not down: " + keyText;
        case Outcome::notDelivered:
            return juce::String ("not delivered: ") + describeDelivery (key.delivery) + ", " + keyText;
        case Outcome::titleNotTold:
            return "held back by " + filter +
                   ", this desktop does not tell the focused window's title: " + keyText;
        case Outcome::titleUnreadable:
            return "held back by " + filter + ", title unreadable: " + keyText;
        case Outcome::heldBack:
            break;
    }

    return "held back by " + filter + ", title read " + quoted (key.titleRead) + ": " + keyText;
}

// Fills the columns that don't depend on a message. isMessage stays false, so linesFor has to set
// it for lines a table row can be made from.
Line lineWithoutMessage (const DecisionRecord& record, const juce::String& outcome)
{
    Line line;
    line.time = formatTime (record.arrivalTime);
    line.sender = describeSender (record.sender);
    line.outcome = outcome;
    return line;
}
} // namespace

juce::String describeSender (const SenderAddress& sender)
{
    return sender.transport == Transport::tcp ? "tcp " + sender.toString() : sender.toString();
}

juce::String describeClosed (DecisionRecord::Closed why)
{
    using Closed = DecisionRecord::Closed;

    switch (why)
    {
        case Closed::senderNotAllowed:
            return "connection closed: sender not allowed";
        case Closed::tooManyConnections:
            return "connection refused: too many connections";
        case Closed::malformedFrame:
            return "connection closed: malformed frame";
    }

    return {};
}

juce::String Line::toText() const
{
    return time + "\t" + sender + "\t" + address + "\t" + arguments + "\t" + outcome;
}

juce::String formatTime (juce::int64 millisecondsSince1970)
{
    const juce::Time time (millisecondsSince1970);
    // The format string stops at seconds, so the milliseconds are added by hand and padded: 7 ms
    // gives ".007".
    return time.formatted ("%H:%M:%S") + "." + juce::String (time.getMilliseconds()).paddedLeft ('0', 3);
}

juce::String shortestFloatText (float value)
{
    // The reader has to be strtof: read back as a double, "0.1" would not equal the float 0.1, and
    // the text would run to more digits.
    return shortestText (value, 9, [] (const char* text) { return std::strtof (text, nullptr); });
}

juce::String shortestDoubleText (double value)
{
    return shortestText (value, 17, [] (const char* text) { return std::strtod (text, nullptr); });
}

juce::String describeArgument (const OscArgument& argument)
{
    // The cast through uint8 keeps a tag above 127 from turning negative where char is signed.
    const juce::String tag = juce::String::charToString ((juce::juce_wchar) (juce::uint8) argument.type);

    switch (argument.type)
    {
        case 'i':
        case 'h':
            return tag + " " + juce::String (argument.integer);
        case 'f':
            return tag + " " + shortestFloatText ((float) argument.number);
        case 'd':
            return tag + " " + shortestDoubleText (argument.number);
        case 's':
        case 'S':
            return tag + " " + quoted (argument.text);
        case 'b':
            return tag + " " + juce::String ((juce::int64) argument.blobSize) + " bytes";
        case 'c':
            return tag + " " + quoted (juce::String::charToString ((juce::juce_wchar) argument.integer));
        case 't':
            return tag + " 0x" + hex ((juce::uint64) argument.integer, 16);
        case 'r':
            // Without the mask a negative integer would fill 16 digits instead of 8.
            return tag + " #" + hex ((juce::uint64) argument.integer & 0xffffffffu, 8);
        case 'm':
        {
            // The highest byte comes first: 0x00903c7f gives "m 00 90 3c 7f".
            const auto bytes = (juce::uint32) argument.integer;
            return tag + " " + hex ((bytes >> 24) & 0xff, 2) + " " + hex ((bytes >> 16) & 0xff, 2) + " " +
                   hex ((bytes >> 8) & 0xff, 2) + " " + hex (bytes & 0xff, 2);
        }
        default:
            return tag; // T, F, N, I and the array brackets carry no value
    }
}

juce::String describeArguments (const std::vector<OscArgument>& arguments)
{
    juce::StringArray parts;

    for (const auto& argument : arguments)
        parts.add (describeArgument (argument));

    return parts.joinIntoString (", ");
}

juce::String describeKey (int keyCode, int modifiers)
{
    juce::String key;
    const auto display = CellRules::keyDisplayForCode (keyCode);

    // A key not shown as text is looked up by its id in the table's own list, and one the list
    // lacks shows its number.
    if (display.asText)
        key = keyCode == 0 ? juce::String ("no key") : display.text;
    else if (const auto* name = listText (CellRules::keyItems(), display.id))
        key = name;
    else
        key = "key code " + juce::String (keyCode);

    // The modifiers are looked up as one value, not bit by bit, so a combination gets a name only
    // if the list has an item for exactly that combination. Otherwise its number is shown.
    const auto* modifierName = modifiers != 0 ? listText (CellRules::modifierItems(), modifiers) : nullptr;

    if (modifierName != nullptr)
        return juce::String (modifierName) + " + " + key;

    if (modifiers != 0)
        return "modifiers " + juce::String (modifiers) + " + " + key;

    return key;
}

juce::String describeOutcome (const MessageDecision& decision)
{
    using Outcome = MessageDecision::Outcome;

    switch (decision.outcome)
    {
        case Outcome::keys:
        {
            // The texts of several keys share the one outcome column. A message with no key
            // decisions leaves the column empty.
            juce::StringArray keys;

            for (const auto& key : decision.keys)
                keys.add (describeKeyDecision (key));

            return keys.joinIntoString ("; ");
        }
        case Outcome::noRowForAddress:
            return "no row for this address";
        case Outcome::noDataTestPassed:
            return "no data test passed";
        case Outcome::tableNotLoaded:
            return "table not loaded";
    }

    return {};
}

std::vector<Line> linesFor (const DecisionRecord& record)
{
    switch (record.kind)
    {
        case DecisionRecord::Kind::malformed:
            return {lineWithoutMessage (record, "malformed datagram (" +
                                                    juce::String ((juce::int64) record.size) + " bytes)")};
        case DecisionRecord::Kind::senderNotAllowed:
            return {lineWithoutMessage (record, "sender not allowed")};
        case DecisionRecord::Kind::connectionClosed:
            return {lineWithoutMessage (record, describeClosed (record.closedBecause))};
        case DecisionRecord::Kind::keysReleased:
        {
            // Keys the program released by itself: the row's address, no sender, no message.
            std::vector<Line> lines;

            for (const auto& decision : record.messages)
            {
                auto line = lineWithoutMessage (record, describeOutcome (decision));
                line.sender = {};
                // isMessage stays false here, so no table row can be made from this line although
                // it has an address.
                line.address = decision.address;
                lines.push_back (std::move (line));
            }

            return lines;
        }
        case DecisionRecord::Kind::messages:
            break;
    }

    std::vector<Line> lines;
    lines.reserve (record.messages.size());

    for (const auto& decision : record.messages)
    {
        auto line = lineWithoutMessage (record, describeOutcome (decision));
        line.address = decision.address;
        line.arguments = describeArguments (decision.arguments);
        line.isMessage = true;
        // The message is copied because the line stays in the monitor after the record it came
        // from is gone.
        line.message = {decision.address, decision.arguments};
        lines.push_back (std::move (line));
    }

    return lines;
}

juce::String describeCounters (const DecisionCounters& counters)
{
    auto count = [] (juce::uint64 value) { return juce::String ((juce::int64) value); };

    auto text = "received " + count (counters.received) + "    malformed " + count (counters.malformed) +
                "    sent " + count (counters.keysSent) + "    held back " + count (counters.keysHeldBack) +
                "    not delivered " + count (counters.keysNotDelivered) + "    no match " +
                count (counters.messagesUnmatched);

    // Only once an answer could not go out: the system's send buffer was full.
    if (counters.answersDropped > 0)
        text += "    answers dropped " + count (counters.answersDropped);

    return text;
}

bool matchesFilter (const Line& line, const juce::String& filter)
{
    // The joined columns are searched, so "tcp" finds lines by sender and "not delivered" finds
    // them by outcome.
    return filter.isEmpty() || line.toText().containsIgnoreCase (filter);
}

juce::String copiedText (const std::vector<const Line*>& lines)
{
    juce::String text;

    // Each line ends with a line break, the last one too. With no lines the text stays empty,
    // which MonitorComponent::copySelection takes as nothing to copy.
    for (const auto* line : lines)
        text << line->toText() << "\n";

    return text;
}
} // namespace MonitorText
