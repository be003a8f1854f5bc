#pragma once

#include "engine/KeyEvents.h"

#include <cstdint>
#include <optional>

/** What a Windows keyboard layout says about a character, turned into the key that types it.
    Pure, so that every build can test it; PlatformWindows asks the layout. */
namespace WindowsKeyLayout
{
/** keyScan: VkKeyScanExW's answer for the character (the virtual key in the low byte, the
    shift state in the high byte: 1 Shift, 2 Ctrl, 4 Alt; -1 when no key types it).
    keyChar: MapVirtualKeyExW's MAPVK_VK_TO_CHAR answer for that virtual key (the key's
    unshifted character, with the top bit set when the key is a dead key).

    Nothing when no key types the character or it needs a shift state that cannot be
    pressed. A character that the layout puts on a dead key comes back as a dead key, so
    that Space after it types the character itself. */
std::optional<KeyEvents::LayoutKey> keyForCharacter (char32_t character, std::int16_t keyScan,
                                                     std::uint32_t keyChar);
} // namespace WindowsKeyLayout
