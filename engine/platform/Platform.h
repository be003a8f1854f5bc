#pragma once

#include "engine/KeyEvents.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

/** What the engine needs from the operating system: inject the events of one key press,
    read the title of the foreground window, and find keys on the active keyboard layout.

    One implementation per platform lives beside this file; tests use a recording fake.
*/
class Platform : public KeyEvents::KeyboardLayout
{
public:
    /** Injects the events as one uninterrupted block, in order. */
    virtual void sendKeyEvents (const KeyEvents::KeyEventList& events) = 0;

    /** The title of the window that has the keyboard focus; empty when there is none or it
        cannot be read. */
    virtual juce::String getForegroundWindowTitle() = 0;

    /** False where this desktop does not let the program read the focused window's title:
        a non-empty title filter then holds every key back. */
    virtual bool canReadForegroundTitle() const { return true; }

    /** How keys leave the program, as the user sees it. */
    struct KeyRoute
    {
        juce::String name;          // "XTest (X11)", "wlroots virtual keyboard (Wayland)"
        juce::String notice;        // what the user must know, shown once per start; empty when all is well
        juce::StringArray notTaken; // routes tried first, each with why it was not taken
    };

    virtual KeyRoute getKeyRoute() const { return {}; }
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
