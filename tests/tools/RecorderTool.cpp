#include "RecorderTool.h"

#include <cstdio>
#include <cstdlib>
#include <time.h>

namespace RecorderTool
{
volatile std::sig_atomic_t stopRequested = 0;

namespace
{
void requestStop (int)
{
    stopRequested = 1;
}
} // namespace

bool parseOptions (int argc, char** argv, const char* toolName, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];

        if (argument == "--title" && i + 1 < argc)
            options.title = argv[++i];
        else if (argument == "--timeout" && i + 1 < argc)
            options.timeoutSeconds = std::atof (argv[++i]);
        else if (argument == "--times")
            options.times = true;
        else
            options.timeoutSeconds = 0.0;
    }

    if (options.timeoutSeconds > 0.0)
        return true;

    std::fprintf (stderr, "usage: %s [--title TEXT] [--timeout SECONDS] [--times]\n", toolName);
    return false;
}

void stopOnSignals()
{
    struct sigaction action
    {
    };
    action.sa_handler = requestStop;
    sigemptyset (&action.sa_mask);
    sigaction (SIGTERM, &action, nullptr);
    sigaction (SIGINT, &action, nullptr);
}

double secondsNow()
{
    timespec now{};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}

void printLine (const std::string& line)
{
    std::fputs (line.c_str(), stdout);
    std::fputc ('\n', stdout);
    std::fflush (stdout);
}

std::string escapeText (const std::string& text)
{
    std::string result;

    for (const auto character : text)
    {
        const auto byte = (unsigned char) character;

        if (byte > 0x20 && byte < 0x7F && byte != '\\')
        {
            result += (char) byte;
        }
        else
        {
            char escaped[8];
            std::snprintf (escaped, sizeof (escaped), "\\x%02x", byte);
            result += escaped;
        }
    }

    return result;
}
} // namespace RecorderTool
