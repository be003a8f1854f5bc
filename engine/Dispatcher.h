#pragma once

#include "engine/AppliedTable.h"
#include "engine/DatagramHandler.h"
#include "engine/Decisions.h"
#include "engine/KeyPlayer.h"
#include "engine/platform/Platform.h"
#include "engine/SenderFilter.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

/** The road from one received datagram to key events, all on the thread that received it:
    read the datagram, match each message against the applied rows, apply the title filter
    to each key press, play the rows' keys (KeyPlayer: taps, holds, repeats), record what
    was decided, and answer (pongs, and the rows that sent keys) once the keys are out.

    The message thread only hands in what the road reads (the applied rows through the
    translator, the title filter's committed text, who may send) as thread-safe copies, and
    reads the counters and the decision records; it is never waited on. What comes due later
    (key-ups after a press length, repeats, releases) is the key player's timer thread's work.
*/
class Dispatcher final : public DatagramHandler, public DecisionSource
{
public:
    /** The clock and timer mode are the key player's (tests step a clock of their own). */
    Dispatcher (Platform& platformToUse, const AppliedTable& tableToMatch,
                const KeyTimer::Clock& clock = KeyTimer::steadyClock(),
                KeyTimer::Mode timerMode = KeyTimer::Mode::thread);
    ~Dispatcher() override;

    /** Until ready, received datagrams are dropped, as a closed port would drop them. */
    void setReady (bool isReady) noexcept { ready.store (isReady); }

    /** The input thread's side: reads, matches and sends one datagram, then answers through
        replies (when not null): a pong for each ping, and the rows that sent keys when asked
        to (setAnswers). Called on one thread at a time. */
    void handleDatagram (const void* data, size_t size, const SenderAddress& sender,
                         Replies* replies) override;

    /** The same, answering nothing. */
    void handleDatagram (const void* data, size_t size, const SenderAddress& sender)
    {
        handleDatagram (data, size, sender, nullptr);
    }

    /** The sender test of handleDatagram, for the TCP input's connections. */
    bool allowsSender (const SenderAddress& sender) override { return senderIsAllowed (sender.ipv4); }

    /** Records the connection's end while recording (the monitor says so). */
    void connectionClosed (const SenderAddress& peer, DecisionRecord::Closed why) override;

    /** Where answers go, from the next datagram on: to this port of the sender's address (0:
        the port it sent from; a TCP packet's answers go back on its connection), and whether each row that sent keys is answered with
        /mirvane/sent. Nothing but pongs until set. */
    void setAnswers (int replyPort, bool answerSentKeys) noexcept;

    /** Ends the platform layer's waits in progress (Platform::interruptWaits). */
    void interruptWaits() override { platform.interruptWaits(); }

    /** The window-title filter: keys are sent only while the foreground window's title
        contains it (always when empty). Read again for every key press. */
    void setTitleFilter (const juce::String& text);
    juce::String getTitleFilter() const;

    /** Who may send: a datagram from any other sender is dropped before it is read, from the
        next datagram on. Everyone until set. */
    void setAllowedSenders (const SenderFilter& senders);

    /** The keys held down and their timing: the message thread tells it of a new table, a new
        port and the hold limit, and stops it at the end. */
    KeyPlayer& getKeyPlayer() noexcept { return keyPlayer; }

    /** Whether a record of each datagram is kept for takeRecords (while the monitor is open):
        off, the road records nothing. */
    void setRecording (bool shouldRecord);
    bool isRecording() const noexcept { return decisions.isReading(); }

    /** The datagrams' records and the key player's (keys it released by itself), in time order. */
    std::vector<DecisionRecord> takeRecords() override;
    DecisionCounters getCounters() const override;
    juce::uint64 getNumRecordsDropped() const noexcept { return decisions.getNumDropped(); }

    /** Learning: the first message of the next well-formed datagram from an allowed sender is
        kept (it is matched and sent as usual too). The message thread starts and stops it and
        takes the message; the input thread only copies it. */
    void startLearning();
    void stopLearning();
    std::optional<OscMessage> takeLearnedMessage();

private:
    void handleMessage (const OscMessage& message, const AppliedTable::Rows* rows, MessageDecision* decision,
                        bool& sentKeys);
    bool senderIsAllowed (juce::uint32 ipv4);
    void sendAnswers (const void* data, size_t size, const std::vector<OscMessage>& messages,
                      const SenderAddress& sender, Replies& replies);

    Platform& platform;
    const AppliedTable& table;
    std::atomic<bool> ready{false};

    mutable juce::SpinLock settingsLock; // guards the copy below, held only to copy it
    juce::String titleFilter;

    // Who may send, read for every datagram without a lock or a reference count (see
    // setAllowedSenders): the filter in use, null when everyone may send; the checks the input
    // thread has finished with a filter; and the filters replaced since, each with that count
    // when it was replaced, kept until the input thread cannot be reading them any more.
    struct Retired
    {
        std::unique_ptr<const SenderFilter> filter;
        juce::uint64 checksBefore = 0;
    };

    std::atomic<const SenderFilter*> allowedSenders{nullptr};
    std::atomic<juce::uint64> senderChecks{0};
    std::mutex retiredLock; // the setters' own: the input thread never takes it
    std::vector<Retired> retired;

    struct Counters
    {
        std::atomic<juce::uint64> received{0}, malformed{0}, senderNotAllowed{0}, messagesMatched{0},
            messagesUnmatched{0}, keysSent{0}, keysHeldBack{0}, keysNotDelivered{0}, answersSent{0},
            answersDropped{0};
    };

    Counters counters;
    DecisionLog decisions;

    std::atomic<bool> learning{false};
    juce::SpinLock learnedLock; // guards learned, held only to copy it
    std::optional<OscMessage> learned;
    std::vector<AppliedTable::Match> matches; // reused: only the input thread touches it

    std::atomic<int> replyPort{0};
    std::atomic<bool> answerSentKeys{false};
    std::vector<std::pair<int, juce::String>> rowsSent; // of the datagram in hand, when answered

    KeyPlayer keyPlayer; // last: its timer thread reads the title filter until it stops

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Dispatcher)
};
