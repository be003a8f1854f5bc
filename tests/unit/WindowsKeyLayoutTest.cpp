// The keys that Windows layouts give for a character, dead keys among them, down to the
// events one key press sends.

#include "engine/platform/WindowsKeyLayout.h"

#include <gtest/gtest.h>

#include <vector>

using namespace KeyEvents;

namespace
{
/** A layout that knows one character, as a Windows layout describes it. */
class OneCharacterLayout final : public KeyboardLayout
{
public:
    OneCharacterLayout (char32_t c, std::int16_t scan, std::uint32_t toChar)
        : character (c)
        , keyScan (scan)
        , keyChar (toChar)
    {
    }

    std::optional<LayoutKey> findKeyForCharacter (char32_t wanted) const override
    {
        if (wanted != character)
            return std::nullopt;

        return WindowsKeyLayout::keyForCharacter (character, keyScan, keyChar);
    }

private:
    char32_t character;
    std::int16_t keyScan;
    std::uint32_t keyChar;
};

using Events = std::vector<KeyEvent>;

constexpr std::uint32_t U = keyUpFlag;
constexpr std::uint32_t dead = 0x80000000u;
constexpr std::uint16_t shift = 0x10, control = 0x11, menu = 0x12, space = 0x20;

struct Case
{
    const char* name;
    char32_t character;
    int rowModifiers;
    std::int16_t keyScan;  // VkKeyScanExW
    std::uint32_t keyChar; // MapVirtualKeyExW (MAPVK_VK_TO_CHAR)
    Events expected;
};
} // namespace

TEST (WindowsKeyLayout, TypesDeadKeyCharactersAsThemselves)
{
    const Case cases[] = {
        {"German ^ is a dead key: Space follows",
         U'^',
         0,
         0x00DC,
         dead | U'^',
         {{0xDC, 0}, {0xDC, U}, {space, 0}, {space, U}}},
        {"German ´ is a dead key",
         U'\u00B4',
         0,
         0x00DD,
         dead | 0xB4,
         {{0xDD, 0}, {0xDD, U}, {space, 0}, {space, U}}},
        {"German ` is Shift of the dead ´: Space once Shift is up",
         U'`',
         0,
         0x01DD,
         dead | 0xB4,
         {{shift, 0}, {0xDD, 0}, {0xDD, U}, {shift, U}, {space, 0}, {space, U}}},
        {"French ¨ is Shift of the dead ^",
         U'\u00A8',
         0,
         0x01DD,
         dead | U'^',
         {{shift, 0}, {0xDD, 0}, {0xDD, U}, {shift, U}, {space, 0}, {space, U}}},
        {"Portuguese ~ is a dead key",
         U'~',
         0,
         0x00BF,
         dead | U'~',
         {{0xBF, 0}, {0xBF, U}, {space, 0}, {space, U}}},
        {"US-International ' is a dead key",
         U'\'',
         0,
         0x00DE,
         dead | U'\'',
         {{0xDE, 0}, {0xDE, U}, {space, 0}, {space, U}}},
        {"the row's Ctrl is up before Space",
         U'^',
         2,
         0x00DC,
         dead | U'^',
         {{control, 0}, {0xDC, 0}, {0xDC, U}, {control, U}, {space, 0}, {space, U}}},
        {"the row's three modifiers and the layout's Shift",
         U'`',
         7,
         0x01DD,
         dead | 0xB4,
         {{control, 0},
          {menu, 0},
          {shift, 0},
          {0xDD, 0},
          {0xDD, U},
          {control, U},
          {menu, U},
          {shift, U},
          {space, 0},
          {space, U}}},
        {"German ° on Shift of the dead ^ is no dead key",
         U'\u00B0',
         0,
         0x01DC,
         dead | U'^',
         {{shift, 0}, {0xDC, 0}, {0xDC, U}, {shift, U}}},
        {"US ^ is Shift+6, no dead key",
         U'^',
         0,
         0x0136,
         U'6',
         {{shift, 0}, {0x36, 0}, {0x36, U}, {shift, U}}},
        {"US ~ is no dead key", U'~', 0, 0x01C0, U'`', {{shift, 0}, {0xC0, 0}, {0xC0, U}, {shift, U}}},
        {"German € is Ctrl+Alt+E",
         U'\u20AC',
         0,
         0x0645,
         U'E',
         {{control, 0}, {menu, 0}, {0x45, 0}, {0x45, U}, {control, U}, {menu, U}}},
        {"a character no key types", U'\u0416', 0, -1, 0, {}},
        {"Hankaku cannot be pressed", U'^', 0, 0x08DC, dead | U'^', {}},
        {"no key in the answer", U'^', 0, 0x00FF, 0, {}},
    };

    for (const auto& c : cases)
    {
        const OneCharacterLayout layout (c.character, c.keyScan, c.keyChar);
        const auto list = makeKeyEvents ((int) c.character, c.rowModifiers, &layout);
        EXPECT_EQ (Events (list.begin(), list.end()), c.expected) << c.name;
    }
}
