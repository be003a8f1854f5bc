// A key press in halves (down, then up) and the ledger of keys held down: what each held
// stroke sends, what it leaves to the others, and what a tap may send meanwhile.

#include "engine/KeyLedger.h"
#include "support/FakeKeyboardLayout.h"

#include <gtest/gtest.h>

#include <vector>

using namespace KeyEvents;

namespace
{
using Events = std::vector<KeyEvent>;

constexpr std::uint32_t E = extendedKeyFlag;
constexpr std::uint32_t U = keyUpFlag;

Events events (const KeyEventList& list)
{
    return Events (list.begin(), list.end());
}

// EXPECT_TRUE does not leave the function, and ASSERT_TRUE cannot be used in one that returns a
// value. A stroke that cannot be made is therefore reported here and replaced by an empty one, not
// read from an empty optional.
KeyStroke strokeOf (int keyCode, int modifiers)
{
    static const FakeKeyboardLayout layout;
    const auto stroke = makeKeyStroke (keyCode, modifiers, &layout);
    EXPECT_TRUE (stroke.has_value()) << keyCode;
    return stroke.value_or (KeyStroke{});
}
} // namespace

// A held stroke comes up as the mirror image of its way down, so Ctrl, Shift, Arrow Left ends with
// Arrow Left, Shift, Ctrl. A tap differs in two ways: its modifiers rise in the order they were
// pressed, and with Ctrl + Shift an arrow's key-up loses the extended flag.
TEST (KeyStrokes, AHeldKeyGoesDownAsATapWouldAndUpInTheReverseOrder)
{
    struct Case
    {
        const char* name;
        int keyCode;
        int modifiers;
        Events down;
        Events up;
    };

    const Case cases[] = {
        {"a letter", 'a', 0, {{0x41, 0}}, {{0x41, U}}},
        {"Ctrl + Shift + Arrow Left keeps the extended flag on its key-up",
         0x10025,
         3,
         {{0x11, 0}, {0x10, 0}, {0x25, E}},
         {{0x25, E | U}, {0x10, U}, {0x11, U}}},
        {"Ctrl + Alt + Shift",
         'x',
         7,
         {{0x11, 0}, {0x12, 0}, {0x10, 0}, {0x58, 0}},
         {{0x58, U}, {0x10, U}, {0x12, U}, {0x11, U}}},
        {"a character with the AltGr its layout needs",
         '@',
         0,
         {{0xA5, E}, {0x151, 0}},
         {{0x151, U}, {0xA5, E | U}}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto stroke = strokeOf (c.keyCode, c.modifiers);
        EXPECT_EQ (events (pressEvents (stroke)), c.down);
        EXPECT_EQ (events (releaseEvents (stroke)), c.up);

        const FakeKeyboardLayout layout;
        EXPECT_EQ (events (tapEvents (stroke)), events (makeKeyEvents (c.keyCode, c.modifiers, &layout)))
            << "a tap of the stroke is the key press the table has always sent";
    }

    EXPECT_FALSE (makeKeyStroke (0, 0, nullptr).has_value());
    // A letter needs no layout, so it is the modifiers, one past the highest valid value of 15,
    // that make this fail.
    EXPECT_FALSE (makeKeyStroke ('a', 16, nullptr).has_value());
}

// The results are those of a count of holders for each key: only the first press sends a key-down
// and only the last release a key-up. Ctrl (0x11) has one holder after Ctrl + A and two after Ctrl
// + Shift + B, so releasing Ctrl + A lifts 0x41 alone.
TEST (KeyLedger, KeysSharedByHeldStrokesGoUpWithTheLastOfThem)
{
    KeyLedger ledger;
    const auto ctrlA = strokeOf ('a', 2);
    const auto ctrlShiftB = strokeOf ('b', 3);

    EXPECT_EQ (events (ledger.press (ctrlA)), (Events{{0x11, 0}, {0x41, 0}}));
    EXPECT_EQ (events (ledger.press (ctrlShiftB)), (Events{{0x10, 0}, {0x42, 0}})) << "Ctrl is down already";
    EXPECT_TRUE (ledger.isDown (0x11));

    EXPECT_EQ (events (ledger.release (ctrlA)), (Events{{0x41, U}}))
        << "Ctrl stays down for the other stroke";
    EXPECT_EQ (events (ledger.release (ctrlShiftB)), (Events{{0x42, U}, {0x10, U}, {0x11, U}}));
    EXPECT_TRUE (ledger.isEmpty());

    // The same key held twice goes up with the second release.
    EXPECT_EQ (events (ledger.press (ctrlA)), (Events{{0x11, 0}, {0x41, 0}}));
    // Sends nothing but must still be recorded, or the first of the two releases would lift the
    // keys.
    EXPECT_TRUE (ledger.press (ctrlA).isEmpty());
    EXPECT_TRUE (ledger.release (ctrlA).isEmpty());
    EXPECT_EQ (events (ledger.release (ctrlA)), (Events{{0x41, U}, {0x11, U}}));
}

TEST (KeyLedger, ATapNeitherPressesAgainNorLiftsWhatIsHeld)
{
    KeyLedger ledger;
    const FakeKeyboardLayout layout;
    const auto tapOf = [&] (int keyCode, int modifiers)
    { return events (ledger.tap (makeKeyEvents (keyCode, modifiers, &layout))); };

    EXPECT_EQ (tapOf ('b', 3), (Events{{0x11, 0}, {0x10, 0}, {0x42, 0}, {0x42, U}, {0x11, U}, {0x10, U}}))
        << "while nothing is held, a tap is sent as it always was";

    // Holds both Shift (0x10) and A (0x41), which the two taps below run into in turn.
    ledger.press (strokeOf ('a', 1));
    // A held modifier drops out of the tap in both directions; Ctrl, which nobody holds, is
    // pressed and lifted as usual.
    EXPECT_EQ (tapOf ('b', 3), (Events{{0x11, 0}, {0x42, 0}, {0x42, U}, {0x11, U}})) << "Shift is held";
    EXPECT_EQ (tapOf ('a', 0), (Events{{0x41, 0}})) << "the held key is pressed again, but not lifted";
}

// The strokes go down as Ctrl + A, Shift + Arrow Left and Alt + C. The keys come up first, as
// 0x43, 0x25, 0x41, then the modifiers, as 0x12, 0x10, 0x11, so no key is still down when its
// modifier rises.
TEST (KeyLedger, EverythingGoesUpKeysFirstThenModifiersEachInReverseOrder)
{
    KeyLedger ledger;
    ledger.press (strokeOf ('a', 2));
    ledger.press (strokeOf (0x10025, 1));
    ledger.press (strokeOf ('c', 4));

    EXPECT_EQ (ledger.releaseEverything(),
               (Events{{0x43, U}, {0x25, E | U}, {0x41, U}, {0x12, U}, {0x10, U}, {0x11, U}}));
    EXPECT_TRUE (ledger.isEmpty());
    // The first call has emptied the ledger, so a second one sends no key-up twice.
    EXPECT_TRUE (ledger.releaseEverything().empty());
}

// Works on the stroke alone, without a ledger. For Ctrl + Arrow Up (0x10026) only 0x26 appears,
// and Ctrl (0x11) is left out.
TEST (KeyLedger, ARepeatLiftsTheKeyAndPressesItAgain)
{
    EXPECT_EQ (events (KeyLedger::repeat (strokeOf (0x10026, 2))), (Events{{0x26, E | U}, {0x26, E}}))
        << "the modifiers stay down";
}
