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

#include "HostileDatagrams.h"
#include "KeySink.h"
#include "ReferenceTable.h"
#include "support/OscWire.h"
#include "support/TableFixture.h"
#include "SystemProbe.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using OscWire::Bytes;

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

bool parseOptions (int argc, char** argv, Options& options)
{
    if (argc < 2)
        return false;

    options.mode = argv[1];

    for (int i = 2; i < argc; ++i)
    {
        const std::string name = argv[i];

        if (name == "--keep-going")
        {
            options.keepGoing = true;
            continue;
        }

        if (i + 1 >= argc)
            return false;

        const std::string value = argv[++i];

        if (name == "--program")
            options.program = value;
        else if (name == "--datagrams")
            options.datagrams = std::stol (value);
        else if (name == "--messages")
            options.messages = std::stol (value);
        else if (name == "--seed")
            options.seed = std::stoull (value);
        else if (name == "--batch")
            options.batch = std::stoi (value);
        else if (name == "--stack-kb")
            options.stackKilobytes = std::stol (value);
        else if (name == "--minutes")
            options.minutes = std::stod (value);
        else if (name == "--rss-growth-mb")
            options.rssGrowthKilobytes = std::stol (value) * 1024;
        else
            return false;
    }

    return ! options.program.empty() && (options.mode == "hostile" || options.mode == "flood" ||
                                         options.mode == "nesting" || options.mode == "wildcards");
}

std::string joined (const std::vector<std::string>& keys, size_t from = 0, size_t count = 40)
{
    std::string text;

    for (size_t i = from; i < keys.size() && i < from + count; ++i)
        text += keys[i] + " ";

    if (keys.size() > from + count)
        text += "... (" + std::to_string (keys.size()) + " in all)";

    return text;
}

std::string hexOf (const Bytes& bytes, size_t limit = 96)
{
    std::string text;
    char buffer[4];

    for (size_t i = 0; i < bytes.size() && i < limit; ++i)
    {
        std::snprintf (buffer, sizeof (buffer), "%02x", bytes[i]);
        text += buffer;
        text += (i % 4 == 3) ? " " : "";
    }

    if (bytes.size() > limit)
        text += "... (" + std::to_string (bytes.size()) + " bytes)";

    return text;
}

/** The program running on our table, the window it types into and a socket to send from. */
class Session
{
public:
    explicit Session (const Options& o, std::string table = ReferenceTable::fileText())
        : options (o)
        , tableText (std::move (table))
    {
    }

    ~Session()
    {
        program.killAndWait();

        if (sender >= 0)
            close (sender);
    }

    bool start()
    {
        privateNetwork = SystemProbe::enterPrivateNetwork();
        std::printf ("network: %s\n", privateNetwork ? "a namespace of our own" : "the shared loopback");

        if (! display.start())
            return fail ("could not start Xvfb");

        sink = std::make_unique<KeySink>();
        const auto config = scratch.path() + "/config";
        SystemProbe::makeFolders (config + "/Mirvane");
        SystemProbe::makeFolders (scratch.path() + "/home");
        port = privateNetwork ? 9000 : findFreePort();
        SystemProbe::writeFile (config + "/Mirvane/OscKeyTable.xml", tableText);
        SystemProbe::writeFile (config + "/Mirvane/Mirvane.stgs", TableFixture::settingsText (port));

        sender = socket (AF_INET, SOCK_DGRAM, 0);
        target.sin_family = AF_INET;
        target.sin_port = htons ((uint16_t) port);
        target.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        return launch();
    }

    /** Starts the program (again) and waits until a probe types into our window. */
    bool launch()
    {
        program.killAndWait();

        if (! program.start (
                {options.program},
                {"XDG_CONFIG_HOME=" + scratch.path() + "/config", "HOME=" + scratch.path() + "/home"},
                options.stackKilobytes, scratch.path() + "/program.log"))
            return fail ("could not start " + options.program);

        if (! waitUntil ([&] { return SystemProbe::udpSocket (port).found; }, 30000))
            return fail ("the program did not open its port " + std::to_string (port));

        if (! waitUntil ([&] { return sink->isReady() && sink->isWindowShown ("Mirvane"); }, 30000))
            return fail ("the program's window did not appear");

        // The program's window may take the focus as it appears: focus ours until a probe
        // is typed into it.
        for (int attempt = 0; attempt < 10; ++attempt)
        {
            sink->focus();
            std::vector<KeySink::Event> events;
            send (ReferenceTable::probe());

            if (collectUntilProbe (events, 3000))
            {
                baselineKilobytes = SystemProbe::residentKilobytes (program.getPid());
                std::printf ("program started: pid %d, port %d, %ld KiB resident\n", (int) program.getPid(),
                             port, baselineKilobytes);
                return true;
            }
        }

        return fail ("no probe reached the key window");
    }

    /** Sends one datagram; with pacing, first waits until the socket has room for it, so
        that the kernel drops nothing. */
    bool send (const Bytes& bytes, bool paced = false)
    {
        if (paced)
            waitForRoom (bytes.size());

        const auto sent = sendto (sender, bytes.data(), bytes.size(), 0,
                                  reinterpret_cast<sockaddr*> (&target), sizeof (target));
        return sent == (ssize_t) bytes.size();
    }

    /** Collects key events until a probe's press and release have arrived; false when they
        did not come within the time (the program hangs, has died or lost its socket). */
    bool collectUntilProbe (std::vector<KeySink::Event>& events, int timeoutMilliseconds)
    {
        const auto end = Clock::now() + std::chrono::milliseconds (timeoutMilliseconds);

        while (Clock::now() < end && program.isRunning())
        {
            sink->collect (events, 50);

            if (events.size() >= 2 && events[events.size() - 2].press && events.back().keysym == "p" &&
                ! events.back().press && events[events.size() - 2].keysym == "p")
                return true;
        }

        return false;
    }

    /** The key presses, checking that every press is released before the next one. */
    static bool pressesOf (const std::vector<KeySink::Event>& events, std::vector<std::string>& presses,
                           std::string& problem)
    {
        for (size_t i = 0; i < events.size(); i += 2)
        {
            if (i + 1 >= events.size() || ! events[i].press || events[i + 1].press ||
                events[i].keysym != events[i + 1].keysym)
            {
                problem = "key event " + std::to_string (i) + " is not a press followed by its release";
                return false;
            }

            presses.push_back (events[i].keysym);
        }

        return true;
    }

    /** Takes the key events that have arrived so far. */
    void collect (std::vector<KeySink::Event>& events) { sink->collect (events, 20); }

    bool isProgramRunning() { return program.isRunning(); }

    /** The last lines the program wrote to its standard output and error. */
    std::string programOutput() const
    {
        std::ifstream log (scratch.path() + "/program.log");
        std::vector<std::string> lines;

        for (std::string line; std::getline (log, line);)
            lines.push_back (line);

        std::string text;

        for (size_t i = lines.size() > 20 ? lines.size() - 20 : 0; i < lines.size(); ++i)
            text += "  | " + lines[i] + "\n";

        return text;
    }
    std::string howProgramEnded() const { return program.describeEnd(); }
    long residentKilobytes() const { return SystemProbe::residentKilobytes (program.getPid()); }
    SystemProbe::SocketState socketState() const { return SystemProbe::udpSocket (port); }
    bool hasPrivateNetwork() const { return privateNetwork; }

    long baselineKilobytes = 0;

private:
    template <typename Condition>
    static bool waitUntil (Condition condition, int timeoutMilliseconds)
    {
        const auto end = Clock::now() + std::chrono::milliseconds (timeoutMilliseconds);

        while (! condition())
        {
            if (Clock::now() > end)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        return true;
    }

    void waitForRoom (size_t size)
    {
        static const long buffer = SystemProbe::defaultReceiveBufferBytes();
        const long limit = size > 1024 ? 0 : buffer / 4;
        const auto end = Clock::now() + std::chrono::seconds (30);

        while (SystemProbe::udpSocket (port).receiveQueueBytes > limit && Clock::now() < end)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    static int findFreePort()
    {
        const int probe = socket (AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        bind (probe, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        socklen_t length = sizeof (address);
        getsockname (probe, reinterpret_cast<sockaddr*> (&address), &length);
        close (probe);
        return ntohs (address.sin_port);
    }

    bool fail (const std::string& why)
    {
        std::printf ("FAILED to set up: %s\n", why.c_str());
        return false;
    }

    const Options& options;
    const std::string tableText;
    bool privateNetwork = false;
    SystemProbe::VirtualDisplay display;
    SystemProbe::ScratchFolder scratch;
    SystemProbe::Child program;
    std::unique_ptr<KeySink> sink;
    int port = 0;
    int sender = -1;
    sockaddr_in target{};
};

/** Checks after a batch: the program runs, typed what it should, and holds its memory. */
struct BatchVerdict
{
    bool passed = true;
    std::string problem;
};

BatchVerdict checkTyped (Session& session, const std::vector<std::string>& expected,
                         const std::vector<KeySink::Event>& events, long dropsDuringBatch)
{
    std::vector<std::string> typed;
    std::string problem;

    if (! Session::pressesOf (events, typed, problem))
        return {false, problem};

    if (dropsDuringBatch == 0)
    {
        if (typed == expected)
            return {};

        size_t first = 0;

        while (first < typed.size() && first < expected.size() && typed[first] == expected[first])
            ++first;

        const size_t from = first > 5 ? first - 5 : 0;
        return {false, "typed keys differ from position " + std::to_string (first) + "\n  expected: " +
                           joined (expected, from) + "\n  typed:    " + joined (typed, from)};
    }

    // The kernel dropped datagrams: every key typed must still be one that was due, in order.
    size_t e = 0;

    for (const auto& key : typed)
    {
        while (e < expected.size() && expected[e] != key)
            ++e;

        if (e == expected.size())
            return {false, "typed a key that no valid message asked for: " + key};

        ++e;
    }

    (void) session;
    return {};
}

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

        session.send (datagram.bytes, true);
        session.send (ReferenceTable::probe(), true);
        std::vector<KeySink::Event> events;
        const bool probed = session.collectUntilProbe (events, 20000);

        std::vector<std::string> typed;
        std::string problem;
        Session::pressesOf (events, typed, problem);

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
        std::vector<KeySink::Event> events;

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

        std::vector<KeySink::Event> events;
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

        const auto verdict = checkTyped (session, expected, events, drops);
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

    std::vector<KeySink::Event> events;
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
    const bool paired = Session::pressesOf (events, typed, problem);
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
        session.send (c.datagram, true);
        session.send (ReferenceTable::probe(), true);

        std::vector<KeySink::Event> events;
        const bool probed = session.collectUntilProbe (events, 60000);
        std::vector<std::string> typed;
        std::string problem;
        Session::pressesOf (events, typed, problem);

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
        std::vector<KeySink::Event> events;
        std::vector<std::string> typed;
        std::string problem;

        while (Clock::now() < sent + std::chrono::seconds (5) && session.isProgramRunning())
        {
            session.collect (events);
            typed.clear();

            if (Session::pressesOf (events, typed, problem) && typed.size() >= c.expected.size())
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

        if (! session.collectUntilProbe (events, 20000) || ! Session::pressesOf (events, typed, problem) ||
            typed != std::vector<std::string>{ReferenceTable::probeKey})
        {
            std::printf ("FAILED: %s: after it the probe typed [%s]\n", c.what, joined (typed).c_str());
            passed = false;
        }
    }

    std::printf ("%s\n", passed ? "PASSED" : "FAILED");
    return passed ? 0 : 1;
}
} // namespace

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
