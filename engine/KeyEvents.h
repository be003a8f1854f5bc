#pragma once

#include "table/TableFormat.h"

#include <array>
#include <cstdint>
#include <optional>

/** The keyboard events that one key press of the table becomes.

    Key codes are the numbers stored in the table file: a character code, or a Windows
    virtual key plus 0x10000 for the extended keys. Events name Windows virtual keys and
    carry Windows' key-event flags, whatever platform finally injects them.
*/
namespace KeyEvents
{
constexpr std::uint32_t extendedKeyFlag = 0x0001;
constexpr std::uint32_t keyUpFlag = 0x0002;

/** The event types a character rather than a key: its virtualKey holds the character (below
    0x10000). Only a platform whose layout says it can type any character gets such events. */
constexpr std::uint32_t unicodeFlag = 0x0004;

/** Modifier bits as stored in key_mod, plus AltGr, which only a keyboard layout asks for (on a
    bit the table never stores). */
constexpr int shiftBit = TableFormat::Modifier::shift;
constexpr int ctrlBit = TableFormat::Modifier::ctrl;
constexpr int altBit = TableFormat::Modifier::alt;
constexpr int winBit = TableFormat::Modifier::win;
constexpr int altGrBit = 0x100;

/** Every modifier bit a row may store. */
constexpr int storedModifierBits = shiftBit | ctrlBit | altBit | winBit;

constexpr std::uint16_t vkShift = 0x10;
constexpr std::uint16_t vkControl = 0x11;
constexpr std::uint16_t vkMenu = 0x12;
constexpr std::uint16_t vkAltGr = 0xA5; // the right-hand Alt key
constexpr std::uint16_t vkLeftWin = 0x5B;
constexpr std::uint16_t vkReturn = 0x0D;
constexpr std::uint16_t vkSpace = 0x20;

/** Virtual keys from here up are a platform's own key numbers, handed out by its layout lookup. */
constexpr std::uint16_t firstPlatformKey = 0x100;

struct KeyEvent
{
    std::uint16_t virtualKey = 0;
    std::uint32_t flags = 0;

    bool operator== (const KeyEvent& other) const
    {
        return virtualKey == other.virtualKey && flags == other.flags;
    }
};

/** Up to five modifiers down, the key down and up, five modifiers up, and Space down and up
    after a dead key: no allocation. */
struct KeyEventList
{
    static constexpr int capacity = 14;

    std::array<KeyEvent, capacity> events{};
    int size = 0;

    void add (std::uint16_t virtualKey, std::uint32_t flags)
    {
        events[(size_t) size++] = {virtualKey, flags};
    }
    const KeyEvent* begin() const { return events.data(); }
    const KeyEvent* end() const { return events.data() + size; }
    bool isEmpty() const { return size == 0; }
};

/** The key that types a character on the active keyboard layout, with the modifier
    bits (shiftBit, ctrlBit, altBit, altGrBit) that the layout needs for it. A dead key
    waits for the next key; Space after it types the bare character. */
struct LayoutKey
{
    std::uint16_t virtualKey = 0;
    int modifiers = 0;
    bool deadKey = false;
};

class KeyboardLayout
{
public:
    virtual ~KeyboardLayout() = default;

    /** Finds the key that produces this character, or nothing when the layout has none. */
    virtual std::optional<LayoutKey> findKeyForCharacter (char32_t character) const = 0;

    /** True where a character the layout has no key for can still be typed, as an event with
        unicodeFlag: the platform finds its own way to type it. */
    virtual bool typesCharactersOffLayout() const { return false; }
};

/** One key press taken apart: the modifier keys in the order they go down, the key, and
    whether Space follows once everything is up (a character on a dead key). */
struct KeyStroke
{
    std::array<std::uint16_t, 5> modifiers{};
    int numModifiers = 0;
    std::uint16_t key = 0;
    std::uint32_t flags = 0; // the key's own events' extendedKeyFlag or unicodeFlag
    bool spaceAfter = false;
};

/** The virtual key for a stored key code; 0 when the code is not sendable. */
std::uint16_t keyCodeToVirtualKey (int keyCode);

/** True for the keys whose events carry extendedKeyFlag on Windows: those a keyboard sends
    with the E0 prefix (the arrows, the six keys above them, Print Screen, right Ctrl and Alt,
    the Windows and menu keys, keypad divide, Num Lock, the media and browser keys). Keypad
    Enter is VK_RETURN with the flag: its key code, not its virtual key, says so. */
bool isExtendedKey (std::uint16_t virtualKey);

/** True for codes that are typed as the character they stand for (printable characters
    other than ASCII letters and digits), found through the keyboard layout. */
bool isTypedAsCharacter (int keyCode);

/** The events of one key press, in the order they are injected. Empty when nothing is to
    be sent: modifiers outside storedModifierBits, an unsendable key code, or a character the layout
    cannot produce. A null layout types no characters. A character on a dead key is
    followed by Space, once its modifiers are up, so that it is typed as itself. */
KeyEventList makeKeyEvents (int keyCode, int modifierFlags, const KeyboardLayout* layout);

/** The flags a modifier key's events carry: extendedKeyFlag for the right-hand Alt (AltGr) and
    the Windows key. */
std::uint32_t modifierFlagsOf (std::uint16_t modifierKey);

/** The stroke of one key press; nothing where makeKeyEvents gives no events. */
std::optional<KeyStroke> makeKeyStroke (int keyCode, int modifierFlags, const KeyboardLayout* layout);

/** A stroke as one tap, as the table has always played it (makeKeyEvents): the modifiers down,
    the key down and up, the modifiers up in the order they went down, Space after a dead key. */
KeyEventList tapEvents (const KeyStroke& stroke);

/** The first half of a held stroke: the modifiers down in order, then the key. */
KeyEventList pressEvents (const KeyStroke& stroke);

/** The second half: the key up (with its extended flag), the modifiers up in the reverse order,
    then Space after a dead key. */
KeyEventList releaseEvents (const KeyStroke& stroke);

/** True when makeKeyEvents gives nothing because the key press names a character the layout
    has no key for (rather than a key or modifiers that cannot be sent at all). */
bool lacksCharacter (int keyCode, int modifierFlags, const KeyboardLayout* layout);
} // namespace KeyEvents
