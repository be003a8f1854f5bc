#include "support/WindowManager.h"

#include <X11/Xlib.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
bool windowManagerAnnounced()
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const auto check = XInternAtom (display, "_NET_SUPPORTING_WM_CHECK", False);
    const bool found =
        XGetWindowProperty (display, DefaultRootWindow (display), check, 0, 1, False, AnyPropertyType, &type,
                            &format, &items, &after, &data) == Success &&
        items == 1;

    if (data != nullptr)
        XFree (data);

    XCloseDisplay (display);
    return found;
}
} // namespace

ScopedWindowManager::ScopedWindowManager()
{
    // Its own quiet standard streams: under CTest the test's own may be closed.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);

    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen (&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);

    char* const arguments[] = {const_cast<char*> ("openbox"), const_cast<char*> ("--sm-disable"),
                               const_cast<char*> ("--replace"), nullptr};
    pid_t pid = 0;
    const bool started = posix_spawnp (&pid, "openbox", &actions, nullptr, arguments, environ) == 0;
    posix_spawn_file_actions_destroy (&actions);

    if (! started)
        return;

    processId = pid;

    for (int i = 0; i < 400 && ! running; ++i) // slow to start on a busy machine
    {
        juce::Thread::sleep (50);
        running = windowManagerAnnounced();
    }

    juce::Thread::sleep (200); // it announces itself before it has finished starting
}

ScopedWindowManager::~ScopedWindowManager()
{
    if (processId > 0)
    {
        ::kill (processId, SIGTERM);
        ::waitpid (processId, nullptr, 0);
    }

    for (int i = 0; i < 100 && windowManagerAnnounced(); ++i)
        juce::Thread::sleep (20);
}
