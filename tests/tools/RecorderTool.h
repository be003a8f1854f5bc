#pragma once

// What the key-recording tools (X11 and Wayland) share: their command line, their stop
// signals and clock, and the way they print lines.

#include <csignal>
#include <string>

namespace RecorderTool
{
struct Options
{
    std::string title;
    double timeoutSeconds = 60.0;
    bool times = false; // each key line ends with " time=MS": when the event happened
};

/** Reads "[--title TEXT] [--timeout SECONDS] [--times]"; false (after printing the usage with
    the tool's name) for anything else. */
bool parseOptions (int argc, char** argv, const char* toolName, Options& options);

/** Set by SIGTERM and SIGINT once stopOnSignals() has run. */
extern volatile std::sig_atomic_t stopRequested;
void stopOnSignals();

/** A monotonic clock in seconds. */
double secondsNow();

/** Writes the line and flushes it, so that the test reading it sees it at once. */
void printLine (const std::string& line);

/** The bytes of typed text, those outside printable ASCII (and the backslash) as \xNN. */
std::string escapeText (const std::string& text);
} // namespace RecorderTool
