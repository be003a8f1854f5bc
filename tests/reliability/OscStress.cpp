// mirvane_osc_stress: drives the real Mirvane binary over its UDP port and watches what it
// types into a focused X window.
//
//   mirvane_osc_stress hostile --program PATH [--datagrams N] [--seed S] [--batch B]
//   mirvane_osc_stress flood   --program PATH [--messages N]
//   mirvane_osc_stress nesting --program PATH
//   mirvane_osc_stress wildcards --program PATH
//
// Common options: --stack-kb K starts the program with that stack limit (which also sizes
// its threads' stacks); --minutes M bounds the run; --rss-growth-mb M is the memory growth
// allowed after warm-up; --keep-going reports every failing batch instead of stopping.
//
// The tool moves into a network namespace of its own when it may (root), starts its own
// Xvfb, gives the program a table whose rows each type their own letter, and then:
//   hostile  sends broken datagrams of every kind mixed with valid ones, in batches; after
//            each batch a probe message must type "p", the program must be alive, and the
//            keys typed must be exactly those of the valid messages, in order.
//   flood    sends valid messages as fast as it can; every datagram the socket accepted
//            (sent minus the kernel's drop count for the socket) must type exactly its two
//            keys, and a probe afterwards must still type.
//   nesting  sends bundles nested as deep as one datagram allows.
//   wildcards  gives the program rows with several stars in one part, sends an address of
//            one part as long as a datagram allows, then a plain message whose key must
//            follow at once (within 5 s, a bound only a stalled program misses).
// Exit status 0 when every check held.

#include "ReferenceTable.h"
#include "StressChecks.h"
#include "StressModes.h"
#include "StressSession.h"
#include "support/OscWire.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

using namespace StressChecks;

namespace
{
using Clock = std::chrono::steady_clock;
using OscWire::Bytes;
} // namespace

int runNesting (const Options& options)
{
    Session session (options);

    if (! session.start())
        return 1;

    struct Case
    {
        const char* what;
        Bytes datagram;
    };

    const auto deep = OscWire::message ("/mixer/deep");
    const int deepest = OscWire::deepestNestingThatFits (deep);
    auto brokenInside = OscWire::nestedBundle (deep, deepest);
    brokenInside.back() = 'x'; // the innermost type tag string loses its terminating zero

    const std::vector<Case> cases = {
        {"the deepest bundle that fits", OscWire::nestedBundle (deep, deepest)},
        {"one level less", OscWire::nestedBundle (deep, deepest - 1)},
        {"the deepest, broken inside", brokenInside},
        {"the deepest again", OscWire::nestedBundle (deep, deepest)},
    };

    std::printf ("deepest nesting in one datagram: %d bundles (%zu bytes)\n", deepest,
                 cases[0].datagram.size());
    bool passed = true;

    for (const auto& c : cases)
    {
        const auto [probed, typed] = session.sendWithProbe (c.datagram, 60000);

        auto expected = ReferenceTable::keysFor (c.datagram);
        expected.push_back (ReferenceTable::probeKey);

        if (! session.isProgramRunning())
        {
            std::printf ("FAILED: %s: the program ended (%s)\n", c.what, session.howProgramEnded().c_str());
            return 1;
        }

        const bool ok = probed && typed == expected;
        std::printf ("%s: %s: typed [%s], expected [%s]\n", ok ? "ok" : "FAILED", c.what,
                     joined (typed).c_str(), joined (expected).c_str());
        passed = passed && ok;
    }

    std::printf ("%s\n", passed ? "PASSED" : "FAILED");
    return passed ? 0 : 1;
}

int runWildcards (const Options& options)
{
    Session session (options, ReferenceTable::wildcardFileText());

    if (! session.start())
        return 1;

    struct Case
    {
        const char* what;
        std::string address;
        std::vector<std::string> expected; // with the key of the plain message after it
    };

    // The address, its terminating zero and padding and the type tags "," fill the largest
    // datagram a multiple of four long.
    const size_t longest = (OscWire::maxDatagramSize - 4) / 4 * 4 - 1;
    const std::vector<Case> cases = {
        {"one long part that only the first row matches",
         "/" + std::string (longest - 2, 'a') + "b",
         {"q", "n"}},
        {"one long part that no row matches", "/" + std::string (longest - 1, 'a'), {"n"}},
        {"one long part again, ending in c", "/" + std::string (longest - 2, 'a') + "c", {"r", "n"}},
    };

    bool passed = true;

    for (const auto& c : cases)
    {
        const auto datagram = OscWire::message (c.address);

        if (datagram.size() > OscWire::maxDatagramSize || ! session.send (datagram, true) ||
            ! session.send (OscWire::message ("/normal"), true))
        {
            std::printf ("FAILED: %s: the datagram of %zu bytes was not sent\n", c.what, datagram.size());
            return 1;
        }

        const auto sent = Clock::now();
        Session::Events events;
        std::vector<std::string> typed;
        std::string problem;

        while (Clock::now() < sent + std::chrono::seconds (5) && session.isProgramRunning())
        {
            session.collect (events);
            typed.clear();

            if (pressesOf (events, typed, problem) && typed.size() >= c.expected.size())
                break;
        }

        const double seconds = std::chrono::duration<double> (Clock::now() - sent).count();
        const bool ok = typed == c.expected;
        std::printf ("%s: %s (%zu bytes): typed [%s] in %.2f s, expected [%s]\n", ok ? "ok" : "FAILED",
                     c.what, datagram.size(), joined (typed).c_str(), seconds, joined (c.expected).c_str());

        if (! ok)
        {
            std::printf ("  %s\n", session.isProgramRunning()
                                       ? "the program is still busy with the long address, or lost keys"
                                       : ("the program ended: " + session.howProgramEnded()).c_str());
            return 1;
        }

        // Nothing else may follow: the probe must be the next key.
        session.send (ReferenceTable::probe(), true);
        events.clear();
        typed.clear();

        if (! session.collectUntilProbe (events, 20000) || ! pressesOf (events, typed, problem) ||
            typed != std::vector<std::string>{ReferenceTable::probeKey})
        {
            std::printf ("FAILED: %s: after it the probe typed [%s]\n", c.what, joined (typed).c_str());
            passed = false;
        }
    }

    std::printf ("%s\n", passed ? "PASSED" : "FAILED");
    return passed ? 0 : 1;
}

int main (int argc, char** argv)
{
    Options options;

    if (! parseOptions (argc, argv, options))
    {
        std::fprintf (stderr,
                      "usage: mirvane_osc_stress hostile|flood|nesting|wildcards --program PATH [options]\n"
                      "  (see the comment at the top of OscStress.cpp)\n");
        return 2;
    }

    std::signal (SIGPIPE, SIG_IGN);
    std::setvbuf (stdout, nullptr, _IOLBF, 0);

    if (options.mode == "hostile")
        return runHostile (options);

    if (options.mode == "flood")
        return runFlood (options);

    if (options.mode == "wildcards")
        return runWildcards (options);

    return runNesting (options);
}
