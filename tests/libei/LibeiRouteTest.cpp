// The libei route against a receiver of ours that reads the keys through its own keymap, as a
// desktop does.

#include "EisKeyboard.h"
#include "support/ScopedEnvironment.h"

#include "engine/KeySending.h"
#include "engine/platform/LinuxPlatforms.h"
#include "engine/platform/WaylandRoutes.h"

#include <gtest/gtest.h>

namespace
{
using Typed = EisKeyboard::Typed;

struct Case
{
    const char* name;
    int keyCode;
    int modifiers; // key_mod: Shift 1, Ctrl 2, Alt 4
    Typed expected;
};

/** The route, connected to the receiver through LIBEI_SOCKET. */
std::unique_ptr<Platform> connectTo (const EisKeyboard& receiver)
{
    ScopedEnvironment socket ("LIBEI_SOCKET", receiver.getSocketPath());
    auto attempt = tryLibeiRoute ({});
    EXPECT_NE (attempt.platform, nullptr) << attempt.whyNot;
    return std::move (attempt.platform);
}

/** Sends each key press and checks what the receiver read, and that every key is up again. */
void expectTyped (EisKeyboard& receiver, Platform& platform, const std::vector<Case>& cases)
{
    for (const auto& c : cases)
    {
        KeySending::sendKeyPress (platform, juce::KeyPress (c.keyCode, juce::ModifierKeys (c.modifiers), 0));
        const auto typed = receiver.take (1);
        ASSERT_EQ (typed.size(), 1u) << c.name;
        EXPECT_EQ (typed[0], c.expected) << c.name;
        EXPECT_EQ (receiver.keysDown(), 0) << c.name;
    }
}

/** Waits until the route says keys would meet this state (it hears of the receiver's changes
    on a thread of its own); false when it does not within 5 s. */
bool waitForRouteState (const Platform& platform, Delivery state)
{
    for (int tries = 0; tries < 500 && platform.getRouteState() != state; ++tries)
        juce::Thread::sleep (10);

    return platform.getRouteState() == state;
}

/** Key presses sent before the route has taken a new keyboard are lost, as on a desktop while
    it switches: sends until one arrives through the new keyboard, then forgets what arrived. */
void typeUntilTheNewKeyboardTakesKeys (EisKeyboard& receiver, Platform& platform)
{
    for (int tries = 0; tries < 500 && receiver.pressesOnCurrentKeyboard() == 0; ++tries)
    {
        KeySending::sendKeyPress (platform, juce::KeyPress ('a', {}, 0));
        receiver.take (1, 20);
    }

    ASSERT_GT (receiver.pressesOnCurrentKeyboard(), 0) << "the route never typed on the new keyboard";
    receiver.take (0);
}

constexpr int shift = 1, ctrl = 2, alt = 4;
constexpr int extended = 0x10000;

/** Keys that are the same on both keymaps. */
const std::vector<Case> keysOfEveryKeymap{
    {"a", 'a', 0, {"a", "a", ""}},
    {"capital A is the same key", 'A', 0, {"a", "a", ""}},
    {"A with Shift", 'A', shift, {"A", "A", "Shift"}},
    {"q", 'q', 0, {"q", "q", ""}},
    {"digit 1", '1', 0, {"1", "1", ""}},
    {"digit 0", '0', 0, {"0", "0", ""}},
    {"c with Ctrl", 'c', ctrl, {"c", "\x03", "Ctrl"}},
    {"f with Alt", 'f', alt, {"f", "f", "Alt"}},
    {"x with Ctrl + Alt + Shift", 'x', shift | ctrl | alt, {"X", "\x18", "Shift+Ctrl+Alt"}},
    {"Return", 13, 0, {"Return", "\r", ""}},
    {"Tab", 9, 0, {"Tab", "\t", ""}},
    {"Backspace", 8, 0, {"BackSpace", "\b", ""}},
    {"Escape", 27, 0, {"Escape", "\x1b", ""}},
    {"Space", 32, 0, {"space", " ", ""}},
    {"Delete", extended + 0x2E, 0, {"Delete", "\x7f", ""}},
    {"Page Up", extended + 0x21, 0, {"Prior", "", ""}},
    {"Page Down", extended + 0x22, 0, {"Next", "", ""}},
    {"Arrow Left", extended + 0x25, 0, {"Left", "", ""}},
    {"Arrow Up", extended + 0x26, 0, {"Up", "", ""}},
    {"Arrow Right with Shift", extended + 0x27, shift, {"Right", "", "Shift"}},
    {"Arrow Down with Ctrl + Shift", extended + 0x28, ctrl | shift, {"Down", "", "Shift+Ctrl"}},
    {"F1", extended + 0x70, 0, {"F1", "", ""}},
    {"F5", extended + 0x74, 0, {"F5", "", ""}},
    {"F12 with Ctrl", extended + 0x7B, ctrl, {"F12", "", "Ctrl"}},
    {"Home", extended + 0x24, 0, {"Home", "", ""}},
    {"End", extended + 0x23, 0, {"End", "", ""}},
    {"Insert", extended + 0x2D, 0, {"Insert", "", ""}},
    {"Keypad Enter", extended + 0x10D, 0, {"KP_Enter", "\r", ""}},
    {"Keypad divide", extended + 0x6F, 0, {"KP_Divide", "/", ""}},
    {"Keypad add", extended + 0x6B, 0, {"KP_Add", "+", ""}},
    {"Play/Pause", extended + 0xB3, 0, {"XF86AudioPlay", "", ""}},
    {"Volume Up", extended + 0xAF, 0, {"XF86AudioRaiseVolume", "", ""}},
    {"Mute", extended + 0xAD, 0, {"XF86AudioMute", "", ""}},
    {"Context Menu", extended + 0x5D, 0, {"Menu", "", ""}},
};
} // namespace

TEST (LibeiRoute, TypesThroughTheReceiversUsKeymap)
{
    EisKeyboard receiver ("us");
    ASSERT_TRUE (receiver.isListening());
    auto platform = connectTo (receiver);
    ASSERT_NE (platform, nullptr);
    EXPECT_EQ (platform->getKeyRoute().name, "libei input emulation (Wayland)");

    expectTyped (receiver, *platform, keysOfEveryKeymap);
    expectTyped (receiver, *platform,
                 {
                     {"y", 'y', 0, {"y", "y", ""}},
                     {"z", 'z', 0, {"z", "z", ""}},
                     {"period", '.', 0, {"period", ".", ""}},
                     {"exclamation mark on Shift", '!', 0, {"exclam", "!", "Shift"}},
                     {"at sign on Shift", '@', 0, {"at", "@", "Shift"}},
                     {"bracket", '[', 0, {"bracketleft", "[", ""}},
                     {"brace on Shift", '{', 0, {"braceleft", "{", "Shift"}},
                     {"tilde on Shift", '~', 0, {"asciitilde", "~", "Shift"}},
                     {"hash on Shift", '#', 0, {"numbersign", "#", "Shift"}},
                 });

    // A character the keymap lacks sends nothing at all (libei cannot give the receiver a
    // keymap of its own); the next key press comes through alone.
    EXPECT_EQ (KeySending::sendKeyPress (*platform, juce::KeyPress (0x436, {}, 0)), Delivery::notOnLayout);
    EXPECT_EQ (KeySending::sendKeyPress (*platform, juce::KeyPress (0xFC, {}, 0)), Delivery::notOnLayout);
    KeySending::sendKeyPress (*platform, juce::KeyPress ('k', {}, 0));
    const auto typed = receiver.take (1);
    ASSERT_EQ (typed.size(), 1u);
    EXPECT_EQ (typed[0], (Typed{"k", "k", ""}));
}

TEST (LibeiRoute, TypesThroughTheReceiversGermanKeymap)
{
    EisKeyboard receiver ("de");
    ASSERT_TRUE (receiver.isListening());
    auto platform = connectTo (receiver);
    ASSERT_NE (platform, nullptr);

    expectTyped (receiver, *platform, keysOfEveryKeymap);

    // y and z swap places, punctuation sits elsewhere, AltGr reaches the third level.
    expectTyped (receiver, *platform,
                 {
                     {"y", 'y', 0, {"y", "y", ""}},
                     {"z", 'z', 0, {"z", "z", ""}},
                     {"Z with Ctrl", 'Z', ctrl, {"z", "\x1a", "Ctrl"}},
                     {"period", '.', 0, {"period", ".", ""}},
                     {"exclamation mark on Shift", '!', 0, {"exclam", "!", "Shift"}},
                     {"hash on its own key", '#', 0, {"numbersign", "#", ""}},
                     {"at sign on AltGr", '@', 0, {"at", "@", "AltGr"}},
                     {"brace on AltGr", '{', 0, {"braceleft", "{", "AltGr"}},
                     {"a umlaut", 0xE4, 0, {"adiaeresis", "\xC3\xA4", ""}},
                     {"capital A umlaut on Shift", 0xC4, 0, {"Adiaeresis", "\xC3\x84", "Shift"}},
                     {"sharp s", 0xDF, 0, {"ssharp", "\xC3\x9F", ""}},
                     {"micro sign on AltGr", 0xB5, 0, {"mu", "\xC2\xB5", "AltGr"}},
                     {"section sign on Shift", 0xA7, 0, {"section", "\xC2\xA7", "Shift"}},
                 });
}

TEST (LibeiRoute, FollowsAKeyboardTheReceiverReplacesWithAnotherKeymap)
{
    struct Case
    {
        const char* name;
        EisKeyboard::Replacement order;
    };

    const Case cases[] = {
        {"the old keyboard removed first", EisKeyboard::Replacement::removeThenAdd},
        {"the new keyboard added first", EisKeyboard::Replacement::addThenRemove},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EisKeyboard receiver ("us");
        ASSERT_TRUE (receiver.isListening());
        auto platform = connectTo (receiver);
        ASSERT_NE (platform, nullptr);

        expectTyped (receiver, *platform, {{"y on us", 'y', 0, {"y", "y", ""}}});

        receiver.replaceKeyboard ("de", c.order);
        typeUntilTheNewKeyboardTakesKeys (receiver, *platform);

        expectTyped (receiver, *platform,
                     {
                         {"y on de", 'y', 0, {"y", "y", ""}},
                         {"at sign on de", '@', 0, {"at", "@", "AltGr"}},
                         {"a umlaut on de", 0xE4, 0, {"adiaeresis", "\xC3\xA4", ""}},
                     });
    }
}

TEST (LibeiRoute, WithoutAKeyboardTheRouteIsLostUntilTheReceiverOffersOneAgain)
{
    EisKeyboard receiver ("us");
    ASSERT_TRUE (receiver.isListening());
    auto platform = connectTo (receiver);
    ASSERT_NE (platform, nullptr);
    expectTyped (receiver, *platform, {{"a", 'a', 0, {"a", "a", ""}}});

    receiver.removeKeyboard();
    ASSERT_TRUE (waitForRouteState (*platform, Delivery::routeLost));
    EXPECT_EQ (KeySending::sendKeyPress (*platform, juce::KeyPress ('b', {}, 0)), Delivery::routeLost);

    receiver.replaceKeyboard ("de");
    ASSERT_TRUE (waitForRouteState (*platform, Delivery::sent));
    expectTyped (receiver, *platform, {{"y on de", 'y', 0, {"y", "y", ""}}});
}

TEST (LibeiRoute, KeysWhileTheDesktopPausesEmulationAreNotDeliveredAndKeysAfterItResumesArrive)
{
    EisKeyboard receiver ("us");
    ASSERT_TRUE (receiver.isListening());
    auto platform = connectTo (receiver);
    ASSERT_NE (platform, nullptr);
    EXPECT_EQ (platform->getRouteState(), Delivery::sent);
    expectTyped (receiver, *platform, {{"a", 'a', 0, {"a", "a", ""}}});

    // The screen is locked, or the user withdrew the approval for now.
    receiver.pauseKeyboard();
    ASSERT_TRUE (waitForRouteState (*platform, Delivery::routePaused));
    EXPECT_EQ (KeySending::sendKeyPress (*platform, juce::KeyPress ('b', {}, 0)), Delivery::routePaused);

    receiver.resumeKeyboard();
    ASSERT_TRUE (waitForRouteState (*platform, Delivery::sent));
    EXPECT_EQ (KeySending::sendKeyPress (*platform, juce::KeyPress ('c', {}, 0)), Delivery::sent);

    // The key sent while paused never arrives; the one after the resume does.
    const auto typed = receiver.take (1);
    ASSERT_EQ (typed.size(), 1u);
    EXPECT_EQ (typed[0], (Typed{"c", "c", ""}));
    EXPECT_EQ (receiver.keysDown(), 0);
}

TEST (LibeiRoute, FollowsTheLayoutTheUserSwitchesTo)
{
    EisKeyboard receiver ("us,de");
    ASSERT_TRUE (receiver.isListening());
    auto platform = connectTo (receiver);
    ASSERT_NE (platform, nullptr);

    expectTyped (receiver, *platform, {{"z on us", 'z', 0, {"z", "z", ""}}});

    receiver.switchLayout (1);

    // Until the route has heard of the switch it types z where us has it, which de reads as y.
    for (int tries = 0; tries < 500; ++tries)
    {
        KeySending::sendKeyPress (*platform, juce::KeyPress ('z', {}, 0));

        if (const auto typed = receiver.take (1); typed.size() == 1 && typed[0].keysym == "z")
            break;
    }

    expectTyped (receiver, *platform,
                 {
                     {"z on de", 'z', 0, {"z", "z", ""}},
                     {"y on de", 'y', 0, {"y", "y", ""}},
                     {"at sign on de", '@', 0, {"at", "@", "AltGr"}},
                     {"a umlaut on de", 0xE4, 0, {"adiaeresis", "\xC3\xA4", ""}},
                 });

    receiver.switchLayout (0);

    for (int tries = 0; tries < 500; ++tries)
    {
        KeySending::sendKeyPress (*platform, juce::KeyPress ('@', {}, 0));

        if (const auto typed = receiver.take (1); typed.size() == 1 && typed[0].modifiers == "Shift")
            break;
    }

    expectTyped (receiver, *platform, {{"at sign on us", '@', 0, {"at", "@", "Shift"}}});
}

TEST (LibeiRoute, KeysAfterTheReceiverWentAwayAreDropped)
{
    auto receiver = std::make_unique<EisKeyboard> ("us");
    ASSERT_TRUE (receiver->isListening());
    auto platform = connectTo (*receiver);
    ASSERT_NE (platform, nullptr);
    expectTyped (*receiver, *platform, {{"a", 'a', 0, {"a", "a", ""}}});

    // The desktop revoked the approval or ended: sending goes on quietly, saying the route is
    // lost, and ends cleanly.
    receiver = nullptr;
    ASSERT_TRUE (waitForRouteState (*platform, Delivery::routeLost));

    for (int i = 0; i < 50; ++i)
        EXPECT_EQ (KeySending::sendKeyPress (*platform, juce::KeyPress ('a', {}, 0)), Delivery::routeLost);

    platform = nullptr;
}

TEST (LibeiRoute, NoReceiverAtTheSocketIsWhyNot)
{
    ScopedEnvironment socket ("LIBEI_SOCKET", std::string ("/tmp/mirvane-no-such-folder/eis-0"));
    const auto attempt = tryLibeiRoute ({});
    EXPECT_EQ (attempt.platform, nullptr);
    EXPECT_EQ (attempt.whyNot, "no input emulation server answers at LIBEI_SOCKET");
}
