#include "engine/platform/XkbKeymapLayout.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

std::uint32_t keysymForVirtualKey (std::uint16_t virtualKey)
{
    if (virtualKey >= 'A' && virtualKey <= 'Z')
        return XKB_KEY_a + (std::uint32_t) (virtualKey - 'A'); // lower case, so no Shift is implied

    if (virtualKey >= '0' && virtualKey <= '9')
        return XKB_KEY_0 + (std::uint32_t) (virtualKey - '0');

    switch (virtualKey)
    {
        case 0x08:
            return XKB_KEY_BackSpace;
        case 0x09:
            return XKB_KEY_Tab;
        case 0x0C:
            return XKB_KEY_Clear;
        case 0x0D:
            return XKB_KEY_Return;
        case 0x10:
            return XKB_KEY_Shift_L;
        case 0x11:
            return XKB_KEY_Control_L;
        case 0x12:
            return XKB_KEY_Alt_L;
        case 0x13:
            return XKB_KEY_Pause;
        case 0x14:
            return XKB_KEY_Caps_Lock;
        case 0x1B:
            return XKB_KEY_Escape;
        case 0x20:
            return XKB_KEY_space;
        case 0x21:
            return XKB_KEY_Prior;
        case 0x22:
            return XKB_KEY_Next;
        case 0x23:
            return XKB_KEY_End;
        case 0x24:
            return XKB_KEY_Home;
        case 0x25:
            return XKB_KEY_Left;
        case 0x26:
            return XKB_KEY_Up;
        case 0x27:
            return XKB_KEY_Right;
        case 0x28:
            return XKB_KEY_Down;
        case 0x29:
            return XKB_KEY_Select;
        case 0x2A:
            return XKB_KEY_Print;
        case 0x2B:
            return XKB_KEY_Execute;
        case 0x2C:
            return XKB_KEY_Print;
        case 0x2D:
            return XKB_KEY_Insert;
        case 0x2E:
            return XKB_KEY_Delete;
        case 0x2F:
            return XKB_KEY_Help;
        case 0xA5:
            return XKB_KEY_ISO_Level3_Shift;
        default:
            return XKB_KEY_NoSymbol;
    }
}

std::array<std::uint32_t, 2> keysymsForCharacter (char32_t character)
{
    const auto named = xkb_utf32_to_keysym ((uint32_t) character);
    const auto unicode = (std::uint32_t) (0x01000000 | character);
    return {named, named == unicode ? (std::uint32_t) XKB_KEY_NoSymbol : unicode};
}

int modifiersForLevel (int level)
{
    constexpr int modifiers[numTypingLevels] = {0, KeyEvents::shiftBit, KeyEvents::altGrBit,
                                                KeyEvents::altGrBit | KeyEvents::shiftBit};
    jassert (level >= 0 && level < numTypingLevels);
    return modifiers[juce::jlimit (0, numTypingLevels - 1, level)];
}

namespace
{
/** The keys of a classic keyboard: X11 addresses no higher keycode and a uinput keyboard
    offers no higher evdev code, so keys beyond (a Euro key of its own, media keys) would type
    on some routes and not on others. */
constexpr xkb_keycode_t highestTypingKeycode = 255;

/** XKB keycodes are evdev codes plus 8. */
constexpr xkb_keycode_t evdevOffset = 8;

/** The right-hand Alt key (evdev KEY_RIGHTALT). */
constexpr xkb_keycode_t rightAltKeycode = 100 + evdevOffset;

/** The one keysym a key has at a level of the active layout's group (a key with fewer groups
    wraps the index, as XKB does); NoSymbol when it has none or several. */
xkb_keysym_t keysymAt (xkb_keymap* keymap, xkb_keycode_t key, xkb_level_index_t level,
                       std::uint32_t activeLayout)
{
    const auto groups = xkb_keymap_num_layouts_for_key (keymap, key);

    if (groups == 0)
        return XKB_KEY_NoSymbol;

    const xkb_keysym_t* syms = nullptr;
    const auto count = xkb_keymap_key_get_syms_by_level (
        keymap, key, (xkb_layout_index_t) (activeLayout % groups), level, &syms);
    return count == 1 ? syms[0] : (xkb_keysym_t) XKB_KEY_NoSymbol;
}
} // namespace

XkbKeymapLayout::XkbKeymapLayout (xkb_context* c, xkb_keymap* k, std::uint32_t activeLayoutIndex)
    : context (c)
    , keymap (k)
    , activeLayout (activeLayoutIndex)
{
    // Each keysym at its lowest level, on the lowest keycode that has it there.
    const auto minKey = xkb_keymap_min_keycode (keymap);
    const auto maxKey = std::min (xkb_keymap_max_keycode (keymap), highestTypingKeycode);

    for (xkb_level_index_t level = 0; level < (xkb_level_index_t) numTypingLevels; ++level)
        for (auto key = minKey; key <= maxKey; ++key)
            if (const auto keysym = keysymAt (keymap, key, level, activeLayout); keysym != XKB_KEY_NoSymbol)
                places.emplace (keysym, Place{key, (int) level});

    // AltGr is the right-hand Alt key where the layout puts level three there, as on a real
    // keyboard; the spare <LVL3> key, which comes first, is not on any keyboard.
    if (keysymAt (keymap, rightAltKeycode, 0, activeLayout) == XKB_KEY_ISO_Level3_Shift)
        places[XKB_KEY_ISO_Level3_Shift] = Place{rightAltKeycode, 0};
}

std::optional<XkbKeymapLayout::Place> XkbKeymapLayout::find (std::uint32_t keysym) const
{
    if (const auto found = places.find (keysym); found != places.end())
        return found->second;

    return std::nullopt;
}

XkbKeymapLayout::~XkbKeymapLayout()
{
    xkb_keymap_unref (keymap);
    xkb_context_unref (context);
}

std::unique_ptr<XkbKeymapLayout> XkbKeymapLayout::fromText (const juce::String& keymapText)
{
    auto* context = xkb_context_new (XKB_CONTEXT_NO_FLAGS);

    if (context == nullptr)
        return nullptr;

    auto* keymap = xkb_keymap_new_from_string (context, keymapText.toRawUTF8(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                               XKB_KEYMAP_COMPILE_NO_FLAGS);

    if (keymap == nullptr)
    {
        xkb_context_unref (context);
        return nullptr;
    }

    return std::unique_ptr<XkbKeymapLayout> (new XkbKeymapLayout (context, keymap));
}

std::unique_ptr<XkbKeymapLayout> XkbKeymapLayout::fromNames (const juce::String& layout,
                                                             const juce::String& variant)
{
    auto* context = xkb_context_new (XKB_CONTEXT_NO_FLAGS);

    if (context == nullptr)
        return nullptr;

    xkb_rule_names names{};
    names.layout = layout.isNotEmpty() ? layout.toRawUTF8() : nullptr;
    names.variant = variant.isNotEmpty() ? variant.toRawUTF8() : nullptr;

    auto* keymap = xkb_keymap_new_from_names (context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);

    if (keymap == nullptr)
    {
        xkb_context_unref (context);
        return nullptr;
    }

    return std::unique_ptr<XkbKeymapLayout> (new XkbKeymapLayout (context, keymap));
}

std::unique_ptr<XkbKeymapLayout> XkbKeymapLayout::withActiveLayout (std::uint32_t layoutIndex) const
{
    return std::unique_ptr<XkbKeymapLayout> (
        new XkbKeymapLayout (xkb_context_ref (context), xkb_keymap_ref (keymap), layoutIndex));
}

juce::String XkbKeymapLayout::readKeymapFile (int fd, std::size_t size)
{
    if (fd < 0 || size == 0)
        return {};

    auto* mapped = mmap (nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);

    if (mapped == MAP_FAILED)
        return {};

    const auto* text = static_cast<const char*> (mapped);
    auto result = juce::String::fromUTF8 (text, (int) strnlen (text, size));
    munmap (mapped, size);
    return result;
}

juce::String XkbKeymapLayout::toText() const
{
    auto* text = xkb_keymap_get_as_string (keymap, XKB_KEYMAP_FORMAT_TEXT_V1);

    if (text == nullptr)
        return {};

    juce::String result = juce::String::fromUTF8 (text);
    free (text);
    return result;
}

std::optional<KeyEvents::LayoutKey> XkbKeymapLayout::findKeyForCharacter (char32_t character) const
{
    for (const auto keysym : keysymsForCharacter (character))
        if (keysym != XKB_KEY_NoSymbol)
            if (const auto found = find (keysym))
                return KeyEvents::LayoutKey{(std::uint16_t) (KeyEvents::firstPlatformKey + found->keycode),
                                            modifiersForLevel (found->level)};

    return std::nullopt;
}

std::optional<std::uint32_t> XkbKeymapLayout::evdevCodeFor (std::uint16_t virtualKey) const
{
    if (virtualKey >= KeyEvents::firstPlatformKey)
    {
        const auto keycode = (std::uint32_t) (virtualKey - KeyEvents::firstPlatformKey);

        if (keycode < evdevOffset || keycode < xkb_keymap_min_keycode (keymap) ||
            keycode > xkb_keymap_max_keycode (keymap))
            return std::nullopt;

        return keycode - evdevOffset;
    }

    const auto keysym = keysymForVirtualKey (virtualKey);

    if (keysym == XKB_KEY_NoSymbol)
        return std::nullopt;

    if (const auto found = find (keysym); found && found->keycode >= evdevOffset)
        return found->keycode - evdevOffset;

    return std::nullopt;
}

std::optional<EvdevKeyList> toEvdevKeys (const KeyEvents::KeyEventList& events, const XkbKeymapLayout& layout)
{
    EvdevKeyList result;

    for (const auto& event : events)
    {
        const auto code = layout.evdevCodeFor (event.virtualKey);

        if (! code)
            return std::nullopt;

        result.events[(size_t) result.size++] = {*code, (event.flags & KeyEvents::keyUpFlag) == 0};
    }

    return result;
}
