#include "table/CellRules.h"

namespace CellRules
{
const std::vector<ListItem>& datatypeItems()
{
    static const std::vector<ListItem> items{
        {"Ignore Type", 5}, {"No Data", 4}, {"Float", 2}, {"Integer", 1}, {"String", 3},
    };
    return items;
}

const std::vector<ListItem>& compareItems()
{
    static const std::vector<ListItem> items{
        {"Ignore", 7}, {"=", 1}, {"!=", 2}, {">", 3}, {"<", 4}, {">=", 5}, {"<=", 6},
    };
    return items;
}

const std::vector<ListItem>& modifierItems()
{
    static const std::vector<ListItem> items{
        {"None", noModifierId}, {"Ctrl", 2},         {"Alt", 4},         {"Shift", 1},
        {"Ctrl + Alt", 6},      {"Ctrl + Shift", 3}, {"Alt + Shift", 5}, {"Ctrl + Alt + Shift", 7},
    };
    return items;
}

const std::vector<ListItem>& addressItems()
{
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
    static const std::vector<ListItem> items{
        {"Click box to edit!", -100},
        {"Enter printable character", -101},
        {"or choose special key:", -102},
        {"<Enter>", 13},
        {"<Space>", 32},
        {"<Backspace>", 8},
        {"<Delete>", 0x1002E},
        {"<Arrow Left>", 0x10025},
        {"<Arrow Right>", 0x10027},
        {"<Arrow Up>", 0x10026},
        {"<Arrow Down>", 0x10028},
        {"<Page Up>", 0x10021},
        {"<Page Down>", 0x10022},
        {"<Escape>", 27},
    };
    return items;
}

juce::String normaliseAddress (const juce::String& typed)
{
    auto text = typed.removeCharacters (" ");

    while (text.endsWithChar ('/'))
        text = text.dropLastCharacters (1);

    if (! text.startsWithChar ('/'))
        text = "/" + text;

    return text;
}

KeyEntry keyEntryForText (const juce::String& text, int selectedId)
{
    if (text.length() > 1 && (text.startsWithChar ('<') || text.endsWithChar ('>')))
        return {selectedId, false, {}};

    const auto firstCharacter = text.substring (0, 1);
    return {firstCharacter.isEmpty() ? 0 : (int) firstCharacter[0], true, firstCharacter};
}

bool isCharacterBeyondAscii (int keyCode)
{
    // Codes from 0x10000 up are the special keys, so only the first plane is a character here;
    // the C1 controls, the surrogates and the two non-characters at its end are none.
    return (keyCode >= 0xA0 && keyCode < 0xD800) || (keyCode >= 0xE000 && keyCode <= 0xFFFD);
}

KeyDisplay keyDisplayForCode (int keyCode)
{
    const bool typedControl = keyCode >= 0 && keyCode <= 31 && keyCode != 8 && keyCode != 13 && keyCode != 27;
    const bool typedPrintable = keyCode >= 33 && keyCode <= 127;

    if (typedControl || typedPrintable || isCharacterBeyondAscii (keyCode))
        return {true, keyCode == 0 ? juce::String() : juce::String::charToString ((juce::juce_wchar) keyCode),
                0};

    return {false, {}, keyCode};
}
} // namespace CellRules
