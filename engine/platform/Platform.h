#pragma once

#include "engine/KeyEvents.h"

#include <juce_core/juce_core.h>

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
};

/** The platform layer of the system this program was built for. */
std::unique_ptr<Platform> createPlatform();

/** True when the desktop shows tray icons (on X11: a tray manager owns the system-tray
    selection of the default screen). */
bool isSystemTrayAvailable();
