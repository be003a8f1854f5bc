#include "support/FakeTrayOwner.h"

#include <X11/Xlib.h>

#include <string>

struct FakeTrayOwner::Impl
{
    Display* display = nullptr;
    Window window = None;
    Atom selection = None;
};

FakeTrayOwner::FakeTrayOwner()
    : impl (std::make_unique<Impl>())
{
    impl->display = XOpenDisplay (nullptr);

    if (impl->display == nullptr)
        return;

    const auto screen = DefaultScreen (impl->display);
    impl->window =
        XCreateSimpleWindow (impl->display, RootWindow (impl->display, screen), 0, 0, 1, 1, 0, 0, 0);
    impl->selection =
        XInternAtom (impl->display, ("_NET_SYSTEM_TRAY_S" + std::to_string (screen)).c_str(), False);
    XSetSelectionOwner (impl->display, impl->selection, impl->window, CurrentTime);
    XSync (impl->display, False);
}

FakeTrayOwner::~FakeTrayOwner()
{
    if (impl->display == nullptr)
        return;

    XDestroyWindow (impl->display, impl->window);
    XCloseDisplay (impl->display);
}

bool FakeTrayOwner::ownsSelection() const
{
    return impl->display != nullptr && XGetSelectionOwner (impl->display, impl->selection) == impl->window;
}
