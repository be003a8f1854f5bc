#include "Run.h"

#include "PressRecorder.h"
#include "Receiver.h"
#include "Sender.h"
#include "Statistics.h"
#include "support/Network.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace Bench
{
namespace
{
/** One receiver under test: its process, its port and the letter it types. */
struct Subject
{
    ReceiverSpec spec;
    size_t track = 0;
    int port = 0;
    Receiver receiver;
    std::unique_ptr<Sender> sender;

    void result (const std::string& name, double value) const
    {
        std::printf ("%s %s %.3f\n", spec.label().c_str(), name.c_str(), value);
        std::fflush (stdout);
    }
};

class Run
{
public:
    Run (const Options& o, PressRecorder& r)
        : options (o)
        , recorder (r)
    {
    }

    /** Sends until the first key press comes back, then a short burst to warm everything. */
    bool warmUp (Subject& subject)
    {
        const auto base = recorder.count (subject.track);
        const auto deadline = now() + 15 * seconds;
        bool answered = false;

        while (! answered && now() < deadline)
        {
            subject.sender->send();
            answered = recorder.waitForCount (subject.track, base + 1, now() + 50 * millis);
        }

        if (! answered)
            return false;

        recorder.waitForQuiet (quietTime (subject), now() + 10 * seconds);
        subject.sender->sendPaced (std::min (options.messages, 200), 2 * millis);
        recorder.waitForQuiet (quietTime (subject), now() + 20 * seconds);
        return true;
    }

    /** The receivers in turn, one message every interval. */
    void measureLatency (std::vector<std::unique_ptr<Subject>>& subjects)
    {
        recorder.takeFocus();
        const auto numSubjects = subjects.size();
        std::vector<size_t> bases;
        std::vector<std::vector<Nanos>> sends (numSubjects);

        for (auto& subject : subjects)
            bases.push_back (recorder.count (subject->track));

        const auto interval = (Nanos) options.intervalMicroseconds * 1000;
        const auto total = (size_t) options.messages * numSubjects;
        const auto start = now() + millis;

        for (size_t i = 0; i < total; ++i)
        {
            const auto due = start + (Nanos) i * interval;

            if (now() < due)
                sleepUntil (due);

            sends[i % numSubjects].push_back (subjects[i % numSubjects]->sender->send());
        }

        for (size_t s = 0; s < numSubjects; ++s)
            recorder.waitForCount (subjects[s]->track, bases[s] + sends[s].size(), now() + 5 * seconds);

        recorder.waitForQuiet (quietTime (*subjects.front()), now() + 20 * seconds);

        for (size_t s = 0; s < numSubjects; ++s)
        {
            const auto& subject = *subjects[s];
            const auto received = std::min (recorder.count (subject.track) - bases[s], sends[s].size());
            std::vector<double> latencies;

            // A receiver answers in order, one key press per message, so the n-th press
            // belongs to the n-th send; with a loss the pairing would be off and is not used.
            if (received == sends[s].size())
                for (size_t i = 0; i < received; ++i)
                    latencies.push_back (
                        (double) (recorder.stamp (subject.track, bases[s] + i) - sends[s][i]) / 1000.0);

            double sum = 0.0;

            for (const auto latency : latencies)
                sum += latency;

            subject.result ("latency_messages", (double) sends[s].size());
            subject.result ("latency_lost", (double) (sends[s].size() - received));
            subject.result ("latency_p50_us", percentile (latencies, 0.50));
            subject.result ("latency_p95_us", percentile (latencies, 0.95));
            subject.result ("latency_p99_us", percentile (latencies, 0.99));
            subject.result ("latency_max_us",
                            latencies.empty() ? 0.0 : *std::max_element (latencies.begin(), latencies.end()));
            subject.result ("latency_mean_us", latencies.empty() ? 0.0 : sum / (double) latencies.size());
        }
    }

    /** Each receiver's own CPU time per message, at a rate every receiver but the shell loop
        keeps up with (the shell's pipeline is several processes, so it has none): what the
        messages cost beyond what the receiver uses idle over the same time, and that idle CPU
        on its own. The receivers are measured in turn, in rounds of a fifth of the messages
        each, and each figure is the median of its rounds: a moment when the machine is busy
        elsewhere spoils one round of one receiver, not its result. */
    void measureCpu (std::vector<std::unique_ptr<Subject>>& subjects)
    {
        std::vector<std::vector<double>> perMessage (subjects.size()), idle (subjects.size());

        for (int round = 0; round < cpuRounds; ++round)
            for (size_t s = 0; s < subjects.size(); ++s)
                if (subjects[s]->spec.kind != "shell")
                    measureCpuOnce (*subjects[s], std::max (1, options.cpuMessages / cpuRounds),
                                    perMessage[s], idle[s]);

        for (size_t s = 0; s < subjects.size(); ++s)
        {
            if (perMessage[s].empty())
                continue;

            subjects[s]->result ("cpu_us_per_message", percentile (perMessage[s], 0.5));
            subjects[s]->result ("cpu_idle_ms_per_s", percentile (idle[s], 0.5));
        }
    }

    /** A burst: the messages sent back to back, as fast as the sender can, and how many key
        presses arrive; what the receiver cannot take at once waits in its socket's receive
        buffer, and what does not fit there is lost. */
    void measureBurst (Subject& subject)
    {
        if (subject.spec.kind == "shell")
            return;

        recorder.takeFocus();
        const auto base = recorder.count (subject.track);
        const auto start = now();
        const int sent = subject.sender->sendBurst (options.burstMessages);
        const auto sending = now() - start;
        recorder.waitForCount (subject.track, base + (size_t) sent, now() + 10 * seconds);
        recorder.waitForQuiet (500 * millis, now() + 30 * seconds);
        const auto keys = recorder.count (subject.track) - base;

        subject.result ("burst_sent", (double) sent);
        subject.result ("burst_keys", (double) keys);
        subject.result ("burst_send_ms", (double) sending / 1.0e6);

        if (keys > 0)
            subject.result ("burst_last_key_ms",
                            (double) (recorder.stamp (subject.track, base + keys - 1) - start) / 1.0e6);
    }

    /** Highest rate of the ladder at which every key press arrived and the receiver kept up. */
    double measureRate (Subject& subject)
    {
        double passed = 0.0, failed = 0.0;

        for (double rate = options.rateStart; rate <= options.rateMax; rate *= 2.0)
        {
            if (sustains (subject, rate) || sustains (subject, rate))
            {
                passed = rate;
            }
            else
            {
                failed = rate;
                break;
            }
        }

        for (int step = 0; step < options.refineSteps && passed > 0.0 && failed > 0.0; ++step)
        {
            const double middle = std::round (std::sqrt (passed * failed));

            if (sustains (subject, middle) || sustains (subject, middle))
                passed = middle;
            else
                failed = middle;
        }

        subject.result ("rate_sustained_per_s", passed);
        subject.result ("rate_first_failed_per_s", failed);
        return passed;
    }

    void measureMemory (Subject& subject, double sustainedRate)
    {
        const auto total = options.memoryMessages;
        const double rate = std::max (500.0, std::min (20000.0, sustainedRate));
        const auto base = recorder.count (subject.track);
        int sent = 0;

        // In slices of a second, taking the focus back before each.
        while (sent < total)
        {
            const int slice = std::min (total - sent, (int) rate);
            recorder.takeFocus();
            subject.sender->sendPaced (slice, (Nanos) (1.0e9 / rate));
            sent += slice;
        }

        recorder.waitForQuiet (500 * millis, now() + 30 * seconds);
        sleepFor (500 * millis);
        subject.result ("memory_messages", (double) sent);
        subject.result ("memory_keys", (double) (recorder.count (subject.track) - base));
        subject.result ("rss_after_kb", (double) subject.receiver.residentKilobytes());
    }

private:
    /** measureCpu's rounds, and how long a receiver's idle CPU is measured in each (about as
        long as a round's messages take at 5,000 a second). */
    static constexpr int cpuRounds = 5;
    static constexpr Nanos idleTime = 500 * millis;

    /** One round of measureCpu: the receiver's idle CPU, measured first with nothing
        arriving, then what this many messages cost beyond it. */
    void measureCpuOnce (Subject& subject, int count, std::vector<double>& perMessage,
                         std::vector<double>& idle)
    {
        recorder.takeFocus();
        const auto idleStart = now();
        const auto idleBefore = subject.receiver.cpuNanoseconds();
        sleepFor (idleTime);
        const auto idleRate =
            (double) (subject.receiver.cpuNanoseconds() - idleBefore) / (double) (now() - idleStart);

        const auto start = now();
        const auto before = subject.receiver.cpuNanoseconds();
        const auto base = recorder.count (subject.track);
        subject.sender->sendPaced (count, millis / 5);
        recorder.waitForCount (subject.track, base + (size_t) count, now() + 10 * seconds);
        recorder.waitForQuiet (quietTime (subject), now() + 10 * seconds);
        const auto used = (double) (subject.receiver.cpuNanoseconds() - before);
        perMessage.push_back (std::max (0.0, used - idleRate * (double) (now() - start)) / 1000.0 /
                              (double) count);
        idle.push_back (idleRate * 1000.0);
    }

    static Nanos quietTime (const Subject& subject)
    {
        return subject.spec.kind == "shell" ? 800 * millis : 200 * millis;
    }

    bool sustains (Subject& subject, double rate)
    {
        recorder.takeFocus();
        const int count = std::max (50, (int) (rate * options.rateSeconds));
        const auto base = recorder.count (subject.track);
        const auto sends = subject.sender->sendPaced (count, (Nanos) (1.0e9 / rate));
        const auto lastSend = sends.back();
        const auto duration = lastSend - sends.front();

        // Keeping up: the last key press may trail the last send by a tenth of the run
        // (at least 50 ms), not by the time it takes to drain a backlog.
        const auto allowance = std::max (50 * millis, duration / 10);
        recorder.waitForCount (subject.track, base + (size_t) count, lastSend + allowance);
        const bool keptUp = recorder.count (subject.track) >= base + (size_t) count &&
                            recorder.stamp (subject.track, base + (size_t) count - 1) <= lastSend + allowance;

        recorder.waitForQuiet (quietTime (subject), now() + 30 * seconds);
        const auto received = recorder.count (subject.track) - base;
        const bool passed = keptUp && received == (size_t) count;

        char line[200];
        std::snprintf (line, sizeof (line), "%s at %.0f/s: %zu of %d keys, %s", subject.spec.label().c_str(),
                       rate, received, count, passed ? "kept up" : "fell behind or lost some");
        log (line);
        return passed;
    }

    const Options& options;
    PressRecorder& recorder;
};
} // namespace

int runBenchmark (const Options& options)
{
    std::vector<char> letters;

    for (const auto& spec : options.receivers)
        letters.push_back (spec.letter);

    PressRecorder recorder;

    if (! recorder.start (letters))
    {
        log ("the recorder window did not get the focus");
        return 1;
    }

    std::vector<std::unique_ptr<Subject>> subjects;
    bool anyWindow = false;

    for (const auto& spec : options.receivers)
    {
        auto subject = std::make_unique<Subject>();
        subject->spec = spec;
        subject->track = subjects.size();
        subject->port = Network::findFreePort();

        if (! subject->receiver.start (spec, options.work, subject->port))
            return 1;

        const auto startup = subject->receiver.waitForBoundPort (subject->port, 30 * seconds);

        if (startup < 0)
        {
            log (spec.label() + " did not bind its port");
            return 1;
        }

        subject->result ("startup_ms", (double) startup / 1.0e6);
        subject->sender = std::make_unique<Sender> (subject->port);
        anyWindow = anyWindow || spec.kind == "mirvane";
        subjects.push_back (std::move (subject));
    }

    // Let the receivers with a window finish showing it, then take the focus back.
    sleepFor (anyWindow ? 1000 * millis : 200 * millis);

    for (auto& subject : subjects)
    {
        if (subject->spec.monitorOpen && ! recorder.openMirvaneMonitor (subject->receiver.processId()))
        {
            log (subject->spec.label() + " did not open its monitor");
            return 1;
        }
    }

    if (! recorder.takeFocus())
        log ("could not take the focus back");

    for (auto& subject : subjects)
        if (subject->spec.kind == "mirvane")
            subject->result ("rss_idle_kb", (double) subject->receiver.residentKilobytes());

    Run run (options, recorder);

    for (auto& subject : subjects)
    {
        if (! run.warmUp (*subject))
        {
            log (subject->spec.label() + " typed no key");
            return 1;
        }
    }

    run.measureLatency (subjects);

    if (options.cpuMessages > 0)
        run.measureCpu (subjects);

    if (options.burstMessages > 0)
        for (auto& subject : subjects)
            run.measureBurst (*subject);

    for (auto& subject : subjects)
    {
        const double sustained =
            options.rateMax >= options.rateStart ? run.measureRate (*subject) : options.rateStart;

        if (subject->spec.kind == "mirvane" && options.memoryMessages > 0)
            run.measureMemory (*subject, sustained);
    }

    for (auto& subject : subjects)
        subject->receiver.stop();

    recorder.stop();
    return 0;
}
} // namespace Bench
