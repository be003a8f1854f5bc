// From one received datagram to key events and the record of what was decided: the real
// datagram reader and matcher, a recording platform layer, and the applied table loaded from
// the table file.

#include "engine/Dispatcher.h"
#include "support/OscWire.h"
#include "support/RecordingPlatform.h"
#include "support/TestConfig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using Bytes = OscWire::Bytes;
using Outcome = MessageDecision::Outcome;

// Builds one table row as XML. The strings go in unescaped, with test as ready-made attributes, so
// they must not hold characters that would break the markup. The key is written as a decimal
// number: 'X' becomes key_data="88".
juce::String row (const char* address, const char* test, int key, const char* enable = "1")
{
    return juce::String ("<ITEM enable=\"") + enable + "\" osc_address=\"" + address + "\" " + test +
           " key_mod=\"0\" key_data=\"" + juce::String (key) + "\"/>";
}

// In the cases below, a row with this test takes a message without arguments as well as one that
// starts with an integer or a string, but not one that starts with nil or an array.
const char* const anyData = R"(osc_datatype="5" osc_data_compare="7")";
// A row with this test matches by address but turns down the integer 3, which is what separates
// noDataTestPassed from noRowForAddress.
const char* const noData = R"(osc_datatype="4" osc_data_compare="7")";

/** A dispatcher over the table file, reading decisions as the monitor would. */
struct Road
{
    // The file has to be written before the AppliedTable is made, because the table is read during
    // construction and no test calls load() to get its first rows. With validTable false, items is
    // written as the whole file, without the wrapping of makeTable.
    explicit Road (const juce::String& items, bool validTable = true)
    {
        TestConfig::writeText (TestConfig::getTableFile(),
                               validTable ? TestConfig::makeTable (items) : items);
        translator = std::make_unique<AppliedTable>();
        dispatcher = std::make_unique<Dispatcher> (platform, *translator);
        // A dispatcher that is not ready ignores datagrams, and one that is not recording leaves
        // nothing for receive() to take, so both are switched on here.
        dispatcher->setReady (true);
        dispatcher->setRecording (true);
    }

    // Handles one datagram on the calling thread and takes its record out again. Exactly one
    // record must be waiting, so tests that switch recording or readiness off call handleDatagram
    // directly. If none is there, the check fails and an empty record is returned, which keeps
    // front() from being called on an empty container.
    DecisionRecord receive (const Bytes& datagram, SenderAddress sender = {0x7f000001, 9000})
    {
        dispatcher->handleDatagram (datagram.data(), datagram.size(), sender);
        auto records = dispatcher->takeRecords();
        EXPECT_EQ (records.size(), 1u);
        return records.empty() ? DecisionRecord{} : records.front();
    }

    // The order of the members matters: shared must exist before the platform that is built from
    // it, and destruction runs backwards, so the dispatcher goes before the table and the platform
    // it was given. Tests use shared to set what the platform answers and to see what was sent.
    std::shared_ptr<RecordingPlatform::Shared> shared = std::make_shared<RecordingPlatform::Shared>();
    RecordingPlatform platform{shared};
    std::unique_ptr<AppliedTable> translator;
    std::unique_ptr<Dispatcher> dispatcher;
};

// Turns a list as a user would write it into a filter. A list that does not parse fails the test
// and is named in the message, but the test carries on.
SenderFilter senders (const char* list)
{
    SenderFilter filter;
    EXPECT_TRUE (SenderFilter::parse (list, filter).wasOk()) << list;
    return filter;
}

// One expected key decision. Rows count from 1 and include disabled ones; title is the text
// recorded as read, empty where no filter asked for it.
struct KeySeen
{
    int row;
    int key;
    bool sent;
    const char* title;
};
} // namespace

// Each case gets its own Road, so records and sent blocks start from nothing and a case can be
// added or moved without touching the others.
TEST (Dispatcher, DecidesEveryMessageAndRecordsWhy)
{
    struct Case
    {
        const char* name;
        juce::String items;
        Bytes datagram;
        const char* filter;
        const char* foregroundTitle;
        Outcome outcome;
        std::vector<KeySeen> keys;
    };

    const auto goX = row ("/go", anyData, 'X');
    const auto goY = row ("/go", anyData, 'Y');
    // This row and the next differ only in the value they want, so the key typed tells how the
    // argument was read: true must give 'A' and false must give 'B'.
    const auto intIs1 = row ("/go", R"(osc_datatype="1" osc_data_compare="1" osc_data="1")", 'A');
    const auto intIs0 = row ("/go", R"(osc_datatype="1" osc_data_compare="1" osc_data="0")", 'B');
    const auto floatIsHalf = row ("/go", R"(osc_datatype="2" osc_data_compare="1" osc_data="0.5")", 'C');
    const auto stringIsGo = row ("/go", R"(osc_datatype="3" osc_data_compare="1" osc_data="go")", 'D');
    const auto intIs7 = row ("/go", R"(osc_datatype="1" osc_data_compare="1" osc_data="7")", 'E');

    // Row numbers count every row of the table, not only the usable ones: with W disabled, X, Z on
    // another address and Y, the matches are rows 2 and 4. The 64-bit value (1 << 32) + 7 would
    // turn into 7 if it were cut to 32 bits and would then wrongly match the row that wants 7.
    const Case cases[] = {
        {"one row types", goX, OscWire::message ("/go"), "", "", Outcome::keys, {{1, 'X', true, ""}}},
        {"every matching row, in table order, numbered as the table shows them",
         row ("/go", anyData, 'W', "0") + goX + row ("/other", anyData, 'Z') + goY,
         OscWire::message ("/go"),
         "",
         "",
         Outcome::keys,
         {{2, 'X', true, ""}, {4, 'Y', true, ""}}},
        {"the title filter passes",
         goX + goY,
         OscWire::message ("/go"),
         "Power",
         "Microsoft PowerPoint",
         Outcome::keys,
         {{1, 'X', true, "Microsoft PowerPoint"}, {2, 'Y', true, "Microsoft PowerPoint"}}},
        {"the title filter holds back",
         goX,
         OscWire::message ("/go"),
         "Power",
         "Notepad",
         Outcome::keys,
         {{1, 'X', false, "Notepad"}}},
        {"no row for this address", goX, OscWire::message ("/stop"), "", "", Outcome::noRowForAddress, {}},
        {"a disabled row is no row",
         row ("/go", anyData, 'X', "0"),
         OscWire::message ("/go"),
         "",
         "",
         Outcome::noRowForAddress,
         {}},
        {"no data test passed",
         row ("/go", noData, 'X'),
         OscWire::message ("/go", ",i", OscWire::int32 (3)),
         "",
         "",
         Outcome::noDataTestPassed,
         {}},
        {"an int compared",
         intIs1 + intIs0,
         OscWire::message ("/go", ",i", OscWire::int32 (1)),
         "",
         "",
         Outcome::keys,
         {{1, 'A', true, ""}}},
        {"true reads as integer 1",
         intIs1 + intIs0,
         OscWire::message ("/go", ",T"),
         "",
         "",
         Outcome::keys,
         {{1, 'A', true, ""}}},
        {"false reads as integer 0",
         intIs1 + intIs0,
         OscWire::message ("/go", ",F"),
         "",
         "",
         Outcome::keys,
         {{2, 'B', true, ""}}},
        {"a 64-bit integer that fits",
         intIs7,
         OscWire::message ("/go", ",h", OscWire::int64 (7)),
         "",
         "",
         Outcome::keys,
         {{1, 'E', true, ""}}},
        {"a 64-bit integer that does not fit matches no integer row",
         intIs7,
         OscWire::message ("/go", ",h", OscWire::int64 ((std::int64_t (1) << 32) + 7)),
         "",
         "",
         Outcome::noDataTestPassed,
         {}},
        {"a double reads as float",
         floatIsHalf,
         OscWire::message ("/go", ",d", OscWire::float64 (0.5)),
         "",
         "",
         Outcome::keys,
         {{1, 'C', true, ""}}},
        {"a float",
         floatIsHalf,
         OscWire::message ("/go", ",f", OscWire::float32 (0.5f)),
         "",
         "",
         Outcome::keys,
         {{1, 'C', true, ""}}},
        {"a symbol reads as string",
         stringIsGo,
         OscWire::message ("/go", ",S", OscWire::string ("go")),
         "",
         "",
         Outcome::keys,
         {{1, 'D', true, ""}}},
        {"nil matches no data test",
         goX,
         OscWire::message ("/go", ",N"),
         "",
         "",
         Outcome::noDataTestPassed,
         {}},
        {"an array first matches no data test",
         goX,
         OscWire::message ("/go", ",[i]", OscWire::int32 (1)),
         "",
         "",
         Outcome::noDataTestPassed,
         {}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Road road (c.items);
        road.dispatcher->setTitleFilter (c.filter);
        road.shared->setForegroundTitle (c.foregroundTitle);

        const auto record = road.receive (c.datagram);

        EXPECT_EQ (record.kind, DecisionRecord::Kind::messages);
        // The address is held with its first part in the highest byte: 0x7f000001 reads as
        // 127.0.0.1.
        EXPECT_EQ (record.sender.toString(), "127.0.0.1:9000");
        EXPECT_EQ (record.size, c.datagram.size());
        // The ASSERT guards the index below. When it fails it leaves the whole test, so the cases
        // after it do not run.
        ASSERT_EQ (record.messages.size(), 1u);
        const auto& message = record.messages[0];
        EXPECT_EQ (message.outcome, c.outcome);
        ASSERT_EQ (message.keys.size(), c.keys.size());

        // Counts sent keys apart from i, because a key that was held back has a decision but no
        // block on the platform.
        size_t sent = 0;

        for (size_t i = 0; i < c.keys.size(); ++i)
        {
            EXPECT_EQ (message.keys[i].rowNumber, c.keys[i].row);
            EXPECT_EQ (message.keys[i].keyCode, c.keys[i].key);
            EXPECT_EQ (message.keys[i].wasSent(), c.keys[i].sent);
            EXPECT_EQ (message.keys[i].titleRead, c.keys[i].title);

            if (c.keys[i].sent)
            {
                // at() throws if fewer blocks arrived than were recorded as sent, which fails the
                // test instead of reading past the end.
                EXPECT_EQ (road.shared->sentBlocks().at (sent++).at (0).virtualKey, c.keys[i].key);
            }
        }

        EXPECT_EQ (road.shared->numSentBlocks(), sent) << "only the keys recorded as sent were sent";
    }
}

// Here the desktop can never tell the title, as opposed to a title that fails to be read once.
// Without a filter the key goes out as usual; with one it is held back, even though the title set
// below would have passed.
TEST (Dispatcher, WhereTheDesktopDoesNotTellTheFocusedTitleAFilterHoldsEveryKeyBack)
{
    struct Case
    {
        const char* filter;
        bool sent;
    };

    for (const auto& c : {Case{"", true}, Case{"Power", false}})
    {
        SCOPED_TRACE (c.filter);
        Road road (row ("/go", anyData, 'X'));
        road.shared->setTitleReadable (false);
        road.shared->setForegroundTitle ("Microsoft PowerPoint"); // what a wrong guess would read
        road.dispatcher->setTitleFilter (c.filter);

        const auto record = road.receive (OscWire::message ("/go"));

        ASSERT_EQ (record.messages.size(), 1u);
        ASSERT_EQ (record.messages[0].keys.size(), 1u);
        const auto& key = record.messages[0].keys[0];
        EXPECT_EQ (key.wasSent(), c.sent);
        EXPECT_EQ (key.outcome == KeyDecision::Outcome::titleNotTold, ! c.sent)
            << "the record says why the key was held back";
        EXPECT_EQ (road.shared->numSentBlocks(), c.sent ? 1u : 0u);
        // Zero reads are expected in both cases, so the dispatcher must learn that titles are not
        // available without trying to read one.
        EXPECT_EQ (road.shared->titleReads(), 0) << "no title is guessed";
        EXPECT_EQ (road.dispatcher->getCounters().keysHeldBack, c.sent ? 0u : 1u);
    }
}

// Covers the ways a matched key can fail to arrive: the platform refuses it, no key can be made
// from the row, or the title is unreadable at that moment. Each must end in its own outcome and in
// the counter that belongs to it.
TEST (Dispatcher, AKeyThatDidNotArriveIsRecordedAndCountedAsNotDelivered)
{
    using KeyOutcome = KeyDecision::Outcome;

    struct Case
    {
        const char* name;
        int key;                 // the row's key
        Delivery routeAnswers;   // what the platform layer says when it is asked to send
        bool titleUnreadableNow; // the focused title cannot be read this time (with a filter)
        KeyOutcome outcome;
        Delivery delivery;
    };

    // For the character without a key and for the row without one, the platform is set to answer
    // sent, so the expected reason cannot come from that setting. In the last case delivery reads
    // sent although nothing went out: it means something only once outcome says that delivery was
    // tried.
    const Case cases[] = {
        {"delivered", 'X', Delivery::sent, false, KeyOutcome::sent, Delivery::sent},
        {"the route is paused", 'X', Delivery::routePaused, false, KeyOutcome::notDelivered,
         Delivery::routePaused},
        {"the route is lost", 'X', Delivery::routeLost, false, KeyOutcome::notDelivered, Delivery::routeLost},
        {"the device refused the write", 'X', Delivery::writeFailed, false, KeyOutcome::notDelivered,
         Delivery::writeFailed},
        {"a character the layout has no key for", 0xFC /* ü */, Delivery::sent, false,
         KeyOutcome::notDelivered, Delivery::notOnLayout},
        {"a row without a key", 0, Delivery::sent, false, KeyOutcome::notDelivered, Delivery::noKey},
        {"a title that cannot be read now holds the key back", 'X', Delivery::sent, true,
         KeyOutcome::titleUnreadable, Delivery::sent},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Road road (row ("/go", anyData, c.key));
        road.shared->setDelivery (c.routeAnswers);
        road.shared->setForegroundTitle ("Slides");
        road.shared->setTitleUnreadableNow (c.titleUnreadableNow);
        // Only the unreadable case sets a filter. The others leave it empty so that the title
        // plays no part in their result.
        road.dispatcher->setTitleFilter (c.titleUnreadableNow ? "Slides" : "");

        const auto record = road.receive (OscWire::message ("/go"));

        ASSERT_EQ (record.messages.size(), 1u);
        ASSERT_EQ (record.messages[0].keys.size(), 1u);
        const auto& key = record.messages[0].keys[0];
        EXPECT_EQ (key.outcome, c.outcome);
        EXPECT_EQ (key.delivery, c.delivery);
        // The cases without a filter record no title either, although the foreground window is
        // called Slides.
        EXPECT_EQ (key.titleRead, "") << "an unreadable title is not recorded as an empty one";

        const auto counters = road.dispatcher->getCounters();
        // The three counters exclude each other: one key raises exactly one of them by one.
        EXPECT_EQ (counters.keysSent, c.outcome == KeyOutcome::sent ? 1u : 0u);
        EXPECT_EQ (counters.keysNotDelivered, c.outcome == KeyOutcome::notDelivered ? 1u : 0u);
        EXPECT_EQ (counters.keysHeldBack, c.outcome == KeyOutcome::titleUnreadable ? 1u : 0u);
        EXPECT_EQ (road.shared->numSentBlocks(), c.outcome == KeyOutcome::sent ? 1u : 0u);
    }
}

TEST (Dispatcher, BrokenDatagramsAndUnusableTablesAreRecordedAsSuch)
{
    {
        Road road (row ("/go", anyData, 'X'));
        // An OSC packet starts with a slash or with #bundle, and this one does neither. Its 12
        // bytes are a multiple of four, so the length alone is no reason to refuse it.
        const Bytes garbage = {0x01, 0x02, 'n', 'o', 't', ' ', 'o', 's', 'c', 0xff, 0xfe, 0x00};
        const auto record = road.receive (garbage);
        EXPECT_EQ (record.kind, DecisionRecord::Kind::malformed);
        EXPECT_EQ (record.size, garbage.size());
        EXPECT_TRUE (record.messages.empty());

        // The address has a row and the integer is complete, yet the array that is never closed
        // makes the whole datagram malformed.
        const auto unclosedArray = road.receive (OscWire::message ("/go", ",[i", OscWire::int32 (1)));
        EXPECT_EQ (unclosedArray.kind, DecisionRecord::Kind::malformed);
        // Both datagrams went through the same dispatcher, so the count is two.
        EXPECT_EQ (road.dispatcher->getCounters().malformed, 2u);
    }
    {
        // The message is still read and recorded when the table cannot be used. Its outcome is
        // tableNotLoaded, not noRowForAddress, which would suggest that a row is missing.
        Road road ("<OSC_KEY_TRANSLATION>not a table", false);
        const auto record = road.receive (OscWire::message ("/go"));
        ASSERT_EQ (record.messages.size(), 1u);
        EXPECT_EQ (record.messages[0].outcome, Outcome::tableNotLoaded);
    }
    // Setting up a dispatcher and making it ready types nothing by itself.
    EXPECT_EQ (Road (row ("/go", anyData, 'X')).shared->numSentBlocks(), 0u);
}

TEST (Dispatcher, BundlesAreDecidedMessageByMessageInElementOrder)
{
    Road road (row ("/a", anyData, 'A') + row ("/b", anyData, 'B') + row ("/c", anyData, 'C'));

    // The inner bundle stands between two messages, so its contents must be decided at its place:
    // /a, then /b and /x, then /c. Handling nested bundles last would put /c second.
    const auto inner =
        OscWire::bundle ({OscWire::message ("/b", ",s", OscWire::string ("x")), OscWire::message ("/x")});
    const auto record = road.receive (
        OscWire::bundle ({OscWire::message ("/a", ",i", OscWire::int32 (1)), inner, OscWire::message ("/c")},
                         0xffffffffffffffffull));

    ASSERT_EQ (record.messages.size(), 4u);
    EXPECT_EQ (record.messages[0].address, "/a");
    EXPECT_EQ (record.messages[1].address, "/b");
    EXPECT_EQ (record.messages[2].address, "/x");
    EXPECT_EQ (record.messages[2].outcome, Outcome::noRowForAddress);
    EXPECT_EQ (record.messages[3].address, "/c");

    ASSERT_EQ (record.messages[1].arguments.size(), 1u);
    EXPECT_EQ (record.messages[1].arguments[0].type, 's');
    EXPECT_EQ (record.messages[1].arguments[0].text, "x");

    const auto blocks = road.shared->sentBlocks();
    // /x has no row, so four messages give three blocks, in the order of the messages that
    // matched.
    ASSERT_EQ (blocks.size(), 3u);
    EXPECT_EQ (blocks[0][0].virtualKey, 'A');
    EXPECT_EQ (blocks[1][0].virtualKey, 'B');
    EXPECT_EQ (blocks[2][0].virtualKey, 'C');

    const auto counters = road.dispatcher->getCounters();
    // received counts datagrams, while the matched and unmatched counters count messages: one
    // bundle gives 1 against 3 + 1.
    EXPECT_EQ (counters.received, 1u);
    EXPECT_EQ (counters.messagesMatched, 3u);
    EXPECT_EQ (counters.messagesUnmatched, 1u);
    EXPECT_EQ (counters.keysSent, 3u);
}

TEST (Dispatcher, EveryArgumentTypeIsKeptAsItArrived)
{
    Road road (row ("/go", anyData, 'X'));

    const auto arguments = OscWire::concat (
        {OscWire::int32 (3), OscWire::float32 (0.75f), OscWire::string ("go"), OscWire::int64 (-5),
         OscWire::int64 (0x0102030405060708), OscWire::float64 (0.1), OscWire::string ("sym"),
         OscWire::int32 ('c'), OscWire::int32 ((std::int32_t) 0xff0000ff), OscWire::int32 (0x00904060),
         OscWire::int32 (12), Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}});

    const auto record = road.receive (OscWire::message ("/go", ",ifshtdScrmTFNI[b]", arguments));
    ASSERT_EQ (record.kind, DecisionRecord::Kind::messages);
    const auto& kept = record.messages.at (0).arguments;

    // Each bracket is kept as an entry of its own, which makes 17: ten tags with values, four
    // without, and the opening bracket, the blob and the closing bracket.
    ASSERT_EQ (kept.size(), 17u);
    EXPECT_EQ (juce::String::charToString (kept[0].type) + juce::String (kept[0].integer), "i3");
    EXPECT_EQ (kept[1].type, 'f');
    // 0.75 is exact in a float, so it can be compared with a double without a tolerance.
    EXPECT_EQ (kept[1].number, 0.75);
    EXPECT_EQ (kept[2].text, "go");
    EXPECT_EQ (kept[3].type, 'h');
    EXPECT_EQ (kept[3].integer, -5);
    EXPECT_EQ (kept[4].type, 't');
    EXPECT_EQ (kept[5].type, 'd');
    // 0.1 is not exact in binary. Passed through a float it would come back as about 0.1000000015,
    // and this equality would fail.
    EXPECT_EQ (kept[5].number, 0.1) << "a double is not narrowed to a float";
    EXPECT_EQ (kept[6].type, 'S');
    EXPECT_EQ (kept[6].text, "sym");
    // OSC sends a character as a 32-bit integer, and it is kept as its code, here 99.
    EXPECT_EQ (kept[7].integer, 'c');
    EXPECT_EQ (kept[8].type, 'r');
    EXPECT_EQ (kept[9].type, 'm');
    // The first character is made a std::string so that each + appends. Adding plain chars would
    // sum their codes.
    EXPECT_EQ (juce::String (std::string (1, kept[10].type) + kept[11].type + kept[12].type + kept[13].type +
                             kept[14].type + kept[15].type + kept[16].type),
               "TFNI[b]");
    EXPECT_EQ (kept[15].blobSize, 12u);
    EXPECT_EQ (road.shared->numSentBlocks(), 1u) << "an integer first, and the row takes any type";
}

TEST (Dispatcher, NothingIsHandledBeforeItIsReady)
{
    Road road (row ("/go", anyData, 'X'));
    road.dispatcher->setReady (false);

    const auto datagram = OscWire::message ("/go");
    // handleDatagram is called directly because receive() would fail when no record is waiting.
    road.dispatcher->handleDatagram (datagram.data(), datagram.size(), {});

    EXPECT_EQ (road.shared->numSentBlocks(), 0u);
    // A datagram that comes too early is not even counted as received, unlike one from a refused
    // sender, which is.
    EXPECT_EQ (road.dispatcher->getCounters().received, 0u);
    EXPECT_TRUE (road.dispatcher->takeRecords().empty());
}

TEST (Dispatcher, WithoutAReaderNoRecordIsKept)
{
    Road road (row ("/go", anyData, 'X'));
    road.dispatcher->setRecording (false);

    const auto datagram = OscWire::message ("/go");
    road.dispatcher->handleDatagram (datagram.data(), datagram.size(), {});

    // Recording affects only the record: the key is still typed.
    EXPECT_EQ (road.shared->numSentBlocks(), 1u);
    // Switching recording on afterwards must not bring up the datagram handled while it was off.
    road.dispatcher->setRecording (true);
    EXPECT_TRUE (road.dispatcher->takeRecords().empty());
}

TEST (Dispatcher, ARecordsReaderThatFallsBehindNeverHoldsUpTheKeys)
{
    Road road (row ("/go", anyData, 'X'));
    const auto datagram = OscWire::message ("/go");
    // One hundred more than the log can hold, and nothing is taken out until all have been
    // handled, so the log is sure to overflow.
    const int count = DecisionLog::capacity + 100;

    for (int i = 0; i < count; ++i)
        road.dispatcher->handleDatagram (datagram.data(), datagram.size(), {});

    EXPECT_EQ (road.shared->numSentBlocks(), (size_t) count);
    const auto kept = road.dispatcher->takeRecords();
    // Every datagram is either kept or counted as dropped, so a reader can tell how many records
    // it missed.
    EXPECT_EQ (kept.size() + road.dispatcher->getNumRecordsDropped(), (size_t) count);
    // Shows that records really were dropped; without it the sum above would also hold for a log
    // that never filled up.
    EXPECT_LT (kept.size(), (size_t) count);
}

TEST (Dispatcher, SendersThatAreNotAllowedAreDroppedBeforeReading)
{
    Road road (row ("/go", anyData, 'X'));
    road.dispatcher->setAllowedSenders (senders ("127.0.0.5"));

    const auto refused = road.receive (OscWire::message ("/go"), {0x7f000006, 1234});
    EXPECT_EQ (refused.kind, DecisionRecord::Kind::senderNotAllowed);
    EXPECT_EQ (road.shared->numSentBlocks(), 0u);

    const auto allowed = road.receive (OscWire::message ("/go"), {0x7f000005, 1234});
    EXPECT_EQ (allowed.kind, DecisionRecord::Kind::messages);
    EXPECT_EQ (road.shared->numSentBlocks(), 1u);
    EXPECT_EQ (road.dispatcher->getCounters().senderNotAllowed, 1u);
}

TEST (Dispatcher, WhoMaySendChangedDuringAFloodJudgesEveryDatagramByOneListOrTheOther)
{
    // The input thread checks senders while the lists are swapped under it; a list freed while
    // it still reads it shows under the sanitizers.
    Road road (row ("/go", anyData, 'X'));
    // Nobody takes records during the flood, and the checks need only the counters and the sent
    // blocks.
    road.dispatcher->setRecording (false);
    const int numMessages = 20000;
    const SenderAddress from5{0x7f000005, 1234}, from6{0x7f000006, 1234};
    std::atomic<int> allowedFrom6{0};

    std::thread input (
        [&]
        {
            const auto datagram = OscWire::message ("/go");

            for (int i = 0; i < numMessages; ++i)
            {
                // No list in use lets both senders in.
                const auto before = road.shared->numSentBlocks();
                road.dispatcher->handleDatagram (datagram.data(), datagram.size(),
                                                 i % 2 == 0 ? from5 : from6);

                // Comparing the count before and after works because this thread is the only one
                // that sends: a new block can only come from the datagram just handled.
                if (i % 2 == 1 && road.shared->numSentBlocks() != before)
                    ++allowedFrom6;
            }
        });

    const SenderFilter lists[] = {
        senders ("127.0.0.5"), senders ("127.0.0.0/8"), {}, senders ("127.0.0.5/32")};

    // Keeps swapping until the input thread has had all its datagrams handled. Refused ones have
    // to count as received, or this loop would not end.
    for (int change = 0; road.dispatcher->getCounters().received < (juce::uint64) numMessages; ++change)
        road.dispatcher->setAllowedSenders (lists[change % 4]);

    input.join();

    const auto counters = road.dispatcher->getCounters();
    EXPECT_EQ (counters.received, (juce::uint64) numMessages);
    // Every odd datagram was either let in or refused: if 4000 of the 10000 typed a key, the
    // counter must show 6000.
    EXPECT_EQ (counters.senderNotAllowed, (juce::uint64) (numMessages / 2 - allowedFrom6.load()))
        << "only 127.0.0.6 is ever refused";
    EXPECT_EQ (road.shared->numSentBlocks(), (size_t) (numMessages - counters.senderNotAllowed));

    // The last list holds from the next datagram on.
    road.dispatcher->setRecording (true);
    road.dispatcher->setAllowedSenders (senders ("127.0.0.6"));
    EXPECT_EQ (road.receive (OscWire::message ("/go"), from5).kind, DecisionRecord::Kind::senderNotAllowed);
    // An empty filter lets everyone in, so the sender refused a moment ago is accepted again.
    road.dispatcher->setAllowedSenders ({});
    EXPECT_EQ (road.receive (OscWire::message ("/go"), from5).kind, DecisionRecord::Kind::messages);
}

TEST (Dispatcher, ATableAppliedDuringAFloodIsUsedWholeOrNotAtAll)
{
    // Two tables whose three /go rows type one key each: a message matched against a mix
    // of the two would type a mix of keys.
    const auto rowsOf = [] (int key)
    { return row ("/go", anyData, key) + row ("/go", anyData, key) + row ("/go", anyData, key); };

    // Starts with 'A', and the first load below brings 'B', so the very first change already
    // switches the key.
    Road road (rowsOf ('A'));
    road.dispatcher->setRecording (false);
    const int numMessages = 20000;

    std::thread input (
        [&]
        {
            const auto datagram = OscWire::message ("/go");

            for (int i = 0; i < numMessages; ++i)
                road.dispatcher->handleDatagram (datagram.data(), datagram.size(), {});
        });

    // Writing the file and loading it both happen on this thread, one after the other, so load()
    // does not meet a half-written file. What is being tested is the input thread matching while
    // the loaded table takes the old one's place.
    for (int load = 0; road.dispatcher->getCounters().received < (juce::uint64) numMessages; ++load)
    {
        TestConfig::writeText (TestConfig::getTableFile(),
                               TestConfig::makeTable (rowsOf (load % 2 == 0 ? 'B' : 'A')));
        EXPECT_TRUE (road.translator->load());
    }

    input.join();

    const auto blocks = road.shared->sentBlocks();
    // Three rows per message make 60000 blocks. The ASSERT also keeps the indexes i + 1 and i + 2
    // below within range.
    ASSERT_EQ (blocks.size(), (size_t) numMessages * 3) << "no message lost or doubled";

    // One thread sends everything, so the three blocks of a message lie next to each other and
    // block i belongs to message i / 3. Either key is right, as long as all three agree.
    for (size_t i = 0; i < blocks.size(); i += 3)
        ASSERT_TRUE (blocks[i][0].virtualKey == blocks[i + 1][0].virtualKey &&
                     blocks[i][0].virtualKey == blocks[i + 2][0].virtualKey)
            << "message " << i / 3 << " was matched against two tables";
}

TEST (Dispatcher, LearnsTheFirstWellFormedMessageOnlyWhileAsked)
{
    Road road (row ("/go", anyData, 'X'));
    road.dispatcher->setRecording (false);
    auto& dispatcher = *road.dispatcher;

    // Calls the dispatcher directly, since recording is off and receive() would find no record.
    auto send = [&] (const Bytes& datagram)
    { dispatcher.handleDatagram (datagram.data(), datagram.size(), {}); };

    send (OscWire::message ("/before"));
    EXPECT_FALSE (dispatcher.takeLearnedMessage().has_value()) << "nothing is kept while not learning";

    dispatcher.startLearning();
    // Three bytes cannot be a valid OSC message, whose strings are padded to a multiple of four.
    // The failure must not end learning: the next datagram is learned without another
    // startLearning().
    const Bytes broken{'/', 'x', 0};
    send (broken);
    EXPECT_FALSE (dispatcher.takeLearnedMessage().has_value()) << "a malformed datagram is not learned";

    // /first has no row in the table and is learned all the same, so learning does not depend on a
    // match. Of the two messages in the bundle, the first one counts.
    send (OscWire::bundle (
        {OscWire::message ("/first", ",f", OscWire::float32 (0.1f)), OscWire::message ("/go")}));
    // Arrives before the learned message is taken and must not replace it.
    send (OscWire::message ("/later"));

    const auto learned = dispatcher.takeLearnedMessage();
    ASSERT_TRUE (learned.has_value());
    EXPECT_EQ (learned->address, "/first");
    ASSERT_EQ (learned->arguments.size(), 1u);
    EXPECT_EQ (learned->arguments[0].type, 'f');
    // The number is kept as a double, and 0.1f widened to a double differs from 0.1, so it is
    // narrowed back before comparing.
    EXPECT_EQ ((float) learned->arguments[0].number, 0.1f);
    EXPECT_FALSE (dispatcher.takeLearnedMessage().has_value()) << "one message per Learn";

    dispatcher.startLearning();
    dispatcher.stopLearning();
    send (OscWire::message ("/go"));
    EXPECT_FALSE (dispatcher.takeLearnedMessage().has_value()) << "a cancelled Learn keeps nothing";
    // Only two of the well-formed messages have a row: the /go inside the learned bundle and the
    // /go after the cancelled Learn. /before, /first and /later type nothing.
    EXPECT_EQ (road.shared->numSentBlocks(), 2u) << "the learned datagram's keys are sent as usual";
}
