// The X11 tray watch: the owner of the system-tray selection of the default screen, asked on a
// display connection of its own.

#include "system/TrayWatch.h"
#include "system/XConnection.h"

#include <X11/Xlib.h>

namespace
{
/** Asks for the destruction notice of a window that may already be gone; false when it is. */
bool watchDestruction (Display* display, Window window)
{
    const XErrorTrap trap (display);
    XSelectInput (display, window, StructureNotifyMask);
    XSync (display, False);
    return ! trap.hasErrors();
}

class X11TrayWatch final : public TrayWatch
{
public:
    X11TrayWatch() { open(); }

    juce::uint64 getCurrentTray() override
    {
        const ScopedSigpipeBlock sigpipe;

        // A connection whose server went away is opened again at the next question.
        if (connection->isBroken())
            open();

        auto* display = connection->getDisplay();

        if (display == nullptr)
            return 0;

        // A tray that restarts quickly may get back the very window id it had; the destruction
        // of the old owner still tells the two apart.
        bool ownerDestroyed = false;

        while (XPending (display) > 0)
        {
            XEvent event{};
            XNextEvent (display, &event);

            if (event.type == DestroyNotify && event.xdestroywindow.window == owner)
                ownerDestroyed = true;
        }

        if (connection->isBroken())
            return 0;

        const auto current = XGetSelectionOwner (display, selection);

        if (current != owner || ownerDestroyed)
        {
            owner = current;

            if (owner != None && ! watchDestruction (display, owner))
                owner = None;

            if (owner != None)
                ++generation;
        }

        return owner == None || connection->isBroken() ? 0 : generation;
    }

private:
    void open()
    {
        connection = std::make_unique<XConnection>();
        owner = None;

        if (auto* display = connection->getDisplay())
        {
            const auto selectionName = "_NET_SYSTEM_TRAY_S" + juce::String (DefaultScreen (display));
            selection = XInternAtom (display, selectionName.toRawUTF8(), False);
        }
    }

    std::unique_ptr<XConnection> connection;
    Atom selection = None;
    Window owner = None;
    juce::uint64 generation = 0;

    JUCE_DECLARE_NON_COPYABLE (X11TrayWatch)
};
} // namespace

std::unique_ptr<TrayWatch> createTrayWatch()
{
    return std::make_unique<X11TrayWatch>();
}
