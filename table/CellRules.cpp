/*
 * Turns the typed and stored forms of table cells into each other, without touching any component
 * or the table itself. The lists pair a shown text with an id, and for keys and actions that id is
 * the very number the rest of the code works with. Typed text goes one way, through normalising,
 * key lookup or the milliseconds check, and comes out as a value to store. Stored codes go the
 * other way and come out as a character to show or a list item to select. Nothing here keeps state
 * apart from the constant lists.
 */
#include "table/CellRules.h"

#include "table/TableFormat.h"

namespace CellRules
{
const std::vector<ListItem>& datatypeItems()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers that hold on to it.
    static const std::vector<ListItem> items{
        {"Ignore Type", TableFormat::DataType::ignoreType}, {"No Data", TableFormat::DataType::noData},
        {"Float", TableFormat::DataType::floatingPoint},    {"Integer", TableFormat::DataType::integer},
        {"String", TableFormat::DataType::string},
    };
    return items;
}

const std::vector<ListItem>& compareItems()
{
    static const std::vector<ListItem> items{
        {"Ignore", TableFormat::Compare::ignore},  {"=", TableFormat::Compare::equal},
        {"!=", TableFormat::Compare::notEqual},    {">", TableFormat::Compare::greater},
        {"<", TableFormat::Compare::less},         {">=", TableFormat::Compare::greaterOrEqual},
        {"<=", TableFormat::Compare::lessOrEqual},
    };
    return items;
}

const std::vector<ListItem>& modifierItems()
{
    using namespace TableFormat::Modifier;
    // Apart from "None", each id is the bitwise or of its modifier flags, so a stored mask selects
    // its item directly, with no lookup. A new combination has to use the same flags. "None" has
    // id -1, which isHint does not count as a hint because it is not below -1.
    static const std::vector<ListItem> items{
        {"None", noModifierId},
        {"Ctrl", ctrl},
        {"Alt", alt},
        {"Shift", shift},
        {"Ctrl + Alt", ctrl | alt},
        {"Ctrl + Shift", ctrl | shift},
        {"Alt + Shift", alt | shift},
        {"Ctrl + Alt + Shift", ctrl | alt | shift},
        {"Win", win},
        {"Ctrl + Win", ctrl | win},
        {"Alt + Win", alt | win},
        {"Shift + Win", shift | win},
        {"Ctrl + Alt + Win", ctrl | alt | win},
        {"Ctrl + Shift + Win", ctrl | shift | win},
        {"Alt + Shift + Win", alt | shift | win},
        {"Ctrl + Alt + Shift + Win", ctrl | alt | shift | win},
    };
    return items;
}

const std::vector<ListItem>& addressItems()
{
    // The first two entries have ids below -1, so isHint treats them as instructions. The rest are
    // sample patterns with small positive ids that only number them.
    static const std::vector<ListItem> items{
        {"Click box to edit!", -100},  {"Use standard OSC wildcards. E.g.:", -101},
        {"/oneChar/?/asdf", 1},        {"/moreChars/*/asdf", 2},
        {"/oneOf/[abc]/asdf", 3},      {"/inRange/[0-9]/asdf", 4},
        {"/allExcept/[!abc]/asdf", 5}, {"/oneString/{foo,bar}/asdf", 6},
    };
    return items;
}

const std::vector<ListItem>& keyItems()
{
    namespace Key = TableFormat::Key;
    // An item's id is the key code itself: keyCodeForName returns it and keyDisplayForCode hands a
    // code back as the id to select. The function and keypad digit keys count up from their first
    // code, so "<F5>" is f1 + 4; this needs those codes to be consecutive.
    static const std::vector<ListItem> items{
        {"Click box to edit!", -100},
        {"Enter printable character", -101},
        {"or choose special key:", -102},
        {"<Enter>", Key::enter},
        {"<Space>", Key::space},
        {"<Backspace>", Key::backspace},
        {"<Delete>", Key::deleteKey},
        {"<Arrow Left>", Key::arrowLeft},
        {"<Arrow Right>", Key::arrowRight},
        {"<Arrow Up>", Key::arrowUp},
        {"<Arrow Down>", Key::arrowDown},
        {"<Page Up>", Key::pageUp},
        {"<Page Down>", Key::pageDown},
        {"<Escape>", Key::escape},
        {"<F1>", Key::f1 + 0},
        {"<F2>", Key::f1 + 1},
        {"<F3>", Key::f1 + 2},
        {"<F4>", Key::f1 + 3},
        {"<F5>", Key::f1 + 4},
        {"<F6>", Key::f1 + 5},
        {"<F7>", Key::f1 + 6},
        {"<F8>", Key::f1 + 7},
        {"<F9>", Key::f1 + 8},
        {"<F10>", Key::f1 + 9},
        {"<F11>", Key::f1 + 10},
        {"<F12>", Key::f1 + 11},
        {"<F13>", Key::f1 + 12},
        {"<F14>", Key::f1 + 13},
        {"<F15>", Key::f1 + 14},
        {"<F16>", Key::f1 + 15},
        {"<F17>", Key::f1 + 16},
        {"<F18>", Key::f1 + 17},
        {"<F19>", Key::f1 + 18},
        {"<F20>", Key::f1 + 19},
        {"<F21>", Key::f1 + 20},
        {"<F22>", Key::f1 + 21},
        {"<F23>", Key::f1 + 22},
        {"<F24>", Key::f1 + 23},
        {"<Tab>", Key::tab},
        {"<Home>", Key::home},
        {"<End>", Key::end},
        {"<Insert>", Key::insert},
        {"<Print Screen>", Key::printScreen},
        {"<Pause>", Key::pause},
        {"<Keypad 0>", Key::keypad0 + 0},
        {"<Keypad 1>", Key::keypad0 + 1},
        {"<Keypad 2>", Key::keypad0 + 2},
        {"<Keypad 3>", Key::keypad0 + 3},
        {"<Keypad 4>", Key::keypad0 + 4},
        {"<Keypad 5>", Key::keypad0 + 5},
        {"<Keypad 6>", Key::keypad0 + 6},
        {"<Keypad 7>", Key::keypad0 + 7},
        {"<Keypad 8>", Key::keypad0 + 8},
        {"<Keypad 9>", Key::keypad0 + 9},
        {"<Keypad +>", Key::keypadAdd},
        {"<Keypad ->", Key::keypadSubtract},
        {"<Keypad *>", Key::keypadMultiply},
        {"<Keypad />", Key::keypadDivide},
        {"<Keypad .>", Key::keypadDecimal},
        {"<Keypad Enter>", Key::keypadEnter},
        {"<Caps Lock>", Key::capsLock},
        {"<Num Lock>", Key::numLock},
        {"<Scroll Lock>", Key::scrollLock},
        {"<Play/Pause>", Key::playPause},
        {"<Stop>", Key::stopMedia},
        {"<Next Track>", Key::nextTrack},
        {"<Previous Track>", Key::previousTrack},
        {"<Volume Up>", Key::volumeUp},
        {"<Volume Down>", Key::volumeDown},
        {"<Mute>", Key::volumeMute},
        {"<Context Menu>", Key::contextMenu},
    };
    return items;
}

const std::vector<ListItem>& actionItems()
{
    namespace Action = TableFormat::Action;
    static const std::vector<ListItem> items{
        {"Tap", Action::tap},
        {"Hold", Action::hold},
        {"Repeat", Action::repeat},
    };
    return items;
}

juce::String normaliseAddress (const juce::String& typed)
{
    // Spaces inside the text go as well as those around it: "/a b" becomes "/ab".
    auto text = typed.removeCharacters (" ");

    // The slashes at the end go before the leading one is added. In the other order a bare "/"
    // would be stripped to an empty text; this way "/" becomes "" here and "/" again below, and
    // "foo//" ends as "/foo".
    while (text.endsWithChar ('/'))
        text = text.dropLastCharacters (1);

    if (! text.startsWithChar ('/'))
        text = "/" + text;

    return text;
}

int keyCodeForName (const juce::String& name)
{
    // Hints are skipped, so typing the words of a hint cannot yield its negative id as a key code.
    for (const auto& item : keyItems())
        if (! isHint (item.id) && name.trim().equalsIgnoreCase (item.text))
            return item.id;

    return TableFormat::Key::none;
}

KeyEntry keyEntryForText (const juce::String& text, int selectedId)
{
    // The length check lets a lone "<" or ">" through as an ordinary character. One bracket at
    // either end is enough to treat longer text as a key name, so "<hom" is looked up and not cut
    // down to "<".
    if (text.length() > 1 && (text.startsWithChar ('<') || text.endsWithChar ('>')))
    {
        const auto named = keyCodeForName (text);
        // An unknown name falls back to the item the list has selected, whatever id the caller
        // passed. The shown text is left as it is.
        return {named != TableFormat::Key::none ? named : selectedId, false, {}};
    }

    // Only the first character counts: "abc" stores 97 and asks the cell to show "a". Empty text
    // stores Key::none.
    const auto firstCharacter = text.substring (0, 1);
    return {firstCharacter.isEmpty() ? TableFormat::Key::none : (int) firstCharacter[0], true,
            firstCharacter};
}

KeyDisplay keyDisplayForCode (int keyCode)
{
    namespace Key = TableFormat::Key;
    // Control codes 0 to 31 count as typed characters, except the four that have a named item in
    // the key list and must select it instead.
    const bool typedControl = keyCode >= 0 && keyCode <= 31 && keyCode != Key::backspace &&
                              keyCode != Key::tab && keyCode != Key::enter && keyCode != Key::escape;
    // Starts at 33 because a space would be invisible as text; code 32 falls through to the list
    // selection at the end.
    const bool typedPrintable = keyCode >= 33 && keyCode <= 127;

    // Code 0 gives an empty text and not a string made from a null character. Code 65 gives "A".
    if (typedControl || typedPrintable || Key::isCharacterBeyondAscii (keyCode))
        return {true, keyCode == 0 ? juce::String() : juce::String::charToString ((juce::juce_wchar) keyCode),
                0};

    // The id is passed on without checking that the list has such an item.
    return {false, {}, keyCode};
}
int actionIdForStored (int storedAction)
{
    namespace Action = TableFormat::Action;
    // Only the two other known actions pass through; 0, which a missing attribute reads as,
    // becomes Tap like any unknown number.
    return storedAction == Action::hold || storedAction == Action::repeat ? storedAction : Action::tap;
}

namespace
{
/** A typed length: digits only (spaces around are dropped), within the bounds or zero. */
MillisecondsEntry readMilliseconds (const juce::String& typed, int lowest, int highest,
                                    const juce::String& rule)
{
    const auto text = typed.trim();

    // A blank field is taken as 0, even where 0 lies below the lowest bound.
    if (text.isEmpty())
        return {true, 0, {}};

    // Digits only, so "-5", "+5" and "1.5" are refused. Six digits at most keeps the number at or
    // below 999999, so the conversion to int cannot overflow. Leading zeros count towards the
    // length: "0000050" is refused.
    if (text.containsOnly ("0123456789") && text.length() <= 6)
    {
        const int value = text.getIntValue();

        // Zero is let through before the bounds are looked at, because for a repeat length it
        // stands for the default and lies outside the range.
        if (value == 0 || (value >= lowest && value <= highest))
            return {true, value, {}};
    }

    // The message quotes the text as typed, before trimming, so the user recognises it.
    return {false, 0, rule + ", not \"" + typed + "\"."};
}
} // namespace

MillisecondsEntry readPressMs (const juce::String& typed)
{
    namespace Timing = TableFormat::Timing;
    return readMilliseconds (
        typed, 0, Timing::maxPressMs,
        "Press ms takes a whole number of milliseconds from 0 (the key goes up at once) to " +
            juce::String (Timing::maxPressMs));
}

MillisecondsEntry readRepeatMs (const juce::String& typed)
{
    namespace Timing = TableFormat::Timing;
    return readMilliseconds (typed, Timing::minRepeatMs, Timing::maxRepeatMs,
                             "Repeat ms takes a whole number of milliseconds from " +
                                 juce::String (Timing::minRepeatMs) + " to " +
                                 juce::String (Timing::maxRepeatMs) + ", or 0 for every " +
                                 juce::String (Timing::defaultRepeatMs));
}
} // namespace CellRules
