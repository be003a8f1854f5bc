#pragma once

#include <juce_core/juce_core.h>

/** Whether the system starts Mirvane, hidden in the tray ("--hidden"), when the user logs in.

    Windows: the value "Mirvane" under HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run
    (the installer's "Start Mirvane when I log in" writes the same value).
    Linux: the XDG autostart entry $XDG_CONFIG_HOME/autostart/mirvane.desktop (~/.config when
    XDG_CONFIG_HOME is not set).

    The state is always read from that place, so an entry removed or disabled by hand reads as
    off. isEnabled and setEnabled live in system/StartAtLogin<Platform>.cpp; the rest
    are pure rules shared by both. All of it runs on the message thread. */
namespace StartAtLogin
{
/** True when the entry exists (on Linux: and is not marked Hidden=true). */
bool isEnabled();

/** Writes the entry for the running program, or removes it. Returns false when the system
    refused (the state is then what isEnabled reads). Turning off what is off succeeds. */
bool setEnabled (bool enabled);

//==============================================================================
/** The Windows Run value: the quoted path of the program, then --hidden. */
juce::String runCommand (const juce::String& executablePath);

/** The autostart entry's path: $XDG_CONFIG_HOME/autostart/mirvane.desktop when that variable
    holds an absolute path, else <home>/.config/autostart/mirvane.desktop. */
juce::String autostartPath (const juce::String& xdgConfigHome, const juce::String& home);

/** The autostart entry (a desktop entry) that starts the program at the path hidden. */
juce::String autostartEntry (const juce::String& executablePath);

/** True when an autostart entry's text asks to be skipped (Hidden=true in its main group). */
bool isAutostartEntryHidden (const juce::String& entryText);
} // namespace StartAtLogin
