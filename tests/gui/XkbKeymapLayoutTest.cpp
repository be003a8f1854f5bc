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
    };

    for (const auto& c : cases)
    {
        const auto layout = XkbKeymapLayout::fromNames (c.layout);
        ASSERT_NE (layout, nullptr) << c.layout;
        EXPECT_EQ (layout->evdevCodeFor (c.virtualKey), c.expected)
            << c.layout << " virtual key " << juce::String::toHexString (c.virtualKey);
    }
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
