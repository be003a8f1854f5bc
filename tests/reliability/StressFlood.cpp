#include "StressChecks.h"
#include "StressModes.h"
#include "StressSession.h"
#include "support/SystemProbe.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace StressChecks;

namespace
{
using Clock = std::chrono::steady_clock;
} // namespace

int runFlood (const Options& options)
{
    Session session (options);

    if (! session.start())
        return 1;

    const auto datagram = OscWire::message ("/flood");
    const auto countersBefore = SystemProbe::udpCounters();
    const long dropsBefore = session.socketState().drops;
    std::atomic<long> sent{0};
    std::atomic<bool> sending{true};
    const auto started = Clock::now();

    std::thread sender (
        [&]
        {
            for (long i = 0; i < options.messages; ++i)
                if (session.send (datagram))
                    ++sent;

            sending = false;
        });

    Session::Events events;
    long maxKilobytes = session.baselineKilobytes, maxQueue = 0;

    while (sending)
    {
        session.collect (events);
        maxKilobytes = std::max (maxKilobytes, session.residentKilobytes());
        maxQueue = std::max (maxQueue, session.socketState().receiveQueueBytes);
    }

    sender.join();
    const auto sendSeconds = std::chrono::duration<double> (Clock::now() - started).count();
    const auto lastSent = Clock::now();

    // Everything sent before the probe is handled before it.
    session.send (ReferenceTable::probe(), true);
    bool probed = false;
    const auto end = Clock::now() + std::chrono::minutes (5);

    while (! probed && Clock::now() < end && session.isProgramRunning())
    {
        probed = session.collectUntilProbe (events, 1000);
        maxKilobytes = std::max (maxKilobytes, session.residentKilobytes());
    }

    const double drainSeconds = std::chrono::duration<double> (Clock::now() - lastSent).count();
    const long drops = session.socketState().drops - dropsBefore;
    const auto countersAfter = SystemProbe::udpCounters();

    std::vector<std::string> typed;
    std::string problem;
    const bool paired = pressesOf (events, typed, problem);
    long k = 0, l = 0, other = 0;
    bool alternates = true;

    for (size_t i = 0; i < typed.size(); ++i)
    {
        if (typed[i] == "k")
            ++k;
        else if (typed[i] == "l")
            ++l;
        else if (! (typed[i] == "p" && i + 1 == typed.size()))
            ++other;

        if (typed[i] == "l" && (i == 0 || typed[i - 1] != "k"))
            alternates = false;
    }

    const long accepted = sent - drops;
    std::printf ("sent %ld datagrams in %.2f s (%.0f per second)\n", sent.load(), sendSeconds,
                 (double) sent / sendSeconds);
    std::printf ("kernel: %ld dropped at the program's socket; namespace UDP counters: +%ld received, +%ld "
                 "receive-buffer errors, +%ld input errors\n",
                 drops, countersAfter.inDatagrams - countersBefore.inDatagrams,
                 countersAfter.receiveBufferErrors - countersBefore.receiveBufferErrors,
                 countersAfter.inErrors - countersBefore.inErrors);
    std::printf ("accepted by the socket: %ld; typed: %ld k and %ld l (one each per accepted datagram)\n",
                 accepted, k, l);
    std::printf ("socket queue at most %ld bytes; last key typed %.2f s after the last datagram was sent\n",
                 maxQueue, drainSeconds);
    std::printf ("resident memory: %ld KiB at start, %ld at most (+%ld), %ld at the end\n",
                 session.baselineKilobytes, maxKilobytes, maxKilobytes - session.baselineKilobytes,
                 session.residentKilobytes());

    bool passed = true;
    auto check = [&] (bool condition, const std::string& what)
    {
        if (! condition)
        {
            std::printf ("FAILED: %s\n", what.c_str());
            passed = false;
        }
    };

    check (session.isProgramRunning(), "the program ended: " + session.howProgramEnded());
    check (probed, "the probe after the flood was not typed within 5 minutes");
    check (paired, problem);
    check (k == accepted && l == accepted, "typed keys do not match the datagrams the socket accepted");
    check (alternates, "the keys of one datagram were not typed together, in row order");
    check (other == 0, std::to_string (other) + " keys typed that no message asked for");
    check (maxKilobytes - session.baselineKilobytes <= options.rssGrowthKilobytes,
           "memory grew by more than " + std::to_string (options.rssGrowthKilobytes) + " KiB");

    if (session.hasPrivateNetwork())
        check (countersAfter.receiveBufferErrors - countersBefore.receiveBufferErrors == drops,
               "the namespace's receive-buffer errors and the socket's drops disagree");

    std::printf ("%s\n", passed ? "PASSED" : "FAILED");
    return passed ? 0 : 1;
}
