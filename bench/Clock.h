#pragma once

// The benchmark's one clock (CLOCK_MONOTONIC, in ns) for sends and key presses alike, and
// its progress log on stderr.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <time.h>

namespace Bench
{
using Nanos = std::int64_t;

inline constexpr Nanos millis = 1000000;
inline constexpr Nanos seconds = 1000 * millis;

inline Nanos now()
{
    timespec t{};
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (Nanos) t.tv_sec * seconds + t.tv_nsec;
}

inline void sleepUntil (Nanos when)
{
    timespec t{};
    t.tv_sec = (time_t) (when / seconds);
    t.tv_nsec = (long) (when % seconds);

    while (clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR)
    {
    }
}

inline void sleepFor (Nanos duration)
{
    sleepUntil (now() + duration);
}

inline void log (const std::string& text)
{
    std::fprintf (stderr, "bench: %s\n", text.c_str());
}
} // namespace Bench
