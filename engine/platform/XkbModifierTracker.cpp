#include "engine/platform/XkbModifierTracker.h"

#include <xkbcommon/xkbcommon.h>

XkbModifierTracker::XkbModifierTracker (const XkbKeymapLayout& layout)
    : state (xkb_state_new (layout.getKeymap()))
{
}

XkbModifierTracker::~XkbModifierTracker()
{
    xkb_state_unref (state);
}

std::optional<XkbModifiers> XkbModifierTracker::update (const EvdevKeyEvent& key)
{
    if (state == nullptr)
        return std::nullopt;

    constexpr std::uint32_t evdevOffset = 8;
    constexpr auto announced = XKB_STATE_MODS_DEPRESSED | XKB_STATE_MODS_LATCHED | XKB_STATE_MODS_LOCKED |
                               XKB_STATE_LAYOUT_EFFECTIVE;

    // libxkbcommon says which parts of the state the key changed.
    if ((xkb_state_update_key (state, key.code + evdevOffset, key.down ? XKB_KEY_DOWN : XKB_KEY_UP) &
         announced) == 0)
        return std::nullopt;

    return current();
}

XkbModifiers XkbModifierTracker::current() const
{
    if (state == nullptr)
        return {};

    return {xkb_state_serialize_mods (state, XKB_STATE_MODS_DEPRESSED),
            xkb_state_serialize_mods (state, XKB_STATE_MODS_LATCHED),
            xkb_state_serialize_mods (state, XKB_STATE_MODS_LOCKED),
            xkb_state_serialize_layout (state, XKB_STATE_LAYOUT_EFFECTIVE)};
}
