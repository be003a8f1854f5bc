#include "support/KeyRecorderWindow.h"

#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <poll.h>
#include <thread>

namespace
{
int ignoreErrors (Display*, XErrorEvent*)
{
    return 0;
}

/** Windows come and go while a test looks at them (tooltips, windows not viewable yet): an
    error about one must not end the process. */
class IgnoredErrors
{
public:
    explicit IgnoredErrors (Display* d)
        : display (d)
    {
        XSync (display, False);
        previous = XSetErrorHandler (&ignoreErrors);
    }

    ~IgnoredErrors()
    {
        XSync (display, False);
        XSetErrorHandler (previous);
    }

private:
    Display* display;
    int (*previous) (Display*, XErrorEvent*) = nullptr;
};
} // namespace

struct KeyRecorderWindow::Impl
{
    Display* events = nullptr;  // the window's events are read here
    Display* control = nullptr; // everything else
    Window window = None;
    bool mapped = false;
    bool names = true;
    std::vector<Event> pending; // read from the connection, not handed out yet
    Atom netWmName = None, netActiveWindow = None, netSupportingWmCheck = None, utf8String = None,
         netWmPid = None;
    int xkbEventType = -1; // the XKB extension's events, to follow a changed keymap

    Window readWindowProperty (Window owner, Atom property) const
    {
        return (Window) readNumber (owner, property, XA_WINDOW);
    }

    /** A property that holds one 32-bit value of this type; 0 when there is none. */
    unsigned long readNumber (Window owner, Atom property, Atom type) const
    {
        Atom actualType = None;
        int actualFormat = 0;
        unsigned long numItems = 0, bytesAfter = 0;
        unsigned char* data = nullptr;
        unsigned long result = 0;

        if (XGetWindowProperty (control, owner, property, 0, 1, False, type, &actualType, &actualFormat,
                                &numItems, &bytesAfter, &data) == Success &&
            data != nullptr)
        {
            if (actualType == type && actualFormat == 32 && numItems == 1)
                result = *reinterpret_cast<unsigned long*> (data);

            XFree (data);
        }

        return result;
    }

    bool hasWindowManager() const
    {
        return readWindowProperty (DefaultRootWindow (control), netSupportingWmCheck) != None;
    }

    /** The first viewable window under this one, other than ours, whose name matches (and,
        when pid is not 0, that this process says it owns, _NET_WM_PID). */
    Window findWindow (Window parent, const std::string& name, bool prefix, long pid = 0) const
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
            if (children[i] != window && XGetWMName (control, children[i], &windowName) != 0 &&
                windowName.value != nullptr)
            {
                const std::string text (reinterpret_cast<const char*> (windowName.value), windowName.nitems);
                const bool matches = prefix ? text.rfind (name, 0) == 0 : text == name;

                if (matches && XGetWindowAttributes (control, children[i], &attributes) != 0 &&
                    attributes.map_state == IsViewable &&
                    (pid == 0 || readNumber (children[i], netWmPid, XA_CARDINAL) == (unsigned long) pid))
                    found = children[i];

                XFree (windowName.value);
            }

            if (found == None)
                found = findWindow (children[i], name, prefix, pid);
        }

        if (children != nullptr)
            XFree (children);

        return found;
    }

    Event makeEvent (XKeyEvent& key) const
    {
        Event recorded;
        recorded.press = key.type == KeyPress;
        recorded.keycode = key.keycode;
        recorded.time = key.time;

        if (! names)
            return recorded;

        const auto* name = XKeysymToString (XLookupKeysym (&key, 0));
        recorded.keysym = name != nullptr ? name : "?";
        recorded.modifiers = key.state & (ShiftMask | ControlMask | Mod1Mask | Mod5Mask);

        if (recorded.press)
        {
            char buffer[64] = {};
            KeySym typed = NoSymbol;
            const int length = XLookupString (&key, buffer, sizeof (buffer), &typed, nullptr);
            recorded.text.assign (buffer, (size_t) std::max (0, length));
            const auto* typedName = typed != NoSymbol ? XKeysymToString (typed) : nullptr;
            recorded.typedKeysym = typedName != nullptr ? typedName : "";
        }

        return recorded;
    }
};

KeyRecorderWindow::KeyRecorderWindow (const std::string& title)
    : KeyRecorderWindow (title, Placement{})
{
}

KeyRecorderWindow::KeyRecorderWindow (const std::string& title, const Placement& placement)
    : impl (std::make_unique<Impl>())
{
    impl->names = placement.names;
    impl->events = XOpenDisplay (nullptr);
    impl->control = XOpenDisplay (nullptr);

    if (impl->events == nullptr || impl->control == nullptr)
        return;

    auto* d = impl->events;

    // Follow keymap changes as toolkits do, so that keys put on spare keycodes read right.
    int opcode = 0, errorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;

    if (XkbQueryExtension (d, &opcode, &impl->xkbEventType, &errorBase, &major, &minor) != False)
        XkbSelectEvents (d, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    else
        impl->xkbEventType = -1;

    impl->netWmName = XInternAtom (d, "_NET_WM_NAME", False);
    impl->netActiveWindow = XInternAtom (d, "_NET_ACTIVE_WINDOW", False);
    impl->netSupportingWmCheck = XInternAtom (d, "_NET_SUPPORTING_WM_CHECK", False);
    impl->netWmPid = XInternAtom (d, "_NET_WM_PID", False);
    impl->utf8String = XInternAtom (d, "UTF8_STRING", False);

    const int screen = DefaultScreen (d);
    impl->window = XCreateSimpleWindow (d, DefaultRootWindow (d), placement.x, placement.y, placement.width,
                                        placement.height, 0, BlackPixel (d, screen), BlackPixel (d, screen));
    XSelectInput (d, impl->window,
                  KeyPressMask | (placement.releases ? KeyReleaseMask : 0) | StructureNotifyMask |
                      FocusChangeMask);

    XWMHints hints{};
    hints.flags = InputHint | StateHint;
    hints.input = True;
    hints.initial_state = NormalState;
    XSetWMHints (d, impl->window, &hints);
    XSync (d, False);

    setTitle (title);
    XMapRaised (d, impl->window);
    XSync (d, False);

    for (int i = 0; i < 500 && ! impl->mapped; ++i)
    {
        XWindowAttributes attributes{};
        XGetWindowAttributes (impl->control, impl->window, &attributes);
        impl->mapped = attributes.map_state == IsViewable;

        if (! impl->mapped)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        // A window manager that was still starting can miss the first request.
        if (i % 100 == 99)
        {
            XMapRaised (impl->control, impl->window);
            XSync (impl->control, False);
        }
    }

    focus();
}

KeyRecorderWindow::~KeyRecorderWindow()
{
    if (impl->control != nullptr)
        XCloseDisplay (impl->control);

    if (impl->events != nullptr)
    {
        if (impl->window != None)
            XDestroyWindow (impl->events, impl->window);

        XCloseDisplay (impl->events);
    }
}

bool KeyRecorderWindow::isReady() const
{
    return impl->mapped;
}

bool KeyRecorderWindow::focus()
{
    if (impl->control == nullptr || impl->window == None)
        return false;

    auto* d = impl->control;
    const IgnoredErrors ignored (d); // a window that is not viewable yet cannot take the focus
    XRaiseWindow (d, impl->window);
    XSetInputFocus (d, impl->window, RevertToParent, CurrentTime);

    // With a window manager, ask it to activate the window too, as a click would.
    if (impl->hasWindowManager())
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = impl->window;
        event.xclient.message_type = impl->netActiveWindow;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent (d, DefaultRootWindow (d), False, SubstructureRedirectMask | SubstructureNotifyMask,
                    &event);
    }

    XSync (d, False);
    Window focused = None;
    int revertTo = 0;
    XGetInputFocus (d, &focused, &revertTo);
    return focused == impl->window;
}

bool KeyRecorderWindow::hasFocus()
{
    if (impl->control == nullptr)
        return false;

    Window focused = None;
    int revertTo = 0;
    XGetInputFocus (impl->control, &focused, &revertTo);

    return focused == impl->window &&
           (! impl->hasWindowManager() || impl->readWindowProperty (DefaultRootWindow (impl->control),
                                                                    impl->netActiveWindow) == impl->window);
}

bool KeyRecorderWindow::takeFocus (int timeoutMilliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMilliseconds);

    for (;;)
    {
        focus();

        if (hasFocus())
            return true;

        if (std::chrono::steady_clock::now() >= end)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}

void KeyRecorderWindow::setTitle (const std::string& title)
{
    auto* d = impl->control;

    if (d == nullptr || impl->window == None)
        return;

    XTextProperty property{};
    char* list[] = {const_cast<char*> (title.c_str())};

    if (Xutf8TextListToTextProperty (d, list, 1, XStdICCTextStyle, &property) >= Success)
    {
        XSetWMName (d, impl->window, &property);
        XFree (property.value);
    }

    XChangeProperty (d, impl->window, impl->netWmName, impl->utf8String, 8, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (title.c_str()), (int) title.size());
    XSync (d, False);
}

bool KeyRecorderWindow::isWindowShown (const std::string& name, bool prefix)
{
    if (impl->control == nullptr)
        return false;

    const IgnoredErrors ignored (impl->control);
    return impl->findWindow (DefaultRootWindow (impl->control), name, prefix) != None;
}

bool KeyRecorderWindow::focusWindowNamed (const std::string& name, long pid)
{
    if (impl->control == nullptr)
        return false;

    auto* d = impl->control;
    const IgnoredErrors ignored (d);
    const auto found = impl->findWindow (DefaultRootWindow (d), name, false, pid);

    if (found == None)
        return false;

    XRaiseWindow (d, found);
    XSetInputFocus (d, found, RevertToParent, CurrentTime);
    return true;
}

unsigned int KeyRecorderWindow::keycodeOf (const std::string& keysymName)
{
    if (impl->control == nullptr)
        return 0;

    const auto keysym = XStringToKeysym (keysymName.c_str());
    return keysym == NoSymbol ? 0 : XKeysymToKeycode (impl->control, keysym);
}

//==============================================================================
int KeyRecorderWindow::eventDescriptor() const
{
    return impl->events != nullptr ? ConnectionNumber (impl->events) : -1;
}

bool KeyRecorderWindow::waitForData (int timeoutMilliseconds)
{
    if (impl->events == nullptr)
        return false;

    if (XQLength (impl->events) > 0)
        return true;

    pollfd descriptor{ConnectionNumber (impl->events), POLLIN, 0};
    return poll (&descriptor, 1, timeoutMilliseconds) > 0;
}

void KeyRecorderWindow::readArrived (const std::function<void (const Event&)>& onKey)
{
    auto* d = impl->events;

    if (d == nullptr)
        return;

    XEventsQueued (d, QueuedAfterReading);

    while (XQLength (d) > 0)
    {
        XEvent event;
        XNextEvent (d, &event);

        if (event.type == KeyPress || event.type == KeyRelease)
            onKey (impl->makeEvent (event.xkey));
        else if (event.type == impl->xkbEventType &&
                 reinterpret_cast<XkbEvent&> (event).any.xkb_type == XkbMapNotify)
            XkbRefreshKeyboardMapping (&reinterpret_cast<XkbEvent&> (event).map);
    }
}

void KeyRecorderWindow::collect (std::vector<Event>& events, int waitMilliseconds)
{
    if (impl->pending.empty() && waitForData (waitMilliseconds))
        readArrived ([this] (const Event& event) { impl->pending.push_back (event); });

    events.insert (events.end(), impl->pending.begin(), impl->pending.end());
    impl->pending.clear();
}

std::vector<KeyRecorderWindow::Event> KeyRecorderWindow::waitForEvents (size_t count, int timeoutMilliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMilliseconds);
    auto& pending = impl->pending;

    for (auto now = std::chrono::steady_clock::now(); pending.size() < count && now < end;
         now = std::chrono::steady_clock::now())
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - now).count();

        if (waitForData ((int) std::min<long long> (left, 50) + 1))
            readArrived ([&pending] (const Event& event) { pending.push_back (event); });
    }

    // What came after the first count events stays for the next call.
    const auto taken = std::min (count, pending.size());
    std::vector<Event> events (pending.begin(), pending.begin() + (long) taken);
    pending.erase (pending.begin(), pending.begin() + (long) taken);
    return events;
}

std::string describe (const std::vector<KeyRecorderWindow::Event>& events)
{
    std::string text;

    for (const auto& e : events)
        text += (e.press ? "press " : "release ") + e.keysym + " " + std::to_string (e.modifiers) + "\n";

    return text;
}
