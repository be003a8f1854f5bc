#pragma once

#include <cstdint>
#include <string>

/** What mirvane_osc_stress is asked to do (see OscStress.cpp). */
struct Options
{
    std::string mode;
    std::string program;
    long datagrams = 30000;
    long messages = 100000;
    std::uint64_t seed = 1;
    int batch = 200;
    long stackKilobytes = 0;
    double minutes = 30.0;
    long rssGrowthKilobytes = 32 * 1024;
    bool keepGoing = false;
};

/** Reads the command line; false when it is not a valid one. */
bool parseOptions (int argc, char** argv, Options& options);
