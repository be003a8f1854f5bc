#pragma once

#include <string>
#include <vector>

namespace Bench
{
struct ReceiverSpec
{
    std::string kind;
    std::string binary;
    int rows = 0;
    char letter = 'x';
    bool monitorOpen = false; // Mirvane with its monitor window open

    std::string label() const
    {
        if (kind != "mirvane")
            return kind;

        return (monitorOpen ? "mirvane-monitor-" : "mirvane-") + std::to_string (rows);
    }
};

struct Options
{
    std::vector<ReceiverSpec> receivers;
    std::string work = "/tmp";
    int messages = 2000;
    int intervalMicroseconds = 1000;
    double rateStart = 500;
    double rateMax = 128000;
    double rateSeconds = 1.0;
    int refineSteps = 2;
    int memoryMessages = 0;
    int cpuMessages = 0;
    int burstMessages = 0;
};

/** Reads the driver's command line (see Driver.cpp); false when it is not a valid one. */
bool parseOptions (int argc, char** argv, Options& options);
} // namespace Bench
