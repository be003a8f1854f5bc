#pragma once

#include "engine/AppliedTable.h"
#include "engine/Decisions.h"
#include "engine/KeyLedger.h"
#include "engine/KeyTimer.h"
#include "engine/platform/Platform.h"
#include "engine/StringKeys.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <unordered_map>

/** The keys of matched rows as they reach the platform layer: taps (up at once, or after
    their press length), keys held by Hold and Repeat rows (and pressed again by Repeat rows),
    and everything that lifts a held key: its row's release, the hold limit, a table that no
    longer has its row, a new port or listen address, the end of the program.

    Two threads send keys. The input thread plays each matched row (play) and flushes once per
    datagram; the timer thread ("Mirvane key timer") sends the key-ups after a press length,
    the repeats and the releases, and flushes after each batch. Every platform call of either
    (keys, titles, layout look-ups, flushes) is made under one lock, so their blocks go out
    whole and in order. The message thread never takes that lock: it queues its requests
    (tableChanged, releaseAll, setHoldLimit) for the timer thread.

    The timer thread records the keys it releases by itself in a log of its own, so each log
    keeps its one writer; the dispatcher hands both to the monitor. */
class KeyPlayer final
{
public:
    /** The title filter in force, read for every key that has to pass it. */
    using TitleFilter = std::function<juce::String()>;

    static constexpr int defaultHoldLimitSeconds = 30;

    KeyPlayer (Platform& platformToUse, const AppliedTable& tableInForce, TitleFilter titleFilterToUse,
               const KeyTimer::Clock& clock = KeyTimer::steadyClock(),
               KeyTimer::Mode timerMode = KeyTimer::Mode::thread);

    /** Stops the timer and releases every held key (stop). */
    ~KeyPlayer();

    //==============================================================================
    // The input thread.

    /** Plays one matched row of the rows in force (from)... */
    KeyDecision play (const AppliedTable::Match& match, const AppliedTable::Rows& from,
                      const juce::String& titleFilter);

    /** Hands on what the keys sent since the last flush left waiting (Platform::flush). */
    void flush();

    //==============================================================================
    // The message thread; each returns at once, the timer thread does the work.

    /** A new table was applied: keys held for rows it no longer has go up. */
    void tableChanged();

    /** Every held key goes up, for this reason. */
    void releaseAll (KeyDecision::Release reason);

    /** How long a key may stay down (seconds, at least 1): UDP never tells that a sender went
        away. Keys held longer than a new limit go up at once. */
    void setHoldLimit (int seconds);
    int getHoldLimit() const noexcept { return holdLimitSeconds.load(); }

    /** Ends the timer thread and releases every held key on the calling thread, modifiers
        last. Once the input thread has stopped, no key goes down afterwards. */
    void stop();

    //==============================================================================
    /** The timer thread's records (see DecisionLog): kept only while recording. */
    void setRecording (bool shouldRecord) { released.setReading (shouldRecord); }
    std::vector<DecisionRecord> takeRecords() { return released.takeAll(); }

    /** Repeats of Repeat rows sent so far (they count as keys sent). */
    juce::uint64 getNumRepeatsSent() const noexcept { return repeatsSent.load(); }

    /** Keys held now (by Hold and Repeat rows, and taps within their press length). */
    size_t getNumHeld() const;

    /** The timer, for tests that step its clock and run what is due (KeyTimer::Mode::manual). */
    KeyTimer& getTimer() noexcept { return timer; }

private:
    /** A key held down, by its row's identity. */
    struct Hold
    {
        std::uint64_t id = 0; // which press: the timer's work for an earlier one is stale
        juce::String identity;
        KeyEvents::KeyStroke stroke;
        KeyDecision key; // row, key and modifiers, for records
        juce::String address;
        juce::String window;
        int repeatMilliseconds = 0;
        bool repeats = false;
        KeyTimer::TimePoint pressedAt{};
    };

    using Holds = std::unordered_map<juce::String, Hold, StringKeys::Hash, StringKeys::Equal>;

    /** The title test of a key that goes down: the title filter, then the row's window. */
    struct TitleCheck
    {
        KeyDecision::Outcome outcome = KeyDecision::Outcome::sent; // sent: passed
        juce::String titleRead;
        bool byRowWindow = false;
    };

    // Each of these is called with sendLock held.
    TitleCheck checkTitle (const juce::String& filter, const juce::String& window);
    Delivery send (const KeyEvents::KeyEventList& events);
    /** Hands on what the sends since the last flush left waiting; under the send lock. */
    void flushSent();
    Delivery tapAtOnce (const juce::KeyPress& keyPress);
    Delivery pressAndHold (const AppliedTable::Match& match, KeyDecision& key);
    Delivery release (Holds::iterator hold);
    /** The holds that pass the test, in the order they were pressed. */
    std::vector<Holds::iterator> holdsWhere (const std::function<bool (const Hold&)>& test);
    void addRelease (const Hold& hold, KeyDecision::Release reason, Delivery delivery,
                     DecisionRecord* record) const;
    void releaseWhere (const std::function<bool (const Hold&)>& shouldGo, KeyDecision::Release reason,
                       DecisionRecord* record);
    void releaseEverything (KeyDecision::Release reason, DecisionRecord* record);

    void handleDue (std::vector<KeyTimer::Event>& events);
    void queue (KeyTimer::Event::Kind kind, KeyTimer::TimePoint due, const juce::String& holder = {},
                std::uint64_t id = 0, int reason = 0);

    Platform& platform;
    const AppliedTable& table;
    TitleFilter titleFilter;

    mutable std::mutex sendLock; // every platform call, and the ledger and holds below
    KeyLedger ledger;
    Holds holds;
    std::uint64_t nextHoldId = 1;
    bool unflushed = false;
    std::shared_ptr<const AppliedTable::Rows> sweptRows; // the table the last sweep kept keys for

    std::atomic<int> holdLimitSeconds{defaultHoldLimitSeconds};
    std::atomic<juce::uint64> repeatsSent{0};
    DecisionLog released{512}; // written by the timer thread only

    KeyTimer timer; // last: its thread goes first

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyPlayer)
};
