#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/** The engine's one timer thread ("Mirvane key timer"): a queue of work ordered by due time,
    handed to its handler in batches as it comes due. Any thread may queue work; the lock that
    guards the queue is held only to add or take entries, never while the handler runs.

    Time comes from a Clock, so tests step a clock of their own and call runDue instead of
    sleeping (Mode::manual starts no thread). */
class KeyTimer final
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    class Clock
    {
    public:
        virtual ~Clock() = default;
        virtual TimePoint now() const = 0;
    };

    /** std::chrono::steady_clock, which the thread waits on. */
    static const Clock& steadyClock();

    /** One piece of work; what it means is the handler's business. */
    struct Event
    {
        enum class Kind
        {
            keyUp,            // a tap's press length has passed
            repeat,           // a repeating key's next press
            holdLimit,        // a held key may have been held too long
            holdLimitChanged, // the hold limit changed: every held key is checked again
            tableChanged,     // a new table was applied: keys of rows it lacks go up
            releaseAll        // every held key goes up (reason says why)
        };

        Kind kind = Kind::keyUp;
        TimePoint due{};
        juce::String holder;  // the held key's row, for the kinds about one key
        std::uint64_t id = 0; // which press of that row: stale work is passed over
        int reason = 0;

        std::uint64_t order = 0; // set by the timer: equal due times keep the order they were queued in
    };

    using Handler = std::function<void (std::vector<Event>& dueEvents)>;

    /** How long before a key-up or a repeat the thread stops sleeping and waits awake: a
        thread woken from sleep on a busy machine may start a few milliseconds late (a
        scheduler tick), one that is already running does not. */
    static constexpr std::chrono::milliseconds awakeLead{2};

    enum class Mode
    {
        thread, // a thread of its own runs the work when it comes due
        manual  // no thread: the owner calls runDue
    };

    KeyTimer (const Clock& clockToUse, Handler handlerToUse, Mode mode = Mode::thread);
    ~KeyTimer();

    /** Queues work (any thread); the thread wakes when it comes due before everything queued. */
    void schedule (Event event);

    /** Hands the work due by now to the handler, in due order, and again for work it queued
        that is due already. What the thread does each time it wakes. */
    void runDue();

    /** Ends the thread; work still queued is dropped. */
    void stop();

    TimePoint now() const { return clock.now(); }
    const Clock& getClock() const noexcept { return clock; }

    /** Work queued and not yet handed out. */
    size_t getNumQueued() const;

private:
    struct Later
    {
        bool operator() (const Event& a, const Event& b) const
        {
            return a.due != b.due ? a.due > b.due : a.order > b.order;
        }
    };

    bool takeDue (std::vector<Event>& batch);
    void run();

    /** Key-ups and repeats: the thread stays awake for the last awakeLead before them. */
    static bool needsPrecision (const Event& event);

    const Clock& clock;
    Handler handler;

    mutable std::mutex queueLock;
    std::condition_variable wake;
    std::vector<Event> queue; // a heap: the earliest at the front
    std::uint64_t nextOrder = 0;
    bool stopping = false;
    std::vector<Event> batch; // reused by whoever runs the work
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyTimer)
};
