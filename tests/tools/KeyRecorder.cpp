// mirvane_key_recorder: a titled top-level window that takes the keyboard focus and prints
// every key event it receives, one line each:
//
//   press <keysym> <state>[ text=<typed text>]
//   release <keysym> <state>
//
// <state> is the event's Shift, Control, Mod1 (Alt) and Mod5 bits in hex. Bytes of the typed
// text outside printable ASCII are written as \xNN. A line "title <new title>" on stdin
// renames the window; the answer "title <new title>" comes once the server has the change.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
volatile std::sig_atomic_t stopRequested = 0;

void requestStop (int)
{
    stopRequested = 1;
}

int ignoreXError (Display* display, XErrorEvent* error)
{
    char text[256] = {};
    XGetErrorText (display, error->error_code, text, sizeof (text));
    std::fprintf (stderr, "mirvane_key_recorder: X error ignored: %s\n", text);
    return 0;
}

double secondsNow()
{
    timespec now{};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}

void printLine (const std::string& line)
{
    std::fputs (line.c_str(), stdout);
    std::fputc ('\n', stdout);
    std::fflush (stdout);
}

std::string escapeText (const char* text, int length)
{
    std::string result;

    for (int i = 0; i < length; ++i)
    {
        const auto byte = (unsigned char) text[i];

        if (byte > 0x20 && byte < 0x7F && byte != '\\')
        {
            result += (char) byte;
        }
        else
        {
            char escaped[8];
            std::snprintf (escaped, sizeof (escaped), "\\x%02x", byte);
            result += escaped;
        }
    }

    return result;
}

struct Options
{
    std::string title = "Mirvane Key Recorder";
    double timeoutSeconds = 60.0;
};

bool parseOptions (int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];

        if (argument == "--title" && i + 1 < argc)
            options.title = argv[++i];
        else if (argument == "--timeout" && i + 1 < argc)
            options.timeoutSeconds = std::atof (argv[++i]);
        else
            return false;
    }

    return options.timeoutSeconds > 0.0;
}

class Recorder
{
public:
    explicit Recorder (Display* d)
        : display (d)
    {
        root = DefaultRootWindow (display);
        netWmName = XInternAtom (display, "_NET_WM_NAME", False);
        netActiveWindow = XInternAtom (display, "_NET_ACTIVE_WINDOW", False);
        netSupportingWmCheck = XInternAtom (display, "_NET_SUPPORTING_WM_CHECK", False);
        utf8String = XInternAtom (display, "UTF8_STRING", False);
    }

    void createWindow (const std::string& title)
    {
        const int screen = DefaultScreen (display);
        window = XCreateSimpleWindow (display, root, 100, 100, 400, 120, 1, BlackPixel (display, screen),
                                      WhitePixel (display, screen));

        XSelectInput (display, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
        XSelectInput (display, root, PropertyChangeMask);

        XWMHints hints{};
        hints.flags = InputHint | StateHint;
        hints.input = True;
        hints.initial_state = NormalState;
        XSetWMHints (display, window, &hints);

        setTitle (title);
    }

    void setTitle (const std::string& title)
    {
        XTextProperty property{};
        char* list[] = {const_cast<char*> (title.c_str())};

        if (Xutf8TextListToTextProperty (display, list, 1, XStdICCTextStyle, &property) >= Success)
        {
            XSetWMName (display, window, &property);
            XFree (property.value);
        }

        XChangeProperty (display, window, netWmName, utf8String, 8, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (title.c_str()), (int) title.size());
        XSync (display, False);
    }

    /** Maps the window and waits until it has the input focus (and, under a window manager,
        is the active window). Returns false when that did not happen in time. */
    bool showAndFocus (double deadline)
    {
        XMapRaised (display, window);

        if (! waitFor (deadline, [this] { return mapped; }))
            return false;

        XSetInputFocus (display, window, RevertToParent, CurrentTime);
        XRaiseWindow (display, window);

        if (hasWindowManager())
            requestActivation();

        XSync (display, False);

        return waitFor (deadline,
                        [this]
                        {
                            Window focus = None;
                            int revertTo = 0;
                            XGetInputFocus (display, &focus, &revertTo);
                            return focus == window && (! hasWindowManager() || activeWindow() == window);
                        });
    }

    /** Prints key events until stopped or the deadline has passed. */
    void record (double deadline)
    {
        while (! stopRequested)
        {
            handlePendingEvents();

            const double remaining = deadline - secondsNow();

            if (remaining <= 0.0)
                break;

            pollfd fds[2] = {{ConnectionNumber (display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            const nfds_t count = stdinOpen ? 2 : 1;
            const int result = poll (fds, count, (int) (remaining < 0.2 ? remaining * 1000.0 + 1.0 : 200.0));

            if (result < 0 && errno != EINTR)
                break;

            if (stdinOpen && (fds[1].revents & (POLLIN | POLLHUP)) != 0)
                readCommands();
        }
    }

private:
    template <typename Condition>
    bool waitFor (double deadline, Condition condition)
    {
        while (! stopRequested)
        {
            handlePendingEvents();

            if (condition())
                return true;

            if (secondsNow() >= deadline)
                return false;

            pollfd fd{ConnectionNumber (display), POLLIN, 0};
            poll (&fd, 1, 20);
        }

        return false;
    }

    void handlePendingEvents()
    {
        while (XPending (display) > 0)
        {
            XEvent event{};
            XNextEvent (display, &event);

            if (event.type == MapNotify && event.xmap.window == window)
                mapped = true;
            else if (event.type == KeyPress || event.type == KeyRelease)
                printKeyEvent (event.xkey);
        }
    }

    void printKeyEvent (XKeyEvent& event)
    {
        const unsigned int state = event.state & (ShiftMask | ControlMask | Mod1Mask | Mod5Mask);
        const KeySym keysym = XLookupKeysym (&event, 0);
        const char* name = keysym == NoSymbol ? nullptr : XKeysymToString (keysym);

        char line[512];
        std::snprintf (line, sizeof (line), "%s %s 0x%x", event.type == KeyPress ? "press" : "release",
                       name != nullptr ? name : "NoSymbol", state);

        std::string text = line;

        if (event.type == KeyPress)
        {
            char typed[64] = {};
            KeySym ignored = NoSymbol;
            const int length = XLookupString (&event, typed, sizeof (typed), &ignored, nullptr);

            if (length > 0)
                text += " text=" + escapeText (typed, length);
        }

        printLine (text);
    }

    void readCommands()
    {
        char buffer[1024];
        const auto count = read (STDIN_FILENO, buffer, sizeof (buffer));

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
                setTitle (command.substr (6));
                printLine (command);
            }
        }
    }

    bool hasWindowManager() const { return readWindowProperty (root, netSupportingWmCheck) != None; }

    Window activeWindow() const { return readWindowProperty (root, netActiveWindow); }

    Window readWindowProperty (Window owner, Atom property) const
    {
        Atom actualType = None;
        int actualFormat = 0;
        unsigned long numItems = 0, bytesAfter = 0;
        unsigned char* data = nullptr;
        Window result = None;

        if (XGetWindowProperty (display, owner, property, 0, 1, False, XA_WINDOW, &actualType, &actualFormat,
                                &numItems, &bytesAfter, &data) == Success &&
            data != nullptr)
        {
            if (actualType == XA_WINDOW && actualFormat == 32 && numItems == 1)
                result = (Window) * reinterpret_cast<unsigned long*> (data);

            XFree (data);
        }

        return result;
    }

    /** Asks the window manager to activate the window, the way a pager would. */
    void requestActivation()
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = netActiveWindow;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent (display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }

    Display* display;
    Window root = None;
    Window window = None;
    Atom netWmName = None, netActiveWindow = None, netSupportingWmCheck = None, utf8String = None;
    bool mapped = false;
    bool stdinOpen = true;
    std::string pendingInput;
};
} // namespace

int main (int argc, char** argv)
{
    Options options;

    if (! parseOptions (argc, argv, options))
    {
        std::fprintf (stderr, "usage: mirvane_key_recorder [--title TITLE] [--timeout SECONDS]\n");
        return 2;
    }

    struct sigaction action
    {
    };
    action.sa_handler = requestStop;
    sigemptyset (&action.sa_mask);
    sigaction (SIGTERM, &action, nullptr);
    sigaction (SIGINT, &action, nullptr);

    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        std::fprintf (stderr, "mirvane_key_recorder: cannot open the display\n");
        return 1;
    }

    XSetErrorHandler (ignoreXError);

    const double deadline = secondsNow() + options.timeoutSeconds;
    Recorder recorder (display);
    recorder.createWindow (options.title);

    const double focusDeadline = secondsNow() + 10.0;

    if (! recorder.showAndFocus (focusDeadline < deadline ? focusDeadline : deadline))
        std::fprintf (stderr, "mirvane_key_recorder: the window did not get the keyboard focus\n");

    printLine ("ready");
    recorder.record (deadline);

    XCloseDisplay (display);
    return 0;
}
