// mirvane_fake_tray: a minimal system-tray manager. It owns the selection
// _NET_SYSTEM_TRAY_S<screen> of the default screen, announces itself with the MANAGER
// message on the root window, and docks icons by reparenting them into its own strip.
//
// Prints "ready" once it owns the selection, "dock 0x<window>" for every dock request and
// "undock 0x<window>" when a docked icon goes away. Runs until SIGTERM.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <string>
#include <vector>

namespace
{
volatile std::sig_atomic_t stopRequested = 0;

void requestStop (int)
{
    stopRequested = 1;
}

int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

constexpr long requestDock = 0;
constexpr int iconSize = 24;

void printLine (const char* verb, Window window)
{
    std::printf ("%s 0x%lx\n", verb, (unsigned long) window);
    std::fflush (stdout);
}

class FakeTray
{
public:
    explicit FakeTray (Display* d)
        : display (d)
    {
        screen = DefaultScreen (display);
        root = RootWindow (display, screen);
        selection = XInternAtom (display, ("_NET_SYSTEM_TRAY_S" + std::to_string (screen)).c_str(), False);
        manager = XInternAtom (display, "MANAGER", False);
        opcode = XInternAtom (display, "_NET_SYSTEM_TRAY_OPCODE", False);
        orientation = XInternAtom (display, "_NET_SYSTEM_TRAY_ORIENTATION", False);
    }

    bool acquire()
    {
        // Override-redirect keeps window managers from managing (and focusing) the strip.
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel (display, screen);
        attributes.event_mask = PropertyChangeMask | SubstructureNotifyMask | StructureNotifyMask;

        strip = XCreateWindow (display, root, 0, 0, iconSize * 8, iconSize, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);

        long horizontal = 0;
        XChangeProperty (display, strip, orientation, XA_CARDINAL, 32, PropModeReplace,
                         reinterpret_cast<unsigned char*> (&horizontal), 1);

        const Time now = serverTime();
        XSetSelectionOwner (display, selection, strip, now);

        if (XGetSelectionOwner (display, selection) != strip)
            return false;

        XMapWindow (display, strip);

        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = root;
        event.xclient.message_type = manager;
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) now;
        event.xclient.data.l[1] = (long) selection;
        event.xclient.data.l[2] = (long) strip;
        XSendEvent (display, root, False, StructureNotifyMask, &event);
        XSync (display, False);
        return true;
    }

    void run()
    {
        while (! stopRequested)
        {
            while (XPending (display) > 0)
            {
                XEvent event{};
                XNextEvent (display, &event);
                handle (event);
            }

            pollfd fd{ConnectionNumber (display), POLLIN, 0};

            if (poll (&fd, 1, 200) < 0 && errno != EINTR)
                break;
        }
    }

    bool lostSelection() const { return lost; }

private:
    /** A timestamp from the server, as the selection rules ask for. */
    Time serverTime()
    {
        XChangeProperty (display, strip, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                         reinterpret_cast<const unsigned char*> ("mirvane_fake_tray"), 17);

        XEvent event{};
        XWindowEvent (display, strip, PropertyChangeMask, &event);
        return event.xproperty.time;
    }

    void handle (XEvent& event)
    {
        switch (event.type)
        {
            case ClientMessage:
                if (event.xclient.message_type == opcode && event.xclient.data.l[1] == requestDock)
                    dock ((Window) event.xclient.data.l[2]);
                break;

            case SelectionClear:
                if (event.xselectionclear.selection == selection)
                {
                    lost = true;
                    stopRequested = 1;
                }
                break;

            case SelectionRequest:
                refuse (event.xselectionrequest);
                break;

            case DestroyNotify:
                forget (event.xdestroywindow.window);
                break;

            case ReparentNotify:
                if (event.xreparent.parent != strip)
                    forget (event.xreparent.window);
                break;

            default:
                break;
        }
    }

    void dock (Window icon)
    {
        if (icon == None || std::find (icons.begin(), icons.end(), icon) != icons.end())
            return;

        printLine ("dock", icon);

        XAddToSaveSet (display, icon);
        XReparentWindow (display, icon, strip, iconSize * (int) icons.size(), 0);
        XResizeWindow (display, icon, iconSize, iconSize);
        XMapRaised (display, icon);
        XSync (display, False);
        icons.push_back (icon);
    }

    void forget (Window icon)
    {
        const auto found = std::find (icons.begin(), icons.end(), icon);

        if (found == icons.end())
            return;

        icons.erase (found);
        printLine ("undock", icon);
    }

    void refuse (const XSelectionRequestEvent& request)
    {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.property = None;
        reply.xselection.time = request.time;
        XSendEvent (display, request.requestor, False, NoEventMask, &reply);
    }

    Display* display;
    int screen = 0;
    Window root = None, strip = None;
    Atom selection = None, manager = None, opcode = None, orientation = None;
    std::vector<Window> icons;
    bool lost = false;
};
} // namespace

int main()
{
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
        std::fprintf (stderr, "mirvane_fake_tray: cannot open the display\n");
        return 1;
    }

    XSetErrorHandler (ignoreXError);

    FakeTray tray (display);

    if (! tray.acquire())
    {
        std::fprintf (stderr, "mirvane_fake_tray: another tray owns the selection\n");
        XCloseDisplay (display);
        return 1;
    }

    std::printf ("ready\n");
    std::fflush (stdout);

    tray.run();

    if (tray.lostSelection())
        std::fprintf (stderr, "mirvane_fake_tray: another tray took the selection\n");

    XCloseDisplay (display);
    return 0;
}
