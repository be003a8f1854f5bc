#pragma once

#include "engine/platform/Platform.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Sending the key presses that matching found, through the platform layer. */
namespace KeySending
{
/** How much of the foreground window's title the filter looks at, in UTF-16 code units. */
constexpr int maxTitleUnits = 511;

/** Injects one key press (key code and modifier flags of the table) as one block of events,
    and says whether it went out. Nothing is sent for a key press that names no key (noKey) or
    a character the layout has no key for (notOnLayout). */
Delivery sendKeyPress (Platform& platform, const juce::KeyPress& keyPress);

/** Why a key press gives no events (KeyEvents::makeKeyStroke gives none): a character the
    layout lacks (notOnLayout), or no key that can be pressed (noKey). */
Delivery whyNoKey (const Platform& platform, const juce::KeyPress& keyPress);

/** The first maxUnits UTF-16 code units of a text, never splitting a surrogate pair. */
juce::String firstUtf16Units (const juce::String& text, int maxUnits);

/** The title filter's test of one title: the title as far as the filter reads it (its first
    maxTitleUnits), and whether the filter text is in it, case-sensitive. */
struct TitleTest
{
    juce::String comparedTitle;
    bool passes = false;
};

TitleTest testTitle (const juce::String& title, const juce::String& filterText);

/** Whether the title passes the filter: testTitle's answer alone. */
bool titleContains (const juce::String& title, const juce::String& filterText);
} // namespace KeySending
