#include "support/WindowManager.h"

#include <X11/Xlib.h>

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
    if (! process.start ("openbox --sm-disable --replace", 0))
        return;

    for (int i = 0; i < 400 && ! running; ++i) // slow to start on a busy machine
    {
        juce::Thread::sleep (50);
        running = windowManagerAnnounced();
    }

    juce::Thread::sleep (200); // it announces itself before it has finished starting
}

ScopedWindowManager::~ScopedWindowManager()
{
    if (process.isRunning())
        process.kill();

    for (int i = 0; i < 100 && windowManagerAnnounced(); ++i)
        juce::Thread::sleep (20);
}
