#pragma once

#include "engine/Decisions.h"

#include <juce_core/juce_core.h>

#include <vector>

/** What the monitor shows of the decision records, as text: one line per received message
    (or per datagram that was not read, or TCP connection closed), in columns. */
namespace MonitorText
{
/** One line of the monitor. The message is kept so a row can be made from it. */
struct Line
{
    juce::String time;
    juce::String sender;
    juce::String address;
    juce::String arguments;
    juce::String outcome;

    bool isMessage = false; // false for a datagram that was not read as messages
    OscMessage message;

    /** The columns separated by tabs, as copied. */
    juce::String toText() const;
};

/** The sender column: "192.168.1.5:9000" for a UDP datagram, "tcp 192.168.1.5:50123" for a
    packet on a TCP connection. */
juce::String describeSender (const SenderAddress& sender);

/** Why the program closed a TCP connection: "connection refused: too many connections", ... */
juce::String describeClosed (DecisionRecord::Closed why);

/** Local time of day with milliseconds: "HH:MM:SS.mmm". */
juce::String formatTime (juce::int64 millisecondsSince1970);

/** A 32-bit float as the shortest text that reads back as the same float ("0.1", "0.75"). */
juce::String shortestFloatText (float value);

/** A double as the shortest text that reads back as the same double. */
juce::String shortestDoubleText (double value);

/** One argument: its type tag and value ("i 3", "f 0.75", "s \"go\"", "b 12 bytes", "T"). */
juce::String describeArgument (const OscArgument& argument);

/** Every argument, in order, separated by ", ". */
juce::String describeArguments (const std::vector<OscArgument>& arguments);

/** A key as the table shows it, with its modifiers as the modifier column names them:
    "Ctrl + s", "<Enter>", "Alt + Shift + <Arrow Left>". */
juce::String describeKey (int keyCode, int modifiers);

/** What became of one message: "sent Ctrl + s (row 4)", "pressed <Space> (row 2)", "released:
    held longer than 30 s, <Space> (row 2)", "no row for this address", ... */
juce::String describeOutcome (const MessageDecision& decision);

/** The lines of one record: one per message (for keys the program released by itself, one per
    key, with its row's address and no sender), or one for a datagram that was not read. */
std::vector<Line> linesFor (const DecisionRecord& record);

/** The counters as the monitor's status line shows them. */
juce::String describeCounters (const DecisionCounters& counters);

/** True when the line contains the filter text (ignoring case); every line for an empty one. */
bool matchesFilter (const Line& line, const juce::String& filter);

/** The lines as copied: one a line, columns separated by tabs. */
juce::String copiedText (const std::vector<const Line*>& lines);
} // namespace MonitorText
