/*
 * Turns each matched row into key events, and remembers the keys left down in holds, one per row
 * identity, with the ledger counting the keys those holds share. A press or a timed tap adds a
 * hold and queues its later work (key-up, repeat, hold limit) at the timer, which brings it back
 * through handleDue. Each hold has a fresh id, and queued work carries it, so work for a hold that
 * has gone or been replaced is recognised and dropped. Holds and ledger have to change together
 * under sendLock, or a key would stay down with nothing left to lift it.
 */
#include "engine/KeyPlayer.h"

#include "engine/KeySending.h"

#include <algorithm>

namespace
{
using Kind = KeyTimer::Event::Kind;
using Outcome = KeyDecision::Outcome;
using Release = KeyDecision::Release;

std::chrono::milliseconds milliseconds (int count)
{
    return std::chrono::milliseconds (count);
}
} // namespace

// The timer's callback works on the other members, so the timer has to be built after them.
KeyPlayer::KeyPlayer (Platform& platformToUse, const AppliedTable& tableInForce, TitleFilter titleFilterToUse,
                      const KeyTimer::Clock& clock, KeyTimer::Mode timerMode)
    : platform (platformToUse)
    , table (tableInForce)
    , titleFilter (std::move (titleFilterToUse))
    , timer (
          clock, [this] (std::vector<KeyTimer::Event>& events) { handleDue (events); }, timerMode)
{
}

KeyPlayer::~KeyPlayer()
{
    stop();
}

size_t KeyPlayer::getNumHeld() const
{
    const std::lock_guard<std::mutex> lock (sendLock);
    return holds.size();
}

//==============================================================================
KeyPlayer::TitleCheck KeyPlayer::checkTitle (const juce::String& filter, const juce::String& window)
{
    TitleCheck check;

    if (filter.isEmpty() && window.isEmpty())
        return check;

    // Where the focused window cannot be known, a filter must not type into any window.
    check.byRowWindow = filter.isEmpty();

    if (! platform.canReadForegroundTitle())
    {
        check.outcome = Outcome::titleNotTold;
        return check;
    }

    const auto title = platform.getForegroundWindowTitle();

    if (! title)
    {
        check.outcome = Outcome::titleUnreadable;
        return check;
    }

    // Recorded as far as the filter reads it.
    auto test = KeySending::testTitle (*title, filter);
    check.titleRead = std::move (test.comparedTitle);
    check.byRowWindow = test.passes;

    // The window is looked for in the part of the title the filter compared, not in the full
    // title. Once the filter has passed, a failure here is down to the row's window.
    if (! test.passes || ! check.titleRead.contains (window))
        check.outcome = Outcome::heldBack;

    return check;
}

// An empty list counts as sent: a stroke whose keys are all held by other strokes has nothing to
// send, yet its press or release has succeeded.
Delivery KeyPlayer::send (const KeyEvents::KeyEventList& events)
{
    if (events.isEmpty())
        return Delivery::sent;

    const auto delivery = platform.sendKeyEvents (events);
    // Stays set through later failures, as events delivered earlier still wait for the flush.
    unflushed = unflushed || delivery == Delivery::sent;
    return delivery;
}

void KeyPlayer::flush()
{
    // The mutex is not recursive, so code that already holds it calls flushSent instead.
    const std::lock_guard<std::mutex> lock (sendLock);
    flushSent();
}

void KeyPlayer::flushSent()
{
    if (unflushed)
        platform.flush();

    unflushed = false;
}

// Sends a tap that leaves no hold behind. While keys are held, the tap's events pass through the
// ledger, so that the tap does not lift a modifier or key that a hold still needs.
Delivery KeyPlayer::tapAtOnce (const juce::KeyPress& keyPress)
{
    const auto keyCode = keyPress.getKeyCode();
    const auto modifiers = keyPress.getModifiers().getRawFlags();

    if (ledger.isEmpty())
    {
        const auto delivery = KeySending::sendKeyPress (platform, keyPress);
        // This path goes round send, so it has to note the waiting events itself.
        unflushed = unflushed || delivery == Delivery::sent;
        return delivery;
    }

    const auto stroke = KeyEvents::makeKeyStroke (keyCode, modifiers, &platform);

    if (! stroke)
        return KeySending::whyNoKey (platform, keyPress);

    return send (ledger.tap (KeyEvents::tapEvents (*stroke)));
}

// Presses the row's stroke and stores a hold for it. The caller must have made sure that the row
// has no hold yet, since the entry under its identity is overwritten and the old stroke's counts
// would remain in the ledger.
Delivery KeyPlayer::pressAndHold (const AppliedTable::Match& match, KeyDecision& key)
{
    const auto& action = *match.keyAction;
    const auto stroke = KeyEvents::makeKeyStroke (key.keyCode, key.modifiers, &platform);

    if (! stroke)
        return KeySending::whyNoKey (platform, match.keyPress);

    const auto delivery = send (ledger.press (*stroke));

    if (delivery != Delivery::sent)
    {
        // The press has already raised the counts, so they are taken back; the list this returns
        // is dropped, not sent.
        ledger.release (*stroke); // nothing went down
        return delivery;
    }

    // The hold copies what it needs from the row, so it can still be repeated, released and
    // recorded after the table has been replaced.
    Hold hold;
    hold.id = nextHoldId++;
    hold.identity = action.identity;
    hold.stroke = *stroke;
    hold.key = key;
    hold.address = action.address;
    hold.window = action.window;
    hold.repeatMilliseconds = action.repeatMilliseconds;
    // A tap of a Repeat row is one timed press; it does not start the repeats.
    hold.repeats = action.action == TableFormat::Action::repeat && match.step == AppliedTable::Step::press;
    hold.pressedAt = timer.now();

    // Copied out first, because the hold is moved from below.
    const auto id = hold.id;
    const auto pressedAt = hold.pressedAt;
    const bool repeats = hold.repeats;
    holds[action.identity] = std::move (hold);

    if (match.step == AppliedTable::Step::tap)
        queue (Kind::keyUp, pressedAt + milliseconds (action.pressMilliseconds), action.identity, id);
    else if (repeats)
        queue (Kind::repeat, pressedAt + milliseconds (action.repeatMilliseconds), action.identity, id);

    // Taps get a limit as well, so a press length beyond the limit is cut short by it.
    queue (Kind::holdLimit, pressedAt + std::chrono::seconds (holdLimitSeconds.load()), action.identity, id);
    return delivery;
}

// The iterator is dead after this call. The hold goes even when the key-up was not delivered,
// because the ledger has already given up its count.
Delivery KeyPlayer::release (Holds::iterator hold)
{
    const auto delivery = send (ledger.release (hold->second.stroke));
    holds.erase (hold);
    return delivery;
}

//==============================================================================
KeyDecision KeyPlayer::play (const AppliedTable::Match& match, const AppliedTable::Rows& from,
                             const juce::String& filter)
{
    using Step = AppliedTable::Step;
    const auto& action = *match.keyAction;

    KeyDecision key;
    key.rowNumber = match.rowNumber;
    key.keyCode = match.keyPress.getKeyCode();
    key.modifiers = match.keyPress.getModifiers().getRawFlags();

    // Held to the end, so that the look-up, the title test and the sending see the same holds, and
    // the timer thread cannot lift the key in between.
    const std::lock_guard<std::mutex> lock (sendLock);
    const auto held = holds.find (action.identity);

    // A release always goes out, whatever the focused window is by now. A tap of a Hold row
    // whose key is down is its press (which does nothing) and its release.
    if (match.step == Step::release || (match.step == Step::tap && action.holds() && held != holds.end()))
    {
        // The key may have gone up earlier by the hold limit, a table change or a release of
        // everything.
        if (held == holds.end())
        {
            key.outcome = Outcome::notDown;
            return key;
        }

        key.delivery = release (held);
        key.outcome = key.delivery == Delivery::sent ? Outcome::released : Outcome::notDelivered;
        return key;
    }

    // The first press stands: nothing is sent and pressedAt is not renewed, so repeated press
    // messages do not extend the hold limit.
    if (match.step == Step::press && held != holds.end())
    {
        key.outcome = Outcome::alreadyDown;
        return key;
    }

    const auto check = checkTitle (filter, action.window);
    key.titleRead = check.titleRead;
    key.byRowWindow = check.outcome != Outcome::sent && check.byRowWindow;
    key.outcome = check.outcome;

    if (check.outcome != Outcome::sent)
        return key;

    if (match.step == Step::tap && action.pressMilliseconds == 0)
    {
        key.delivery = tapAtOnce (match.keyPress);
    }
    else
    {
        // A tap whose key is still down from its last tap: up first, so every tap is a press.
        if (held != holds.end())
            release (held);

        // With a press length of 50 ms and taps at 0 and 30 ms, the second tap sends the key up
        // and down again. The key-up due at 50 carries the old id and is dropped; the new one is
        // due at 80.
        key.delivery = pressAndHold (match, key);
    }

    if (key.delivery != Delivery::sent)
    {
        key.outcome = Outcome::notDelivered;
        return key;
    }

    key.outcome = match.step == Step::press ? Outcome::pressed : Outcome::sent;

    // Matched against a table that a sweep has replaced since, by one without this row: it goes
    // up at once, as the sweep would have lifted it.
    if (sweptRows != nullptr && from.generation < sweptRows->generation &&
        ! sweptRows->hasRow (action.identity))
    {
        // Looked up afresh, since the earlier iterator does not point at the hold just made. A tap
        // at once has left none, and nothing more is sent for it.
        if (const auto stale = holds.find (action.identity); stale != holds.end())
            release (stale);

        key.outcome = Outcome::released;
        key.releasedBecause = Release::tableChanged;
    }

    return key;
}

//==============================================================================
void KeyPlayer::queue (Kind kind, KeyTimer::TimePoint due, const juce::String& holder, std::uint64_t id,
                       int reason)
{
    // Requests that concern no single hold leave id at 0, which matches no hold because ids start
    // at 1.
    KeyTimer::Event event;
    event.kind = kind;
    event.due = due;
    event.holder = holder;
    event.id = id;
    event.reason = reason;
    timer.schedule (std::move (event));
}

// The request carries no table: the timer thread reads the rows in force when it gets there, so
// after two quick changes it may sweep by the newer table both times.
void KeyPlayer::tableChanged()
{
    queue (Kind::tableChanged, timer.now());
}

void KeyPlayer::releaseAll (Release reason)
{
    queue (Kind::releaseAll, timer.now(), {}, 0, (int) reason);
}

void KeyPlayer::setHoldLimit (int seconds)
{
    // A limit of 0 or less becomes 1. New presses use the new value at once; the queued event
    // applies it to keys already down, and an unchanged limit queues nothing.
    if (holdLimitSeconds.exchange (juce::jmax (1, seconds)) != juce::jmax (1, seconds))
        queue (Kind::holdLimitChanged, timer.now());
}

void KeyPlayer::stop()
{
    // Stopped before the lock is taken, because handleDue needs the same lock to finish a batch.
    // The null record below leaves the log to its one writer, the timer thread.
    timer.stop();

    const std::lock_guard<std::mutex> lock (sendLock);
    releaseEverything (Release::byMessage, nullptr);
    flushSent();
}

void KeyPlayer::releaseEverything (Release reason, DecisionRecord* record)
{
    if (holds.empty())
        return;

    // Every key first, then the modifiers, each in the reverse order of going down.
    const auto events = ledger.releaseEverything();
    auto delivery = Delivery::sent;

    // Goes out in blocks of at most 14 events, the capacity of a list: 30 key-ups make blocks of
    // 14, 14 and 2. A failed block does not stop the rest, and the first failure becomes the
    // delivery recorded for every hold.
    for (size_t start = 0; start < events.size(); start += KeyEvents::KeyEventList::capacity)
    {
        KeyEvents::KeyEventList block;

        for (size_t i = start; i < events.size() && block.size < KeyEvents::KeyEventList::capacity; ++i)
            block.add (events[i].virtualKey, events[i].flags);

        if (const auto sent = send (block); sent != Delivery::sent && delivery == Delivery::sent)
            delivery = sent;
    }

    for (auto hold : holdsWhere ([] (const Hold&) { return true; }))
        addRelease (hold->second, reason, delivery, record);

    // Cleared last, because the iterators used for the records point into the map.
    holds.clear();
}

// The map has no useful order, so the result is sorted by id, which grows with each press. Erasing
// one hold leaves the iterators to the others valid, which releaseWhere depends on.
std::vector<KeyPlayer::Holds::iterator> KeyPlayer::holdsWhere (const std::function<bool (const Hold&)>& test)
{
    std::vector<Holds::iterator> found;

    for (auto hold = holds.begin(); hold != holds.end(); ++hold)
        if (test (hold->second))
            found.push_back (hold);

    std::sort (found.begin(), found.end(), [] (auto a, auto b) { return a->second.id < b->second.id; });
    return found;
}

void KeyPlayer::addRelease (const Hold& hold, Release reason, Delivery delivery, DecisionRecord* record) const
{
    if (record == nullptr)
        return;

    KeyDecision key = hold.key;
    // No title is read for a release, so the one from the press must not appear in its record.
    key.titleRead = {};
    key.releasedBecause = reason;
    key.holdLimitSeconds = holdLimitSeconds.load();
    key.delivery = delivery;
    key.outcome = delivery == Delivery::sent ? Outcome::released : Outcome::notDelivered;

    MessageDecision decision;
    decision.address = hold.address;
    decision.outcome = MessageDecision::Outcome::keys;
    decision.keys.push_back (std::move (key));
    record->messages.push_back (std::move (decision));
}

void KeyPlayer::releaseWhere (const std::function<bool (const Hold&)>& shouldGo, Release reason,
                              DecisionRecord* record)
{
    for (auto hold : holdsWhere (shouldGo))
    {
        // A copy, because release erases the hold before addRelease reads it.
        const auto gone = hold->second;
        addRelease (gone, reason, release (hold), record);
    }
}

void KeyPlayer::handleDue (std::vector<KeyTimer::Event>& events)
{
    // Read once, so that switching recording on or off during a batch does not leave half a
    // record.
    const bool recording = released.isReading();
    DecisionRecord record;
    record.kind = DecisionRecord::Kind::keysReleased;
    auto* recordTo = recording ? &record : nullptr;

    {
        const std::lock_guard<std::mutex> lock (sendLock);
        const auto now = timer.now();
        const auto limit = std::chrono::seconds (holdLimitSeconds.load());

        for (const auto& event : events)
        {
            auto hold = holds.find (event.holder);
            // A row pressed again has a new hold under the same identity; the id keeps an older
            // event from acting on it.
            const bool current = hold != holds.end() && hold->second.id == event.id;

            switch (event.kind)
            {
                case Kind::keyUp:
                    if (current)
                        release (hold);

                    break;

                case Kind::repeat:
                {
                    if (! current)
                        break;

                    auto& held = hold->second;

                    // The title is tested at each beat. If it fails, this repeat is left out, but
                    // the key stays down and the next beat is still queued.
                    if (checkTitle (titleFilter != nullptr ? titleFilter() : juce::String(), held.window)
                                .outcome == Outcome::sent &&
                        send (KeyLedger::repeat (held.stroke)) == Delivery::sent)
                        ++repeatsSent;

                    // On the beat of the first press; a beat missed is skipped, not made up.
                    auto next = event.due + milliseconds (held.repeatMilliseconds);

                    // At 100 ms, a beat due at 200 and handled at 230 is followed by 300. Handled
                    // at 350, it is followed by 450, and the beat counts on from there.
                    if (next <= now)
                        next = now + milliseconds (held.repeatMilliseconds);

                    queue (Kind::repeat, next, event.holder, event.id);
                    break;
                }

                case Kind::holdLimit:
                    if (! current)
                        break;

                    // The limit may have grown since this event was queued: due at 30 s with the
                    // limit now 60, it is queued again for 60 s after the press.
                    if (now - hold->second.pressedAt >= limit)
                        releaseWhere ([id = event.id] (const Hold& each) { return each.id == id; },
                                      Release::holdLimit, recordTo);
                    else
                        queue (Kind::holdLimit, hold->second.pressedAt + limit, event.holder, event.id);

                    break;

                case Kind::holdLimitChanged:
                    releaseWhere ([&] (const Hold& each) { return now - each.pressedAt >= limit; },
                                  Release::holdLimit, recordTo);

                    // A lowered limit needs an earlier event: going from 30 to 10 seconds, a key
                    // held for 4 goes up in 6. The older event then finds its hold gone.
                    for (const auto& [holder, each] : holds)
                        queue (Kind::holdLimit, each.pressedAt + limit, holder, each.id);

                    break;

                case Kind::tableChanged:
                {
                    // Kept after the sweep, so that play can recognise a press matched against
                    // older rows that arrives after it. With no rows at all, every hold goes.
                    sweptRows = table.getRows();
                    const auto* rows = sweptRows.get();

                    releaseWhere ([rows] (const Hold& each)
                                  { return rows == nullptr || ! rows->hasRow (each.identity); },
                                  Release::tableChanged, recordTo);

                    break;
                }

                case Kind::releaseAll:
                    releaseEverything ((Release) event.reason, recordTo);
                    break;
            }
        }

        flushSent();
    }

    // Key-ups after a press length and repeats add no message, so a batch of just those leaves no
    // record. The log is written after the lock is let go.
    if (recording && ! record.messages.empty())
    {
        record.arrivalTime = juce::Time::currentTimeMillis();
        released.add (std::move (record));
    }
}
