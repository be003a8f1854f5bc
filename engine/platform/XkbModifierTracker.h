#pragma once

#include "engine/platform/XkbKeymapLayout.h"

#include <cstdint>
#include <optional>

struct xkb_state;

/** The modifier and layout state of a keyboard as Wayland announces it (wl_keyboard.modifiers,
    zwp_virtual_keyboard_v1.modifiers): masks of the keymap's modifier indices, and the group. */
struct XkbModifiers
{
    std::uint32_t depressed = 0;
    std::uint32_t latched = 0;
    std::uint32_t locked = 0;
    std::uint32_t group = 0;

    bool operator== (const XkbModifiers& other) const
    {
        return depressed == other.depressed && latched == other.latched && locked == other.locked &&
               group == other.group;
    }
};

/** Follows the keys a keyboard holds down through its keymap and tells when the modifier
    state changes, as a virtual keyboard must announce it after the key. */
class XkbModifierTracker final
{
public:
    /** The layout must outlive the tracker. */
    explicit XkbModifierTracker (const XkbKeymapLayout& layout);
    ~XkbModifierTracker();

    /** Takes one key going down or up; the new state when the key changed it. */
    std::optional<XkbModifiers> update (const EvdevKeyEvent& key);

    XkbModifiers current() const;

private:
    xkb_state* state = nullptr;

    JUCE_DECLARE_NON_COPYABLE (XkbModifierTracker)
};
