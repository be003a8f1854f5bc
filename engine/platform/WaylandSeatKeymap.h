#pragma once

#include <juce_core/juce_core.h>

struct wl_display;

/** The keymap text the compositor gives the keyboard of its first seat, read through a seat
    and keyboard bound for the purpose and released again (a few round trips on the display's
    default queue). Empty when the seat has no keyboard or the connection fails. */
juce::String readSeatKeymap (wl_display& display);
