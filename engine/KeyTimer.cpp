/*
 * Keeps work in a heap ordered by due time and hands what is due to a handler in batches, from its
 * own thread or from runDue. The queue, the order counter and the stopping flag share one lock,
 * released while the handler runs, so a handler may itself schedule more work. Once stop has set
 * the flag, new work is dropped and no further batch is handed out.
 */
#include "engine/KeyTimer.h"

#include <algorithm>

namespace
{
class SteadyClock final : public KeyTimer::Clock
{
public:
    KeyTimer::TimePoint now() const override { return std::chrono::steady_clock::now(); }
};
} // namespace

const KeyTimer::Clock& KeyTimer::steadyClock()
{
    static const SteadyClock clock;
    return clock;
}

KeyTimer::KeyTimer (const Clock& clockToUse, Handler handlerToUse, Mode mode)
    : clock (clockToUse)
    , handler (std::move (handlerToUse))
{
    queue.reserve (256);
    batch.reserve (256);

    // Started last, since run uses the queue, the batch and the lock straight away.
    if (mode == Mode::thread)
        thread = std::thread ([this] { run(); });
}

KeyTimer::~KeyTimer()
{
    stop();
}

void KeyTimer::stop()
{
    {
        const std::lock_guard<std::mutex> lock (queueLock);
        stopping = true;
        queue.clear();
    }

    wake.notify_all();

    // A handler may call stop on the timer thread, which cannot join itself; run then ends by the
    // flag when the handler returns.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
        thread.join();
}

void KeyTimer::schedule (Event event)
{
    bool wakeThread = false;

    {
        const std::lock_guard<std::mutex> lock (queueLock);

        if (stopping)
            return;

        event.order = nextOrder++;
        // Compared before the push, while the front is still the event the thread sleeps towards.
        // An equal due time wakes nobody, as the newcomer's higher order puts it behind.
        wakeThread = queue.empty() || Later() (queue.front(), event);
        queue.push_back (std::move (event));
        std::push_heap (queue.begin(), queue.end(), Later());
    }

    if (wakeThread)
        wake.notify_one();
}

size_t KeyTimer::getNumQueued() const
{
    const std::lock_guard<std::mutex> lock (queueLock);
    return queue.size();
}

// The caller must hold queueLock.
bool KeyTimer::takeDue (std::vector<Event>& taken)
{
    const auto time = clock.now();

    while (! queue.empty() && queue.front().due <= time)
    {
        // Moves the earliest event to the back, where it can be taken off without disturbing the
        // heap.
        std::pop_heap (queue.begin(), queue.end(), Later());
        taken.push_back (std::move (queue.back()));
        queue.pop_back();
    }

    return ! taken.empty();
}

void KeyTimer::runDue()
{
    for (;;)
    {
        {
            const std::lock_guard<std::mutex> lock (queueLock);
            batch.clear();

            if (stopping || ! takeDue (batch))
                return;
        }

        handler (batch);
    }
}

bool KeyTimer::needsPrecision (const Event& event)
{
    return event.kind == Event::Kind::keyUp || event.kind == Event::Kind::repeat;
}

void KeyTimer::run()
{
    juce::Thread::setCurrentThreadName ("Mirvane key timer");
    std::unique_lock<std::mutex> lock (queueLock);

    while (! stopping)
    {
        batch.clear();

        if (takeDue (batch))
        {
            lock.unlock();
            handler (batch);
            lock.lock();
            continue;
        }

        if (queue.empty())
        {
            wake.wait (lock);
            continue;
        }

        const auto due = queue.front().due;

        if (! needsPrecision (queue.front()))
        {
            // An earlier event or stop can end this wait too, so the loop looks at the queue
            // afresh instead of assuming the front is due.
            wake.wait_until (lock, due);
        }
        else if (due - clock.now() > awakeLead)
        {
            wake.wait_until (lock, due - awakeLead);
        }
        else
        {
            // The last stretch before a key's due time is spent awake: a thread woken from sleep
            // on a busy machine can start milliseconds late, one that is running does not.
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
        }
    }
}
