#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** The rules of the cell editors that need no component: what their lists hold, how a
    typed address or key is stored, and how a stored key code is shown. */
namespace CellRules
{
struct ListItem
{
    const char* text;
    int id; // ids below -1 are hints: shown greyed, never chosen
};

const std::vector<ListItem>& datatypeItems();
const std::vector<ListItem>& compareItems();
const std::vector<ListItem>& modifierItems();
const std::vector<ListItem>& addressItems();
const std::vector<ListItem>& keyItems();
const std::vector<ListItem>& actionItems();

constexpr bool isHint (int id)
{
    return id < -1;
}

/** The modifier list shows "None" as id -1; the table stores 0 for it. */
constexpr int noModifierId = -1;

/** Spaces removed, trailing slashes removed, a leading slash added: "" becomes "/". */
juce::String normaliseAddress (const juce::String& typed);

/** The code of the special key a list item names ("<F5>", "<Play/Pause>"), whatever the case
    and the spaces around it; Key::none when no item has that name. */
int keyCodeForName (const juce::String& name);

/** What a key cell stores for the text it shows (and the id of the list item shown). */
struct KeyEntry
{
    int value = 0;
    bool shortenedText = false; // the cell should now show shownText
    juce::String shownText;
};

/** A special key's name as typed ("<Home>") stores that key even when the list selects none. */
KeyEntry keyEntryForText (const juce::String& text, int selectedId);

/** How a key cell shows a stored code: as a single typed character (ASCII, or a printable
    character beyond it), or by selecting the list item with that id (an empty cell when
    there is none). */
struct KeyDisplay
{
    bool asText = false;
    juce::String text;
    int id = 0;
};

KeyDisplay keyDisplayForCode (int keyCode);

/** The action list's item for a stored key_action: Tap for a missing or unknown one. */
int actionIdForStored (int storedAction);

/** What a typed press or repeat length comes to: accepted with the value to store (an empty
    field is 0), or refused with a sentence that says what the cell takes. */
struct MillisecondsEntry
{
    bool accepted = false;
    int value = 0;
    juce::String refusal;
};

/** press_ms: a whole number of milliseconds from 0 (up at once) to TableFormat::Timing::maxPressMs. */
MillisecondsEntry readPressMs (const juce::String& typed);

/** repeat_ms: 0 (the default, every TableFormat::Timing::defaultRepeatMs) or a whole number of
    milliseconds from minRepeatMs to maxRepeatMs. */
MillisecondsEntry readRepeatMs (const juce::String& typed);
} // namespace CellRules
