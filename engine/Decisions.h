#pragma once

#include "engine/OscMessage.h"
#include "engine/platform/Platform.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

/** How a datagram came: a UDP datagram, or a packet on a TCP connection. */
enum class Transport
{
    udp,
    tcp
};

/** Who sent a datagram, and how. */
struct SenderAddress
{
    juce::uint32 ipv4 = 0; // host order; 0 when the sender is not an IPv4 address
    int port = 0;
    Transport transport = Transport::udp;

    /** "192.168.1.5:9000" */
    juce::String toString() const;
};

/** One key press of a matched row (or the release of a held key), and what became of it. */
struct KeyDecision
{
    enum class Outcome
    {
        sent,            // delivered
        notDelivered,    // passed the filter, but the platform layer could not deliver it: see delivery
        heldBack,        // the title filter (or the row's window): titleRead does not contain its text
        titleNotTold,    // the title filter: this desktop does not tell the focused window's title
        titleUnreadable, // the title filter: the focused window's title could not be read this time
        pressed,         // a Hold or Repeat row's key went down and stays down
        alreadyDown,     // a Hold or Repeat row's press while its key is down: nothing sent
        released,        // a held key went up: see releasedBecause
        notDown          // a release for a key that is not down: nothing sent
    };

    /** Why a held key went up. */
    enum class Release
    {
        byMessage,    // a message to its row said released
        holdLimit,    // held longer than the hold limit (holdLimitSeconds)
        tableChanged, // Apply, Import or Reset File changed or removed its row
        portChanged   // the port or the listen address changed
    };

    int rowNumber = 0; // the row's place in the applied table, from 1
    int keyCode = 0;
    int modifiers = 0;
    Outcome outcome = Outcome::sent;
    Delivery delivery = Delivery::sent; // what the platform layer said, when it was asked
    juce::String titleRead;             // the foreground title the filter read; empty without a filter
    bool byRowWindow = false;           // held back by the row's window rather than the title filter
    Release releasedBecause = Release::byMessage;
    int holdLimitSeconds = 0; // the hold limit, for a key released by it

    bool wasSent() const noexcept { return outcome == Outcome::sent; }
};

/** What one message of a datagram led to. */
struct MessageDecision
{
    enum class Outcome
    {
        keys,             // rows matched: see keys
        noRowForAddress,  // no enabled row has this address
        noDataTestPassed, // rows have the address, but no data test passed
        tableNotLoaded    // the applied table is unusable
    };

    juce::String address;
    std::vector<OscArgument> arguments;
    Outcome outcome = Outcome::noRowForAddress;
    std::vector<KeyDecision> keys;
};

/** Everything decided about one received datagram. */
struct DecisionRecord
{
    enum class Kind
    {
        messages,         // well-formed OSC: see messages
        malformed,        // not well-formed OSC: nothing was matched
        senderNotAllowed, // dropped before it was read
        keysReleased,     // no datagram: held keys the program released by itself (the hold limit, a
                          // new table or port); one message each, its address the row's
        connectionClosed  // no datagram: a TCP connection refused or closed (see closedBecause)
    };

    /** Why the program closed a TCP connection. */
    enum class Closed
    {
        senderNotAllowed,   // at once when accepted, or at its next packet
        tooManyConnections, // at once when accepted: maxConnections were open
        malformedFrame      // a frame over the size limit, or a bad SLIP escape
    };

    juce::int64 arrivalTime = 0; // milliseconds since 1970, as juce::Time counts them (keysReleased: when)
    SenderAddress sender;
    Kind kind = Kind::messages;
    size_t size = 0; // bytes of the datagram
    std::vector<MessageDecision> messages;
    Closed closedBecause = Closed::senderNotAllowed; // connectionClosed only
};

/** Running totals since the program started. */
struct DecisionCounters
{
    juce::uint64 received = 0;          // datagrams handled, allowed or not
    juce::uint64 malformed = 0;         // datagrams that were not well-formed OSC
    juce::uint64 senderNotAllowed = 0;  // datagrams dropped for their sender
    juce::uint64 messagesMatched = 0;   // messages that matched at least one row
    juce::uint64 messagesUnmatched = 0; // messages that matched no row (or found no table)
    juce::uint64 keysSent = 0;
    juce::uint64 keysHeldBack = 0;     // by the title filter
    juce::uint64 keysNotDelivered = 0; // passed the filter, but the platform layer could not deliver them
    juce::uint64 answersSent = 0;      // pongs and notes of keys sent, gone out
    juce::uint64 answersDropped = 0;   // answers that could not go out at once
};

/** What a reader of the key path's decisions (the monitor) reads: the records of the datagrams
    handled since it last asked, and the running totals. */
class DecisionSource
{
public:
    virtual ~DecisionSource() = default;

    /** Every record waiting, oldest first. */
    virtual std::vector<DecisionRecord> takeRecords() = 0;
    virtual DecisionCounters getCounters() const = 0;
};

/** The latest decision records, handed from the one thread that makes them to one reader.

    The writer never waits: when the reader falls behind, records that do not fit are
    dropped (and counted). While nobody reads, nothing is written at all.
*/
class DecisionLog
{
public:
    static constexpr int capacity = 4096;

    explicit DecisionLog (int numSlots = capacity);

    /** Starts or stops keeping records (the reader's side). Stopping forgets what is waiting. */
    void setReading (bool shouldRead);
    bool isReading() const noexcept { return reading.load (std::memory_order_relaxed); }

    /** The writer's side: adds a record when somebody reads; false when it did not fit. */
    bool add (DecisionRecord&& record);

    /** The reader's side: takes every waiting record, oldest first. */
    std::vector<DecisionRecord> takeAll();

    juce::uint64 getNumDropped() const noexcept { return dropped.load(); }

private:
    juce::AbstractFifo fifo;
    std::vector<DecisionRecord> slots;
    std::atomic<bool> reading{false};
    std::atomic<juce::uint64> dropped{0};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DecisionLog)
};
