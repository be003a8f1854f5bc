// What the address and key cells store for typed text, how a stored key shows, and the
// items the cell lists offer.

#include "table/CellRules.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace CellRules;

namespace
{
using Items = std::vector<std::pair<std::string, int>>;

Items itemsOf (const std::vector<ListItem>& list)
{
    Items items;

    for (const auto& item : list)
        items.emplace_back (item.text, item.id);

    return items;
}

/** What a key cell shows for a stored code: the typed character, or the text of the list
    item selected by id (nothing when no item has that id). */
juce::String shownForCode (int keyCode)
{
    const auto display = keyDisplayForCode (keyCode);

    if (display.asText)
        return display.text;

    for (const auto& item : keyItems())
        if (item.id == display.id)
            return item.text;

    return {};
}

juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}
} // namespace

TEST (AddressCellTest, TypedAddressesAreStoredInNormalForm)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/mixer/fader1", "/mixer/fader1"},
        {"/my mixer/ fader 1", "/mymixer/fader1"},
        {"/mixer/fader1/", "/mixer/fader1"},
        {"/mixer/fader1///", "/mixer/fader1"},
        {" /mixer / fader1 / ", "/mixer/fader1"},
        {"abc", "/abc"},
        {"a/b/", "/a/b"},
        {"", "/"},
        {"/", "/"},
        {"///", "/"},
        {"   ", "/"},
        {" / / ", "/"},
        {"/oneOf/[abc]/asdf", "/oneOf/[abc]/asdf"},
        {"/oneString/{foo,bar}/asdf", "/oneString/{foo,bar}/asdf"},
        {"/mixer//fader1", "/mixer//fader1"},
    };

    for (const auto& [typed, stored] : cases)
        EXPECT_EQ (normaliseAddress (typed), juce::String (stored)) << "typed \"" << typed << "\"";
}

TEST (KeyCellTest, TypedTextIsStoredAsTheFirstCharacterOrTheChosenSpecialKey)
{
    struct Case
    {
        juce::String typed;
        int selectedId;
        int stored;
        bool shortened;
        juce::String shown; // only when shortened
    };

    const Case cases[] = {
        {"q", 0, 113, true, "q"},
        {"Q", 0, 81, true, "Q"},
        {"hello", 0, 104, true, "h"},
        {" ", 0, 32, true, " "},
        {"<", 0, 60, true, "<"},
        {">", 0, 62, true, ">"},
        {"", 0, 0, true, ""},
        {"7", 0, 55, true, "7"},
        {utf8 ("\xc3\xa9t\xc3\xa9"), 0, 0xe9, true, utf8 ("\xc3\xa9")},
        {utf8 ("\xe2\x82\xac"), 0, 8364, true, utf8 ("\xe2\x82\xac")},
        {"<Page Down>", 0x10022, 65570, false, {}},
        {"<Enter>", 13, 13, false, {}},
        {"<Space>", 32, 32, false, {}},
        {"<Escape>", 27, 27, false, {}},
        {"<Delete>", 0x1002E, 65582, false, {}},
        // Looks like a special-key name but is none: no item is selected.
        {"<x", 0, 0, false, {}},
        {"x>", 0, 0, false, {}},
    };

    for (const auto& c : cases)
    {
        const auto entry = keyEntryForText (c.typed, c.selectedId);
        EXPECT_EQ (entry.value, c.stored) << "typed \"" << c.typed << "\"";
        EXPECT_EQ (entry.shortenedText, c.shortened) << "typed \"" << c.typed << "\"";

        if (c.shortened)
        {
            EXPECT_EQ (entry.shownText, c.shown) << "typed \"" << c.typed << "\"";
        }
    }
}

TEST (KeyCellTest, SpecialKeyNamesAsTypedStoreTheirCodesAndShowTheSameName)
{
    const std::pair<const char*, int> cases[] = {
        {"<F1>", 65648},
        {"<F5>", 65652},
        {"<F12>", 65659},
        {"<F24>", 65671},
        {"<Tab>", 9},
        {"<Home>", 65572},
        {"<End>", 65571},
        {"<Insert>", 65581},
        {"<Print Screen>", 65580},
        {"<Pause>", 65555},
        {"<Keypad 0>", 65632},
        {"<Keypad 7>", 65639},
        {"<Keypad +>", 65643},
        {"<Keypad ->", 65645},
        {"<Keypad *>", 65642},
        {"<Keypad />", 65647},
        {"<Keypad .>", 65646},
        {"<Keypad Enter>", 65805},
        {"<Caps Lock>", 65556},
        {"<Num Lock>", 65680},
        {"<Scroll Lock>", 65681},
        {"<Play/Pause>", 65715},
        {"<Stop>", 65714},
        {"<Next Track>", 65712},
        {"<Previous Track>", 65713},
        {"<Volume Up>", 65711},
        {"<Volume Down>", 65710},
        {"<Mute>", 65709},
        {"<Context Menu>", 65629},
        {"<Enter>", 13},
        {"<Arrow Up>", 65574},
    };

    for (const auto& [name, code] : cases)
    {
        // Typed into the cell with no list item selected, as the user types it.
        const auto entry = keyEntryForText (name, 0);
        EXPECT_EQ (entry.value, code) << name;
        EXPECT_FALSE (entry.shortenedText) << name;
        EXPECT_EQ (keyCodeForName (name), code) << name;
        EXPECT_EQ (shownForCode (code), juce::String (name)) << code;
    }

    // Case and the spaces around the name do not matter; a name that is no key stores nothing.
    EXPECT_EQ (keyCodeForName (" <play/pause> "), 65715);
    EXPECT_EQ (keyCodeForName ("<f5>"), 65652);
    EXPECT_EQ (keyCodeForName ("<F25>"), 0);
    EXPECT_EQ (keyCodeForName ("<Keypad>"), 0);
    EXPECT_EQ (keyCodeForName ("or choose special key:"), 0);
    EXPECT_EQ (keyEntryForText ("<F25>", 0).value, 0);
}

TEST (KeyCellTest, StoredCodesShowAsCharacterOrSpecialKey)
{
    struct Case
    {
        int stored;
        bool asText;
        juce::String shown;
    };

    const Case cases[] = {
        {97, true, "a"},
        {65, true, "A"},
        {33, true, "!"},
        {60, true, "<"},
        {62, true, ">"},
        {127, true, juce::String::charToString (127)},
        {9, false, "<Tab>"},
        {31, true, juce::String::charToString (31)},
        {0, true, ""},
        {13, false, "<Enter>"},
        {8, false, "<Backspace>"},
        {27, false, "<Escape>"},
        {32, false, "<Space>"},
        {65570, false, "<Page Down>"},
        {65573, false, "<Arrow Left>"},
        // Printable characters beyond ASCII show as themselves.
        {233, true, utf8 ("\xc3\xa9")},
        {223, true, utf8 ("\xc3\x9f")},
        {252, true, utf8 ("\xc3\xbc")},
        {200, true, utf8 ("\xc3\x88")},
        {160, true, juce::String::charToString (160)},
        {8364, true, utf8 ("\xe2\x82\xac")},
        {0x416, true, utf8 ("\xd0\x96")},
        {0xD7FF, true, juce::String::charToString (0xD7FF)},
        {0xE000, true, juce::String::charToString (0xE000)},
        {0xFFFD, true, juce::String::charToString (0xFFFD)},
        // Control codes and what is no character stay empty; from 0x10000 up codes are keys.
        {128, false, ""},
        {159, false, ""},
        {0xD800, false, ""},
        {0xDFFF, false, ""},
        {0xFFFE, false, ""},
        {65571, false, "<End>"},
        {65549, false, ""}, // a virtual key the list does not offer
        {0x1F600, false, ""},
        {-5, false, ""},
    };

    for (const auto& c : cases)
    {
        const auto display = keyDisplayForCode (c.stored);
        EXPECT_EQ (display.asText, c.asText) << "stored " << c.stored;

        if (! display.asText)
        {
            EXPECT_EQ (display.id, c.stored) << "stored " << c.stored;
        }

        EXPECT_EQ (shownForCode (c.stored), c.shown) << "stored " << c.stored;
    }
}

TEST (KeyCellTest, TypedKeysShowTheSameWayAfterTheNextBind)
{
    const std::pair<const char*, const char*> cases[] = {
        {"q", "q"},
        {"hello", "h"},
        {"<", "<"},
        {">", ">"},
        {" ", "<Space>"},
        {"", ""},
        {"\xc3\xa9", "\xc3\xa9"},
        {"\xc3\x9f", "\xc3\x9f"},
        {"\xe2\x82\xac", "\xe2\x82\xac"},
        {"\xd0\x96", "\xd0\x96"},
    };

    for (const auto& [typed, shownLater] : cases)
        EXPECT_EQ (shownForCode (keyEntryForText (utf8 (typed), 0).value), utf8 (shownLater))
            << "typed \"" << typed << "\"";
}

TEST (CellListsTest, HoldTheirItemsInOrder)
{
    EXPECT_EQ (itemsOf (datatypeItems()),
               (Items{{"Ignore Type", 5}, {"No Data", 4}, {"Float", 2}, {"Integer", 1}, {"String", 3}}));

    EXPECT_EQ (itemsOf (compareItems()),
               (Items{{"Ignore", 7}, {"=", 1}, {"!=", 2}, {">", 3}, {"<", 4}, {">=", 5}, {"<=", 6}}));

    EXPECT_EQ (itemsOf (modifierItems()), (Items{{"None", -1},
                                                 {"Ctrl", 2},
                                                 {"Alt", 4},
                                                 {"Shift", 1},
                                                 {"Ctrl + Alt", 6},
                                                 {"Ctrl + Shift", 3},
                                                 {"Alt + Shift", 5},
                                                 {"Ctrl + Alt + Shift", 7},
                                                 {"Win", 8},
                                                 {"Ctrl + Win", 10},
                                                 {"Alt + Win", 12},
                                                 {"Shift + Win", 9},
                                                 {"Ctrl + Alt + Win", 14},
                                                 {"Ctrl + Shift + Win", 11},
                                                 {"Alt + Shift + Win", 13},
                                                 {"Ctrl + Alt + Shift + Win", 15}}));

    EXPECT_EQ (itemsOf (addressItems()), (Items{{"Click box to edit!", -100},
                                                {"Use standard OSC wildcards. E.g.:", -101},
                                                {"/oneChar/?/asdf", 1},
                                                {"/moreChars/*/asdf", 2},
                                                {"/oneOf/[abc]/asdf", 3},
                                                {"/inRange/[0-9]/asdf", 4},
                                                {"/allExcept/[!abc]/asdf", 5},
                                                {"/oneString/{foo,bar}/asdf", 6}}));

    EXPECT_EQ (itemsOf (keyItems()), (Items{{"Click box to edit!", -100},
                                            {"Enter printable character", -101},
                                            {"or choose special key:", -102},
                                            {"<Enter>", 13},
                                            {"<Space>", 32},
                                            {"<Backspace>", 8},
                                            {"<Delete>", 65582},
                                            {"<Arrow Left>", 65573},
                                            {"<Arrow Right>", 65575},
                                            {"<Arrow Up>", 65574},
                                            {"<Arrow Down>", 65576},
                                            {"<Page Up>", 65569},
                                            {"<Page Down>", 65570},
                                            {"<Escape>", 27},
                                            {"<F1>", 65648},
                                            {"<F2>", 65649},
                                            {"<F3>", 65650},
                                            {"<F4>", 65651},
                                            {"<F5>", 65652},
                                            {"<F6>", 65653},
                                            {"<F7>", 65654},
                                            {"<F8>", 65655},
                                            {"<F9>", 65656},
                                            {"<F10>", 65657},
                                            {"<F11>", 65658},
                                            {"<F12>", 65659},
                                            {"<F13>", 65660},
                                            {"<F14>", 65661},
                                            {"<F15>", 65662},
                                            {"<F16>", 65663},
                                            {"<F17>", 65664},
                                            {"<F18>", 65665},
                                            {"<F19>", 65666},
                                            {"<F20>", 65667},
                                            {"<F21>", 65668},
                                            {"<F22>", 65669},
                                            {"<F23>", 65670},
                                            {"<F24>", 65671},
                                            {"<Tab>", 9},
                                            {"<Home>", 65572},
                                            {"<End>", 65571},
                                            {"<Insert>", 65581},
                                            {"<Print Screen>", 65580},
                                            {"<Pause>", 65555},
                                            {"<Keypad 0>", 65632},
                                            {"<Keypad 1>", 65633},
                                            {"<Keypad 2>", 65634},
                                            {"<Keypad 3>", 65635},
                                            {"<Keypad 4>", 65636},
                                            {"<Keypad 5>", 65637},
                                            {"<Keypad 6>", 65638},
                                            {"<Keypad 7>", 65639},
                                            {"<Keypad 8>", 65640},
                                            {"<Keypad 9>", 65641},
                                            {"<Keypad +>", 65643},
                                            {"<Keypad ->", 65645},
                                            {"<Keypad *>", 65642},
                                            {"<Keypad />", 65647},
                                            {"<Keypad .>", 65646},
                                            {"<Keypad Enter>", 65805},
                                            {"<Caps Lock>", 65556},
                                            {"<Num Lock>", 65680},
                                            {"<Scroll Lock>", 65681},
                                            {"<Play/Pause>", 65715},
                                            {"<Stop>", 65714},
                                            {"<Next Track>", 65712},
                                            {"<Previous Track>", 65713},
                                            {"<Volume Up>", 65711},
                                            {"<Volume Down>", 65710},
                                            {"<Mute>", 65709},
                                            {"<Context Menu>", 65629}}));

    EXPECT_EQ (itemsOf (actionItems()), (Items{{"Tap", 1}, {"Hold", 2}, {"Repeat", 3}}));
}

TEST (CellListsTest, OnlyTheGuidanceLinesAreGreyedHints)
{
    std::vector<std::string> hints;

    for (const auto* list :
         {&datatypeItems(), &compareItems(), &modifierItems(), &addressItems(), &keyItems(), &actionItems()})
        for (const auto& item : *list)
            if (isHint (item.id))
                hints.emplace_back (item.text);

    EXPECT_EQ (hints, (std::vector<std::string>{"Click box to edit!",
                                                "Use standard OSC wildcards. E.g.:", "Click box to edit!",
                                                "Enter printable character", "or choose special key:"}));

    // "None" stands for no modifier and must stay choosable.
    EXPECT_FALSE (isHint (noModifierId));
}

TEST (ActionCellTest, ARowWithoutAnActionShowsTap)
{
    const std::pair<int, int> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 1}, {-2, 1}};

    for (const auto& [stored, shown] : cases)
        EXPECT_EQ (actionIdForStored (stored), shown) << stored;
}

TEST (MillisecondsCellTest, TakesWholeMillisecondsWithinTheBoundsAndRefusesTheRest)
{
    struct Case
    {
        const char* typed;
        bool pressAccepted;
        int pressValue;
        bool repeatAccepted;
        int repeatValue;
    };

    const Case cases[] = {
        {"", true, 0, true, 0},        {"0", true, 0, true, 0},
        {"50", true, 50, true, 50},    {" 80 ", true, 80, true, 80},
        {"007", true, 7, false, 0},    {"5", true, 5, false, 0},
        {"10", true, 10, true, 10},    {"10000", true, 10000, true, 10000},
        {"10001", false, 0, false, 0}, {"99999999999", false, 0, false, 0},
        {"-5", false, 0, false, 0},    {"1.5", false, 0, false, 0},
        {"50ms", false, 0, false, 0},  {"fast", false, 0, false, 0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        const auto press = readPressMs (c.typed);
        EXPECT_EQ (press.accepted, c.pressAccepted);
        EXPECT_EQ (press.value, c.pressValue);
        EXPECT_EQ (press.refusal.isEmpty(), c.pressAccepted);

        const auto repeat = readRepeatMs (c.typed);
        EXPECT_EQ (repeat.accepted, c.repeatAccepted);
        EXPECT_EQ (repeat.value, c.repeatValue);
    }

    EXPECT_EQ (readPressMs ("fast").refusal, "Press ms takes a whole number of milliseconds from 0 (the key "
                                             "goes up at once) to 10000, not \"fast\".");
    EXPECT_EQ (
        readRepeatMs ("5").refusal,
        "Repeat ms takes a whole number of milliseconds from 10 to 10000, or 0 for every 50, not \"5\".");
}
