#include "engine/Dispatcher.h"

#include "engine/OscAnswers.h"
#include "engine/OscDatagram.h"

#include <algorithm>
#include <iterator>

Dispatcher::Dispatcher (Platform& platformToUse, const AppliedTable& tableToMatch,
                        const KeyTimer::Clock& clock, KeyTimer::Mode timerMode)
    : platform (platformToUse)
    , table (tableToMatch)
    , keyPlayer (
          platformToUse, tableToMatch, [this] { return getTitleFilter(); }, clock, timerMode)
{
}

Dispatcher::~Dispatcher()
{
    delete allowedSenders.load();
}

void Dispatcher::setTitleFilter (const juce::String& text)
{
    const juce::SpinLock::ScopedLockType lock (settingsLock);
    titleFilter = text;
}

juce::String Dispatcher::getTitleFilter() const
{
    const juce::SpinLock::ScopedLockType lock (settingsLock);
    return titleFilter;
}

// Who may send: an immutable filter that the input thread reads through a pointer, with no
// lock and no reference count. When everyone may send the pointer is null, and that is the
// whole check.
//
// A new filter is swapped in; the old one may still be in the input thread's hands, so it is
// retired and deleted only once no check can be reading it. The input thread counts the checks
// it has finished (senderChecks), each once it is done with its filter. The setter swaps the
// pointer, then reads the count: C. A check that loaded the old pointer loaded it before the
// swap, so it is check C + 1 at the latest, and every later check loads the pointer after the
// swap. Once the count is past C, the old filter is out of reach and the next setter call
// deletes it; the dispatcher's destructor deletes the rest, once its input is closed. Filters
// change only when the user applies the options, so few ever wait.
//
// The swap, the count's read, the pointer's load and the count are sequentially consistent:
// with weaker ordering the setter could read a count older than a check already counted while
// the check after it still loaded the old pointer (each thread seeing the other's old value),
// and delete a filter in use. One reader only: handleDatagram runs on one thread at a time.
void Dispatcher::setAllowedSenders (const SenderFilter& senders)
{
    std::unique_ptr<const SenderFilter> next (senders.allowsEveryone() ? nullptr
                                                                       : new SenderFilter (senders));

    const std::lock_guard<std::mutex> guard (retiredLock);
    std::unique_ptr<const SenderFilter> previous (allowedSenders.exchange (next.release()));
    const auto checks = senderChecks.load();

    retired.erase (std::remove_if (retired.begin(), retired.end(),
                                   [checks] (const Retired& old) { return checks > old.checksBefore; }),
                   retired.end());

    if (previous != nullptr)
        retired.push_back ({std::move (previous), checks});
}

bool Dispatcher::senderIsAllowed (juce::uint32 ipv4)
{
    const auto* senders = allowedSenders.load();

    if (senders == nullptr)
        return true;

    const bool allowed = senders->allows (ipv4);
    ++senderChecks; // done with this filter
    return allowed;
}

void Dispatcher::setRecording (bool shouldRecord)
{
    decisions.setReading (shouldRecord);
    keyPlayer.setRecording (shouldRecord);
}

std::vector<DecisionRecord> Dispatcher::takeRecords()
{
    auto fromDatagrams = decisions.takeAll();
    auto fromTimer = keyPlayer.takeRecords();

    if (fromTimer.empty())
        return fromDatagrams;

    std::vector<DecisionRecord> merged;
    merged.reserve (fromDatagrams.size() + fromTimer.size());
    std::merge (std::make_move_iterator (fromDatagrams.begin()),
                std::make_move_iterator (fromDatagrams.end()), std::make_move_iterator (fromTimer.begin()),
                std::make_move_iterator (fromTimer.end()), std::back_inserter (merged),
                [] (const DecisionRecord& a, const DecisionRecord& b)
                { return a.arrivalTime < b.arrivalTime; });
    return merged;
}

DecisionCounters Dispatcher::getCounters() const
{
    DecisionCounters copy;
    copy.received = counters.received.load();
    copy.malformed = counters.malformed.load();
    copy.senderNotAllowed = counters.senderNotAllowed.load();
    copy.messagesMatched = counters.messagesMatched.load();
    copy.messagesUnmatched = counters.messagesUnmatched.load();
    copy.keysSent = counters.keysSent.load() + keyPlayer.getNumRepeatsSent();
    copy.keysHeldBack = counters.keysHeldBack.load();
    copy.keysNotDelivered = counters.keysNotDelivered.load();
    copy.answersSent = counters.answersSent.load();
    copy.answersDropped = counters.answersDropped.load();
    return copy;
}

void Dispatcher::startLearning()
{
    const juce::SpinLock::ScopedLockType lock (learnedLock);
    learned.reset();
    learning.store (true);
}

void Dispatcher::stopLearning()
{
    const juce::SpinLock::ScopedLockType lock (learnedLock);
    learning.store (false);
    learned.reset();
}

std::optional<OscMessage> Dispatcher::takeLearnedMessage()
{
    const juce::SpinLock::ScopedLockType lock (learnedLock);
    auto taken = std::move (learned);
    learned.reset();
    return taken;
}

void Dispatcher::setAnswers (int port, bool answerSent) noexcept
{
    replyPort.store (port);
    answerSentKeys.store (answerSent);
}

void Dispatcher::handleDatagram (const void* data, size_t size, const SenderAddress& sender, Replies* replies)
{
    if (! ready.load())
        return;

    const bool recording = decisions.isReading();
    DecisionRecord record;

    if (recording)
    {
        record.arrivalTime = juce::Time::currentTimeMillis();
        record.sender = sender;
        record.size = size;
    }

    if (! senderIsAllowed (sender.ipv4))
    {
        ++counters.senderNotAllowed;
        record.kind = DecisionRecord::Kind::senderNotAllowed;
    }
    else if (const auto messages = OscDatagram::read (data, size))
    {
        // One snapshot of the rows for the whole datagram: a table applied meanwhile takes
        // effect with the next one.
        const auto rows = table.getRows();

        if (recording)
            record.messages.resize (messages->size());

        if (learning.load (std::memory_order_relaxed) && ! messages->empty())
        {
            const juce::SpinLock::ScopedLockType lock (learnedLock);

            if (learning.exchange (false))
                learned = messages->front();
        }

        bool sentKeys = false;
        rowsSent.clear();

        for (size_t i = 0; i < messages->size(); ++i)
            handleMessage ((*messages)[i], rows.get(), recording ? &record.messages[i] : nullptr, sentKeys);

        // What the key presses of this datagram left waiting goes out now, once.
        if (sentKeys)
            keyPlayer.flush();

        // Answers only once the keys are out: they never hold a key back.
        if (replies != nullptr)
            sendAnswers (data, size, *messages, sender, *replies);
    }
    else
    {
        ++counters.malformed;
        record.kind = DecisionRecord::Kind::malformed;
    }

    if (recording)
        decisions.add (std::move (record));

    // Counted once handled, so a reader that sees the count also sees every key it sent.
    ++counters.received;
}

void Dispatcher::connectionClosed (const SenderAddress& peer, DecisionRecord::Closed why)
{
    if (! decisions.isReading())
        return;

    DecisionRecord record;
    record.arrivalTime = juce::Time::currentTimeMillis();
    record.sender = peer;
    record.kind = DecisionRecord::Kind::connectionClosed;
    record.closedBecause = why;
    decisions.add (std::move (record));
}

void Dispatcher::handleMessage (const OscMessage& message, const AppliedTable::Rows* rows,
                                MessageDecision* decision, bool& sentKeys)
{
    using Outcome = MessageDecision::Outcome;

    if (decision != nullptr)
    {
        decision->address = message.address;
        decision->arguments = message.arguments;
    }

    matches.clear();
    auto outcome = Outcome::tableNotLoaded;

    if (rows != nullptr)
    {
        switch (rows->match (message, matches))
        {
            case AppliedTable::Outcome::matched:
                outcome = Outcome::keys;
                break;
            case AppliedTable::Outcome::noRowForAddress:
                outcome = Outcome::noRowForAddress;
                break;
            case AppliedTable::Outcome::noDataTestPassed:
                outcome = Outcome::noDataTestPassed;
                break;
        }
    }

    ++(outcome == Outcome::keys ? counters.messagesMatched : counters.messagesUnmatched);

    if (decision != nullptr)
        decision->outcome = outcome;

    for (const auto& match : matches)
    {
        using KeyOutcome = KeyDecision::Outcome;

        // The filter is read again for every key press: a commit in the field between two
        // presses takes effect at once.
        auto key = keyPlayer.play (match, *rows, getTitleFilter());

        switch (key.outcome)
        {
            case KeyOutcome::sent:
            case KeyOutcome::pressed:
                ++counters.keysSent;

                if (answerSentKeys.load (std::memory_order_relaxed))
                    rowsSent.emplace_back (match.rowNumber, match.description);
                break;
            case KeyOutcome::notDelivered:
                ++counters.keysNotDelivered;
                break;
            case KeyOutcome::heldBack:
            case KeyOutcome::titleNotTold:
            case KeyOutcome::titleUnreadable:
                ++counters.keysHeldBack;
                break;
            case KeyOutcome::alreadyDown:
            case KeyOutcome::released:
            case KeyOutcome::notDown:
                break;
        }

        sentKeys = sentKeys || key.outcome == KeyOutcome::sent || key.outcome == KeyOutcome::pressed ||
                   key.outcome == KeyOutcome::released;

        if (decision != nullptr)
            decision->keys.push_back (std::move (key));
    }
}

void Dispatcher::sendAnswers (const void* data, size_t size, const std::vector<OscMessage>& messages,
                              const SenderAddress& sender, Replies& replies)
{
    const bool hasPing =
        std::any_of (messages.begin(), messages.end(),
                     [] (const OscMessage& message) { return message.address == OscAnswers::pingAddress; });

    if (! hasPing && rowsSent.empty())
        return;

    const auto port = replyPort.load (std::memory_order_relaxed);
    const SenderAddress to{sender.ipv4, port != 0 ? port : sender.port};

    const auto answer = [&] (const OscAnswers::Bytes& bytes)
    { ++(replies.send (bytes.data(), bytes.size(), to) ? counters.answersSent : counters.answersDropped); };

    for (const auto& [rowNumber, description] : rowsSent)
        answer (OscAnswers::sent (rowNumber, description));

    if (hasPing)
        for (const auto& pong : OscAnswers::pongs (data, size))
            answer (pong);
}
