#pragma once

#include "panel/OptionsDialog.h"
#include "panel/Settings.h"

/** What the panel keeps in the settings file, as plain values: read once when the panel is
    built, written when it closes. */
struct PanelSettings
{
    juce::String port;             // the port field's text as stored ("8001" when the file has none)
    juce::String windowTitle;      // the title filter
    OptionsDialog::Values options; // where to listen, who may send, answers, hold limit, advertising
    juce::String monitorBounds;    // the monitor window's place; empty for the default

    /** A list of allowed senders that cannot be read lets nobody send; a reply port that names
        no port answers to the sender's port, and only "1" turns the note of sent keys on; a
        hold limit that cannot be read is the default; only "0" turns the advertisement off
        (files written before it existed advertise); only "1" turns OSC over TCP on, and a
        framing that cannot be read is recognised from the first byte. */
    static PanelSettings readFrom (const Settings& settings);

    /** Sets every value (the monitor's place only when there is one); the caller saves. */
    void writeTo (Settings& settings) const;
};
