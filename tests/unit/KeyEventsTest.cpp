/*
 * Checks which key events a stored key press, a key code with modifier bits, turns into. A table
 * of exact sequences runs as one parameterised test: its rows go through eventsOf to makeKeyEvents
 * with a fake keyboard layout, and the whole list is compared, so order and flags count as much as
 * the keys. Plain tests then look at the decisions behind those lists: which codes map straight to
 * a virtual key, which are typed as characters through the layout, and what is sent when there is
 * no layout or the character is not on it.
 */
#include "engine/KeyEvents.h"
#include "support/FakeKeyboardLayout.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <vector>

using namespace KeyEvents;

namespace
{
using Events = std::vector<KeyEvent>;

// Copies the list into a vector so that it can be compared with a braced list of events in one
// step. Without a layout argument the key press is made with a null layout.
Events eventsOf (int keyCode, int modifiers, const KeyboardLayout* layout = nullptr)
{
    const auto list = makeKeyEvents (keyCode, modifiers, layout);
    return Events (list.begin(), list.end());
}

constexpr std::uint32_t E = extendedKeyFlag;
constexpr std::uint32_t U = keyUpFlag;

// One row of the table. The modifiers are bits: 1 is Shift, 2 Ctrl, 4 Alt and 8 Win, so 7 is Ctrl
// + Alt + Shift and 10 is Ctrl + Win. Values outside 0 to 15 send nothing.
struct Case
{
    const char* name;
    // Below 65536 this is a character code; many other keys are 65536 plus their virtual key, so
    // Arrow Left is 65536 + 0x25 = 65573. That keeps Delete (65582) apart from the full stop (46),
    // though 46 is also 0x2E, the virtual key of Delete.
    int keyCode;
    int modifiers;
    // Empty when the key press must send nothing at all.
    Events expected;
};
} // namespace

// Needs no state of its own; it names the suite and fixes the parameter type for TEST_P.
class KeyEventRecords : public testing::TestWithParam<Case>
{
};

// GoogleTest accepts only letters, digits and underscores in a parameter's name and wants each
// name once. Other characters become underscores and the row's index is added, so "Arrow Left", at
// index 7, becomes Arrow_Left_7.
static std::string caseName (const testing::TestParamInfo<Case>& info)
{
    std::string name;

    for (const char* c = info.param.name; *c != 0; ++c)
        name += std::isalnum ((unsigned char) *c) != 0 ? *c : '_';

    return name + "_" + std::to_string (info.index);
}

TEST_P (KeyEventRecords, MatchTheStoredKeyPress)
{
    const FakeKeyboardLayout layout;
    const auto& c = GetParam();
    EXPECT_EQ (eventsOf (c.keyCode, c.modifiers, &layout), c.expected) << c.name;
}

// Modifiers go down as Win, Ctrl, Alt, Shift and come up in that same order, not in reverse. With
// Ctrl + Shift the arrow and Page Down rows lose the extended flag on key-up, while Insert keeps
// it. Letters ignore case: 65 and 97 both send 0x41, and a capital adds no Shift. Where the layout
// needs Shift for a character, it follows the row's own modifiers, as in the tilde row.
INSTANTIATE_TEST_SUITE_P (
    Table, KeyEventRecords,
    testing::Values (
        Case{"small a", 97, 0, {{0x41, 0}, {0x41, U}}},
        Case{"capital A is the same key", 65, 0, {{0x41, 0}, {0x41, U}}},
        Case{"digit 1 with Shift", 49, 1, {{0x10, 0}, {0x31, 0}, {0x31, U}, {0x10, U}}},
        Case{"Enter", 13, 0, {{0x0D, 0}, {0x0D, U}}}, Case{"Space", 32, 0, {{0x20, 0}, {0x20, U}}},
        Case{"Backspace", 8, 0, {{0x08, 0}, {0x08, U}}}, Case{"Escape", 27, 0, {{0x1B, 0}, {0x1B, U}}},
        Case{"Arrow Left", 65573, 0, {{0x25, E}, {0x25, E | U}}},
        Case{"Arrow Left with Ctrl", 65573, 2, {{0x11, 0}, {0x25, E}, {0x25, E | U}, {0x11, U}}},
        Case{"Arrow Left with Ctrl + Shift drops the extended flag on key-up",
             65573,
             3,
             {{0x11, 0}, {0x10, 0}, {0x25, E}, {0x25, U}, {0x11, U}, {0x10, U}}},
        Case{"Page Down with Ctrl + Alt + Shift",
             65570,
             7,
             {{0x11, 0}, {0x12, 0}, {0x10, 0}, {0x22, E}, {0x22, U}, {0x11, U}, {0x12, U}, {0x10, U}}},
        Case{"Alt + Shift order", 120, 5, {{0x12, 0}, {0x10, 0}, {0x58, 0}, {0x58, U}, {0x12, U}, {0x10, U}}},
        Case{"Ctrl + Alt order", 120, 6, {{0x11, 0}, {0x12, 0}, {0x58, 0}, {0x58, U}, {0x11, U}, {0x12, U}}},
        Case{"Delete is extended", 65582, 0, {{0x2E, E}, {0x2E, E | U}}},
        Case{"Page Up, Arrow Up, Arrow Right, Arrow Down", 65569, 0, {{0x21, E}, {0x21, E | U}}},
        Case{"Arrow Up", 65574, 0, {{0x26, E}, {0x26, E | U}}},
        Case{"Arrow Right", 65575, 0, {{0x27, E}, {0x27, E | U}}},
        Case{"Arrow Down", 65576, 0, {{0x28, E}, {0x28, E | U}}}, Case{"no key", 0, 1, {}},
        Case{"modifiers -1", 97, -1, {}}, Case{"modifiers 16", 97, 16, {}},
        Case{"Win comes first and is extended", 97, 8, {{0x5B, E}, {0x41, 0}, {0x41, U}, {0x5B, E | U}}},
        Case{"Ctrl + Win", 65652, 10, {{0x5B, E}, {0x11, 0}, {0x74, 0}, {0x74, U}, {0x5B, E | U}, {0x11, U}}},
        Case{"Home", 65572, 0, {{0x24, E}, {0x24, E | U}}}, Case{"End", 65571, 0, {{0x23, E}, {0x23, E | U}}},
        Case{"Insert", 65581, 0, {{0x2D, E}, {0x2D, E | U}}},
        Case{"Insert with Ctrl + Shift keeps the extended flag on key-up",
             65581,
             3,
             {{0x11, 0}, {0x10, 0}, {0x2D, E}, {0x2D, E | U}, {0x11, U}, {0x10, U}}},
        Case{"F1", 65648, 0, {{0x70, 0}, {0x70, U}}}, Case{"F24", 65671, 0, {{0x87, 0}, {0x87, U}}},
        Case{"Tab is the character code 9", 9, 0, {{0x09, 0}, {0x09, U}}},
        Case{"Print Screen", 65580, 0, {{0x2C, E}, {0x2C, E | U}}},
        Case{"Pause", 65555, 0, {{0x13, 0}, {0x13, U}}}, Case{"Keypad 0", 65632, 0, {{0x60, 0}, {0x60, U}}},
        Case{"Keypad 9", 65641, 0, {{0x69, 0}, {0x69, U}}},
        Case{"Keypad divide is extended", 65647, 0, {{0x6F, E}, {0x6F, E | U}}},
        Case{"Keypad add", 65643, 0, {{0x6B, 0}, {0x6B, U}}},
        Case{"Keypad Enter is Return with the extended flag", 65805, 0, {{0x0D, E}, {0x0D, E | U}}},
        Case{"Caps Lock", 65556, 0, {{0x14, 0}, {0x14, U}}},
        Case{"Num Lock is extended", 65680, 0, {{0x90, E}, {0x90, E | U}}},
        Case{"Scroll Lock", 65681, 0, {{0x91, 0}, {0x91, U}}},
        Case{"Play/Pause", 65715, 0, {{0xB3, E}, {0xB3, E | U}}},
        Case{"Mute", 65709, 0, {{0xAD, E}, {0xAD, E | U}}},
        Case{"Context Menu", 65629, 0, {{0x5D, E}, {0x5D, E | U}}},
        Case{"Keypad separator is not in the list", 65644, 0, {}},
        Case{"F25 is not in the list", 65672, 0, {}}, Case{"200 is not sendable", 200, 0, {}},
        // Printable characters other than letters and digits are typed as themselves.
        Case{"full stop types the full stop, not Delete", 46, 0, {{0xBE, 0}, {0xBE, U}}},
        Case{"exclamation mark adds the Shift its layout needs",
             33,
             0,
             {{0x10, 0}, {0x31, 0}, {0x31, U}, {0x10, U}}},
        Case{"comma is not Print Screen", 44, 0, {{0xBC, 0}, {0xBC, U}}},
        Case{"opening parenthesis is not Arrow Down", 40, 0, {{0x10, 0}, {0x39, 0}, {0x39, U}, {0x10, U}}},
        Case{"square bracket", 91, 0, {{0xDB, 0}, {0xDB, U}}},
        Case{"tilde with the row's Ctrl and the layout's Shift",
             126,
             2,
             {{0x11, 0}, {0x10, 0}, {0xC0, 0}, {0xC0, U}, {0x11, U}, {0x10, U}}},
        Case{"AltGr character", 64, 0, {{0xA5, E}, {0x151, 0}, {0x151, U}, {0xA5, E | U}}},
        Case{"a character the layout cannot produce sends nothing", 0x0436, 0, {}},
        Case{"a character with modifiers out of range sends nothing", 46, 17, {}}),
    caseName);

// Zero means that the code has no virtual key of its own. Small letters fold onto the capitals, so
// 97 gives 0x41, while punctuation such as 91 gives 0 because its key depends on the layout. A
// code above 65536 is not simply stripped of that offset: 65549, which is 65536 + 13, gives 0, and
// 65805 is the one that gives Return.
TEST (KeyCodeToVirtualKey, FollowsTheStoredNumbers)
{
    const std::vector<std::pair<int, int>> cases{
        {8, 8},        {90, 90},      {97, 0x41},    {122, 0x5A},   {91, 0},       {126, 0},
        {7, 0},        {65569, 0x21}, {65570, 0x22}, {65573, 0x25}, {65574, 0x26}, {65575, 0x27},
        {65576, 0x28}, {65582, 0x2E}, {65571, 0x23}, {65572, 0x24}, {65581, 0x2D}, {-5, 0},
        {65648, 0x70}, {65671, 0x87}, {65672, 0},    {65632, 0x60}, {65805, 0x0D}, {65549, 0},
        {65715, 0xB3}, {65716, 0},    {9, 9},
    };

    for (const auto& [code, expected] : cases)
        EXPECT_EQ (keyCodeToVirtualKey (code), expected) << code;
}

// The rows sit on the edges of the ranges. Control codes, the space, surrogates (0xD800 to 0xDFFF)
// and 0xFFFE and 0xFFFF are not typed as characters. Nor is a number from 0x10000 up, where key
// codes such as 65573 for Arrow Left lie, so 0x1F600 is turned down as well.
TEST (KeyEvents, PrintableCharactersButLettersAndDigitsAreTypedThroughTheLayout)
{
    const std::vector<std::pair<int, bool>> cases{
        {'a', false},    {'Z', false},     {'0', false},   {'9', false},     {' ', false},
        {'!', true},     {'.', true},      {'~', true},    {127, false},     {13, false},
        {0x9F, false},   {0xA0, true},     {0xE9, true},   {0x20AC, true},   {0xD7FF, true},
        {0xD800, false}, {0xDFFF, false},  {0xE000, true}, {0xFFFD, true},   {0xFFFE, false},
        {0xFFFF, false}, {0x10000, false}, {65573, false}, {0x1F600, false}, {-5, false},
    };

    for (const auto& [code, typed] : cases)
        EXPECT_EQ (isTypedAsCharacter (code), typed) << code;
}

// Letters keep working with a null layout because their virtual key follows from the code alone;
// the full stop needs the layout to name its key.
TEST (KeyEvents, WithoutALayoutPunctuationSendsNothing)
{
    EXPECT_TRUE (makeKeyEvents (46, 0, nullptr).isEmpty());
    EXPECT_FALSE (makeKeyEvents (97, 0, nullptr).isEmpty());
}

/** A layout that types what it lacks another way, as Windows and X11 do. */
class LayoutTypingAnyCharacter final : public KeyboardLayout
{
public:
    // Answers from the fake layout alone. Typing a character that has no key is left to
    // makeKeyEvents, which learns from typesCharactersOffLayout that it may do so.
    std::optional<LayoutKey> findKeyForCharacter (char32_t character) const override
    {
        return fake.findKeyForCharacter (character);
    }
    bool typesCharactersOffLayout() const override { return true; }

private:
    FakeKeyboardLayout fake;
};

TEST (KeyEvents, ACharacterOffTheLayoutIsTypedAsItselfWhereThePlatformCan)
{
    const LayoutTypingAnyCharacter layout;
    const auto unicode = unicodeFlag;

    // Such an event carries the character itself, 0xFC, in place of a virtual key, and the flag
    // tells the two apart. The parentheses round Events{...} keep the preprocessor from taking the
    // commas inside the braces as separators of macro arguments.
    EXPECT_EQ (eventsOf (0xFC, 0, &layout), (Events{{0xFC, unicode}, {0xFC, unicode | U}})) << "u umlaut";
    // Modifiers still go round the character as ordinary virtual keys, without the unicode flag.
    EXPECT_EQ (eventsOf (0x0416, 2, &layout),
               (Events{{0x11, 0}, {0x0416, unicode}, {0x0416, unicode | U}, {0x11, U}}))
        << "Cyrillic zhe with Ctrl";
    EXPECT_EQ (eventsOf (46, 0, &layout), (Events{{0xBE, 0}, {0xBE, U}}))
        << "a character on the layout uses its key";
    // A character counts as lacking only if it cannot be sent in either way, so the same 0xFC is
    // lacking for the plain fake below.
    EXPECT_FALSE (lacksCharacter (0xFC, 0, &layout));

    const FakeKeyboardLayout cannot;
    EXPECT_TRUE (eventsOf (0xFC, 0, &cannot).empty());
    EXPECT_TRUE (lacksCharacter (0xFC, 0, &cannot));
}
