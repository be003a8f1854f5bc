// The monitor's lines without a window: the limit, the filter, Pause, Clear, the selection and
// its text, and when the list follows the end.

#include "panel/MonitorLines.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Months count from zero in juce::Time, so this is 5 January. The last argument asks for local
// time, which lets the tests expect "10:00:00.nnn" in whatever time zone they run.
const juce::int64 tenOClock = juce::Time (2026, 0, 5, 10, 0, 0, 0, true).toMilliseconds();

/** Records numbered one line after the other. Line n is the message "/m/n", arrived at 10:00
    and n milliseconds, from 127.0.0.1:9000 when n is even and 10.0.0.2:9001 when it is odd,
    with no argument, the string "Go" or the float 0.5 (n % 3), and Ctrl+S sent by row 2 for
    every fifth line (else "no row for this address"). */
struct Feed
{
    MonitorLines lines;
    // Runs on over every batch, also over lines that a pause refuses or Clear removes, so an
    // address tells which batch a line came from: add (5), clear(), add (2) leaves /m/5 and /m/6.
    int next = 0;

    /** count lines, perRecord messages to a datagram. */
    std::vector<DecisionRecord> records (int count, int perRecord = 1)
    {
        std::vector<DecisionRecord> made;

        // Steps by whole datagrams, so a count that is no multiple of perRecord is rounded up.
        // 1203 lines at 3 to a datagram make 401 records.
        for (int i = 0; i < count; i += perRecord)
        {
            DecisionRecord record;
            // Time and sender are taken from the number of the record's first message, before the
            // inner loop moves next on. With several messages to a datagram they all share these
            // two, and the numbering rule above holds for the first one only.
            record.arrivalTime = tenOClock + next;
            record.sender = next % 2 == 0 ? SenderAddress{0x7f000001, 9000} : SenderAddress{0x0a000002, 9001};

            for (int m = 0; m < perRecord; ++m, ++next)
            {
                MessageDecision decision;
                decision.address = "/m/" + juce::String (next);

                if (next % 3 == 1)
                    decision.arguments = {OscArgument::ofString ("Go")};
                else if (next % 3 == 2)
                    decision.arguments = {OscArgument::ofFloat32 (0.5f)};

                // Other lines keep the default outcome, which the expected texts below read as "no
                // row for this address".
                if (next % 5 == 0)
                {
                    decision.outcome = MessageDecision::Outcome::keys;
                    // Row 2, key 's', modifiers 2 for Ctrl: the monitor writes it as "sent Ctrl +
                    // s (row 2)".
                    decision.keys = {{2, 's', 2, KeyDecision::Outcome::sent, Delivery::sent, {}}};
                }

                record.messages.push_back (decision);
            }

            made.push_back (record);
        }

        return made;
    }

    /** Datagrams that were not read, a line each. */
    std::vector<DecisionRecord> notRead (int count)
    {
        std::vector<DecisionRecord> made (count);

        for (auto& record : made)
        {
            // A datagram that was not read uses up a number too, though no address shows it.
            // Messages made after it carry on from the next one.
            record.arrivalTime = tenOClock + next++;
            record.kind = DecisionRecord::Kind::malformed;
            record.size = 7;
        }

        return made;
    }
};

using Step = std::function<void (Feed&)>;

// The records are made when the step runs, not when the table of cases is built, so the numbering
// follows the order of the steps within one Feed. The returned change is ignored here; the last
// test of this file checks it.
Step add (int count, int perRecord = 1)
{
    return [=] (Feed& feed) { feed.lines.add (feed.records (count, perRecord), true); };
}

Step addNotRead (int count)
{
    return [=] (Feed& feed) { feed.lines.add (feed.notRead (count), true); };
}

Step filter (const char* text)
{
    // Captures the pointer, not the characters. The cases pass string literals, which outlive the
    // step; a temporary string would not.
    return [=] (Feed& feed) { feed.lines.setFilter (text); };
}

Step pause (bool shouldPause)
{
    return [=] (Feed& feed) { feed.lines.setPaused (shouldPause); };
}

Step clear()
{
    return [] (Feed& feed) { feed.lines.clear(); };
}

/** Selects the shown rows from first to before end. */
Step select (int first, int end)
{
    return [=] (Feed& feed)
    {
        juce::SparseSet<int> rows;
        // The range is half open: select (1, 3) takes rows 1 and 2. The end may lie past the last
        // shown row, which one of the cases relies on.
        rows.addRange ({first, end});
        feed.lines.setSelection (rows);
    };
}

Step selectAll()
{
    return [] (Feed& feed) { feed.lines.selectAll(); };
}

/** Addresses ("not read" for a datagram that was not read), all of them when they are a few,
    else the first and the last and how many. */
juce::String summary (const juce::StringArray& addresses)
{
    // Up to eight are written out, none gives an empty string. A thousand become "/m/0 .. /m/999
    // (1000)", where the count reveals a gap or a surplus that the two ends alone would hide.
    if (addresses.size() <= 8)
        return addresses.joinIntoString (" ");

    return addresses[0] + " .. " + addresses[addresses.size() - 1] + " (" + juce::String (addresses.size()) +
           ")";
}

juce::String shownLines (const MonitorLines& lines)
{
    juce::StringArray addresses;

    // Goes by shown rows, so lines the filter hides do not appear here, while getNumLines still
    // counts them.
    for (int row = 0; row < lines.getNumShown(); ++row)
    {
        const auto& line = lines.getShownLine (row);
        addresses.add (line.isMessage ? line.address : "not read");
    }

    return summary (addresses);
}

/** The address column of every line of the selected text. */
juce::String selectedLines (const MonitorLines& lines)
{
    juce::StringArray addresses;
    const auto text = lines.getSelectedText();

    // Splits each line at its tabs into time, sender, address, arguments and outcome, and takes
    // the third. The empty set of quote characters matters: arguments such as s "Go" contain
    // quotes, which must not be taken as grouping. With nothing selected no address is collected
    // and the summary is empty.
    for (const auto& line : juce::StringArray::fromLines (text.trimEnd()))
        if (line.isNotEmpty())
            addresses.add (juce::StringArray::fromTokens (line, "\t", {})[2]);

    return summary (addresses);
}
} // namespace

TEST (MonitorLines, KeepTheLastLinesFilteredPausedClearedAndSelected)
{
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        // Lines held, whether shown or not: with the sender filter on, 1000 are held and 500
        // shown.
        int numLines;
        const char* shown;
        // Addresses expected in the selected text. They name lines, not rows, so a selection that
        // stayed on its row numbers while older lines went would fail the case.
        const char* selected;
    };

    // The limit counts lines, not datagrams. In the case of 1203 lines, 203 must go: 67 whole
    // datagrams of three (201 lines) and two messages of the next, which keeps only /m/203. For
    // the selection under a filter, /m/1 and /m/3 are selected among the odd lines. Two new lines
    // push out /m/0 and /m/1, but only one of those was shown, so the selection has to move by one
    // row, not two, to stay on /m/3.
    const Case cases[] = {
        // The limit
        {"up to the limit every line stays", {add (1000)}, 1000, "/m/0 .. /m/999 (1000)", ""},
        {"past it the oldest go", {add (1200)}, 1000, "/m/200 .. /m/1199 (1000)", ""},
        {"past it batch after batch", {add (700), add (700)}, 1000, "/m/400 .. /m/1399 (1000)", ""},
        {"a datagram of several messages is cut by lines",
         {add (1203, 3)},
         1000,
         "/m/203 .. /m/1202 (1000)",
         ""},
        {"a datagram that was not read is one line",
         {add (999), addNotRead (2)},
         1000,
         "/m/1 .. not read (1000)",
         ""},
        {"with the filter on, the shown lines follow",
         {filter ("10.0.0.2"), add (1200)},
         1000,
         "/m/201 .. /m/1199 (500)",
         ""},
        {"the filter set between batches",
         {add (600), filter ("10.0.0.2"), add (600)},
         1000,
         "/m/201 .. /m/1199 (500)",
         ""},

        // The filter: any column, any case, and across columns as the lines are copied
        {"no filter", {add (6), filter ("")}, 6, "/m/0 /m/1 /m/2 /m/3 /m/4 /m/5", ""},
        {"sender", {add (6), filter ("10.0.0.2")}, 6, "/m/1 /m/3 /m/5", ""},
        {"address in other case", {add (6), filter ("/M/4")}, 6, "/m/4", ""},
        {"arguments in other case", {add (6), filter ("S \"GO\"")}, 6, "/m/1 /m/4", ""},
        {"outcome in other case", {add (6), filter ("NO ROW")}, 6, "/m/1 /m/2 /m/3 /m/4", ""},
        {"key of the outcome", {add (6), filter ("ctrl + S")}, 6, "/m/0 /m/5", ""},
        {"time", {add (6), filter ("10:00:00.003")}, 6, "/m/3", ""},
        {"across two columns", {add (6), filter ("/m/2\tf 0.5")}, 6, "/m/2", ""},
        {"nothing like it", {add (6), filter ("nothing like it")}, 6, "", ""},
        {"emptied again", {add (6), filter ("/m/4"), filter ("")}, 6, "/m/0 /m/1 /m/2 /m/3 /m/4 /m/5", ""},
        {"kept for the lines that come", {filter ("10.0.0.2"), add (3), add (3)}, 6, "/m/1 /m/3 /m/5", ""},

        // Pause
        {"paused, no line is added", {add (3), pause (true), add (2)}, 3, "/m/0 /m/1 /m/2", ""},
        {"resumed, lines come again, not those of the pause",
         {add (1), pause (true), add (1), pause (false), add (1)},
         2,
         "/m/0 /m/2",
         ""},
        {"paused, the filter still works", {add (4), pause (true), filter ("10.0.0.2")}, 4, "/m/1 /m/3", ""},
        {"paused, the selection stays",
         {add (5), select (1, 3), pause (true), add (3)},
         5,
         "/m/0 /m/1 /m/2 /m/3 /m/4",
         "/m/1 /m/2"},

        // Clear
        {"Clear removes every line and the selection", {add (5), selectAll(), clear()}, 0, "", ""},
        {"after Clear lines come again", {add (5), clear(), add (2)}, 2, "/m/5 /m/6", ""},
        {"Clear keeps the filter", {filter ("10.0.0.2"), add (4), clear(), add (4)}, 4, "/m/5 /m/7", ""},

        // The selection and its text
        {"select all selects the shown lines",
         {add (6), filter ("10.0.0.2"), selectAll()},
         6,
         "/m/1 /m/3 /m/5",
         "/m/1 /m/3 /m/5"},
        {"a new filter selects nothing",
         {add (4), selectAll(), filter ("/m/")},
         4,
         "/m/0 /m/1 /m/2 /m/3",
         ""},
        {"rows past the shown lines are left out",
         {add (3), select (1, 10)},
         3,
         "/m/0 /m/1 /m/2",
         "/m/1 /m/2"},
        {"the selection stays on its lines when older ones go",
         {add (1000), select (10, 13), add (5)},
         1000,
         "/m/5 .. /m/1004 (1000)",
         "/m/10 /m/11 /m/12"},
        {"selected lines that go leave the selection",
         {add (1000), select (0, 3), add (2)},
         1000,
         "/m/2 .. /m/1001 (1000)",
         "/m/2"},
        {"all selected, then lines go: the rest stays selected",
         {add (1000), selectAll(), add (10)},
         1000,
         "/m/10 .. /m/1009 (1000)",
         "/m/10 .. /m/999 (990)"},
        {"with the filter on, the selection follows the shown lines",
         {filter ("10.0.0.2"), add (1000), select (0, 2), add (2)},
         1000,
         "/m/3 .. /m/1001 (500)",
         "/m/3"},
    };

    for (const auto& c : cases)
    {
        // A new Feed for each case starts the numbers at 0 again and carries no filter, pause or
        // selection over.
        Feed feed;

        for (const auto& step : c.steps)
            step (feed);

        EXPECT_EQ (feed.lines.getNumLines(), c.numLines) << c.name;
        EXPECT_EQ (shownLines (feed.lines), juce::String (c.shown)) << c.name;
        EXPECT_EQ (selectedLines (feed.lines), juce::String (c.selected)) << c.name;
    }
}

// Selects two separate ranges, rows 4 and 5 and row 8, then adds two lines to a full list. The two
// oldest go, so the same lines now sit in rows 2, 3 and 6, and the text must still be theirs.
TEST (MonitorLines, TheSelectedTextIsTheSelectedLinesTabbedOneALine)
{
    Feed feed;
    feed.lines.add (feed.records (1000), true);
    juce::SparseSet<int> rows;
    rows.addRange ({4, 6});
    rows.addRange ({8, 9});
    feed.lines.setSelection (rows);
    feed.lines.add (feed.records (2), true);

    EXPECT_EQ (feed.lines.getSelectedText(),
               "10:00:00.004\t127.0.0.1:9000\t/m/4\ts \"Go\"\tno row for this address\n"
               "10:00:00.005\t10.0.0.2:9001\t/m/5\tf 0.5\tsent Ctrl + s (row 2)\n"
               "10:00:00.008\t127.0.0.1:9000\t/m/8\tf 0.5\tno row for this address\n");

    // The selection is reported in rows as they are now, which a list needs to repaint it; the
    // text alone would not show a wrong row number.
    juce::SparseSet<int> moved;
    moved.addRange ({2, 4});
    moved.addRange ({6, 7});
    EXPECT_EQ (feed.lines.getSelection(), moved) << "the rows the list selects";

    feed.lines.setSelection ({});
    EXPECT_EQ (feed.lines.getSelectedText(), "");
}

TEST (MonitorLines, TheListFollowsTheEndOnlyWhenItShowedIt)
{
    struct Case
    {
        const char* name;
        bool paused;
        const char* filter; // over the lines /m/0 to /m/2 already there
        int newLines;
        // Passed to add by the caller, because MonitorLines has no window to ask whether the list
        // is scrolled to its end.
        bool viewShowsEnd;
        bool changed;
        // Needs a change, a view that was at the end and at least one shown line. With the filter
        // "/m/1" the new lines /m/3 and /m/4 stay hidden, yet the list is still told to show its
        // end.
        bool showEnd;
    };

    const Case cases[] = {
        {"the list showed the end: it follows", false, "", 2, true, true, true},
        {"the list was scrolled up: it stays", false, "", 2, false, true, false},
        {"the new lines are filtered out: the end of the shown ones", false, "/m/1", 2, true, true, true},
        {"no line is shown: nothing to follow", false, "nothing like it", 2, true, true, false},
        {"paused: nothing changes", true, "", 2, true, false, false},
        {"no records: nothing changes", false, "", 0, true, false, false},
    };

    for (const auto& c : cases)
    {
        Feed feed;
        // The first three lines go in before the pause is set; a paused monitor would refuse them
        // and leave the filter nothing to show.
        feed.lines.add (feed.records (3), true);
        feed.lines.setFilter (c.filter);
        feed.lines.setPaused (c.paused);

        const auto change = feed.lines.add (feed.records (c.newLines), c.viewShowsEnd);
        EXPECT_EQ (change.changed, c.changed) << c.name;
        EXPECT_EQ (change.showEnd, c.showEnd) << c.name;
    }

    // A new filter goes to the end of what it shows.
    Feed feed;
    // Adds with the view away from the end, so that the showEnd expected next can only come from
    // setting the filter.
    feed.lines.add (feed.records (3), false);
    const auto shows = feed.lines.setFilter ("/m/");
    EXPECT_TRUE (shows.changed && shows.showEnd);
    // Hiding every line is still a change, since the list has to be redrawn empty, but there is no
    // last row to go to.
    const auto hidesAll = feed.lines.setFilter ("nothing like it");
    EXPECT_TRUE (hidesAll.changed);
    EXPECT_FALSE (hidesAll.showEnd);
}
