#pragma once

#include <functional>

namespace MessageLoop
{
/** Runs the message loop for a while. */
void runFor (int milliseconds);

/** Runs the message loop until the condition holds or the time is up; returns the condition. */
bool runUntil (const std::function<bool()>& condition, int timeoutMilliseconds = 5000);
} // namespace MessageLoop
