/*
 * Turns a stored key code and its modifier bits into the ordered key-down and key-up events that
 * play it. A key code is first resolved to a virtual key or a Unicode character, with the keyboard
 * layout's help for punctuation and characters beyond ASCII. That result and the merged modifiers
 * form a KeyStroke, which is then expanded into a complete tap, or into a press and a later
 * release. Nothing is kept between calls, so whoever holds a key down must keep its stroke for the
 * release.
 */
#include "engine/KeyEvents.h"

namespace KeyEvents
{
namespace
{
namespace Key = TableFormat::Key;

bool isAsciiLetterOrDigit (int code)
{
    return (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z');
}

// One bit outside storedModifierBits refuses the whole stroke; unknown bits are not masked away.
bool hasValidModifiers (int modifierFlags)
{
    return (modifierFlags & ~storedModifierBits) == 0;
}

/** Modifier keys in the order they are pressed (and released). Returns how many. */
int modifierKeysFor (int modifierBits, std::array<std::uint16_t, 5>& keys)
{
    // Each bit adds its key at most once, so five slots are enough.
    int count = 0;

    if ((modifierBits & winBit) != 0)
        keys[(size_t) count++] = vkLeftWin;

    if ((modifierBits & ctrlBit) != 0)
        keys[(size_t) count++] = vkControl;

    if ((modifierBits & altBit) != 0)
        keys[(size_t) count++] = vkMenu;

    if ((modifierBits & shiftBit) != 0)
        keys[(size_t) count++] = vkShift;

    if ((modifierBits & altGrBit) != 0)
        keys[(size_t) count++] = vkAltGr;

    return count;
}

// The outcome of resolving a key code. With unicodeFlag, virtualKey carries the character itself,
// not a key.
struct KeyToSend
{
    std::uint16_t virtualKey = 0;
    int extraModifiers = 0;
    bool deadKey = false;
    std::uint32_t flags = 0; // extendedKeyFlag or unicodeFlag
};

std::optional<KeyToSend> findKeyToSend (int keyCode, const KeyboardLayout* layout)
{
    // Characters never fall through to the virtual key table below: their codes overlap other keys
    // there. Without a layout they cannot be resolved.
    if (isTypedAsCharacter (keyCode))
    {
        if (layout == nullptr)
            return std::nullopt;

        // A found key of 0 counts as not found, so the Unicode fallback still gets its chance.
        if (auto found = layout->findKeyForCharacter ((char32_t) keyCode); found && found->virtualKey != 0)
            return KeyToSend{found->virtualKey, found->modifiers, found->deadKey};

        if (layout->typesCharactersOffLayout())
            return KeyToSend{(std::uint16_t) keyCode, 0, false, unicodeFlag};

        return std::nullopt;
    }

    // Keypad Enter is tested by key code because it shares vkReturn with the main Enter; the
    // extended flag alone tells them apart.
    if (auto virtualKey = keyCodeToVirtualKey (keyCode); virtualKey != 0)
        return KeyToSend{virtualKey, 0, false,
                         keyCode == Key::keypadEnter || isExtendedKey (virtualKey) ? extendedKeyFlag : 0u};

    return std::nullopt;
}
} // namespace

std::uint16_t keyCodeToVirtualKey (int keyCode)
{
    // These codes pass through unchanged, punctuation included: '!' is 33, which as a virtual key
    // is 0x21, Page Up. findKeyToSend takes such characters out before asking here.
    if (keyCode >= 8 && keyCode <= 90)
        return (std::uint16_t) keyCode;

    // Lowercase letters share the uppercase key: 'a' (97) gives 65. No Shift is implied either
    // way.
    if (keyCode >= 97 && keyCode <= 122)
        return (std::uint16_t) (keyCode - 32);

    if ((keyCode >= Key::f1 && keyCode <= Key::f24) || (keyCode >= Key::keypad0 && keyCode <= Key::keypad9))
        return (std::uint16_t) (keyCode - Key::extendedBase);

    switch (keyCode)
    {
        case Key::pageUp:
        case Key::pageDown:
        case Key::end:
        case Key::home:
        case Key::arrowLeft:
        case Key::arrowUp:
        case Key::arrowRight:
        case Key::arrowDown:
        case Key::printScreen:
        case Key::insert:
        case Key::deleteKey:
        case Key::pause:
        case Key::contextMenu:
        case Key::keypadMultiply:
        case Key::keypadAdd:
        case Key::keypadSubtract:
        case Key::keypadDecimal:
        case Key::keypadDivide:
        case Key::capsLock:
        case Key::numLock:
        case Key::scrollLock:
        case Key::volumeMute:
        case Key::volumeDown:
        case Key::volumeUp:
        case Key::nextTrack:
        case Key::previousTrack:
        case Key::stopMedia:
        case Key::playPause:
            return (std::uint16_t) (keyCode - Key::extendedBase);
        case Key::keypadEnter:
            return vkReturn;
        default:
            return 0;
    }
}

bool isExtendedKey (std::uint16_t virtualKey)
{
    switch (virtualKey)
    {
        case 0x2C: // Print Screen
        case 0x2D: // Insert
        case 0x2E: // Delete
        case 0x5B: // left Windows key
        case 0x5C: // right Windows key
        case 0x5D: // menu key
        case 0x6F: // keypad divide
        case 0x90: // Num Lock
        case 0xA3: // right Ctrl
        case 0xA5: // right Alt
            return true;
        default:
            // Page Up to Arrow Down, and the browser, volume and media keys.
            return (virtualKey >= 0x21 && virtualKey <= 0x28) || (virtualKey >= 0xA6 && virtualKey <= 0xB7);
    }
}

bool isTypedAsCharacter (int keyCode)
{
    // Space, letters and digits are left out, so they go by virtual key and need no layout.
    const bool printableAscii = keyCode > 32 && keyCode < 127 && ! isAsciiLetterOrDigit (keyCode);
    return printableAscii || Key::isCharacterBeyondAscii (keyCode);
}

bool lacksCharacter (int keyCode, int modifierFlags, const KeyboardLayout* layout)
{
    // Invalid modifiers give false although they also prevent a stroke: true means only that the
    // character cannot be produced.
    return hasValidModifiers (modifierFlags) && isTypedAsCharacter (keyCode) &&
           ! findKeyToSend (keyCode, layout).has_value();
}

std::optional<KeyStroke> makeKeyStroke (int keyCode, int modifierFlags, const KeyboardLayout* layout)
{
    if (! hasValidModifiers (modifierFlags))
        return std::nullopt;

    const auto key = findKeyToSend (keyCode, layout);

    if (! key)
        return std::nullopt;

    KeyStroke stroke;
    // The bits are merged before being listed, so a Shift both stored with the row and needed by
    // the layout is pressed once.
    stroke.numModifiers = modifierKeysFor (modifierFlags | key->extraModifiers, stroke.modifiers);
    stroke.key = key->virtualKey;
    stroke.flags = key->flags;
    stroke.spaceAfter = key->deadKey;
    return stroke;
}

KeyEventList makeKeyEvents (int keyCode, int modifierFlags, const KeyboardLayout* layout)
{
    const auto stroke = makeKeyStroke (keyCode, modifierFlags, layout);
    return stroke ? tapEvents (*stroke) : KeyEventList{};
}

std::uint32_t modifierFlagsOf (std::uint16_t modifierKey)
{
    return isExtendedKey (modifierKey) ? extendedKeyFlag : 0;
}

// A whole tap: modifiers down, key down and up, then the modifiers up in the order they went down,
// unlike releaseEvents, which reverses them.
KeyEventList tapEvents (const KeyStroke& stroke)
{
    KeyEventList list;

    for (int i = 0; i < stroke.numModifiers; ++i)
        list.add (stroke.modifiers[(size_t) i], modifierFlagsOf (stroke.modifiers[(size_t) i]));

    list.add (stroke.key, stroke.flags);

    // Page Up to Arrow Down keep the extended flag on key-up only with fewer than two modifiers
    // held; stored tables have always been played back that way.
    const bool dropsExtendedOnKeyUp = stroke.numModifiers >= 2 && stroke.key >= 0x21 && stroke.key <= 0x28 &&
                                      (stroke.flags & unicodeFlag) == 0;
    // With Ctrl and Shift held, Arrow Left (0x25) goes down extended and up plain. A Unicode '!'
    // is also 0x21 but keeps its flag, without which its key-up would name Page Up.
    list.add (stroke.key, keyUpFlag | (dropsExtendedOnKeyUp ? 0 : stroke.flags));

    for (int i = 0; i < stroke.numModifiers; ++i)
        list.add (stroke.modifiers[(size_t) i], keyUpFlag | modifierFlagsOf (stroke.modifiers[(size_t) i]));

    // A dead key waits for the next character, and the space makes it type its own accent. It
    // follows the modifier key-ups so that it is typed without them.
    if (stroke.spaceAfter)
    {
        list.add (vkSpace, 0);
        list.add (vkSpace, keyUpFlag);
    }

    return list;
}

// Leaves the key and its modifiers down; releaseEvents with the same stroke lets them go. A dead
// key's space is left to the release too.
KeyEventList pressEvents (const KeyStroke& stroke)
{
    KeyEventList list;

    for (int i = 0; i < stroke.numModifiers; ++i)
        list.add (stroke.modifiers[(size_t) i], modifierFlagsOf (stroke.modifiers[(size_t) i]));

    list.add (stroke.key, stroke.flags);
    return list;
}

KeyEventList releaseEvents (const KeyStroke& stroke)
{
    KeyEventList list;
    // The key goes up before its modifiers and keeps its flags however many are held, where
    // tapEvents may drop the extended one.
    list.add (stroke.key, keyUpFlag | stroke.flags);

    for (int i = stroke.numModifiers; --i >= 0;)
        list.add (stroke.modifiers[(size_t) i], keyUpFlag | modifierFlagsOf (stroke.modifiers[(size_t) i]));

    if (stroke.spaceAfter)
    {
        list.add (vkSpace, 0);
        list.add (vkSpace, keyUpFlag);
    }

    return list;
}
} // namespace KeyEvents
