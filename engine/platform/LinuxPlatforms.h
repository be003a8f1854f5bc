#pragma once

#include "engine/platform/Platform.h"
#include "engine/platform/XkbKeymapLayout.h"

/** The Linux platform layers, chosen by createPlatform() for the session the program runs in. */

/** XTest into the X server named by DISPLAY (on Wayland: XWayland), with a notice to show. */
std::unique_ptr<Platform> createX11Platform (const juce::String& notice = {});

/** One way of putting evdev key events into a Wayland session: an input-emulation
    connection, a virtual keyboard, a uinput device. */
class EvdevKeySink
{
public:
    virtual ~EvdevKeySink() = default;

    /** Takes in what changed since the last key press: a keymap or layout the receiver
        switched to, a lost connection made again (at most every half second). Called on the
        thread that sends keys, before a key press is looked up in getLayout(). */
    virtual void update() {}

    /** The keymap the receiver reads the key codes through. Called on the thread that
        sends keys. */
    virtual const XkbKeymapLayout& getLayout() const = 0;

    /** Sends the events of one key press as one block, in order, and says whether they went out. */
    virtual Delivery send (const EvdevKeyList& keys) = 0;

    /** True where the receiver takes a new keymap at any time, so that a character the keymap
        lacks can be put on a spare key of it (placeCharacter). */
    virtual bool placesCharacters() const { return false; }

    /** Makes getLayout() type the character, on a spare key where it has none; false when it
        cannot. Called on the thread that sends keys, before the key press is looked up. */
    virtual bool placeCharacter (char32_t) { return false; }

    /** What keys sent now would meet (Platform::getRouteState). Any thread. */
    virtual Delivery getRouteState() const { return Delivery::sent; }

    /** Ends the waits of send() and update() in progress at once (Platform::interruptWaits). Any thread. */
    virtual void interruptWaits() {}
};

/** Reads the title of the focused window of a Wayland desktop. */
class FocusedTitleSource
{
public:
    virtual ~FocusedTitleSource() = default;

    /** The focused window's title; empty when no window has the focus, nothing when it could
        not be read (no answer in time, a lost connection, an interrupted wait). */
    virtual std::optional<juce::String> read() = 0;

    /** Ends the waits of read() in progress at once (Platform::interruptWaits). Any thread. */
    virtual void interruptWaits() {}
};

/** A platform layer that types through an evdev key sink and reads titles from a title
    source; without a title source, a title filter holds every key back. */
std::unique_ptr<Platform> createEvdevPlatform (std::unique_ptr<EvdevKeySink> keys,
                                               std::unique_ptr<FocusedTitleSource> titles,
                                               const juce::String& routeName);

namespace WaylandRoutes
{
struct Attempt;
}

namespace RemoteDesktopPortal
{
struct Waits;
}

/** The Wayland routes, each in a file of its own. Each gives a platform layer that types
    through it (reading titles with createWaylandTitleSource()), or why it cannot. */
WaylandRoutes::Attempt tryLibeiRoute (const PlatformMemory& memory);
WaylandRoutes::Attempt tryVirtualKeyboardRoute();
WaylandRoutes::Attempt tryUinputRoute();

/** The libei route with the portal given as long as these say (tryLibeiRoute(memory): 30 s for
    an answer, 2 minutes for the user's). Through the portal, the route is opened later
    (WaylandRoutes::LaterRoute): the user may take minutes to answer. */
WaylandRoutes::Attempt tryLibeiRoute (const PlatformMemory& memory, const RemoteDesktopPortal::Waits& waits);

/** The focused toplevel's title through the wlroots foreign-toplevel protocol; null where
    the compositor does not offer it. */
std::unique_ptr<FocusedTitleSource> createWaylandTitleSource();
