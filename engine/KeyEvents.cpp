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

/** Modifier keys in the order they are pressed (and released). Returns how many. */
int modifierKeysFor (int modifierBits, std::array<std::uint16_t, 4>& keys)
{
    int count = 0;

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

struct KeyToSend
{
    std::uint16_t virtualKey = 0;
    int extraModifiers = 0;
    bool deadKey = false;
};

std::optional<KeyToSend> findKeyToSend (int keyCode, const KeyboardLayout* layout)
{
    if (isTypedAsCharacter (keyCode))
    {
        if (layout == nullptr)
            return std::nullopt;

        if (auto found = layout->findKeyForCharacter ((char32_t) keyCode); found && found->virtualKey != 0)
            return KeyToSend{found->virtualKey, found->modifiers, found->deadKey};

        return std::nullopt;
    }

    if (auto virtualKey = keyCodeToVirtualKey (keyCode); virtualKey != 0)
        return KeyToSend{virtualKey, 0};

    return std::nullopt;
}
} // namespace

std::uint16_t keyCodeToVirtualKey (int keyCode)
{
    if (keyCode >= 8 && keyCode <= 90)
        return (std::uint16_t) keyCode;

    if (keyCode >= 97 && keyCode <= 122)
        return (std::uint16_t) (keyCode - 32);

    switch (keyCode)
    {
        case Key::pageUp:
        case Key::pageDown:
        case Key::arrowLeft:
        case Key::arrowUp:
        case Key::arrowRight:
        case Key::arrowDown:
        case Key::deleteKey:
            return (std::uint16_t) (keyCode - Key::extendedBase);
        default:
            return 0;
    }
}

bool isExtendedKey (std::uint16_t virtualKey)
{
    return virtualKey >= 0x21 && virtualKey <= 0x28;
}

bool isTypedAsCharacter (int keyCode)
{
    const bool printableAscii = keyCode > 32 && keyCode < 127 && ! isAsciiLetterOrDigit (keyCode);
    return printableAscii || Key::isCharacterBeyondAscii (keyCode);
}

bool lacksCharacter (int keyCode, int modifierFlags, const KeyboardLayout* layout)
{
    return modifierFlags >= 0 && modifierFlags <= (shiftBit | ctrlBit | altBit) &&
           isTypedAsCharacter (keyCode) && ! findKeyToSend (keyCode, layout).has_value();
}

std::optional<KeyStroke> makeKeyStroke (int keyCode, int modifierFlags, const KeyboardLayout* layout)
{
    if (modifierFlags < 0 || modifierFlags > (shiftBit | ctrlBit | altBit))
        return std::nullopt;

    const auto key = findKeyToSend (keyCode, layout);

    if (! key)
        return std::nullopt;

    KeyStroke stroke;
    stroke.numModifiers = modifierKeysFor (modifierFlags | key->extraModifiers, stroke.modifiers);
    stroke.key = key->virtualKey;
    stroke.extended = isExtendedKey (key->virtualKey);
    stroke.spaceAfter = key->deadKey;
    return stroke;
}

KeyEventList makeKeyEvents (int keyCode, int modifierFlags, const KeyboardLayout* layout)
{
    const auto stroke = makeKeyStroke (keyCode, modifierFlags, layout);
    return stroke ? tapEvents (*stroke) : KeyEventList{};
}

KeyEventList tapEvents (const KeyStroke& stroke)
{
    KeyEventList list;
    const std::uint32_t extended = stroke.extended ? extendedKeyFlag : 0;

    for (int i = 0; i < stroke.numModifiers; ++i)
        list.add (stroke.modifiers[(size_t) i], 0);

    list.add (stroke.key, extended);

    // The key-up keeps the extended flag only with fewer than two modifiers held; stored
    // tables have always been played back that way.
    list.add (stroke.key, keyUpFlag | (stroke.numModifiers < 2 ? extended : 0));

    for (int i = 0; i < stroke.numModifiers; ++i)
        list.add (stroke.modifiers[(size_t) i], keyUpFlag);

    if (stroke.spaceAfter)
    {
        list.add (vkSpace, 0);
        list.add (vkSpace, keyUpFlag);
    }

    return list;
}

KeyEventList pressEvents (const KeyStroke& stroke)
{
    KeyEventList list;

    for (int i = 0; i < stroke.numModifiers; ++i)
        list.add (stroke.modifiers[(size_t) i], 0);

    list.add (stroke.key, stroke.extended ? extendedKeyFlag : 0);
    return list;
}

KeyEventList releaseEvents (const KeyStroke& stroke)
{
    KeyEventList list;
    list.add (stroke.key, keyUpFlag | (stroke.extended ? extendedKeyFlag : 0));

    for (int i = stroke.numModifiers; --i >= 0;)
        list.add (stroke.modifiers[(size_t) i], keyUpFlag);

    if (stroke.spaceAfter)
    {
        list.add (vkSpace, 0);
        list.add (vkSpace, keyUpFlag);
    }

    return list;
}
} // namespace KeyEvents
