// Keys of characters and virtual keys on XKB keymaps compiled from layout names, as the
// Wayland routes find them.

#include "engine/platform/XkbKeymapLayout.h"

#include <gtest/gtest.h>

using namespace KeyEvents;

namespace
{
/** The platform key of an evdev key code (its XKB keycode is 8 more). */
constexpr std::uint16_t key (std::uint32_t evdevCode)
{
    return (std::uint16_t) (firstPlatformKey + evdevCode + 8);
}

// Evdev key codes
constexpr std::uint32_t KEY_1 = 2, KEY_2 = 3, KEY_7 = 8, KEY_MINUS = 12, KEY_Q = 16, KEY_RIGHTALT = 100,
                        KEY_E = 18, KEY_Y = 21, KEY_ENTER = 28, KEY_LEFTCTRL = 29, KEY_A = 30,
                        KEY_SEMICOLON = 39, KEY_APOSTROPHE = 40, KEY_LEFTSHIFT = 42, KEY_Z = 44, KEY_M = 50,
                        KEY_LEFTALT = 56, KEY_SPACE = 57, KEY_102ND = 86, KEY_LEFT = 105, KEY_DELETE = 111;

struct CharacterCase
{
    const char* layout;
    char32_t character;
    std::optional<LayoutKey> expected; // nothing: the layout has no key for it
};

std::optional<LayoutKey> on (std::uint32_t evdevCode, int modifiers = 0)
{
    return LayoutKey{key (evdevCode), modifiers, false};
}

std::string describe (const CharacterCase& c)
{
    return std::string (c.layout) + " U+" + juce::String::toHexString ((int) c.character).toStdString();
}
} // namespace

TEST (XkbKeymapLayout, FindsTheKeysOfCharacters)
{
    const CharacterCase cases[] = {
        {"us", U'a', on (KEY_A)},
        {"us", U'A', on (KEY_A, shiftBit)},
        {"us", U'7', on (KEY_7)},
        {"us", U'!', on (KEY_1, shiftBit)},
        {"us", U'@', on (KEY_2, shiftBit)},
        {"us", U';', on (KEY_SEMICOLON)},
        {"us", U':', on (KEY_SEMICOLON, shiftBit)},
        {"us", U' ', on (KEY_SPACE)},
        {"us", U'ä', std::nullopt},
        {"us", U'€', std::nullopt}, // only on a Euro key of its own, beyond a classic keyboard
        {"us", U'ж', std::nullopt},

        {"de", U'z', on (KEY_Y)}, // German keyboards swap Y and Z
        {"de", U'y', on (KEY_Z)},
        {"de", U'A', on (KEY_A, shiftBit)},
        {"de", U'1', on (KEY_1)},
        {"de", U'"', on (KEY_2, shiftBit)},
        {"de", U'ä', on (KEY_APOSTROPHE)},
        {"de", U'Ä', on (KEY_APOSTROPHE, shiftBit)},
        {"de", U'ß', on (KEY_MINUS)},
        {"de", U'@', on (KEY_Q, altGrBit)},
        {"de", U'€', on (KEY_E, altGrBit)}, // the third level of E, not a Euro key of its own
        {"de", U'{', on (KEY_7, altGrBit)},
        {"de", U'µ', on (KEY_M, altGrBit)},
        {"de", U'|', on (KEY_102ND, altGrBit)},
        {"de", U'¿', on (KEY_MINUS, altGrBit | shiftBit)}, // the fourth level of ß
        {"de", U'ж', std::nullopt},
    };

    for (const auto& c : cases)
    {
        const auto layout = XkbKeymapLayout::fromNames (c.layout);
        ASSERT_NE (layout, nullptr) << c.layout;

        const auto found = layout->findKeyForCharacter (c.character);
        EXPECT_EQ (found.has_value(), c.expected.has_value()) << describe (c);

        if (found && c.expected)
        {
            EXPECT_EQ (found->virtualKey, c.expected->virtualKey) << describe (c);
            EXPECT_EQ (found->modifiers, c.expected->modifiers) << describe (c);
            EXPECT_FALSE (found->deadKey) << describe (c);
        }
    }
}

TEST (XkbKeymapLayout, FindsTheEvdevCodesOfVirtualKeys)
{
    struct Case
    {
        const char* layout;
        std::uint16_t virtualKey;
        std::optional<std::uint32_t> expected;
    };

    const Case cases[] = {
        {"us", 'A', KEY_A},
        {"us", 'Z', KEY_Z},
        {"de", 'Z', KEY_Y}, // by the letter on the key, not by its place
        {"de", 'Y', KEY_Z},
        {"us", '1', KEY_1},
        {"us", 0x0D, KEY_ENTER},
        {"us", 0x25, KEY_LEFT},
        {"us", 0x2E, KEY_DELETE},
        {"us", vkShift, KEY_LEFTSHIFT},
        {"us", vkControl, KEY_LEFTCTRL},
        {"de", vkMenu, KEY_LEFTALT},
        {"de", KeyEvents::vkAltGr, KEY_RIGHTALT}, // the key a keyboard has, not the spare <LVL3>
        {"us", KeyEvents::vkAltGr, 92 - 8},       // no level three on Right Alt: the first key that has it
        {"us", key (KEY_Q), KEY_Q},               // a key found for a character is that key
        {"us", 0x07, std::nullopt},               // no key has that meaning
        {"us", 0x70, 59},                         // F1
        {"us", 0x7B, 88},                         // F12
        {"us", 0x7C, 183},                        // F13, on the key of that name
        {"us", 0x87, 194},                        // F24
        {"us", 0x09, 15},                         // Tab
        {"us", 0x24, 102},                        // Home
        {"us", 0x23, 107},                        // End
        {"us", 0x2D, 110},                        // Insert
        {"us", 0x2C, 99},                         // Print Screen
        {"us", 0x13, 119},                        // Pause
        {"us", 0x60, 82},                         // keypad 0
        {"us", 0x69, 73},                         // keypad 9
        {"us", 0x6E, 83},                         // keypad decimal
        {"de", 0x6E, 83},                         // the same key where it types a comma
        {"us", 0x6F, 98},                         // keypad divide
        {"us", 0x14, 58},                         // Caps Lock
        {"us", 0x90, 69},                         // Num Lock
        {"us", 0x91, 70},                         // Scroll Lock
        {"us", 0xB3, 164},                        // Play/Pause
        {"us", 0xAD, 113},                        // Mute
        {"us", 0x5B, 125},                        // left Windows key
        {"us", 0x5D, 127},                        // menu key
    };

    for (const auto& c : cases)
    {
        const auto layout = XkbKeymapLayout::fromNames (c.layout);
        ASSERT_NE (layout, nullptr) << c.layout;
        EXPECT_EQ (layout->evdevCodeFor (c.virtualKey), c.expected)
            << c.layout << " virtual key " << juce::String::toHexString (c.virtualKey);
    }
}

TEST (XkbKeymapLayout, KeypadEnterIsReturnWithTheExtendedFlag)
{
    const auto us = XkbKeymapLayout::fromNames ("us");
    ASSERT_NE (us, nullptr);
    EXPECT_EQ (us->evdevCodeFor (vkReturn, extendedKeyFlag), 96u);
    EXPECT_EQ (us->evdevCodeFor (vkReturn, extendedKeyFlag | keyUpFlag), 96u);
    EXPECT_EQ (us->evdevCodeFor (vkReturn, 0), (std::uint32_t) KEY_ENTER);
}

TEST (XkbKeymapLayout, PutsCharactersItLacksOnSpareKeysAndKeepsTheRest)
{
    const auto us = XkbKeymapLayout::fromNames ("us");
    ASSERT_NE (us, nullptr);
    ASSERT_FALSE (us->findKeyForCharacter (U'\u00FC').has_value());

    const auto extended =
        us->withKeysymsOnSpareKeys ({keysymsForCharacter (U'\u00FC')[0], keysymsForCharacter (U'\u0416')[0]});
    ASSERT_NE (extended, nullptr);

    const auto umlaut = extended->findKeyForCharacter (U'\u00FC');
    const auto zhe = extended->findKeyForCharacter (U'\u0416');
    ASSERT_TRUE (umlaut.has_value());
    ASSERT_TRUE (zhe.has_value());
    EXPECT_EQ (umlaut->modifiers, 0) << "a key of its own, without Shift";
    EXPECT_EQ (zhe->modifiers, 0);
    EXPECT_NE (umlaut->virtualKey, zhe->virtualKey);

    // Spare keys of the classic keyboard's range, which every route can press.
    for (const auto& found : {*umlaut, *zhe})
    {
        const auto code = extended->evdevCodeFor (found.virtualKey);
        ASSERT_TRUE (code.has_value());
        EXPECT_LE (*code, 255u - 8u);
        EXPECT_FALSE (us->findKeyForCharacter (U'a')->virtualKey == found.virtualKey);
    }

    // An unicode event finds its character's key too.
    EXPECT_EQ (extended->evdevCodeFor (0xFC, unicodeFlag), extended->evdevCodeFor (umlaut->virtualKey));

    // The keys the keymap had stay where they were.
    for (const auto character : {U'a', U'@', U'1', U'~'})
    {
        const auto before = us->findKeyForCharacter (character),
                   after = extended->findKeyForCharacter (character);
        ASSERT_TRUE (before.has_value() && after.has_value()) << (int) character;
        EXPECT_EQ (after->virtualKey, before->virtualKey) << (int) character;
        EXPECT_EQ (after->modifiers, before->modifiers) << (int) character;
    }

    for (const std::uint16_t virtualKey :
         {(std::uint16_t) 0x0D, (std::uint16_t) 0x25, vkShift, (std::uint16_t) 0x74})
        EXPECT_EQ (extended->evdevCodeFor (virtualKey), us->evdevCodeFor (virtualKey)) << virtualKey;
}

TEST (XkbKeymapLayout, TheKeymapTextCompilesToTheSameKeys)
{
    const auto german = XkbKeymapLayout::fromNames ("de");
    ASSERT_NE (german, nullptr);

    const auto copy = XkbKeymapLayout::fromText (german->toText());
    ASSERT_NE (copy, nullptr);

    for (const auto character : {U'z', U'@', U'{', U'€', U'Ä'})
    {
        const auto expected = german->findKeyForCharacter (character);
        const auto found = copy->findKeyForCharacter (character);
        ASSERT_TRUE (found.has_value());
        EXPECT_EQ (found->virtualKey, expected->virtualKey);
        EXPECT_EQ (found->modifiers, expected->modifiers);
    }

    EXPECT_EQ (XkbKeymapLayout::fromText ("not a keymap"), nullptr);
}
