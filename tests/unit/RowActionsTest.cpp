// What a row does with its key: Tap (with its press length), Hold and Repeat, through the real
// dispatcher, its key player and a recording platform layer, on a clock the tests step. Each
// step sends a datagram after moving the clock on; the keys it lists are every block the
// platform layer got meanwhile, the timer's (key-ups, repeats, the hold limit) first.

#include "engine/Dispatcher.h"
#include "panel/MonitorText.h"
#include "support/ManualClock.h"
#include "support/OscWire.h"
#include "support/RecordingPlatform.h"
#include "support/TestConfig.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using Bytes = OscWire::Bytes;
using Row = TableFixture::Row;
namespace Action = TableFormat::Action;
namespace DataType = TableFormat::DataType;
namespace Compare = TableFormat::Compare;
namespace Modifier = TableFormat::Modifier;

/** A dispatcher over the table file whose key player runs on a clock the test moves. */
struct Keys
{
    // The rows go to disk before the table object is made, since no load() follows here. Manual
    // mode leaves the timer to run(), so nothing comes due on its own while a test checks its
    // results.
    explicit Keys (const std::vector<Row>& rows)
    {
        TestConfig::writeText (TestConfig::getTableFile(), TestConfig::makeTable (rows));
        table = std::make_unique<AppliedTable>();
        dispatcher = std::make_unique<Dispatcher> (platform, *table, clock, KeyTimer::Mode::manual);
        // Without this link a reload would not reach the key player, and the keys of changed or
        // removed rows would stay down.
        table->onRowsChanged = [this] { dispatcher->getKeyPlayer().tableChanged(); };
        dispatcher->setReady (true);
        dispatcher->setRecording (true);
        run (0);
    }

    // The dispatcher is declared after the table and so is destroyed before it. The callback goes
    // through the dispatcher, so it is cleared while both still exist.
    ~Keys() { table->onRowsChanged = nullptr; }

    /** Moves the clock on and runs what came due on the way, a millisecond at a time. */
    void run (int milliseconds)
    {
        // Small steps let each piece of work run at its own moment. With a repeat of 100 ms, run
        // (200) meets the repeats at 100 and 200 separately instead of finding both overdue after
        // one jump.
        for (int i = 0; i < milliseconds; ++i)
        {
            clock.advance (std::chrono::milliseconds (1));
            player().getTimer().runDue();
        }

        // This call makes run (0) useful: it carries out what is already due without moving the
        // clock.
        player().getTimer().runDue();
    }

    void receive (const Bytes& datagram)
    {
        dispatcher->handleDatagram (datagram.data(), datagram.size(), {0x7f000001, 9000});
    }

    /** The blocks sent since the last call, described. */
    std::string sent()
    {
        // The recorder keeps its whole history, so seen marks how far earlier calls have read. A
        // test that wants to ignore some blocks calls this and drops the result.
        const auto blocks = shared->sentBlocks();
        const std::vector<RecordingPlatform::Block> fresh (blocks.begin() + (std::ptrdiff_t) seen,
                                                           blocks.end());
        seen = blocks.size();
        return RecordingPlatform::describe (fresh);
    }

    /** The monitor's outcome texts since the last call, one per line. */
    std::vector<juce::String> monitorOutcomes()
    {
        std::vector<juce::String> outcomes;

        // One record can give several lines, or none, so the outcomes are gathered line by line.
        // Recording was switched on in the constructor.
        for (const auto& record : dispatcher->takeRecords())
            for (const auto& line : MonitorText::linesFor (record))
                outcomes.push_back (line.outcome);

        return outcomes;
    }

    // Changes the table the way a reload does: the file first, then load(), whose callback tells
    // the key player. The closing run (0) lets the timer handle whatever the change made due, so
    // sent() can be checked straight away.
    void apply (const std::vector<Row>& rows)
    {
        TestConfig::writeText (TestConfig::getTableFile(), TestConfig::makeTable (rows));
        EXPECT_TRUE (table->load());
        run (0);
    }

    KeyPlayer& player() { return dispatcher->getKeyPlayer(); }

    // The test shares this state with the platform layer and reads the blocks, flushes and window
    // title through it. The order of these members matters: each is built from those above it, and
    // the dispatcher goes first on destruction.
    std::shared_ptr<RecordingPlatform::Shared> shared = std::make_shared<RecordingPlatform::Shared>();
    RecordingPlatform platform{shared};
    ManualClock clock;
    std::unique_ptr<AppliedTable> table;
    std::unique_ptr<Dispatcher> dispatcher;
    size_t seen = 0;
};

// A modifiers value of 0 means the key alone. The result is a plain Row, so a test can still add a
// data test or a window to it.
Row hold (const char* address, int key, int modifiers = 0)
{
    return Row (address, key).withModifiers (modifiers).withAction (Action::hold);
}

const Bytes on = OscWire::message ("/a", ",i", OscWire::int32 (1));
const Bytes off = OscWire::message ("/a", ",i", OscWire::int32 (0));

// In the expected text + is a key going down and - a key going up, and a bar separates blocks. An
// empty text means that nothing was sent during the step.
struct Step
{
    int afterMs;    // the clock moves on this much first
    Bytes datagram; // then this arrives (nothing when empty)
    const char* keys;
};

struct Case
{
    const char* name;
    std::vector<Row> rows;
    std::vector<Step> steps;
};
} // namespace

// Each case gets a table of its own and plays its steps in order, so a step's expectation depends
// on what the earlier ones left down.
TEST (RowActions, EachActionPressesAndReleasesAsItsMessagesSay)
{
    // An empty datagram marks a step that just moves the clock, which shows what the timer does
    // without any message.
    const Bytes none;
    auto message = [] (const char* tags, const Bytes& arguments)
    { return OscWire::message ("/a", tags, arguments); };

    // Times add up over the steps. In the tap that comes again at 20 ms, the new press restarts
    // the 50 ms: nothing happens at 69 and the key goes up at 70, not at 50. In the last case the
    // second message arrives at 10 ms, just when C is due, so the timer's -C comes first; then A
    // is released, while B and C tap again because a Tap row without a data test also fires on 0.
    // A tap in one block lifts its modifiers in press order, a Hold row in reverse.
    const Case cases[] = {
        {"a Hold row: 1 presses, 0 releases", {hold ("/a", 'A')}, {{0, on, "+A"}, {500, off, "-A"}}},
        {"a Hold row: a Float of 0.5 or more presses, below releases",
         {hold ("/a", 'A')},
         {{0, message (",f", OscWire::float32 (0.5f)), "+A"},
          {10, message (",f", OscWire::float32 (0.49f)), "-A"},
          {10, message (",f", OscWire::float32 (0.9f)), "+A"},
          {10, message (",f", OscWire::float32 (0.0f)), "-A"}}},
        {"a Hold row: true presses, false releases",
         {hold ("/a", 'A')},
         {{0, message (",T", {}), "+A"}, {10, message (",F", {}), "-A"}}},
        {"a Hold row: any non-zero Integer presses",
         {hold ("/a", 'A')},
         {{0, message (",i", OscWire::int32 (-3)), "+A"}, {10, off, "-A"}}},
        {"a Hold row: a message without arguments is a tap",
         {hold ("/a", 'A')},
         {{0, OscWire::message ("/a"), "+A -A"}}},
        {"a Hold row: a String is a tap",
         {hold ("/a", 'A')},
         {{0, message (",s", OscWire::string ("go")), "+A -A"}}},
        {"a Hold row: a second press while down does nothing, nor a second release",
         {hold ("/a", 'A')},
         {{0, on, "+A"}, {10, on, ""}, {10, off, "-A"}, {10, off, ""}}},
        {"a Hold row whose data test is '= 1': 1 presses, anything else releases",
         {hold ("/a", 'A').withData (DataType::integer, Compare::equal, "1")},
         {{0, on, "+A"},
          {10, message (",i", OscWire::int32 (2)), "-A"},
          {10, message (",f", OscWire::float32 (1.0f)), ""}}},
        {"a Hold row with modifiers: they go down first and up last, in reverse order",
         {hold ("/a", 'A', Modifier::ctrl | Modifier::shift)},
         {{0, on, "+Ctrl +Shift +A"}, {10, off, "-A -Shift -Ctrl"}}},
        {"a Hold row's release after its message without arguments is nothing",
         {hold ("/a", 'A')},
         {{0, OscWire::message ("/a"), "+A -A"}, {10, off, ""}}},
        {"a Repeat row presses again every repeat_ms while held",
         {Row ("/a", 'A').withAction (Action::repeat, 0, 100)},
         {{0, on, "+A"},
          {99, none, ""},
          {1, none, "-A +A"},
          {100, none, "-A +A"},
          {50, off, "-A"},
          {300, none, ""}}},
        {"a Repeat row without repeat_ms repeats every 50 ms",
         {Row ("/a", 'A').withAction (Action::repeat)},
         {{0, on, "+A"}, {49, none, ""}, {1, none, "-A +A"}, {50, none, "-A +A"}, {0, off, "-A"}}},
        {"a Tap row taps at once, in one block, as it always has",
         {Row ("/a", 'A').withModifiers (Modifier::ctrl | Modifier::shift)},
         {{0, on, "+Ctrl +Shift +A -A -Ctrl -Shift"}, {100, none, ""}}},
        {"a Tap row with a press length holds its key that long",
         {Row ("/a", 'A').withAction (Action::tap, 50)},
         {{0, on, "+A"}, {49, none, ""}, {1, none, "-A"}, {100, none, ""}}},
        {"a press length without an action attribute works the same",
         {Row ("/a", 'A').withAction (0, 80)},
         {{0, on, "+A"}, {79, none, ""}, {1, none, "-A"}}},
        {"a Tap row with a press length and modifiers releases them last",
         {Row ("/a", 'A').withModifiers (Modifier::alt).withAction (Action::tap, 50)},
         {{0, on, "+Alt +A"}, {50, none, "-A -Alt"}}},
        {"a tap while its key is still down from the last one lifts it and presses again",
         {Row ("/a", 'A').withAction (Action::tap, 50)},
         {{0, on, "+A"}, {20, on, "-A | +A"}, {49, none, ""}, {1, none, "-A"}}},
        {"a Tap row fires on its data test only, as always",
         {Row ("/a", 'A').withData (DataType::integer, Compare::equal, "1").withAction (Action::tap, 20)},
         {{0, off, ""}, {0, on, "+A"}, {20, none, "-A"}}},
        {"two held rows share a modifier: it goes up with the last of them",
         {hold ("/a", 'A', Modifier::ctrl), hold ("/b", 'B', Modifier::ctrl)},
         {{0, on, "+Ctrl +A"},
          {10, OscWire::message ("/b", ",i", OscWire::int32 (1)), "+B"},
          {10, off, "-A"},
          {10, OscWire::message ("/b", ",i", OscWire::int32 (0)), "-B -Ctrl"}}},
        {"a tap while a modifier is held neither presses it again nor lifts it",
         {hold ("/a", 'A', Modifier::shift), Row ("/b", 'B').withModifiers (Modifier::shift)},
         {{0, on, "+Shift +A"}, {10, OscWire::message ("/b"), "+B -B"}, {10, off, "-A -Shift"}}},
        {"every row for the address plays, in table order",
         {hold ("/a", 'A'), Row ("/a", 'B'), Row ("/a", 'C').withAction (Action::tap, 10)},
         {{0, on, "+A | +B -B | +C"}, {10, off, "-C | -A | +B -B | +C"}, {10, none, "-C"}}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Keys keys (c.rows);

        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            SCOPED_TRACE ("step " + std::to_string (i + 1));
            // The clock moves before the datagram is handled, so key-ups and repeats that fall due
            // at the same moment come ahead of the message's own keys.
            keys.run (c.steps[i].afterMs);

            if (! c.steps[i].datagram.empty())
                keys.receive (c.steps[i].datagram);

            EXPECT_EQ (keys.sent(), c.steps[i].keys);
        }

        // Stopping comes after the last comparison, so releases made here do not show up in a
        // step's text. It also covers a case whose steps end with a key held.
        keys.player().stop();
        EXPECT_TRUE (keys.shared->keysLeftDown().empty()) << "nothing stays down";
    }
}

// The two repeated messages change nothing on the keyboard, yet the monitor still gives each an
// outcome of its own, so a user can see that they arrived.
TEST (RowActions, TheMonitorSaysPressedAndReleased)
{
    Keys keys ({hold ("/a", 'A', Modifier::ctrl)});

    keys.receive (on);
    keys.receive (on);
    keys.receive (off);
    keys.receive (off);

    EXPECT_EQ (keys.monitorOutcomes(),
               (std::vector<juce::String>{"pressed Ctrl + A (row 1)", "already down: Ctrl + A (row 1)",
                                          "released Ctrl + A (row 1)", "not down: Ctrl + A (row 1)"}));

    const auto counters = keys.dispatcher->getCounters();
    // Four messages match the row, but the second press finds the key down and the releases are
    // not counted, which leaves one key sent.
    EXPECT_EQ (counters.keysSent, 1u) << "a press counts as a key sent, a release does not";
    EXPECT_EQ (counters.messagesMatched, 4u);
}

// A flush is counted once for a datagram or timer run that sends something, and not at all for one
// that sends nothing.
TEST (RowActions, WhatADatagramOrTheTimerSendsIsHandedOnOnce)
{
    Keys keys ({Row ("/tap", 'T'), hold ("/a", 'A'), Row ("/long", 'L').withAction (Action::tap, 20)});

    // The counter only grows over the test, so the difference around a step gives that step's own
    // flushes.
    auto flushesOf = [&keys] (const std::function<void()>& step)
    {
        const auto before = keys.shared->numFlushes();
        step();
        return keys.shared->numFlushes() - before;
    };

    // The cases share one Keys object and must stay in this order. A goes down in the second and
    // stays down until the fifth, which is what makes the fourth a press that does nothing; the
    // last needs the 20 ms tap before it.
    const struct
    {
        const char* name;
        std::function<void()> step;
        int flushes;
    } cases[] = {
        {"a tap at once", [&] { keys.receive (OscWire::message ("/tap")); }, 1},
        {"a Hold row's press", [&] { keys.receive (on); }, 1},
        {"a tap while a key is held", [&] { keys.receive (OscWire::message ("/tap")); }, 1},
        {"a press that does nothing", [&] { keys.receive (on); }, 0},
        {"a Hold row's release", [&] { keys.receive (off); }, 1},
        {"a message no row takes", [&] { keys.receive (OscWire::message ("/none")); }, 0},
        {"a tap with a press length", [&] { keys.receive (OscWire::message ("/long")); }, 1},
        {"its key-up, from the timer", [&] { keys.run (20); }, 1},
    };

    // Each step runs inside this loop rather than when the array is built, so the state it meets
    // is the one the previous case left.
    for (const auto& c : cases)
        EXPECT_EQ (flushesOf (c.step), c.flushes) << c.name;
}

// The row's window and the title filter are both checked for a press, while a release of a held
// key is checked against neither. The window text matches as part of the title, as "Team" does
// here.
TEST (RowActions, AReleaseGoesOutWhateverTheFocusedWindowIsByThen)
{
    Keys keys ({hold ("/a", 'A').inWindow ("Team")});
    keys.shared->setForegroundTitle ("Mumble - Team");

    keys.receive (on);
    EXPECT_EQ (keys.sent(), "+A");

    keys.shared->setForegroundTitle ("Mail");
    keys.receive (off);
    EXPECT_EQ (keys.sent(), "-A") << "the key does not stay down because the focus moved";

    keys.receive (on);
    EXPECT_EQ (keys.sent(), "") << "a press outside the row's window is held back";

    // The filter finds its text in "Mumble - Mail", but the row still wants "Team". Both
    // conditions have to hold for a press to go out.
    keys.dispatcher->setTitleFilter ("Mumble");
    keys.shared->setForegroundTitle ("Mumble - Mail");
    keys.receive (on);
    EXPECT_EQ (keys.sent(), "") << "passing the title filter is not enough";

    // A is already up, so this release has nothing to lift and is reported as not down.
    keys.dispatcher->setTitleFilter ("Mail");
    keys.receive (off);
    EXPECT_EQ (keys.sent(), "");

    EXPECT_EQ (
        keys.monitorOutcomes(),
        (std::vector<juce::String>{"pressed A (row 1)", "released A (row 1)",
                                   "held back by the row's window, title read \"Mail\": A (row 1)",
                                   "held back by the row's window, title read \"Mumble - Mail\": A (row 1)",
                                   "not down: A (row 1)"}));

    // This title fails the filter "Mail" and the row's "Team" alike. The outcome names the filter,
    // so a press that fails both is put down to the filter.
    keys.shared->setForegroundTitle ("Notes");
    keys.receive (on);
    EXPECT_EQ (keys.monitorOutcomes().at (0),
               "held back by the title filter, title read \"Notes\": A (row 1)")
        << "the title filter is named when it is the one that fails";
}

// The hold itself survives a change of window; just its repeats are skipped. They resume without a
// new message once the title fits again.
TEST (RowActions, RepeatsPauseWhileTheFocusedWindowIsAnotherOne)
{
    Keys keys ({Row ("/a", 'A').withAction (Action::repeat, 0, 100).inWindow ("Editor")});
    keys.shared->setForegroundTitle ("Editor");

    keys.receive (on);
    keys.run (100);
    EXPECT_EQ (keys.sent(), "+A | -A +A");

    keys.shared->setForegroundTitle ("Terminal");
    // The repeats due at 200 and 300 ms fall in this stretch and are dropped, not saved up: back
    // in the editor, the next 100 ms bring a single repeat at 400.
    keys.run (200);
    EXPECT_EQ (keys.sent(), "") << "no repeat types into another window";

    keys.shared->setForegroundTitle ("Editor");
    keys.run (100);
    EXPECT_EQ (keys.sent(), "-A +A");

    keys.receive (off);
    EXPECT_EQ (keys.sent(), "-A");
    // The two skipped repeats are not counted as keys sent.
    EXPECT_EQ (keys.dispatcher->getCounters().keysSent, 3u) << "the press and the two repeats";
}

// The limit is in seconds and counts from the press. It is tested one millisecond either side: at
// 29999 ms the key is down, at 30000 it goes up with its modifier.
TEST (RowActions, AKeyHeldLongerThanTheHoldLimitIsReleased)
{
    Keys keys ({hold ("/a", 'A', Modifier::shift), Row ("/b", 'B').withAction (Action::repeat, 0, 500)});
    EXPECT_EQ (keys.player().getHoldLimit(), 30) << "30 s unless set";

    keys.receive (on);
    keys.run (29999);
    EXPECT_EQ (keys.sent(), "+Shift +A");
    keys.run (1);
    EXPECT_EQ (keys.sent(), "-A -Shift");
    EXPECT_EQ (keys.monitorOutcomes(),
               (std::vector<juce::String>{"pressed Shift + A (row 1)",
                                          "released: held longer than 30 s, Shift + A (row 1)"}));

    // A shorter limit releases what is held longer at once, and counts for later presses.
    keys.receive (OscWire::message ("/b", ",i", OscWire::int32 (1)));
    keys.run (4000);
    // Drops B's press and its repeats over the 4 seconds, so the next check sees nothing but the
    // release.
    keys.sent();
    // B has been down for 4 s, which is over the new limit of 2 s, so it is due at once and goes
    // up in the next timer run without the clock moving.
    keys.player().setHoldLimit (2);
    keys.run (0);
    EXPECT_EQ (keys.sent(), "-B");

    keys.receive (on);
    keys.run (1999);
    EXPECT_EQ (keys.sent(), "+Shift +A");
    keys.run (1);
    EXPECT_EQ (keys.sent(), "-A -Shift");

    const auto lines = keys.monitorOutcomes();
    // Taking back() of an empty vector is undefined, so the test ends here when there are no
    // lines.
    ASSERT_FALSE (lines.empty());
    EXPECT_EQ (lines.back(), "released: held longer than 2 s, Shift + A (row 1)");

    // A press after the release is a new hold, with a limit of its own.
    keys.receive (on);
    keys.run (1000);
    keys.receive (off);
    keys.receive (on);
    // The second press came 1000 ms after the first, so this reaches 2999 ms from the first press.
    // A limit still counted from the first would have lifted the key at 2000.
    keys.run (1999);
    EXPECT_EQ (keys.sent(), "+Shift +A | -A -Shift | +Shift +A");
    keys.run (1);
    EXPECT_EQ (keys.sent(), "-A -Shift");
}

// A held key is tied to its row's content, not to its place in the table. An unchanged row may
// move and keep its key down; a changed or missing row loses it.
TEST (RowActions, ApplyReleasesTheKeysOfRowsItChangesOrRemoves)
{
    const auto kept = hold ("/kept", 'K');
    const auto changed = hold ("/a", 'A', Modifier::ctrl);
    const auto removed = Row ("/r", 'R').withAction (Action::repeat, 0, 100);
    Keys keys ({kept, changed, removed});

    for (const auto* address : {"/kept", "/a", "/r"})
        keys.receive (OscWire::message (address, ",i", OscWire::int32 (1)));

    EXPECT_EQ (keys.sent(), "+K | +Ctrl +A | +R");
    keys.monitorOutcomes();

    // The row for /a now types B; the repeating row is gone; a new row comes first.
    auto changedNow = changed;
    // A row keeps its key as the decimal text of the key code, so this becomes "66".
    changedNow.key = std::to_string ('B');
    // The new first row pushes /kept from row 1 to 2 and /a from 2 to 3. The outcomes below still
    // give the old numbers, 2 and 3, which the rows had when their keys went down.
    keys.apply ({Row ("/new", 'N'), kept, changedNow});

    EXPECT_EQ (keys.sent(), "-A -Ctrl | -R");
    EXPECT_EQ (keys.monitorOutcomes(),
               (std::vector<juce::String>{"released: the table changed, Ctrl + A (row 2)",
                                          "released: the table changed, R (row 3)"}));
    EXPECT_EQ (keys.player().getNumHeld(), 1u);

    // Five periods of the removed 100 ms repeat pass here, so a leftover timer entry would show.
    keys.run (500);
    EXPECT_EQ (keys.sent(), "") << "the removed row repeats no more";

    keys.receive (OscWire::message ("/kept", ",i", OscWire::int32 (0)));
    EXPECT_EQ (keys.sent(), "-K") << "a row that Apply left as it was keeps its key until its release";

    // The row for /a now types B, which was not pressed, and the old A is already up. The release
    // therefore sends nothing.
    keys.receive (OscWire::message ("/a", ",i", OscWire::int32 (0)));
    EXPECT_EQ (keys.sent(), "");
}

TEST (RowActions, TheEndOfTheProgramReleasesEveryKeyModifiersLast)
{
    Keys keys ({hold ("/a", 'A', Modifier::ctrl), hold ("/b", 'B', Modifier::shift),
                Row ("/c", 'C').withAction (Action::tap, 200), Row ("/d", 'D').withAction (Action::repeat)});

    for (const auto* address : {"/a", "/b", "/c", "/d"})
        keys.receive (OscWire::message (address, ",i", OscWire::int32 (1)));

    // After 10 ms all four are still down: the tap lasts 200 ms and the first repeat would come at
    // 50.
    keys.run (10);
    EXPECT_EQ (keys.sent(), "+Ctrl +A | +Shift +B | +C | +D");

    keys.player().stop();
    // Everything goes up in one block, the keys in reverse order of pressing and then the
    // modifiers, so no key is still down when Ctrl or Shift is lifted.
    EXPECT_EQ (keys.sent(), "-D -C -B -A -Shift -Ctrl");
    EXPECT_TRUE (keys.shared->keysLeftDown().empty());

    // Nothing is due after the stop, however far the clock moves. A press still works, but no
    // timer will end it, so stop() has to be callable again and release what came down since.
    keys.run (1000);
    keys.receive (on);
    keys.player().stop();
    EXPECT_EQ (keys.sent(), "+Ctrl +A | -A -Ctrl")
        << "the timer is gone; a key the input thread still presses goes up at the next stop";
}

// Unlike a table change, this releases held rows whatever they contain, in one block with the
// latest press first.
TEST (RowActions, ANewPortReleasesEveryHeldKey)
{
    Keys keys ({hold ("/a", 'A'), hold ("/b", 'B')});
    keys.receive (on);
    keys.receive (OscWire::message ("/b", ",T"));
    // Clears the two press outcomes, so the two lines counted below are the releases.
    keys.monitorOutcomes();

    keys.player().releaseAll (KeyDecision::Release::portChanged);
    // Lets the timer have its turn before the check, so releases left to it are included.
    keys.run (0);

    EXPECT_EQ (keys.sent(), "+A | +B | -B -A");
    const auto lines = keys.monitorOutcomes();
    EXPECT_EQ (lines.size(), 2u);
    // The search accepts either order of the two lines; just their number and this text are fixed.
    EXPECT_NE (std::find (lines.begin(), lines.end(), "released: the port changed, A (row 1)"), lines.end());
    EXPECT_EQ (keys.player().getNumHeld(), 0u);
}

TEST (RowActions, AThousandRowsHeldAndReleasedAtOnceLeaveNoKeyDown)
{
    std::vector<Row> rows;

    // A thousand rows share 26 keys, so rows 0, 26 and 52 all hold A, with differing modifiers.
    // The mask runs from 0 to 6, and a 7 is turned into 0.
    for (int i = 0; i < 1000; ++i)
        rows.push_back (hold ("/all", 'A' + i % 26, i % 8 == 7 ? 0 : i % 8));

    Keys keys (rows);
    keys.receive (OscWire::message ("/all", ",i", OscWire::int32 (1)));
    // Holds are counted by row, not by key: 1000, although no more than 26 different letters are
    // down.
    EXPECT_EQ (keys.player().getNumHeld(), 1000u);
    // Without this check the empty result at the end would also pass if nothing had been pressed.
    EXPECT_FALSE (keys.shared->keysLeftDown().empty());

    keys.receive (OscWire::message ("/all", ",i", OscWire::int32 (0)));
    EXPECT_EQ (keys.player().getNumHeld(), 0u);
    EXPECT_TRUE (keys.shared->keysLeftDown().empty());
}

// A row counts as held only once its press was delivered. Otherwise the later release would send a
// key-up for a key that did not go down.
TEST (RowActions, AKeyThatCouldNotGoDownIsNotHeld)
{
    Keys keys ({hold ("/a", 'A')});
    keys.shared->setDelivery (Delivery::routePaused);
    keys.receive (on);
    // Delivery works again before the release, so the empty text below comes from the row not
    // being held and not from the paused route.
    keys.shared->setDelivery (Delivery::sent);
    keys.receive (off);

    EXPECT_EQ (keys.sent(), "");
    EXPECT_EQ (keys.monitorOutcomes(),
               (std::vector<juce::String>{"not delivered: route paused, A (row 1)", "not down: A (row 1)"}));
    EXPECT_EQ (keys.dispatcher->getCounters().keysNotDelivered, 1u);
}
