#pragma once

#include "engine/KeyTimer.h"

#include <atomic>

/** A clock that stands still until the test moves it, for the key player's timer in
    KeyTimer::Mode::manual: tests step time instead of sleeping. */
class ManualClock final : public KeyTimer::Clock
{
public:
    KeyTimer::TimePoint now() const override
    {
        return KeyTimer::TimePoint{} + std::chrono::hours (1) + std::chrono::microseconds (elapsed.load());
    }

    void advance (std::chrono::microseconds duration) { elapsed += duration.count(); }

private:
    std::atomic<long long> elapsed{0};
};
