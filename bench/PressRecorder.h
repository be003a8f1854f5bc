#pragma once

#include "Clock.h"
#include "support/KeyRecorderWindow.h"

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace Bench
{
/** The focused window of the benchmark, and the thread that timestamps its key presses,
    kept apart by key. */
class PressRecorder
{
public:
    ~PressRecorder() { stop(); }

    /** Opens the window and starts recording presses of these letters. */
    bool start (const std::vector<char>& letters);

    void stop();

    /** Gives the window the input focus (a receiver's own window may have taken it) and
        waits until the server reports it. */
    bool takeFocus() { return window->takeFocus (2000); }

    /** Opens the monitor of the Mirvane with this process id the way a user does: its main
        window gets the focus and Ctrl+M is typed through XTest. True once a monitor window is
        there. */
    bool openMirvaneMonitor (long pid);

    /** Presses recorded so far of the letter with this index (in the order given to start). */
    size_t count (size_t track) const { return tracks[track]->recorded.load (std::memory_order_acquire); }

    Nanos stamp (size_t track, size_t index) const { return tracks[track]->stamps[index]; }

    /** Waits until this many presses of the letter have arrived, or the deadline has passed. */
    bool waitForCount (size_t track, size_t target, Nanos deadline) const
    {
        while (count (track) < target)
        {
            if (now() > deadline)
                return false;

            sleepFor (millis);
        }

        return true;
    }

    /** Waits until no key press at all has arrived for the quiet time (at most until the
        deadline). */
    void waitForQuiet (Nanos quiet, Nanos deadline) const
    {
        auto last = total();
        auto since = now();

        while (now() < deadline)
        {
            sleepFor (5 * millis);
            const auto current = total();

            if (current != last)
            {
                last = current;
                since = now();
            }
            else if (now() - since >= quiet)
            {
                return;
            }
        }
    }

private:
    static constexpr size_t capacity = 1500000;

    struct Track
    {
        std::vector<Nanos> stamps = std::vector<Nanos> (capacity);
        std::atomic<size_t> recorded{0};
    };

    size_t total() const
    {
        size_t sum = 0;

        for (size_t i = 0; i < tracks.size(); ++i)
            sum += count (i);

        return sum;
    }

    void run();

    std::unique_ptr<KeyRecorderWindow> window;
    std::array<int, 256> trackOfKey{};
    std::vector<std::unique_ptr<Track>> tracks;
    std::atomic<bool> stopRequested{false};
    std::thread thread;
};
} // namespace Bench
