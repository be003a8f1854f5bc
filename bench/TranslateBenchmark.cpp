// mirvane_bench_translate: matching alone (AppliedTable::Rows::match), over the tables of the
// end-to-end benchmark (10, 100 and 1,000 enabled rows, the matching row last), as the
// dispatcher matches each message; and dispatchDatagram, the input thread's whole road for one
// datagram (reading, matching, the title filter, the key events) with a platform layer that
// injects nothing, to tell the program's own time from the system's, with the caches warm and
// cold; and closeWhileWaiting, how long closing the port takes while its thread waits for
// datagrams (the aim: well under 100 ms).

#include "BenchTable.h"
#include "engine/AppliedTable.h"
#include "engine/Dispatcher.h"
#include "engine/OscInput.h"
#include "support/OscWire.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace
{
juce::File configFolder;

void writeTable (int rows)
{
    const auto folder = configFolder.getChildFile ("Mirvane");
    folder.createDirectory();
    std::ofstream (folder.getChildFile ("OscKeyTable.xml").getFullPathName().toStdString())
        << BenchTable::makeDocument (rows);
}

void translateMessage (benchmark::State& state)
{
    const int rows = (int) state.range (0);
    writeTable (rows);

    AppliedTable translator;

    if (translator.getLoadError() != 0 || translator.getNumRows() != rows)
    {
        state.SkipWithError ("the table did not load");
        return;
    }

    const OscMessage message{BenchTable::messageAddress, {OscArgument::ofInt32 (BenchTable::messageValue)}};
    const auto applied = translator.getRows();
    std::vector<AppliedTable::Match> matches;
    int keys = 0;

    for (auto _ : state)
    {
        matches.clear();
        applied->match (message, matches);
        benchmark::DoNotOptimize (matches.data());
        keys += (int) matches.size();
    }

    if (keys != (int) state.iterations())
        state.SkipWithError ("not exactly one key press per message");

    state.counters["rows"] = rows;
}

/** Takes every key press and injects nothing. */
class SilentPlatform final : public Platform
{
public:
    Delivery sendKeyEvents (const KeyEvents::KeyEventList& events) override
    {
        sent += events.size;
        return Delivery::sent;
    }
    std::optional<juce::String> getForegroundWindowTitle() override { return juce::String(); }
    std::optional<KeyEvents::LayoutKey> findKeyForCharacter (char32_t) const override { return std::nullopt; }

    int sent = 0;
};

/** The datagram the end-to-end benchmark sends (the address and one int32), handled once an
    iteration by a dispatcher over a table of state.range (0) rows; beforeEach runs untimed
    before each datagram. */
template <typename BeforeEach>
void dispatchOneDatagramAtATime (benchmark::State& state, BeforeEach&& beforeEach)
{
    const int rows = (int) state.range (0);
    writeTable (rows);

    AppliedTable translator;
    SilentPlatform platform;
    Dispatcher dispatcher (platform, translator);
    dispatcher.setReady (true);

    const auto datagram =
        OscWire::message (BenchTable::messageAddress, ",i", OscWire::int32 (BenchTable::messageValue));

    for (auto _ : state)
    {
        beforeEach();
        dispatcher.handleDatagram (datagram.data(), datagram.size(), {0x7f000001, 9000});
    }

    if (platform.sent != (int) state.iterations() * 2)
        state.SkipWithError ("not exactly one key press per datagram");
}

void dispatchDatagram (benchmark::State& state)
{
    dispatchOneDatagramAtATime (state, [] {});
}

/** The same with the caches cold, as a datagram finds them when other programs ran since the
    last one: 8 MB of other memory is written between datagrams, untimed. */
void dispatchDatagramColdCaches (benchmark::State& state)
{
    std::vector<char> otherMemory (8 << 20);

    dispatchOneDatagramAtATime (state,
                                [&]
                                {
                                    state.PauseTiming();

                                    for (size_t i = 0; i < otherMemory.size(); i += 64)
                                        ++otherMemory[i];

                                    benchmark::DoNotOptimize (otherMemory.data());
                                    state.ResumeTiming();
                                });
}

/** Takes every datagram and does nothing with it. */
class IgnoringHandler final : public DatagramHandler
{
public:
    void handleDatagram (const void*, size_t, const SenderAddress&, Replies*) override {}
};

void closeWhileWaiting (benchmark::State& state)
{
    IgnoringHandler handler;
    OscInput input (handler);

    for (auto _ : state)
    {
        if (! input.open (0, "127.0.0.1"))
        {
            state.SkipWithError ("no port could be opened");
            return;
        }

        // Long enough for the thread to be waiting in the system's read.
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        const auto start = std::chrono::steady_clock::now();
        input.close();
        state.SetIterationTime (
            std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
}

/** The same with OSC over TCP listening too and a connection stalled halfway through a frame:
    both threads end (at most 100 ms is the target). */
void closeWithTcpWhileAConnectionStalls (benchmark::State& state)
{
    IgnoringHandler handler;
    OscInput input (handler);

    for (auto _ : state)
    {
        juce::DatagramSocket probe (false);
        const int port = probe.bindToPort (0, "127.0.0.1") ? probe.getBoundPort() : 0;
        probe.shutdown();

        if (port == 0 || ! input.open (port, "127.0.0.1", {true, OscStream::Framing::recognise}) ||
            input.getTcpState() != OscInput::TcpState::listening)
        {
            state.SkipWithError ("no port could be opened for UDP and TCP");
            return;
        }

        juce::StreamingSocket stalled;

        if (! stalled.connect ("127.0.0.1", port, 1000))
        {
            state.SkipWithError ("no connection");
            return;
        }

        const std::uint8_t half[] = {0, 0, 0, 16, '/', 'g'};
        stalled.write (half, sizeof (half));

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        const auto start = std::chrono::steady_clock::now();
        input.close();
        state.SetIterationTime (
            std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
}

/** Each close timed by hand, once a run, twenty runs: the mean, the spread and the worst. */
void timedCloses (benchmark::internal::Benchmark* benchmark)
{
    benchmark->UseManualTime()
        ->Iterations (1)
        ->Repetitions (20)
        ->ReportAggregatesOnly()
        ->ComputeStatistics ("max", [] (const std::vector<double>& times)
                             { return *std::max_element (times.begin(), times.end()); })
        ->Unit (benchmark::kMillisecond);
}

BENCHMARK (translateMessage)->Arg (10)->Arg (100)->Arg (1000)->Unit (benchmark::kMicrosecond);
BENCHMARK (dispatchDatagram)->Arg (10)->Arg (100)->Arg (1000)->Unit (benchmark::kMicrosecond);
BENCHMARK (dispatchDatagramColdCaches)
    ->Arg (10)
    ->Arg (100)
    ->Arg (1000)
    ->Iterations (5000)
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (closeWhileWaiting)->Apply (timedCloses);
BENCHMARK (closeWithTcpWhileAConnectionStalls)->Apply (timedCloses);
} // namespace

int main (int argc, char** argv)
{
    configFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getNonexistentChildFile ("mirvane-bench-", "", false);
    configFolder.createDirectory();
    setenv ("XDG_CONFIG_HOME", configFolder.getFullPathName().toRawUTF8(), 1);

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    configFolder.deleteRecursively();
    return 0;
}
