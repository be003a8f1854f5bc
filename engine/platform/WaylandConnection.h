#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

struct wl_display;

/** What the Wayland routes' connections of their own share: waits with a bound that another
    thread can end, round trips within such a wait, a thread serving a connection, and the pace
    at which a lost connection is made again. */
namespace WaylandConnection
{
/** How long a compositor may take to answer while a route connects anew on the key path, and to
    take a key press, before it counts as not answering. */
constexpr std::chrono::milliseconds answerWait{1000};

/** How long the routes wait for the compositor's answers while they are set up at start, on the
    message thread: a desktop that is starting, or a busy machine, may be slow to answer, and a
    route not taken then is not tried again. */
constexpr std::chrono::milliseconds startWait{10000};

/** Ends the waits of one object early: interrupt() ends every wait begun before it. A wait
    begun after it waits as usual, unless its thread was asked to exit. */
class Interruption
{
public:
    void interrupt() noexcept { generation.fetch_add (1); }
    std::uint64_t current() const noexcept { return generation.load(); }

private:
    std::atomic<std::uint64_t> generation{0};
};

/** One wait with a bound: over once the time is up, once it is interrupted, and at once on a
    thread that was asked to exit (juce::Thread::signalThreadShouldExit), so a stopping input
    thread begins no long wait after the interrupt that ended its last one. */
class Wait
{
public:
    Wait (std::chrono::milliseconds longest, const Interruption* interruption = nullptr);

    bool isOver() const;

    /** How long to sleep before looking again: a short slice, never past the bound. */
    std::chrono::milliseconds nextCheck() const;
    int nextCheckMilliseconds() const { return (int) nextCheck().count(); }

private:
    std::chrono::steady_clock::time_point deadline;
    const Interruption* interruption;
    std::uint64_t begun;
};

/** Sends the display's requests, then reads and dispatches (default queue) what arrives within
    the time given, in milliseconds: 0 takes only what is there, -1 waits without a limit. A
    readable wakeFd (not -1) ends the wait too; woken then says so. False when the connection
    failed. */
bool dispatchOnce (wl_display& display, int milliseconds, int wakeFd = -1, bool* woken = nullptr);

/** A round trip within the wait: every event the compositor sent before answering the sync is
    dispatched. False when the connection failed or the wait ended first. */
bool roundtrip (wl_display& display, const Wait& wait);

/** Serves the display on the calling thread: dispatches its events as they come, and when
    wakeFd (an eventfd) is signalled, calls onWake, which says whether to go on. Returns false
    when the connection failed, true when onWake ended it. */
bool serve (wl_display& display, int wakeFd, const std::function<bool()>& onWake);

/** An eventfd that wakes a thread in serve(). */
class WakeSignal
{
public:
    WakeSignal();
    ~WakeSignal();

    bool isValid() const { return fd >= 0; }
    int getFd() const { return fd; }
    void signal() const;

private:
    int fd = -1;
};

/** When a lost connection may be tried again: on a key press, at most every half second, so a
    stream of key presses to a compositor that is gone costs a few attempts a second. */
class ReconnectPacing
{
public:
    static constexpr std::chrono::milliseconds interval{500};

    /** True (and counted as an attempt) when the last attempt was long enough ago. */
    bool mayTryNow (std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

private:
    std::chrono::steady_clock::time_point lastAttempt;
    bool attempted = false;
};
} // namespace WaylandConnection
