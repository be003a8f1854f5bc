// The key timer's own thread, on the real clock: work comes out in due order and never before
// it is due, whichever kind it is, and work queued while the thread waits is not held back.

#include "engine/KeyTimer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace
{
using Kind = KeyTimer::Event::Kind;
using namespace std::chrono_literals;

/** What the thread handed out, and when. */
class Handled
{
public:
    struct Entry
    {
        std::uint64_t id;
        KeyTimer::TimePoint due, handed;
    };

    void add (const std::vector<KeyTimer::Event>& events)
    {
        const auto handed = KeyTimer::steadyClock().now();
        const std::lock_guard<std::mutex> lock (mutex);

        for (const auto& event : events)
            entries.push_back ({event.id, event.due, handed});

        changed.notify_all();
    }

    std::vector<Entry> waitFor (size_t count)
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait_for (lock, 10s, [&] { return entries.size() >= count; });
        return entries;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Entry> entries;
};

KeyTimer::Event event (Kind kind, KeyTimer::TimePoint due, std::uint64_t id)
{
    KeyTimer::Event e;
    e.kind = kind;
    e.due = due;
    e.id = id;
    return e;
}
} // namespace

TEST (KeyTimerThread, HandsOutWorkInDueOrderAndNeverBeforeItIsDue)
{
    Handled handled;
    KeyTimer timer (KeyTimer::steadyClock(), [&] (auto& due) { handled.add (due); });

    // Key-ups and repeats, which the thread waits for awake, among work it sleeps for.
    const struct
    {
        Kind kind;
        std::chrono::milliseconds after;
    } cases[]{
        {Kind::keyUp, 40ms}, {Kind::holdLimit, 25ms}, {Kind::repeat, 10ms},
        {Kind::keyUp, 1ms},  {Kind::repeat, 30ms},    {Kind::keyUp, 10ms},
    };

    const auto start = timer.now();
    std::uint64_t id = 0;

    for (const auto& c : cases)
        timer.schedule (event (c.kind, start + c.after, ++id));

    const auto entries = handled.waitFor (std::size (cases));
    ASSERT_EQ (entries.size(), std::size (cases));

    for (size_t i = 0; i < entries.size(); ++i)
    {
        EXPECT_GE (entries[i].handed, entries[i].due) << "work " << entries[i].id << " came out early";

        if (i > 0)
        {
            EXPECT_GE (entries[i].due, entries[i - 1].due) << "work " << entries[i].id << " out of order";
        }
    }

    // Equal due times keep the order they were queued in: the repeat at 10 ms, then the key-up.
    EXPECT_EQ (entries[1].id, 3u);
    EXPECT_EQ (entries[2].id, 6u);
}

TEST (KeyTimerThread, WorkQueuedWhileTheThreadWaitsIsNotHeldBack)
{
    Handled handled;
    KeyTimer timer (KeyTimer::steadyClock(), [&] (auto& due) { handled.add (due); });

    // The thread sleeps towards an hour from now; a key-up due soon must wake it.
    timer.schedule (event (Kind::holdLimit, timer.now() + 3600s, 1));
    timer.schedule (event (Kind::keyUp, timer.now() + 5ms, 2));

    const auto entries = handled.waitFor (1);
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (entries[0].id, 2u);
    EXPECT_EQ (timer.getNumQueued(), 1u);

    // And stopping while a key-up is close leaves the thread at once, dropping it.
    timer.schedule (event (Kind::keyUp, timer.now() + 1ms, 3));
    timer.stop();
    EXPECT_EQ (timer.getNumQueued(), 0u);
}
