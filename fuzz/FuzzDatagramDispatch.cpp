// One received datagram on the key path: the datagram reader and the dispatcher behind it,
// over a table of exact and wildcard rows, sending through a recording platform layer.
//
// Input: the bytes of one UDP datagram, as the socket hands them over.
// The dispatcher handles it four times: recorded, learning its first message; again, which
// must decide and send the same; with a title filter the focused window does not pass, which
// must hold back every key; and from a sender that is not allowed, which must read nothing.
// Besides crashes and sanitizer reports, it stops on:
//   - a datagram the reader takes that a strict reader of the OSC wire format
//     (tests/support/OscWire) rejects or reads otherwise, or one it rejects that the strict
//     reader takes with nothing but UTF-8 to object to: a datagram is read whole or not at all;
//   - a malformed datagram that is not counted and recorded as such, or that sends a key;
//   - counters that do not follow the record (messages matched and not, keys sent and held
//     back) or key presses the platform did not get;
//   - a key for a disabled row, for a row that is not there, or for an exact row whose address
//     is not the message's (trailing slashes aside);
//   - the same datagram deciding or sending differently the second time;
//   - a learned message that is not the datagram's first.

#include "FuzzFolders.h"

#include "engine/Dispatcher.h"
#include "engine/OscDatagram.h"
#include "support/OscWire.h"
#include "support/RecordingPlatform.h"
#include "support/TableFixture.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <vector>

namespace
{
void check (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "fuzz_datagram_dispatch: %s\n", what);
        std::abort();
    }
}

using TableFixture::Row;
namespace DataType = TableFormat::DataType;
namespace Compare = TableFormat::Compare;

/** Exact rows of every data test and wildcard rows of every pattern form, a disabled row, a
    row with modifiers and rows whose keys cannot be sent. */
const std::vector<Row>& tableRows()
{
    static const std::vector<Row> rows{
        Row ("/go", 'x'),
        Row ("/go", 'y').disabled(),
        Row ("/go", 'f').withData (DataType::integer, Compare::greater, "5"),
        Row ("/level", 'l').withData (DataType::floatingPoint, Compare::greaterOrEqual, "0.5"),
        Row ("/cue", 'p').withData (DataType::string, Compare::equal, "Play"),
        Row ("/stop", 's').withData (DataType::noData),
        Row ("/chord", 0x10025).withModifiers (TableFormat::Modifier::ctrl | TableFormat::Modifier::shift),
        Row ("/dot", '.'),
        Row ("/euro", 0x20AC),
        Row ("/b/*", 'b'),
        Row ("/ch/[1-4]/mute", 'm'),
        Row ("/{left,right}/hit", 'h'),
        Row ("/a?c", 'a'),
        Row ("/x/*/y", 'z').withData (DataType::integer, Compare::notEqual, "0"),
        Row ("/*", 'w').withData (DataType::string, Compare::equal, "any"),
        Row ("/unsendable", 'u').withModifiers (8),
        Row ("/unsendable", 0x1F600),
    };

    return rows;
}

bool isExactAddress (const std::string& address)
{
    return address.find_first_of ("*?[]{}") == std::string::npos;
}

constexpr juce::uint32 allowedSender = 0x7f000001;   // 127.0.0.1
constexpr juce::uint32 forbiddenSender = 0x0a000001; // 10.0.0.1

struct Road
{
    Road()
    {
        FuzzFolders::useOwnFolders ("datagram");
        const auto tableFile = TableDocument::getTableFile();
        const auto text = TableFixture::tableText (tableRows());
        check (tableFile.replaceWithData (text.data(), text.size()), "cannot write the table file");

        table = std::make_unique<AppliedTable>();
        check (table->getRows() != nullptr, "the table did not load");
        dispatcher = std::make_unique<Dispatcher> (platform, *table);
        dispatcher->setReady (true);
        dispatcher->setRecording (true);
        SenderFilter onlyAllowed;
        check (SenderFilter::parse ("127.0.0.1", onlyAllowed).wasOk(), "the sender list did not parse");
        dispatcher->setAllowedSenders (onlyAllowed);
        shared->setForegroundTitle ("Notes");
    }

    /** Handles the datagram once; the one record it made, and the blocks the platform got. */
    std::pair<DecisionRecord, std::vector<RecordingPlatform::Block>> handle (const std::uint8_t* data,
                                                                             size_t size, juce::uint32 sender)
    {
        shared->clear();
        dispatcher->handleDatagram (data, size, {sender, 9000});
        auto records = dispatcher->takeRecords();
        check (records.size() == 1, "not one record for one datagram");
        return {std::move (records.front()), shared->sentBlocks()};
    }

    std::shared_ptr<RecordingPlatform::Shared> shared = std::make_shared<RecordingPlatform::Shared>();
    RecordingPlatform platform{shared};
    std::unique_ptr<AppliedTable> table;
    std::unique_ptr<Dispatcher> dispatcher;
};

Road* road = nullptr;

DecisionCounters difference (const DecisionCounters& after, const DecisionCounters& before)
{
    DecisionCounters d;
    d.received = after.received - before.received;
    d.malformed = after.malformed - before.malformed;
    d.senderNotAllowed = after.senderNotAllowed - before.senderNotAllowed;
    d.messagesMatched = after.messagesMatched - before.messagesMatched;
    d.messagesUnmatched = after.messagesUnmatched - before.messagesUnmatched;
    d.keysSent = after.keysSent - before.keysSent;
    d.keysHeldBack = after.keysHeldBack - before.keysHeldBack;
    d.keysNotDelivered = after.keysNotDelivered - before.keysNotDelivered;
    return d;
}

/** Everything decided about a message that the same datagram must decide again. */
auto decisionsOf (const DecisionRecord& record)
{
    std::vector<std::tuple<juce::String, int, int, int, int, int, int>> decisions;

    for (const auto& message : record.messages)
        for (const auto& key : message.keys)
            decisions.emplace_back (message.address, (int) message.outcome, key.rowNumber, key.keyCode,
                                    key.modifiers, (int) key.outcome, (int) key.delivery);

    return decisions;
}

/** Equal, or both not a number. */
bool sameNumber (double read, double expected)
{
    return read == expected || (std::isnan (read) && std::isnan (expected));
}

bool sameArgument (const OscArgument& read, const OscWire::Argument& strict)
{
    if (read.type != strict.type)
        return false;

    switch (read.type)
    {
        case 'i':
        case 'c':
            return read.integer == strict.intValue;
        case 'r':
        case 'm':
            return read.integer == (juce::int64) (std::uint32_t) strict.intValue;
        case 'h':
        case 't':
            return read.integer == strict.int64Value;
        case 'f':
            return sameNumber (read.number, strict.floatValue);
        case 'd':
            return sameNumber (read.number, strict.doubleValue);
        case 's':
        case 'S':
            return read.text == juce::String::fromUTF8 (strict.text.data(), (int) strict.text.size());
        case 'b':
            return read.blobSize == strict.text.size();
        default:
            return true;
    }
}

/** The reader takes a datagram whole or not at all, as the strict reader does; it asks for
    UTF-8 in strings besides. */
void checkAgainstStrictReader (const std::optional<std::vector<OscMessage>>& read, const std::uint8_t* data,
                               size_t size)
{
    const auto strict = OscWire::readStrictly (data, size);

    if (! read)
    {
        if (! strict)
            return;

        bool allUtf8 = true;

        for (const auto& message : *strict)
            for (const auto& argument : message.arguments)
                if ((argument.type == 's' || argument.type == 'S') &&
                    ! juce::CharPointer_UTF8::isValidString (argument.text.data(),
                                                             (int) argument.text.size()))
                    allUtf8 = false;

        check (! allUtf8, "a well-formed datagram was taken for malformed");
        return;
    }

    check (strict.has_value(), "a malformed datagram was read");
    check (strict->size() == read->size(), "the datagram's messages were not all read");

    for (size_t i = 0; i < read->size(); ++i)
    {
        const auto& message = (*read)[i];
        const auto& expected = (*strict)[i];
        check (message.address == juce::String (expected.address), "a message's address was read otherwise");
        check (message.arguments.size() == expected.arguments.size(),
               "a message's arguments were not all read");

        for (size_t a = 0; a < message.arguments.size(); ++a)
            check (sameArgument (message.arguments[a], expected.arguments[a]),
                   "an argument was read otherwise");
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    road = new Road();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    auto& dispatcher = *road->dispatcher;
    const auto& rows = tableRows();
    const auto read = OscDatagram::read (data, size);
    checkAgainstStrictReader (read, data, size);

    // Once, learning.
    dispatcher.setTitleFilter ({});
    dispatcher.startLearning();
    const auto before = dispatcher.getCounters();
    const auto [record, blocks] = road->handle (data, size, allowedSender);
    const auto counted = difference (dispatcher.getCounters(), before);
    const auto learned = dispatcher.takeLearnedMessage();
    dispatcher.stopLearning();

    check (counted.received == 1 && counted.senderNotAllowed == 0, "the datagram was not counted once");
    check (record.size == size, "the record has another size");

    if (! read)
    {
        check (record.kind == DecisionRecord::Kind::malformed && counted.malformed == 1,
               "a malformed datagram was not counted and recorded as such");
        check (record.messages.empty() && blocks.empty() && ! learned, "a malformed datagram had an effect");
        check (counted.messagesMatched == 0 && counted.messagesUnmatched == 0 && counted.keysSent == 0 &&
                   counted.keysHeldBack == 0 && counted.keysNotDelivered == 0,
               "a malformed datagram was counted as messages");
        return 0;
    }

    check (record.kind == DecisionRecord::Kind::messages && counted.malformed == 0,
           "a datagram was taken for malformed");
    check (record.messages.size() == read->size(), "not one decision per message");
    check (learned.has_value() == ! read->empty(), "learning missed the datagram's first message");

    if (learned)
        check (learned->address == read->front().address &&
                   learned->arguments.size() == read->front().arguments.size(),
               "learning kept another message");

    juce::uint64 matched = 0, sent = 0, notDelivered = 0;

    for (size_t i = 0; i < record.messages.size(); ++i)
    {
        const auto& decision = record.messages[i];
        check (decision.address == (*read)[i].address, "a decision for another message");
        check ((decision.outcome == MessageDecision::Outcome::keys) == ! decision.keys.empty(),
               "keys without a match, or a match without keys");
        matched += decision.outcome == MessageDecision::Outcome::keys ? 1 : 0;

        for (const auto& key : decision.keys)
        {
            check (key.rowNumber >= 1 && key.rowNumber <= (int) rows.size(),
                   "a key for a row that is not there");
            const auto& row = rows[(size_t) key.rowNumber - 1];
            check (row.enabled, "a key for a disabled row");
            check (! isExactAddress (row.address) || juce::String (row.address).trimCharactersAtEnd ("/") ==
                                                         decision.address.trimCharactersAtEnd ("/"),
                   "an exact row matched another address");
            check (key.outcome == KeyDecision::Outcome::sent ||
                       key.outcome == KeyDecision::Outcome::notDelivered,
                   "a key held back without a title filter");
            sent += key.wasSent() ? 1 : 0;
            notDelivered += key.wasSent() ? 0 : 1;
        }
    }

    check (counted.messagesMatched == matched &&
               counted.messagesUnmatched == record.messages.size() - matched,
           "the message counters do not follow the record");
    check (counted.keysSent == sent && counted.keysNotDelivered == notDelivered && counted.keysHeldBack == 0,
           "the key counters do not follow the record");
    check (blocks.size() == sent, "the platform did not get one block per key sent");

    for (const auto& block : blocks)
        check (! block.empty() && block.size() % 2 == 0, "a key's events without their releases");

    // Again: the same decisions and the same keys.
    const auto [again, blocksAgain] = road->handle (data, size, allowedSender);
    check (decisionsOf (again) == decisionsOf (record), "the same datagram was decided differently");
    check (blocksAgain == blocks, "the same datagram sent other keys");

    // Behind a title filter the focused window does not pass: every key held back.
    dispatcher.setTitleFilter ("Slides");
    const auto beforeFilter = dispatcher.getCounters();
    const auto [filtered, blocksFiltered] = road->handle (data, size, allowedSender);
    const auto countedFiltered = difference (dispatcher.getCounters(), beforeFilter);
    dispatcher.setTitleFilter ({});
    check (blocksFiltered.empty() && countedFiltered.keysSent == 0, "a key passed a title filter it fails");
    check (countedFiltered.keysHeldBack == sent + notDelivered,
           "the title filter did not hold back every key");

    // From a sender that may not send: nothing read.
    const auto beforeForbidden = dispatcher.getCounters();
    const auto [forbidden, blocksForbidden] = road->handle (data, size, forbiddenSender);
    const auto countedForbidden = difference (dispatcher.getCounters(), beforeForbidden);
    check (forbidden.kind == DecisionRecord::Kind::senderNotAllowed && forbidden.messages.empty() &&
               blocksForbidden.empty(),
           "a datagram from a sender that may not send was read");
    check (countedForbidden.senderNotAllowed == 1 && countedForbidden.received == 1 &&
               countedForbidden.messagesMatched == 0 && countedForbidden.messagesUnmatched == 0,
           "a datagram from a sender that may not send was counted otherwise");

    return 0;
}
