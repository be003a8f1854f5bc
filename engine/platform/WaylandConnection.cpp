/*
 * Runs a Wayland display's events in steps that can end early. dispatchOnce() is the single step:
 * it sends pending requests, polls, reads and dispatches. roundtrip() repeats it until the
 * compositor answers or its Wait is over, while serve() repeats it without a time limit and
 * depends on a wake descriptor, such as a WakeSignal's, to be ended from outside. ReconnectPacing
 * stands apart and spaces out attempts.
 */
#include "engine/platform/WaylandConnection.h"

#include <juce_core/juce_core.h>

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace WaylandConnection
{
namespace
{
/** How often a wait looks whether its thread was asked to exit. */
constexpr std::chrono::milliseconds slice{20};

// The data is roundtrip()'s local flag. The callback is destroyed here, so roundtrip() destroys it
// only while the flag is still false.
void syncDone (void* data, wl_callback* callback, std::uint32_t)
{
    *static_cast<bool*> (data) = true;
    wl_callback_destroy (callback);
}

const wl_callback_listener syncListener{syncDone};
} // namespace

//==============================================================================================
Wait::Wait (std::chrono::milliseconds longest, const Interruption* interruptionToWatch)
    : deadline (std::chrono::steady_clock::now() + longest)
    , interruption (interruptionToWatch)
    , begun (interruptionToWatch != nullptr ? interruptionToWatch->current() : 0)
{
}

// Only a change since the Wait was constructed counts as an interruption, not an earlier one.
bool Wait::isOver() const
{
    return (interruption != nullptr && interruption->current() != begun) ||
           juce::Thread::currentThreadShouldExit() || std::chrono::steady_clock::now() >= deadline;
}

std::chrono::milliseconds Wait::nextCheck() const
{
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
    // With 50 ms left this gives 20, with 7.2 ms left 8, and past the deadline 0, which makes poll
    // return at once.
    return std::clamp (left, std::chrono::milliseconds (0), slice);
}

//==============================================================================================
bool dispatchOnce (wl_display& display, int milliseconds, int wakeFd, bool* woken)
{
    // Preparing fails while events are still queued, so those are dispatched first. Once it
    // succeeds, each path below must either read or cancel, or other threads reading this display
    // could wait forever.
    while (wl_display_prepare_read (&display) != 0)
        if (wl_display_dispatch_pending (&display) < 0)
            return false;

    pollfd watched[2] = {{wl_display_get_fd (&display), POLLIN, 0}, {wakeFd, POLLIN, 0}};

    // A full socket takes the rest of the requests once the compositor has read some.
    if (wl_display_flush (&display) < 0)
    {
        if (errno != EAGAIN)
        {
            wl_display_cancel_read (&display);
            return false;
        }

        watched[0].events |= POLLOUT;
    }

    // An interrupted poll leaves revents at 0, so the step goes on to cancel the read and counts
    // as one without news.
    if (poll (watched, wakeFd >= 0 ? 2 : 1, milliseconds) < 0 && errno != EINTR)
    {
        wl_display_cancel_read (&display);
        return false;
    }

    if ((watched[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0)
    {
        if (wl_display_read_events (&display) < 0)
            return false;
    }
    else
    {
        wl_display_cancel_read (&display);
    }

    if (wakeFd >= 0 && (watched[1].revents & POLLIN) != 0)
    {
        // Reading an eventfd sets its count back to 0: several signals before this point become
        // one wake.
        std::uint64_t count = 0;
        [[maybe_unused]] const auto taken = ::read (wakeFd, &count, sizeof (count));

        if (woken != nullptr)
            *woken = true;
    }

    return wl_display_dispatch_pending (&display) >= 0;
}

bool roundtrip (wl_display& display, const Wait& wait)
{
    bool done = false;
    auto* callback = wl_display_sync (&display);
    wl_callback_add_listener (callback, &syncListener, &done);

    while (! done)
    {
        if (wait.isOver() || ! dispatchOnce (display, wait.nextCheckMilliseconds()))
        {
            // The step that failed may already have run syncDone. Otherwise the callback must go
            // now, as a later answer would write to a flag that no longer exists.
            if (! done)
                wl_callback_destroy (callback);

            return false;
        }
    }

    return true;
}

// False means the connection failed, true that onWake() asked to end. Events read in the same step
// are dispatched before onWake() runs.
bool serve (wl_display& display, int wakeFd, const std::function<bool()>& onWake)
{
    for (;;)
    {
        bool woken = false;

        if (! dispatchOnce (display, -1, wakeFd, &woken))
            return false;

        if (woken && ! onWake())
            return true;
    }
}

//==============================================================================================
WakeSignal::WakeSignal()
    : fd (eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

WakeSignal::~WakeSignal()
{
    if (fd >= 0)
        ::close (fd);
}

void WakeSignal::signal() const
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write (fd, &one, sizeof (one));
}

//==============================================================================================
bool ReconnectPacing::mayTryNow (std::chrono::steady_clock::time_point now)
{
    // A refused attempt leaves lastAttempt alone, so asking often does not prolong the interval.
    if (attempted && now - lastAttempt < interval)
        return false;

    attempted = true;
    lastAttempt = now;
    return true;
}
} // namespace WaylandConnection
