#include "support/KeyRecorderWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

namespace
{
int ignoreErrors (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

struct KeyRecorderWindow::Impl
{
    Display* display = nullptr;
    Window window = None;
    bool mapped = false;
};

KeyRecorderWindow::KeyRecorderWindow (const std::string& title)
    : impl (std::make_unique<Impl>())
{
    impl->display = XOpenDisplay (nullptr);

    if (impl->display == nullptr)
        return;

    auto* d = impl->display;
    impl->window = XCreateSimpleWindow (d, DefaultRootWindow (d), 10, 10, 300, 100, 0, 0, 0);
    XSelectInput (d, impl->window, KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
    XStoreName (d, impl->window, title.c_str());
    XChangeProperty (d, impl->window, XInternAtom (d, "_NET_WM_NAME", False),
                     XInternAtom (d, "UTF8_STRING", False), 8, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (title.c_str()), (int) title.size());
    XMapRaised (d, impl->window);

    for (int i = 0; i < 500 && ! impl->mapped; ++i)
    {
        XWindowAttributes attributes{};
        XGetWindowAttributes (d, impl->window, &attributes);
        impl->mapped = attributes.map_state == IsViewable;

        if (! impl->mapped)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        // A window manager that was still starting can miss the first request.
        if (i % 100 == 99)
            XMapRaised (d, impl->window);
    }

    focus();
}

KeyRecorderWindow::~KeyRecorderWindow()
{
    if (impl->display != nullptr)
    {
        XDestroyWindow (impl->display, impl->window);
        XCloseDisplay (impl->display);
    }
}

bool KeyRecorderWindow::isReady() const
{
    return impl->mapped;
}

void KeyRecorderWindow::focus()
{
    // A window that is not viewable yet cannot take the focus; that must not end the test process.
    const auto previousHandler = XSetErrorHandler (&ignoreErrors);
    XRaiseWindow (impl->display, impl->window);
    XSetInputFocus (impl->display, impl->window, RevertToParent, CurrentTime);

    // With a window manager, ask it to activate the window too, as a click would.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = impl->window;
    event.xclient.message_type = XInternAtom (impl->display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    XSendEvent (impl->display, DefaultRootWindow (impl->display), False,
                SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync (impl->display, False);
    XSetErrorHandler (previousHandler);
}

std::vector<KeyRecorderWindow::Event> KeyRecorderWindow::waitForEvents (size_t count, int timeoutMilliseconds)
{
    std::vector<Event> events;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMilliseconds);

    while (events.size() < count && std::chrono::steady_clock::now() < end)
    {
        if (XPending (impl->display) == 0)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
            continue;
        }

        XEvent event;
        XNextEvent (impl->display, &event);

        if (event.type != KeyPress && event.type != KeyRelease)
            continue;

        Event recorded;
        recorded.press = event.type == KeyPress;
        const auto* name = XKeysymToString (XLookupKeysym (&event.xkey, 0));
        recorded.keysym = name != nullptr ? name : "?";
        recorded.modifiers = event.xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod5Mask);

        if (recorded.press)
        {
            char buffer[16] = {};
            KeySym typed = NoSymbol;
            const int length = XLookupString (&event.xkey, buffer, sizeof (buffer) - 1, &typed, nullptr);
            recorded.text.assign (buffer, (size_t) std::max (0, length));
            const auto* typedName = typed != NoSymbol ? XKeysymToString (typed) : nullptr;
            recorded.typedKeysym = typedName != nullptr ? typedName : "";
        }

        events.push_back (recorded);
    }

    return events;
}

std::string describe (const std::vector<KeyRecorderWindow::Event>& events)
{
    std::string text;

    for (const auto& e : events)
        text += (e.press ? "press " : "release ") + e.keysym + " " + std::to_string (e.modifiers) + "\n";

    return text;
}
