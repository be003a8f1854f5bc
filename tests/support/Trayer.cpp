#include "support/Trayer.h"

#include <juce_core/juce_core.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

namespace
{
bool trayOwned()
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    const auto name = "_NET_SYSTEM_TRAY_S" + std::to_string (DefaultScreen (display));
    const bool owned = XGetSelectionOwner (display, XInternAtom (display, name.c_str(), False)) != None;
    XCloseDisplay (display);
    return owned;
}

bool errorRaised = false;

int noteError (Display*, XErrorEvent*)
{
    errorRaised = true;
    return 0;
}

/** The _NET_WM_PID of a window, 0 when it has none. */
long processOf (Display* display, Window window)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = 0;

    if (XGetWindowProperty (display, window, XInternAtom (display, "_NET_WM_PID", False), 0, 1, False,
                            XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
        type == XA_CARDINAL && format == 32 && items == 1)
        pid = reinterpret_cast<long*> (data)[0];

    if (data != nullptr)
        XFree (data);

    return pid;
}
} // namespace

Trayer::~Trayer()
{
    stop();
}

bool Trayer::start()
{
    stop();

    // Its own quiet standard streams: under CTest the test's own may be closed.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);

    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen (&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);

    char* const arguments[] = {const_cast<char*> ("trayer"), nullptr};
    pid_t pid = 0;
    const bool started = posix_spawnp (&pid, "trayer", &actions, nullptr, arguments, environ) == 0;
    posix_spawn_file_actions_destroy (&actions);

    if (! started)
        return false;

    processId = pid;

    for (int i = 0; i < 400; ++i) // slow to start on a busy machine
    {
        if (trayOwned())
            return true;

        juce::Thread::sleep (50);
    }

    return false;
}

void Trayer::stop()
{
    if (processId <= 0)
        return;

    ::kill (processId, SIGTERM);
    ::waitpid (processId, nullptr, 0);
    processId = 0;

    for (int i = 0; i < 100 && trayOwned(); ++i)
        juce::Thread::sleep (20);
}

bool Trayer::holds (void* windowHandle) const
{
    if (processId <= 0 || windowHandle == nullptr)
        return false;

    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    // Up from the window to the top level: trayer embeds each icon in a socket inside its
    // panel, which names trayer's process. The window may be gone meanwhile.
    XSync (display, False);
    errorRaised = false;
    const auto previous = XSetErrorHandler (&noteError);

    bool held = false;
    auto window = (Window) reinterpret_cast<std::uintptr_t> (windowHandle);
    const auto root = DefaultRootWindow (display);

    while (window != None && window != root && ! errorRaised)
    {
        XWindowAttributes attributes{};

        if (processOf (display, window) == processId)
        {
            held = XGetWindowAttributes (display, (Window) reinterpret_cast<std::uintptr_t> (windowHandle),
                                         &attributes) != 0 &&
                   attributes.map_state == IsViewable;
            break;
        }

        Window parent = None, treeRoot = None;
        Window* children = nullptr;
        unsigned int count = 0;

        if (XQueryTree (display, window, &treeRoot, &parent, &children, &count) == 0)
            break;

        if (children != nullptr)
            XFree (children);

        window = parent;
    }

    XSync (display, False);
    XSetErrorHandler (previous);
    XCloseDisplay (display);
    return held && ! errorRaised;
}
