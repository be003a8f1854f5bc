// mirvane_bench_driver: measures receivers of OSC messages that type keys, end to end.
//
// It owns the focused window on the X display (a thread of its own timestamps every
// KeyPress with CLOCK_MONOTONIC as soon as the X connection has data) and sends the
// benchmark's datagram to 127.0.0.1, timestamping every send on the same clock. Each
// receiver types a letter of its own, so several are measured side by side: the latency
// run sends to them in turn, one message every interval, and every receiver sees the same
// load on the machine. It starts the receivers itself, so it can time their start-up to a
// bound port and read their resident memory.
//
//   --receiver floor:PATH | mirvane:PATH:ROWS | mirvane-monitor:PATH:ROWS | shell
//                      (repeatable) the floor program; Mirvane with a table of ROWS rows (the
//                      matching row last), also with its monitor window open (opened with
//                      Ctrl+M through XTest: measure it alone, its window is found by name);
//                      or oscdump piped into a shell loop running xdotool
//   --work DIR         a scratch folder for configurations and logs
//   --messages N       the latency run: N messages for each receiver ...
//   --interval-us U    ... one message every U microseconds, to the receivers in turn
//   --rate-start R --rate-max R --rate-seconds S --refine K
//                      the rate ladder, for each receiver alone: doubling from R while no
//                      key press is lost and the receiver keeps up, then K bisection steps;
//                      a rate counts as sustained when one of two tries passes (the machine
//                      is shared, and one stall of another program can drop a datagram)
//   --memory-messages N   Mirvane: resident memory after this many more messages
//   --cpu-messages N   the receiver's CPU time per message over N messages at 5,000/s
//
// Results go to stdout as "LABEL NAME VALUE" lines (LABEL: floor, mirvane-ROWS,
// mirvane-monitor-ROWS, shell);
// progress goes to stderr. The exit code is non-zero when a receiver did not start or
// never typed its key.

#include "BenchTable.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{
using Nanos = std::int64_t;

constexpr Nanos millis = 1000000;
constexpr Nanos seconds = 1000 * millis;

Nanos now()
{
    timespec t{};
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (Nanos) t.tv_sec * seconds + t.tv_nsec;
}

void sleepUntil (Nanos when)
{
    timespec t{};
    t.tv_sec = (time_t) (when / seconds);
    t.tv_nsec = (long) (when % seconds);

    while (clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR)
    {
    }
}

void sleepFor (Nanos duration)
{
    sleepUntil (now() + duration);
}

void log (const std::string& text)
{
    std::fprintf (stderr, "bench: %s\n", text.c_str());
}

//==============================================================================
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
};

bool parseReceiver (const std::string& text, ReceiverSpec& spec)
{
    std::vector<std::string> fields;
    std::stringstream stream (text);

    for (std::string field; std::getline (stream, field, ':');)
        fields.push_back (field);

    if (fields.empty())
        return false;

    spec.kind = fields[0];

    if (spec.kind == "mirvane-monitor")
    {
        spec.kind = "mirvane";
        spec.monitorOpen = true;
    }

    if (spec.kind == "shell")
        return fields.size() == 1;

    if (spec.kind == "floor" && fields.size() == 2)
    {
        spec.binary = fields[1];
        return true;
    }

    if (spec.kind == "mirvane" && fields.size() == 3)
    {
        spec.binary = fields[1];
        spec.rows = std::atoi (fields[2].c_str());
        return spec.rows > 0;
    }

    return false;
}

bool parseOptions (int argc, char** argv, Options& options)
{
    static const char letters[] = "xcvbnmqwertyuiop";

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];

        if (name == "--receiver")
        {
            ReceiverSpec spec;

            if (! parseReceiver (value, spec) || options.receivers.size() + 1 >= sizeof (letters))
                return false;

            spec.letter = letters[options.receivers.size()];
            options.receivers.push_back (spec);
        }
        else if (name == "--work")
            options.work = value;
        else if (name == "--messages")
            options.messages = std::atoi (value.c_str());
        else if (name == "--interval-us")
            options.intervalMicroseconds = std::atoi (value.c_str());
        else if (name == "--rate-start")
            options.rateStart = std::atof (value.c_str());
        else if (name == "--rate-max")
            options.rateMax = std::atof (value.c_str());
        else if (name == "--rate-seconds")
            options.rateSeconds = std::atof (value.c_str());
        else if (name == "--refine")
            options.refineSteps = std::atoi (value.c_str());
        else if (name == "--memory-messages")
            options.memoryMessages = std::atoi (value.c_str());
        else if (name == "--cpu-messages")
            options.cpuMessages = std::atoi (value.c_str());
        else
            return false;
    }

    return (argc % 2) == 1 && ! options.receivers.empty() && options.messages > 0 &&
           options.intervalMicroseconds > 0;
}

//==============================================================================
/** The focused window of the benchmark, and the thread that timestamps its key presses,
    kept apart by key. */
class Recorder
{
public:
    ~Recorder() { stop(); }

    /** Opens the window and starts recording presses of these letters. */
    bool start (const std::vector<char>& letters)
    {
        events = XOpenDisplay (nullptr);
        control = XOpenDisplay (nullptr);

        if (events == nullptr || control == nullptr)
            return false;

        trackOfKey.fill (-1);

        for (const auto letter : letters)
        {
            const char name[2] = {letter, 0};
            const auto key = XKeysymToKeycode (events, XStringToKeysym (name));

            if (key == 0 || trackOfKey[key] >= 0)
                return false;

            trackOfKey[key] = (int) tracks.size();
            tracks.push_back (std::make_unique<Track>());
        }

        const auto root = DefaultRootWindow (events);
        window = XCreateSimpleWindow (events, root, 0, 0, 200, 100, 0, 0, 0);
        XSelectInput (events, window, KeyPressMask | StructureNotifyMask);
        XStoreName (events, window, "Mirvane benchmark");
        XMapRaised (events, window);
        XSync (events, False);

        for (int i = 0; i < 500; ++i)
        {
            XWindowAttributes attributes{};
            XGetWindowAttributes (events, window, &attributes);

            if (attributes.map_state == IsViewable)
                break;

            sleepFor (10 * millis);
        }

        while (XPending (events) > 0)
        {
            XEvent event;
            XNextEvent (events, &event);
        }

        thread = std::thread ([this] { run(); });
        return takeFocus();
    }

    void stop()
    {
        if (thread.joinable())
        {
            stopRequested = true;
            thread.join();
        }

        if (events != nullptr)
            XCloseDisplay (events);

        if (control != nullptr)
            XCloseDisplay (control);

        events = control = nullptr;
    }

    /** Gives the window the input focus (a receiver's own window may have taken it) and
        waits until the server reports it. */
    bool takeFocus()
    {
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            XRaiseWindow (control, window);
            XSetInputFocus (control, window, RevertToParent, CurrentTime);
            XSync (control, False);

            Window focus = None;
            int revertTo = 0;
            XGetInputFocus (control, &focus, &revertTo);

            if (focus == window)
                return true;

            sleepFor (20 * millis);
        }

        return false;
    }

    /** Opens Mirvane's monitor the way a user does: its main window gets the focus and
        Ctrl+M is typed through XTest. True once the monitor window is there. */
    bool openMirvaneMonitor()
    {
        // Windows come and go while the tree is walked (tooltips, the monitor appearing): a
        // window gone between listing and asking is skipped, not a fatal X error.
        XSync (control, False);
        const auto previousHandler = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        const bool opened = typeCtrlMIntoMirvane();
        XSync (control, False);
        XSetErrorHandler (previousHandler);
        return opened;
    }

    /** Presses recorded so far of the letter with this index (in the order given to start). */
    size_t count (size_t track) const { return tracks[track]->recorded.load (std::memory_order_acquire); }

    Nanos stamp (size_t track, size_t index) const { return tracks[track]->stamps[index]; }

    /** Waits until this many presses of the letter have arrived, or the deadline has passed. */
    bool waitForCount (size_t track, size_t target, Nanos deadline) const
    {
        while (count (track) < target)
        {
            if (now() > deadline)
                return false;

            sleepFor (millis);
        }

        return true;
    }

    /** Waits until no key press at all has arrived for the quiet time (at most until the
        deadline). */
    void waitForQuiet (Nanos quiet, Nanos deadline) const
    {
        auto last = total();
        auto since = now();

        while (now() < deadline)
        {
            sleepFor (5 * millis);
            const auto current = total();

            if (current != last)
            {
                last = current;
                since = now();
            }
            else if (now() - since >= quiet)
            {
                return;
            }
        }
    }

private:
    bool typeCtrlMIntoMirvane()
    {
        const auto main = findWindow (DefaultRootWindow (control), "Mirvane - FREEWARE");

        if (main == None)
            return false;

        XRaiseWindow (control, main);
        XSetInputFocus (control, main, RevertToParent, CurrentTime);
        XSync (control, False);
        sleepFor (200 * millis);

        const auto ctrlKey = XKeysymToKeycode (control, XK_Control_L);
        const auto mKey = XKeysymToKeycode (control, XK_m);
        XTestFakeKeyEvent (control, ctrlKey, True, CurrentTime);
        XTestFakeKeyEvent (control, mKey, True, CurrentTime);
        XTestFakeKeyEvent (control, mKey, False, CurrentTime);
        XTestFakeKeyEvent (control, ctrlKey, False, CurrentTime);
        XSync (control, False);

        for (int attempt = 0; attempt < 250; ++attempt)
        {
            if (findWindow (DefaultRootWindow (control), "Mirvane - Monitor") != None)
                return true;

            sleepFor (20 * millis);
        }

        return false;
    }

    /** The first viewable window under this one with exactly this name. */
    Window findWindow (Window parent, const char* name)
    {
        Window root = None, parentOfParent = None;
        Window* children = nullptr;
        unsigned int numChildren = 0;

        if (XQueryTree (control, parent, &root, &parentOfParent, &children, &numChildren) == 0)
            return None;

        Window found = None;

        for (unsigned int i = 0; i < numChildren && found == None; ++i)
        {
            XTextProperty windowName{};
            XWindowAttributes attributes{};

            // Read whatever the property's type (the framework names its windows in UTF-8).
            if (XGetWMName (control, children[i], &windowName) != 0 && windowName.value != nullptr)
            {
                const std::string text (reinterpret_cast<const char*> (windowName.value), windowName.nitems);

                if (text == name && XGetWindowAttributes (control, children[i], &attributes) != 0 &&
                    attributes.map_state == IsViewable)
                    found = children[i];

                XFree (windowName.value);
            }

            if (found == None)
                found = findWindow (children[i], name);
        }

        if (children != nullptr)
            XFree (children);

        return found;
    }

    static constexpr size_t capacity = 1500000;

    struct Track
    {
        std::vector<Nanos> stamps = std::vector<Nanos> (capacity);
        std::atomic<size_t> recorded{0};
    };

    size_t total() const
    {
        size_t sum = 0;

        for (size_t i = 0; i < tracks.size(); ++i)
            sum += count (i);

        return sum;
    }

    void run()
    {
        pollfd descriptor{ConnectionNumber (events), POLLIN, 0};

        while (! stopRequested)
        {
            if (XQLength (events) == 0 && poll (&descriptor, 1, 50) <= 0)
                continue;

            // The time the data reached us: every event read with it gets it.
            const Nanos arrived = now();
            XEventsQueued (events, QueuedAfterReading);

            while (XQLength (events) > 0)
            {
                XEvent event;
                XNextEvent (events, &event);

                if (event.type != KeyPress || event.xkey.keycode >= trackOfKey.size())
                    continue;

                if (const int index = trackOfKey[event.xkey.keycode]; index >= 0)
                {
                    auto& track = *tracks[(size_t) index];
                    const auto next = track.recorded.load (std::memory_order_relaxed);

                    if (next < capacity)
                    {
                        track.stamps[next] = arrived;
                        track.recorded.store (next + 1, std::memory_order_release);
                    }
                }
            }
        }
    }

    Display* events = nullptr;
    Display* control = nullptr;
    Window window = None;
    std::array<int, 256> trackOfKey{};
    std::vector<std::unique_ptr<Track>> tracks;
    std::atomic<bool> stopRequested{false};
    std::thread thread;
};

//==============================================================================
class Sender
{
public:
    explicit Sender (int port)
        : datagram (BenchTable::makeDatagram())
    {
        handle = ::socket (AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons ((std::uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::connect (handle, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    }

    ~Sender() { ::close (handle); }

    Sender (const Sender&) = delete;
    Sender& operator= (const Sender&) = delete;

    /** Sends the datagram once; returns the time just before it left. */
    Nanos send()
    {
        const auto sent = now();
        [[maybe_unused]] const auto written = ::send (handle, datagram.data(), datagram.size(), 0);
        return sent;
    }

    /** Sends count datagrams at the rate, catching up in bursts when a wake-up came late.
        Returns the times of the sends. */
    std::vector<Nanos> sendPaced (int count, Nanos interval)
    {
        std::vector<Nanos> times ((size_t) count);
        const auto start = now() + millis;

        for (int i = 0; i < count; ++i)
        {
            const auto due = start + (Nanos) i * interval;

            if (now() < due)
                sleepUntil (due);

            times[(size_t) i] = send();
        }

        return times;
    }

private:
    int handle = -1;
    std::vector<char> datagram;
};

//==============================================================================
/** A receiver process, started in a process group of its own so all of it can be stopped. */
class Receiver
{
public:
    ~Receiver() { stop(); }

    bool start (const ReceiverSpec& spec, const std::string& work, int port)
    {
        const auto folder = work + "/" + spec.label();
        ::mkdir (folder.c_str(), 0755);

        const std::string letter (1, spec.letter);
        std::vector<std::string> arguments;
        std::vector<std::pair<std::string, std::string>> environment;

        if (spec.kind == "floor")
        {
            arguments = {spec.binary, std::to_string (port), letter};
        }
        else if (spec.kind == "mirvane")
        {
            const auto config = folder + "/config";
            const auto home = folder + "/home";
            ::mkdir (config.c_str(), 0755);
            ::mkdir ((config + "/Mirvane").c_str(), 0755);
            ::mkdir (home.c_str(), 0755);
            std::ofstream (config + "/Mirvane/OscKeyTable.xml")
                << BenchTable::makeDocument (spec.rows, spec.letter);
            std::ofstream (config + "/Mirvane/Mirvane.stgs") << BenchTable::makeSettings (port);
            arguments = {spec.binary};
            environment = {{"XDG_CONFIG_HOME", config}, {"HOME", home}};
        }
        else
        {
            const auto script = "exec oscdump -L " + std::to_string (port) +
                                " | while read -r stamp path types value; do"
                                " if [ \"$path\" = " +
                                BenchTable::messageAddress +
                                " ] && [ \"$value\" = " + std::to_string (BenchTable::messageValue) +
                                " ]; then xdotool key " + letter + "; fi; done";
            arguments = {"/bin/sh", "-c", script};
        }

        const auto logFile = folder + "/output.log";
        started = now();
        pid = ::fork();

        if (pid < 0)
            return false;

        if (pid == 0)
        {
            ::setpgid (0, 0);

            for (const auto& [name, value] : environment)
                ::setenv (name.c_str(), value.c_str(), 1);

            const int output = ::open (logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

            if (output >= 0)
            {
                ::dup2 (output, STDOUT_FILENO);
                ::dup2 (output, STDERR_FILENO);
            }

            std::vector<char*> argv;

            for (auto& argument : arguments)
                argv.push_back (argument.data());

            argv.push_back (nullptr);
            ::execv (argv[0], argv.data());
            ::_exit (127);
        }

        ::setpgid (pid, pid);
        return true;
    }

    /** Waits until the port shows up as bound; returns the time from the start, or -1. */
    Nanos waitForBoundPort (int port, Nanos timeout) const
    {
        const auto deadline = started + timeout;

        while (now() < deadline)
        {
            if (isPortBound (port))
                return now() - started;

            if (hasExited())
                return -1;

            sleepFor (millis / 2);
        }

        return -1;
    }

    bool hasExited() const
    {
        int status = 0;
        return pid > 0 && ::waitpid (pid, &status, WNOHANG) == pid;
    }

    /** CPU time of all the receiver process's threads so far, in ns, from /proc. */
    Nanos cpuNanoseconds() const
    {
        Nanos total = 0;
        const auto tasks = "/proc/" + std::to_string (pid) + "/task";

        if (auto* folder = ::opendir (tasks.c_str()))
        {
            while (auto* entry = ::readdir (folder))
            {
                if (entry->d_name[0] == '.')
                    continue;

                std::ifstream stat (tasks + "/" + entry->d_name + "/schedstat");
                long long onCpu = 0;

                if (stat >> onCpu)
                    total += (Nanos) onCpu;
            }

            ::closedir (folder);
        }

        return total;
    }

    /** Resident memory of the receiver process in kB, from /proc. */
    long residentKilobytes() const
    {
        std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
        std::string line;

        while (std::getline (status, line))
            if (line.rfind ("VmRSS:", 0) == 0)
                return std::atol (line.c_str() + 6);

        return -1;
    }

    void stop()
    {
        if (pid <= 0)
            return;

        ::kill (-pid, SIGTERM);

        for (int i = 0; i < 200; ++i)
        {
            int status = 0;

            if (::waitpid (pid, &status, WNOHANG) == pid)
                break;

            if (i == 199)
            {
                ::kill (-pid, SIGKILL);
                ::waitpid (pid, &status, 0);
            }

            sleepFor (10 * millis);
        }

        // Whatever else the group held (the shell loop's children) goes too.
        ::kill (-pid, SIGKILL);
        pid = -1;
    }

    static bool isPortBound (int port)
    {
        char wanted[8];
        std::snprintf (wanted, sizeof (wanted), ":%04X", port);

        for (const char* table : {"/proc/net/udp", "/proc/net/udp6"})
        {
            std::ifstream file (table);
            std::string line;
            std::getline (file, line); // the header

            while (std::getline (file, line))
            {
                std::istringstream fields (line);
                std::string slot, local;
                fields >> slot >> local;

                if (local.size() > 5 && local.compare (local.size() - 5, 5, wanted) == 0)
                    return true;
            }
        }

        return false;
    }

private:
    pid_t pid = -1;
    Nanos started = 0;
};

int findFreePort()
{
    const int handle = ::socket (AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ::bind (handle, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    socklen_t length = sizeof (address);
    ::getsockname (handle, reinterpret_cast<sockaddr*> (&address), &length);
    ::close (handle);
    return ntohs (address.sin_port);
}

double percentile (std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::ceil (fraction * (double) values.size()) - 1;
    return values[std::min (index, values.size() - 1)];
}

//==============================================================================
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
    Run (const Options& o, Recorder& r)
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

    /** The receiver's own CPU time per message, at a rate every receiver but the shell
        loop keeps up with (the shell's pipeline is several processes, so it has none). */
    void measureCpu (Subject& subject)
    {
        if (subject.spec.kind == "shell")
            return;

        recorder.takeFocus();
        const int count = options.cpuMessages;
        const auto before = subject.receiver.cpuNanoseconds();
        const auto base = recorder.count (subject.track);
        subject.sender->sendPaced (count, millis / 5);
        recorder.waitForCount (subject.track, base + (size_t) count, now() + 10 * seconds);
        recorder.waitForQuiet (quietTime (subject), now() + 10 * seconds);
        const auto used = subject.receiver.cpuNanoseconds() - before;
        subject.result ("cpu_us_per_message", (double) used / 1000.0 / (double) count);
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
    Recorder& recorder;
};
} // namespace

int main (int argc, char** argv)
{
    Options options;

    if (! parseOptions (argc, argv, options))
    {
        std::fprintf (stderr, "usage: see the comment at the top of bench/Driver.cpp\n");
        return 2;
    }

    std::signal (SIGPIPE, SIG_IGN);
    prctl (PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); // wake-ups on time, for pacing

    std::vector<char> letters;

    for (const auto& spec : options.receivers)
        letters.push_back (spec.letter);

    Recorder recorder;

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
        subject->port = findFreePort();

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
        if (subject->spec.monitorOpen && ! recorder.openMirvaneMonitor())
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
        for (auto& subject : subjects)
            run.measureCpu (*subject);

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
