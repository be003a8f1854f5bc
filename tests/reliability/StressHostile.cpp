#include "HostileDatagrams.h"
#include "StressChecks.h"
#include "StressModes.h"
#include "StressSession.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace StressChecks;

namespace
{
using Clock = std::chrono::steady_clock;

/** Sends each datagram of a failing batch on its own, followed by a probe, and reports the
    ones whose keys differ from what they should type. */
void isolateCulprits (Session& session, const std::vector<HostileDatagrams::Datagram>& batch)
{
    std::printf ("isolating the datagrams of the failing batch one by one:\n");
    int reported = 0;

    for (const auto& datagram : batch)
    {
        if (! session.isProgramRunning())
        {
            std::printf ("  the program ended (%s)\n", session.howProgramEnded().c_str());
            return;
        }

        auto [probed, typed] = session.sendWithProbe (datagram.bytes, 20000);

        if (! typed.empty())
            typed.pop_back(); // the probe

        const auto expected = ReferenceTable::keysFor (datagram.bytes);

        if (! probed || typed != expected)
        {
            std::printf ("  %s (%zu bytes): expected [%s] typed [%s]%s\n    %s\n", datagram.kind,
                         datagram.bytes.size(), joined (expected).c_str(), joined (typed).c_str(),
                         probed ? "" : " and the probe did not come", hexOf (datagram.bytes).c_str());

            if (++reported >= 10 || ! probed)
                return;
        }
    }

    if (reported == 0)
        std::printf ("  every datagram behaved alone: the failure needs the batch's sequence\n");
}

/** Starts the program again and sends the datagrams of the batch one by one until one of
    them ends it. */
void isolateCrash (Session& session, const std::vector<HostileDatagrams::Datagram>& batch)
{
    std::printf ("sending the batch again one datagram at a time:\n");

    if (! session.launch())
        return;

    for (size_t i = 0; i < batch.size(); ++i)
    {
        session.send (batch[i].bytes, true);
        session.send (ReferenceTable::probe(), true);
        Session::Events events;

        if (! session.collectUntilProbe (events, 20000) || ! session.isProgramRunning())
        {
            std::printf ("  datagram %zu of the batch, %s (%zu bytes), ends the program (%s):\n    %s\n", i,
                         batch[i].kind, batch[i].bytes.size(), session.howProgramEnded().c_str(),
                         hexOf (batch[i].bytes, 256).c_str());
            std::printf ("its output:\n%s", session.programOutput().c_str());
            return;
        }
    }

    std::printf ("  no single datagram ends it: the crash needs the batch's sequence\n");
}

} // namespace

int runHostile (const Options& options)
{
    Session session (options);

    if (! session.start())
        return 1;

    HostileDatagrams::Generator generator (options.seed);
    std::map<std::string, long> kinds;
    long sent = 0, keysTyped = 0, failedBatches = 0, batches = 0, maxKilobytes = session.baselineKilobytes;
    long warmKilobytes = -1;
    const auto deadline = Clock::now() + std::chrono::duration<double, std::ratio<60>> (options.minutes);
    const auto started = Clock::now();

    while (sent < options.datagrams && Clock::now() < deadline)
    {
        std::vector<HostileDatagrams::Datagram> batch;
        std::vector<std::string> expected;
        const long dropsBefore = session.socketState().drops;

        for (int i = 0; i < options.batch && sent < options.datagrams; ++i, ++sent)
        {
            auto datagram = generator.next();

            for (auto& key : ReferenceTable::keysFor (datagram.bytes))
                expected.push_back (key);

            ++kinds[datagram.kind];
            session.send (datagram.bytes, true);
            batch.push_back (std::move (datagram));
        }

        expected.push_back (ReferenceTable::probeKey);
        session.send (ReferenceTable::probe(), true);

        Session::Events events;
        const bool probed = session.collectUntilProbe (events, 60000);
        const long drops = session.socketState().drops - dropsBefore;
        ++batches;

        if (! session.isProgramRunning())
        {
            std::printf ("FAILED: the program ended during batch %ld (%s)\n", batches,
                         session.howProgramEnded().c_str());
            std::printf ("its output:\n%s", session.programOutput().c_str());
            isolateCrash (session, batch);
            ++failedBatches;

            if (options.keepGoing && session.launch())
                continue;

            break;
        }

        if (! probed)
        {
            std::printf ("FAILED: batch %ld: the probe was not typed within 60 s (the program hangs)\n",
                         batches);
            return 1;
        }

        const auto verdict = checkTyped (expected, events, drops);
        keysTyped += (long) events.size() / 2;

        const long kilobytes = session.residentKilobytes();
        maxKilobytes = std::max (maxKilobytes, kilobytes);

        if (batches == 5)
            warmKilobytes = kilobytes;

        if (! verdict.passed)
        {
            ++failedBatches;
            std::printf ("FAILED: batch %ld (datagrams %ld to %ld): %s\n", batches,
                         sent - (long) batch.size(), sent - 1, verdict.problem.c_str());
            isolateCulprits (session, batch);

            if (! options.keepGoing)
                break;
        }

        if (batches % 50 == 0)
            std::printf ("%ld datagrams, %ld keys typed, %ld KiB resident\n", sent, keysTyped, kilobytes);

        std::fflush (stdout);
    }

    const double seconds = std::chrono::duration<double> (Clock::now() - started).count();
    const long finalKilobytes = session.residentKilobytes();
    const auto socket = session.socketState();

    std::printf ("\n%ld datagrams in %ld batches, %.1f s; %ld keys typed; kernel drops at the socket: %ld\n",
                 sent, batches, seconds, keysTyped, socket.drops);

    for (const auto& [kind, count] : kinds)
        std::printf ("  %-22s %ld\n", kind.c_str(), count);

    std::printf ("resident memory: %ld KiB at start, %ld after warm-up, %ld at most, %ld at the end\n",
                 session.baselineKilobytes, warmKilobytes, maxKilobytes, finalKilobytes);

    bool passed = failedBatches == 0;

    if (warmKilobytes > 0 && finalKilobytes - warmKilobytes > options.rssGrowthKilobytes)
    {
        std::printf ("FAILED: memory grew by %ld KiB after warm-up (allowed %ld)\n",
                     finalKilobytes - warmKilobytes, options.rssGrowthKilobytes);
        passed = false;
    }

    if (sent < options.datagrams && Clock::now() >= deadline)
        std::printf ("note: stopped after %.1f minutes with %ld of %ld datagrams sent\n", options.minutes,
                     sent, options.datagrams);

    std::printf ("%s\n", passed ? "PASSED" : "FAILED");
    return passed ? 0 : 1;
}
