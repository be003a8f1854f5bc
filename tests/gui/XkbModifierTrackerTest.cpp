// The modifier state a virtual keyboard announces while it sends the keys of one key press.

#include "engine/platform/XkbModifierTracker.h"

#include <gtest/gtest.h>

#include <vector>

using namespace KeyEvents;

namespace
{
/** One key event as the virtual keyboard sends it, with the modifier state it announces
    after it (nothing when the key changed none). */
struct Sent
{
    std::uint32_t code;
    bool down;
    std::optional<std::uint32_t> depressed;

    bool operator== (const Sent& other) const
    {
        return code == other.code && down == other.down && depressed == other.depressed;
    }
};

std::ostream& operator<< (std::ostream& out, const Sent& sent)
{
    out << (sent.down ? "down " : "up ") << sent.code;

    if (sent.depressed)
        out << " mods " << *sent.depressed;

    return out;
}

Sent down (std::uint32_t code, std::optional<std::uint32_t> depressed = std::nullopt)
{
    return {code, true, depressed};
}

Sent up (std::uint32_t code, std::optional<std::uint32_t> depressed = std::nullopt)
{
    return {code, false, depressed};
}

// Evdev key codes
constexpr std::uint32_t KEY_1 = 2, KEY_Q = 16, KEY_LEFTCTRL = 29, KEY_A = 30, KEY_LEFTSHIFT = 42, KEY_C = 46,
                        KEY_LEFTALT = 56, KEY_LEFT = 105;

// Real modifier masks of XKB keymaps: Shift, Control, Mod1 (Alt), Mod5 (AltGr on "de").
constexpr std::uint32_t shiftMask = 0x01, controlMask = 0x04, altMask = 0x08, altGrMask = 0x80;
} // namespace

TEST (XkbModifierTracker, AnnouncesTheModifiersOfEachKeyPress)
{
    struct Case
    {
        const char* name;
        const char* layout;
        int keyCode; // as the table stores it
        int modifiers;
        std::vector<Sent> expected;
    };

    constexpr int arrowLeft = 0x10025;

    const std::vector<Case> cases = {
        {"a letter changes no modifier", "us", 'a', 0, {down (KEY_A), up (KEY_A)}},
        {"Ctrl+C",
         "us",
         'c',
         ctrlBit,
         {down (KEY_LEFTCTRL, controlMask), down (KEY_C), up (KEY_C), up (KEY_LEFTCTRL, 0)}},
        {"'!' takes Shift from the layout",
         "us",
         '!',
         0,
         {down (KEY_LEFTSHIFT, shiftMask), down (KEY_1), up (KEY_1), up (KEY_LEFTSHIFT, 0)}},
        {"Ctrl+Shift+Alt with an arrow: each modifier adds its mask, and each release takes it away",
         "us",
         arrowLeft,
         ctrlBit | shiftBit | altBit,
         {down (KEY_LEFTCTRL, controlMask), down (KEY_LEFTALT, controlMask | altMask),
          down (KEY_LEFTSHIFT, controlMask | altMask | shiftMask), down (KEY_LEFT), up (KEY_LEFT),
          up (KEY_LEFTCTRL, altMask | shiftMask), up (KEY_LEFTALT, shiftMask), up (KEY_LEFTSHIFT, 0)}},
    };

    for (const auto& c : cases)
    {
        const auto layout = XkbKeymapLayout::fromNames (c.layout);
        ASSERT_NE (layout, nullptr) << c.layout;

        const auto keys = toEvdevKeys (makeKeyEvents (c.keyCode, c.modifiers, layout.get()), *layout);
        ASSERT_TRUE (keys.has_value()) << c.name;

        XkbModifierTracker tracker (*layout);
        std::vector<Sent> sent;

        for (const auto& key : *keys)
        {
            const auto modifiers = tracker.update (key);
            sent.push_back ({key.code, key.down,
                             modifiers ? std::optional<std::uint32_t> (modifiers->depressed) : std::nullopt});

            if (modifiers)
            {
                EXPECT_EQ (modifiers->latched, 0u) << c.name;
                EXPECT_EQ (modifiers->locked, 0u) << c.name;
                EXPECT_EQ (modifiers->group, 0u) << c.name;
            }
        }

        EXPECT_EQ (sent, c.expected) << c.name;
        EXPECT_EQ (tracker.current(), XkbModifiers{}) << c.name << ": every modifier is up at the end";
    }
}

TEST (XkbModifierTracker, AltGrSelectsTheThirdLevelOnGermanKeymaps)
{
    const auto layout = XkbKeymapLayout::fromNames ("de");
    ASSERT_NE (layout, nullptr);

    const auto keys = toEvdevKeys (makeKeyEvents ('@', 0, layout.get()), *layout);
    ASSERT_TRUE (keys.has_value());
    ASSERT_EQ (keys->size, 4);

    XkbModifierTracker tracker (*layout);
    const auto& altGr = keys->events[0];
    EXPECT_TRUE (altGr.down);
    EXPECT_EQ (tracker.update (altGr), (XkbModifiers{altGrMask, 0, 0, 0}));
    EXPECT_EQ (keys->events[1], (EvdevKeyEvent{KEY_Q, true}));
    EXPECT_EQ (tracker.update (keys->events[1]), std::nullopt);
    EXPECT_EQ (tracker.update (keys->events[2]), std::nullopt);
    EXPECT_EQ (tracker.update (keys->events[3]), (XkbModifiers{}));
}

TEST (XkbModifierTracker, CapsLockStaysLockedUntilPressedAgain)
{
    constexpr std::uint32_t KEY_CAPSLOCK = 58, lockMask = 0x02;
    const auto layout = XkbKeymapLayout::fromNames ("us");
    ASSERT_NE (layout, nullptr);

    XkbModifierTracker tracker (*layout);
    EXPECT_EQ (tracker.update ({KEY_CAPSLOCK, true}), (XkbModifiers{lockMask, 0, lockMask, 0}));
    EXPECT_EQ (tracker.update ({KEY_CAPSLOCK, false}), (XkbModifiers{0, 0, lockMask, 0}));
    EXPECT_EQ (tracker.update ({KEY_Q, true}), std::nullopt);
    EXPECT_EQ (tracker.update ({KEY_Q, false}), std::nullopt);
    EXPECT_EQ (tracker.update ({KEY_CAPSLOCK, true}), (XkbModifiers{lockMask, 0, lockMask, 0}));
    EXPECT_EQ (tracker.update ({KEY_CAPSLOCK, false}), (XkbModifiers{}));
}
