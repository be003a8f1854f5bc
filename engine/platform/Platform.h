#pragma once

#include "engine/KeyEvents.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>

/** What became of the events of one key press. */
enum class Delivery
{
    sent,        // the system took them
    noKey,       // the row names no key that can be pressed (an empty or unknown key, bad modifiers)
    notOnLayout, // a character (or key) the keyboard layout has none for, which this route cannot type
    routePaused, // the desktop holds input emulation back for now (screen locked, approval withdrawn)
    routeLost,   // the way to the desktop is gone: its display, compositor or receiver
    writeFailed  // the system refused them: a device write or an injection call failed
};

/** Why keys were not delivered, as the monitor says it after "not delivered: ". */
const char* describeDelivery (Delivery delivery);

/** What the engine needs from the operating system: inject the events of one key press,
    read the title of the foreground window, and find keys on the active keyboard layout.

    One implementation per platform lives beside this file; tests use a recording fake.
*/
class Platform : public KeyEvents::KeyboardLayout
{
public:
    /** Injects the events as one uninterrupted block, in order, and says whether they went out
        (sent) or why not. */
    virtual Delivery sendKeyEvents (const KeyEvents::KeyEventList& events) = 0;

    /** Hands on what the key presses of one datagram left waiting (a display connection's
        buffer): called once after the last key press of each datagram. Whoever sends key
        presses on its own calls it after them: until then they may wait. */
    virtual void flush() {}

    /** The title of the window that has the keyboard focus; empty when no window has it, and
        nothing when it cannot be read now (a lost connection, no answer in time). */
    virtual std::optional<juce::String> getForegroundWindowTitle() = 0;

    /** False where this desktop does not let the program read the focused window's title:
        a non-empty title filter then holds every key back. */
    virtual bool canReadForegroundTitle() const { return true; }

    /** How keys leave the program, as the user sees it. */
    struct KeyRoute
    {
        juce::String name;          // "XTest (X11)", "wlroots virtual keyboard (Wayland)"
        juce::String notice;        // what the user must know while it holds; empty when all is well
        juce::StringArray notTaken; // routes tried first, each with why it was not taken

        bool operator== (const KeyRoute& other) const
        {
            return name == other.name && notice == other.notice && notTaken == other.notTaken;
        }
        bool operator!= (const KeyRoute& other) const { return ! operator== (other); }
    };

    /** How keys leave the program now. It may change while the program runs (a route the
        desktop approved later takes the keys); any thread may ask, a few times a second. */
    virtual KeyRoute getKeyRoute() const { return {}; }

    /** What keys sent now would meet: sent while the route can deliver them, otherwise why it
        cannot (paused, lost). Any thread may ask, a few times a second. */
    virtual Delivery getRouteState() const { return Delivery::sent; }

    /** Makes every wait on the key path (sending keys, reading a title) return at once: the
        caller calls it from another thread when the input thread must stop within 100 ms. */
    virtual void interruptWaits() {}
};

/** What a platform layer may keep between starts (a desktop's approval of input emulation),
    stored with the program's settings. Either function may be empty. */
struct PlatformMemory
{
    std::function<juce::String (const juce::String& key)> read;
    std::function<void (const juce::String& key, const juce::String& value)> write;
};

/** The platform layer of the system this program was built for; on Linux, of the session
    it runs in (X11, or Wayland when WAYLAND_DISPLAY is set). */
std::unique_ptr<Platform> createPlatform (PlatformMemory memory = {});
