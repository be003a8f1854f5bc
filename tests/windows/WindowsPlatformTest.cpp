// The Windows platform layer against a real Win32 window of this process: the key presses it
// injects, the foreground window's title it reads and the keyboard layout it asks.

#include "engine/KeySending.h"
#include "engine/platform/Platform.h"
#include "support/LongTitles.h"
#include "support/SendKeyPress.h"
#include "support/Win32KeyRecorder.h"

#include <gtest/gtest.h>

namespace
{
using Event = Win32KeyRecorder::Event;
constexpr unsigned S = Win32KeyRecorder::shift, C = Win32KeyRecorder::ctrl, A = Win32KeyRecorder::alt;

Event down (unsigned virtualKey, unsigned modifiers = 0, bool extended = false)
{
    return {Event::keyDown, virtualKey, extended, modifiers};
}

Event up (unsigned virtualKey, unsigned modifiers = 0, bool extended = false)
{
    return {Event::keyUp, virtualKey, extended, modifiers};
}

constexpr bool ext = true;

void press (Platform& platform, int keyCode, int modifiers = 0)
{
    sendKeyPressAlone (platform, juce::KeyPress (keyCode, juce::ModifierKeys (modifiers), 0));
}

// Each test makes its platform layer first, before its window, as the program does: under Wine,
// when JUCE starts its timer thread (the platform layer starts a timer there) while a window
// of the same process is in the foreground, that window loses the foreground with the next
// key it receives.

std::wstring wide (const juce::String& text)
{
    return text.toWideCharPointer();
}
} // namespace

TEST (WindowsKeySending, EachKeyPressArrivesAsItsKeyMessagesInOrder)
{
    auto platform = createPlatform();
    Win32KeyRecorder recorder (L"Mirvane key recorder");
    ASSERT_TRUE (recorder.bringToFront());

    struct Case
    {
        const char* name;
        int keyCode;
        int modifiers;
        std::vector<Event> expected;
        std::string typed;
    };

    const Case cases[] = {
        {"x", 120, 0, {down ('X'), up ('X')}, "x"},
        {"capital X is the same key", 88, 0, {down ('X'), up ('X')}, "x"},
        {"X with Shift", 88, 1, {down (0x10, S), down ('X', S), up ('X', S), up (0x10)}, "X"},
        {"digit 1 with Shift", 49, 1, {down (0x10, S), down ('1', S), up ('1', S), up (0x10)}, "!"},
        {"Enter", 13, 0, {down (0x0D), up (0x0D)}, "\r"},
        {"Space", 32, 0, {down (0x20), up (0x20)}, " "},
        {"Delete is an extended key", 65582, 0, {down (0x2E, 0, ext), up (0x2E, 0, ext)}, ""},
        {"Page Down", 65570, 0, {down (0x22, 0, ext), up (0x22, 0, ext)}, ""},
        {"Arrow Down", 65576, 0, {down (0x28, 0, ext), up (0x28, 0, ext)}, ""},
        {"Arrow Left with Ctrl",
         65573,
         2,
         {down (0x11, C), down (0x25, C, ext), up (0x25, C, ext), up (0x11)},
         ""},
        {"Arrow Left with Ctrl + Shift: the key-up loses the extended flag",
         65573,
         3,
         {down (0x11, C), down (0x10, C | S), down (0x25, C | S, ext), up (0x25, C | S), up (0x11, S),
          up (0x10)},
         ""},
        {"Page Up with Ctrl + Alt + Shift",
         65569,
         7,
         {down (0x11, C), down (0x12, C | A), down (0x10, C | A | S), down (0x21, C | A | S, ext),
          up (0x21, C | A | S), up (0x11, A | S), up (0x12, S), up (0x10)},
         ""},
        {"a with Alt", 97, 4, {down (0x12, A), down ('A', A), up ('A', A), up (0x12)}, "a"},
    };

    for (const auto& c : cases)
    {
        press (*platform, c.keyCode, c.modifiers);
        const auto events = recorder.waitForKeyEvents (c.expected.size());
        EXPECT_EQ (keyEventsOf (events), c.expected) << c.name << "\n" << describe (events);
        EXPECT_EQ (typedText (events), c.typed) << c.name << "\n" << describe (events);
    }

    // Nothing stray arrives afterwards, and nothing is sent for keys that cannot be sent.
    for (const auto& [keyCode, modifiers] : {std::pair{0, 1}, {97, 16}, {97, -1}, {65549, 0}, {65672, 0}})
        press (*platform, keyCode, modifiers);

    EXPECT_TRUE (recorder.waitForKeyEvents (1, 300).empty());
}

TEST (WindowsKeySending, KeysCarryTheirScanCodeAndExtendedFlag)
{
    auto platform = createPlatform();
    Win32KeyRecorder recorder (L"Mirvane key recorder");
    ASSERT_TRUE (recorder.bringToFront());

    struct Case
    {
        const char* name;
        int keyCode;
        unsigned virtualKey;
        unsigned scanCode; // of the US layout the tests run with
        bool extended;
    };

    const Case cases[] = {
        {"x", 'x', 'X', 0x2D, false},
        {"F1", 65648, 0x70, 0x3B, false},
        {"F5", 65652, 0x74, 0x3F, false},
        {"F12", 65659, 0x7B, 0x58, false},
        {"Tab", 9, 0x09, 0x0F, false},
        {"Home", 65572, 0x24, 0x47, true},
        {"End", 65571, 0x23, 0x4F, true},
        {"Insert", 65581, 0x2D, 0x52, true},
        {"Delete", 65582, 0x2E, 0x53, true},
        {"Arrow Left", 65573, 0x25, 0x4B, true},
        {"Page Up", 65569, 0x21, 0x49, true},
        {"Keypad 7", 65639, 0x67, 0x47, false}, // the same scan code as Home, not extended
        {"Keypad 0", 65632, 0x60, 0x52, false},
        {"Keypad .", 65646, 0x6E, 0x53, false},
        {"Keypad +", 65643, 0x6B, 0x4E, false},
        {"Keypad /", 65647, 0x6F, 0x35, true},
        {"Keypad Enter", 65805, 0x0D, 0x1C, true},
        {"Enter", 13, 0x0D, 0x1C, false},
        {"Escape", 27, 0x1B, 0x01, false},
    };

    for (const auto& c : cases)
    {
        press (*platform, c.keyCode);
        const auto events = keyEventsOf (recorder.waitForKeyEvents (2));
        ASSERT_EQ (events.size(), 2u) << c.name;

        for (const auto& event : events)
        {
            EXPECT_EQ (event.code, c.virtualKey) << c.name;
            EXPECT_EQ (event.scanCode, c.scanCode) << c.name;
            EXPECT_EQ (event.extended, c.extended) << c.name;
        }
    }

    // The Windows key is held as the left Windows key, an extended key.
    press (*platform, 'x', 8);
    const auto events = keyEventsOf (recorder.waitForKeyEvents (4));
    ASSERT_EQ (events.size(), 4u) << describe (events);
    EXPECT_EQ (events[0].code, 0x5Bu);
    EXPECT_TRUE (events[0].extended);
    EXPECT_EQ (events[0].scanCode, 0x5Bu);
    EXPECT_EQ (events[1].code, (unsigned) 'X');
    EXPECT_EQ (events[3].code, 0x5Bu);
}

TEST (WindowsKeyboardLayout, PunctuationIsTypedAsTheCharacterItself)
{
    auto platform = createPlatform();
    Win32KeyRecorder recorder (L"Mirvane key recorder");
    ASSERT_TRUE (recorder.bringToFront());

    // The full stop is the full-stop key (VK_OEM_PERIOD), not Delete, which has its number.
    press (*platform, '.');
    auto events = recorder.waitForKeyEvents (2);
    EXPECT_EQ (keyEventsOf (events), (std::vector<Event>{down (0xBE), up (0xBE)})) << describe (events);
    EXPECT_EQ (typedText (events), ".");

    // Not the parentheses: Wine finds no key for them on the virtual X server's keyboard map
    // (VkKeyScanExW answers -1), where Windows' US layout has Shift with 9 and 0.
    const std::vector<std::pair<int, std::string>> cases{
        {',', ","}, {'!', "!"}, {'[', "["}, {'~', "~"}, {'?', "?"},  {'@', "@"},
        {'/', "/"}, {':', ":"}, {'-', "-"}, {'&', "&"}, {'"', "\""}, {'}', "}"},
    };

    for (const auto& [code, text] : cases)
    {
        const auto expected = KeyEvents::makeKeyEvents (code, 0, platform.get());
        ASSERT_FALSE (expected.isEmpty()) << text;

        press (*platform, code);
        events = recorder.waitForKeyEvents ((size_t) expected.size);
        EXPECT_EQ (typedText (events), text) << describe (events);
        EXPECT_EQ (keyEventsOf (events).size(), (size_t) expected.size) << text << "\n" << describe (events);
    }

    // The row's own modifiers are held as well: Ctrl with the full stop.
    press (*platform, '.', 2);
    events = recorder.waitForKeyEvents (4);
    EXPECT_EQ (keyEventsOf (events),
               (std::vector<Event>{down (0x11, C), down (0xBE, C), up (0xBE, C), up (0x11)}))
        << describe (events);
}

TEST (WindowsKeyboardLayout, FindsTheKeysOfTheActiveLayout)
{
    auto platform = createPlatform();
    Win32KeyRecorder recorder (L"Mirvane key recorder");
    ASSERT_TRUE (recorder.bringToFront());

    struct Case
    {
        char32_t character;
        std::uint16_t virtualKey;
        int modifiers;
    };

    // The US layout, which the tests run with.
    const Case cases[] = {
        {U'.', 0xBE, 0},
        {U',', 0xBC, 0},
        {U'!', 0x31, KeyEvents::shiftBit},
        {U'[', 0xDB, 0},
        {U'~', 0xC0, KeyEvents::shiftBit},
        {U'?', 0xBF, KeyEvents::shiftBit},
        {U'@', 0x32, KeyEvents::shiftBit},
        {U'^', 0x36, KeyEvents::shiftBit},
        {U'`', 0xC0, 0},
    };

    for (const auto& c : cases)
    {
        const auto key = platform->findKeyForCharacter (c.character);
        ASSERT_TRUE (key.has_value()) << (int) c.character;
        EXPECT_EQ (key->virtualKey, c.virtualKey) << (int) c.character;
        EXPECT_EQ (key->modifiers, c.modifiers) << (int) c.character;
        EXPECT_FALSE (key->deadKey) << (int) c.character << ": the US layout has no dead keys";
    }

    // Characters the layout has no key for: nothing to find, and they are typed as Unicode
    // key events (a code beyond the first plane is no key code at all).
    for (const char32_t character : {U'\u0416', U'\u4E2D', U'\U0001F600'})
        EXPECT_FALSE (platform->findKeyForCharacter (character).has_value()) << (int) character;

    for (const char32_t character : {U'\u0416', U'\u4E2D', U'\u00FC'})
    {
        press (*platform, (int) character);
        const auto events = recorder.waitForKeyEvents (2);
        std::vector<unsigned> characters;

        for (const auto& event : events)
            if (event.kind == Event::character)
                characters.push_back (event.code);

        EXPECT_EQ (characters, std::vector<unsigned>{(unsigned) character}) << describe (events);
    }

    press (*platform, 0x1F600);
    EXPECT_TRUE (recorder.waitForKeyEvents (1, 300).empty());
}

TEST (WindowsTitle, ReadsTheForegroundWindowsTitle)
{
    auto platform = createPlatform();
    const auto title = juce::String (juce::CharPointer_UTF8 ("Pr\xc3\xa4sentation \xe2\x80\x93 PowerPoint"));

    Win32KeyRecorder first (wide (title));
    Win32KeyRecorder second (L"Second window");

    ASSERT_TRUE (first.bringToFront());
    EXPECT_EQ (platform->getForegroundWindowTitle(), title);
    EXPECT_TRUE (KeySending::titleContains (platform->getForegroundWindowTitle().value_or (""), "Power"));
    EXPECT_FALSE (KeySending::titleContains (platform->getForegroundWindowTitle().value_or (""), "power"));

    ASSERT_TRUE (second.bringToFront());
    EXPECT_EQ (platform->getForegroundWindowTitle(), "Second window");
    EXPECT_FALSE (KeySending::titleContains (platform->getForegroundWindowTitle().value_or (""), "Power"));

    // Renaming the window is seen at once.
    second.setTitle (L"Microsoft PowerPoint");
    EXPECT_TRUE (KeySending::titleContains (platform->getForegroundWindowTitle().value_or (""), "Power"));
}

TEST (WindowsTitle, OnlyTheFirst511UnitsOfALongTitleAreRead)
{
    auto platform = createPlatform();
    Win32KeyRecorder recorder (L"Mirvane key recorder");
    ASSERT_TRUE (recorder.bringToFront());

    for (const auto& c : LongTitles::cases())
    {
        const auto title = LongTitles::withFilterAt (c.position);
        recorder.setTitle (wide (title));

        EXPECT_EQ (platform->getForegroundWindowTitle(), title.substring (0, 511)) << c.position;
        EXPECT_EQ (KeySending::titleContains (platform->getForegroundWindowTitle().value_or (""),
                                              LongTitles::filter()),
                   c.found)
            << "filter at " << c.position;
    }
}

TEST (WindowsTitle, ACharacterCutInHalfAtTheEndIsLeftOut)
{
    auto platform = createPlatform();
    Win32KeyRecorder recorder (L"Mirvane key recorder");
    ASSERT_TRUE (recorder.bringToFront());

    const auto face = juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x98\x80")); // two UTF-16 units

    struct Case
    {
        juce::String title;
        juce::String expected;
    };

    const auto x509 = juce::String::repeatedString ("x", 509);
    const Case cases[] = {
        {x509 + face + "tail", x509 + face},      // the pair ends at unit 511
        {x509 + "x" + face + "tail", x509 + "x"}, // the pair would straddle unit 511
        {face + x509.dropLastCharacters (2) + face, face + x509.dropLastCharacters (2) + face}, // 511 units
        {face + x509.dropLastCharacters (1) + face + "tail", face + x509.dropLastCharacters (1)},
    };

    for (const auto& c : cases)
    {
        recorder.setTitle (wide (c.title));
        EXPECT_EQ (platform->getForegroundWindowTitle(), c.expected) << c.title.length();
    }
}
