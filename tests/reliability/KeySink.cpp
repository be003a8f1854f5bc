#include "KeySink.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <poll.h>
#include <thread>

namespace
{
int ignoreErrors (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

struct KeySink::Impl
{
    Display* display = nullptr;
    Window window = None;
    bool mapped = false;
};

KeySink::KeySink()
    : impl (std::make_unique<Impl>())
{
    impl->display = XOpenDisplay (nullptr);

    if (impl->display == nullptr)
        return;

    XSetErrorHandler (&ignoreErrors);
    auto* d = impl->display;
    impl->window = XCreateSimpleWindow (d, DefaultRootWindow (d), 200, 200, 300, 100, 0, 0, 0);
    XSelectInput (d, impl->window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XStoreName (d, impl->window, "Mirvane key sink");
    XMapRaised (d, impl->window);

    for (int i = 0; i < 500 && ! impl->mapped; ++i)
    {
        XWindowAttributes attributes{};
        XGetWindowAttributes (d, impl->window, &attributes);
        impl->mapped = attributes.map_state == IsViewable;

        if (! impl->mapped)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

KeySink::~KeySink()
{
    if (impl->display != nullptr)
    {
        XDestroyWindow (impl->display, impl->window);
        XCloseDisplay (impl->display);
    }
}

bool KeySink::isReady() const
{
    return impl->mapped;
}

bool KeySink::focus()
{
    XRaiseWindow (impl->display, impl->window);
    XSetInputFocus (impl->display, impl->window, RevertToParent, CurrentTime);
    XSync (impl->display, False);

    Window focused = None;
    int revertTo = 0;
    XGetInputFocus (impl->display, &focused, &revertTo);
    return focused == impl->window;
}

bool KeySink::isWindowShown (const std::string& namePrefix)
{
    auto* d = impl->display;
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    bool shown = false;

    if (XQueryTree (d, DefaultRootWindow (d), &root, &parent, &children, &count) == 0)
        return false;

    for (unsigned int i = 0; i < count && ! shown; ++i)
    {
        char* name = nullptr;

        if (XFetchName (d, children[i], &name) != 0 && name != nullptr)
        {
            XWindowAttributes attributes{};
            XGetWindowAttributes (d, children[i], &attributes);
            shown = std::string (name).rfind (namePrefix, 0) == 0 && attributes.map_state == IsViewable;
            XFree (name);
        }
    }

    if (children != nullptr)
        XFree (children);

    return shown;
}

void KeySink::collect (std::vector<Event>& events, int waitMilliseconds)
{
    auto* d = impl->display;

    if (XPending (d) == 0)
    {
        pollfd fd{ConnectionNumber (d), POLLIN, 0};
        poll (&fd, 1, waitMilliseconds);
    }

    while (XPending (d) > 0)
    {
        XEvent event;
        XNextEvent (d, &event);

        if (event.type != KeyPress && event.type != KeyRelease)
            continue;

        const auto* name = XKeysymToString (XLookupKeysym (&event.xkey, 0));
        events.push_back ({event.type == KeyPress, name != nullptr ? name : "?"});
    }
}
