// mirvane_key_recorder: a titled top-level window that takes the keyboard focus and prints
// every key event it receives, one line each:
//
//   press <keysym> <state>[ text=<typed text>][ time=<ms>]
//   release <keysym> <state>[ time=<ms>]
//
// <state> is the event's Shift, Control, Mod1 (Alt) and Mod5 bits in hex; with --times, <ms> is
// the X server's time of the event in milliseconds (key-down and key-up times). Bytes of the typed
// text outside printable ASCII are written as \xNN. A line "title <new title>" on stdin
// renames the window; the answer "title <new title>" comes once the server has the change.

#include "RecorderTool.h"
#include "support/KeyRecorderWindow.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <time.h>
#include <unistd.h>

namespace
{
using namespace RecorderTool;

bool printTimes = false;

void printKeyEvent (const KeyRecorderWindow::Event& event)
{
    char line[512];
    std::snprintf (line, sizeof (line), "%s %s 0x%x", event.press ? "press" : "release",
                   event.keysym == "?" ? "NoSymbol" : event.keysym.c_str(), event.modifiers);

    std::string text = line;

    if (event.press && ! event.text.empty())
        text += " text=" + escapeText (event.text);

    if (printTimes)
        text += " time=" + std::to_string (event.time);

    printLine (text);
}

/** Reads "title ..." commands from stdin and renames the window. */
class Commands
{
public:
    explicit Commands (KeyRecorderWindow& w)
        : window (w)
    {
    }

    bool isOpen() const { return stdinOpen; }

    void read()
    {
        char buffer[1024];
        const auto count = ::read (STDIN_FILENO, buffer, sizeof (buffer));

        if (count <= 0)
        {
            if (count == 0 || errno != EINTR)
                stdinOpen = false;

            return;
        }

        pendingInput.append (buffer, (size_t) count);

        for (auto end = pendingInput.find ('\n'); end != std::string::npos; end = pendingInput.find ('\n'))
        {
            const auto command = pendingInput.substr (0, end);
            pendingInput.erase (0, end + 1);

            if (command.rfind ("title ", 0) == 0)
            {
                window.setTitle (command.substr (6));
                printLine (command);
            }
        }
    }

private:
    KeyRecorderWindow& window;
    bool stdinOpen = true;
    std::string pendingInput;
};

/** Prints key events until stopped or the deadline has passed. */
void record (KeyRecorderWindow& window, double deadline)
{
    Commands commands (window);

    while (! stopRequested)
    {
        window.readArrived (&printKeyEvent);

        const double remaining = deadline - secondsNow();

        if (remaining <= 0.0)
            break;

        pollfd fds[2] = {{window.eventDescriptor(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const nfds_t count = commands.isOpen() ? 2 : 1;
        const int result = poll (fds, count, (int) (remaining < 0.2 ? remaining * 1000.0 + 1.0 : 200.0));

        if (result < 0 && errno != EINTR)
            break;

        if (commands.isOpen() && (fds[1].revents & (POLLIN | POLLHUP)) != 0)
            commands.read();
    }
}
} // namespace

int main (int argc, char** argv)
{
    Options options{"Mirvane Key Recorder"};

    if (! parseOptions (argc, argv, "mirvane_key_recorder", options))
        return 2;

    stopOnSignals();
    printTimes = options.times;

    const double deadline = secondsNow() + options.timeoutSeconds;
    KeyRecorderWindow window (options.title, {100, 100, 400, 120});

    if (window.eventDescriptor() < 0)
    {
        std::fprintf (stderr, "mirvane_key_recorder: cannot open the display\n");
        return 1;
    }

    const double focusSeconds = std::min (10.0, deadline - secondsNow());

    if (! window.isReady() || ! window.takeFocus ((int) (focusSeconds * 1000.0)))
        std::fprintf (stderr, "mirvane_key_recorder: the window did not get the keyboard focus\n");

    printLine ("ready");
    record (window, deadline);
    return 0;
}
