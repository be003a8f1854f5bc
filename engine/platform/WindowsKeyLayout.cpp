#include "engine/platform/WindowsKeyLayout.h"

namespace WindowsKeyLayout
{
namespace
{
constexpr std::uint32_t deadKeyBit = 0x80000000u;

/** The accents that layouts most often put on dead keys: ^ ` ´ ~ ¨. */
bool isAccent (char32_t character)
{
    return character == U'^' || character == U'`' || character == U'\u00B4' || character == U'~' ||
           character == U'\u00A8';
}
} // namespace

std::optional<KeyEvents::LayoutKey> keyForCharacter (char32_t character, std::int16_t keyScan,
                                                     std::uint32_t keyChar)
{
    const auto virtualKey = (std::uint16_t) (keyScan & 0xFF);
    const auto shiftState = (keyScan >> 8) & 0xFF;

    if (keyScan == -1 || virtualKey == 0xFF || virtualKey == 0 || shiftState == 0xFF)
        return std::nullopt;

    // Hankaku, and the extra shift states some layouts define, cannot be pressed here.
    if ((shiftState & ~0x07) != 0)
        return std::nullopt;

    int modifiers = 0;

    if ((shiftState & 1) != 0)
        modifiers |= KeyEvents::shiftBit;

    if ((shiftState & 2) != 0)
        modifiers |= KeyEvents::ctrlBit;

    if ((shiftState & 4) != 0)
        modifiers |= KeyEvents::altBit;

    // MapVirtualKeyExW tells about the key's unshifted character only: the character is on
    // the dead key when it is that character, or an accent sharing a key with a dead one
    // (the grave accent on Shift of the German acute accent).
    const auto unshifted = (char32_t) (keyChar & ~deadKeyBit);
    const bool deadKey = (keyChar & deadKeyBit) != 0 && (character == unshifted || isAccent (character));

    return KeyEvents::LayoutKey{virtualKey, modifiers, deadKey};
}
} // namespace WindowsKeyLayout
