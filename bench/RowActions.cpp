// mirvane_bench_rows: the rows' actions measured end to end, as the focused X window sees them
// (a thread of its own polls the X connection without sleeping and timestamps every key event
// with CLOCK_MONOTONIC as soon as it has data), against one Mirvane with one table:
//
//   - a Hold row's press against a Tap row's, in turn: the time from the send to the key-down
//     (the Hold row is released after each press, the Tap row goes up at once);
//   - a Tap row with press_ms 50: how far the key-up lands from 50 ms after the key-down;
//   - N Hold rows on one address (keys and modifiers shared between them), held with one
//     message and released with the next: the keys the X server still has down afterwards.
//
//   --mirvane PATH    the program
//   --work DIR        a scratch folder for its configuration and log
//   --pairs N         presses of each row for the latency (default 1000)
//   --presses N       taps with a press length (default 500)
//   --held N          rows held at once (default 1000)
//
// Results go to stdout as "rows NAME VALUE" lines, progress to stderr; the exit code is not
// zero when the program did not start or a key never came.

#include "Clock.h"
#include "Sender.h"
#include "Statistics.h"
#include "support/KeyRecorderWindow.h"
#include "support/Network.h"
#include "support/OscWire.h"
#include "support/ProgramSandbox.h"
#include "support/TableFixture.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <vector>

namespace
{
using namespace Bench;

constexpr int pressMs = 50;
const char* const heldKeys = "abdefghijklmnopqrstuwyz0123456789";

struct Options
{
    std::string mirvane;
    std::string work = "/tmp";
    int pairs = 1000;
    int presses = 500;
    int held = 1000;
};

bool parse (int argc, char** argv, Options& options)
{
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];

        if (name == "--mirvane")
            options.mirvane = value;
        else if (name == "--work")
            options.work = value;
        else if (name == "--pairs")
            options.pairs = std::atoi (value.c_str());
        else if (name == "--presses")
            options.presses = std::atoi (value.c_str());
        else if (name == "--held")
            options.held = std::atoi (value.c_str());
        else
            return false;
    }

    return ! options.mirvane.empty() && argc % 2 == 1;
}

/** The table: a Tap row, a Hold row, a Tap row with a press length, and the rows held at once. */
std::string makeTable (int held)
{
    using namespace TableFormat;
    std::vector<TableFixture::Row> rows{
        TableFixture::Row ("/bench/tap", 'x'),
        TableFixture::Row ("/bench/hold", 'c').withAction (Action::hold),
        TableFixture::Row ("/bench/press", 'v').withAction (Action::tap, pressMs),
    };

    const int numKeys = (int) std::string (heldKeys).size();

    for (int i = 0; i < held; ++i)
        rows.push_back (TableFixture::Row ("/bench/all", heldKeys[i % numKeys])
                            .withModifiers ((i / numKeys) % 8)
                            .withAction (Action::hold));

    return TableFixture::tableText (rows);
}

/** The key events the focused window gets, timestamped on arrival. */
class Recorder
{
public:
    struct Event
    {
        unsigned int keycode = 0;
        bool press = false;
        Nanos arrived = 0;
    };

    bool start()
    {
        window = std::make_unique<KeyRecorderWindow> (
            "Mirvane row actions benchmark", KeyRecorderWindow::Placement{0, 0, 200, 100, true, false});

        if (window->eventDescriptor() < 0 || ! window->isReady())
            return false;

        thread = std::thread ([this] { run(); });
        return window->takeFocus (2000);
    }

    void stop()
    {
        stopping = true;

        if (thread.joinable())
            thread.join();
    }

    unsigned int keycodeOf (char letter) { return window->keycodeOf (std::string (1, letter)); }
    bool takeFocus() { return window->takeFocus (2000); }

    size_t count() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return events.size();
    }

    /** The first event from index on with this key and direction; waits up to the deadline. */
    bool waitFor (size_t& index, unsigned int keycode, bool press, Nanos deadline, Nanos& arrived)
    {
        std::unique_lock<std::mutex> lock (mutex);

        for (;;)
        {
            for (; index < events.size(); ++index)
            {
                if (events[index].keycode == keycode && events[index].press == press)
                {
                    arrived = events[index++].arrived;
                    return true;
                }
            }

            if (now() > deadline)
                return false;

            arrivedEvent.wait_for (lock, std::chrono::milliseconds (5));
        }
    }

    /** Waits until no event has come for the quiet time. */
    void waitForQuiet (Nanos quiet)
    {
        auto last = count();
        auto since = now();

        while (now() - since < quiet)
        {
            sleepFor (5 * millis);

            if (count() != last)
            {
                last = count();
                since = now();
            }
        }
    }

    std::vector<Event> eventsFrom (size_t index) const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return std::vector<Event> (events.begin() + (std::ptrdiff_t) std::min (index, events.size()),
                                   events.end());
    }

private:
    void run()
    {
        while (! stopping)
        {
            // Polled without sleeping: a thread woken from sleep may start a scheduler tick
            // late, which would count as the program's lateness.
            if (! window->waitForData (0))
                continue;

            const Nanos arrived = now();
            std::vector<Event> fresh;
            window->readArrived (
                [&] (const KeyRecorderWindow::Event& event) {
                    fresh.push_back ({event.keycode, event.press, arrived});
                });

            if (fresh.empty())
                continue;

            {
                const std::lock_guard<std::mutex> lock (mutex);
                events.insert (events.end(), fresh.begin(), fresh.end());
            }

            arrivedEvent.notify_all();
        }
    }

    std::unique_ptr<KeyRecorderWindow> window;
    mutable std::mutex mutex;
    std::condition_variable arrivedEvent;
    std::vector<Event> events;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

void result (const std::string& name, double value)
{
    std::printf ("rows %s %.3f\n", name.c_str(), value);
    std::fflush (stdout);
}

void results (const std::string& name, const std::vector<double>& values)
{
    result (name + "_p50", percentile (values, 0.50));
    result (name + "_p99", percentile (values, 0.99));
    result (name + "_max", values.empty() ? 0.0 : *std::max_element (values.begin(), values.end()));
}

/** The keys the X server has down now. */
int keysDownOnServer()
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return -1;

    char keys[32] = {};
    XQueryKeymap (display, keys);
    XCloseDisplay (display);

    int down = 0;

    for (const char byte : keys)
        down += __builtin_popcount ((unsigned char) byte);

    return down;
}

void setAutoRepeat (bool on)
{
    if (auto* display = XOpenDisplay (nullptr))
    {
        if (on)
            XAutoRepeatOn (display);
        else
            XAutoRepeatOff (display);

        XSync (display, False);
        XCloseDisplay (display);
    }
}

int run (const Options& options)
{
    const int port = Network::findFreePort();
    ProgramSandbox sandbox (options.work + "/row-actions");
    const auto config = sandbox.makeConfigFolder();
    std::ofstream (config + "/OscKeyTable.xml") << makeTable (options.held);
    std::ofstream (config + "/Mirvane.stgs") << TableFixture::settingsText (port);

    // Keys held down must arrive once: the server's own repeats would hide the program's.
    setAutoRepeat (false);

    if (! sandbox.startProgram ({options.mirvane}, "output.log") ||
        sandbox.waitForBoundPort (port, 30000) < 0)
    {
        log ("Mirvane did not start: " + sandbox.lastLogLines());
        return 1;
    }

    sleepFor (1000 * millis); // its window takes the focus as it comes up

    Recorder recorder;

    if (! recorder.start())
    {
        log ("the recorder window did not get the focus");
        return 1;
    }

    const auto tapKey = recorder.keycodeOf ('x');
    const auto holdKey = recorder.keycodeOf ('c');
    const auto pressKey = recorder.keycodeOf ('v');

    Sender tap (port, OscWire::message ("/bench/tap"));
    Sender holdOn (port, OscWire::message ("/bench/hold", ",i", OscWire::int32 (1)));
    Sender holdOff (port, OscWire::message ("/bench/hold", ",i", OscWire::int32 (0)));
    Sender press (port, OscWire::message ("/bench/press"));
    Sender allOn (port, OscWire::message ("/bench/all", ",i", OscWire::int32 (1)));
    Sender allOff (port, OscWire::message ("/bench/all", ",i", OscWire::int32 (0)));

    size_t index = recorder.count();
    Nanos arrived = 0;

    // Warm up: the first keys of a program are slow (its X connection, the table's first use).
    for (int i = 0; i < 50; ++i)
    {
        tap.send();

        if (! recorder.waitFor (index, tapKey, false, now() + 5 * seconds, arrived))
        {
            log ("Mirvane typed no key");
            return 1;
        }
    }

    log ("measuring the Hold row's press against the Tap row's");
    std::vector<double> tapLatency, holdLatency;

    for (int i = 0; i < options.pairs; ++i)
    {
        for (const bool holdFirst : {i % 2 == 1, i % 2 == 0})
        {
            if (holdFirst)
            {
                const auto sent = holdOn.send();

                if (! recorder.waitFor (index, holdKey, true, now() + 2 * seconds, arrived))
                    return 1;

                holdLatency.push_back ((double) (arrived - sent) / 1000.0);
                holdOff.send();

                if (! recorder.waitFor (index, holdKey, false, now() + 2 * seconds, arrived))
                    return 1;
            }
            else
            {
                const auto sent = tap.send();

                if (! recorder.waitFor (index, tapKey, true, now() + 2 * seconds, arrived) ||
                    ! recorder.waitFor (index, tapKey, false, now() + 2 * seconds, arrived))
                    return 1;

                tapLatency.push_back ((double) (arrived - sent) / 1000.0);
            }

            sleepFor (millis);
        }
    }

    results ("tap_latency_us", tapLatency);
    results ("hold_latency_us", holdLatency);

    log ("measuring press_ms " + std::to_string (pressMs));
    std::vector<double> errors;
    double signedSum = 0.0;

    for (int i = 0; i < options.presses; ++i)
    {
        Nanos down = 0, up = 0;
        press.send();

        if (! recorder.waitFor (index, pressKey, true, now() + 2 * seconds, down) ||
            ! recorder.waitFor (index, pressKey, false, now() + 2 * seconds, up))
            return 1;

        const double error = (double) (up - down - pressMs * millis) / 1000.0;
        errors.push_back (std::abs (error));
        signedSum += error;
        sleepFor (10 * millis + (Nanos) (i % 7) * millis);
    }

    results ("press_error_us", errors);
    result ("press_error_mean_us", errors.empty() ? 0.0 : signedSum / (double) errors.size());

    log ("holding " + std::to_string (options.held) + " rows at once");
    recorder.takeFocus();
    const auto before = recorder.count();
    allOn.send();
    recorder.waitForQuiet (300 * millis);
    const int downWhileHeld = keysDownOnServer();
    const auto released = allOff.send();
    recorder.waitForQuiet (300 * millis);

    int presses = 0, releases = 0;
    Nanos lastRelease = released;

    for (const auto& event : recorder.eventsFrom (before))
    {
        ++(event.press ? presses : releases);

        if (! event.press)
            lastRelease = std::max (lastRelease, event.arrived);
    }

    result ("held_rows", options.held);
    result ("held_keys_down_while_held", downWhileHeld);
    result ("held_key_presses", presses);
    result ("held_key_releases", releases);
    result ("held_release_ms", (double) (lastRelease - released) / 1.0e6);
    result ("held_keys_down_after", keysDownOnServer());

    recorder.stop();
    sandbox.stop();
    setAutoRepeat (true);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;

    if (! parse (argc, argv, options))
    {
        std::fprintf (stderr, "usage: see the comment at the top of bench/RowActions.cpp\n");
        return 2;
    }

    std::signal (SIGPIPE, SIG_IGN);
    prctl (PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    return run (options);
}
