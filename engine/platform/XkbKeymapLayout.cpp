/*
 * Turns characters and virtual-key events into the evdev key codes that type them, by way of a
 * compiled XKB keymap. Constructing a layout indexes the keymap once, keysym to key and level, and
 * both lookups read that index: a character becomes a platform key with its modifiers, and
 * toEvdevKeys later turns such keys, or ordinary virtual keys, into codes. A platform key carries
 * an XKB keycode, so it must be resolved with a layout that has the same key assignment. Layouts
 * do not change after construction; another active group or extra characters give a new object.
 */
#include "engine/platform/XkbKeymapLayout.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

// Gives the keysym to look for, not a key: evdevCodeFor then finds where the layout has it.
// NoSymbol means there is no counterpart.
std::uint32_t keysymForVirtualKey (std::uint16_t virtualKey, std::uint32_t flags)
{
    // Has to come first, because with this flag the value is a character: 'a' is 0x61, which the
    // ranges below would take for keypad digit 1.
    if ((flags & KeyEvents::unicodeFlag) != 0)
        return keysymsForCharacter (virtualKey)[0];

    // Both Enter keys share one virtual key and differ only in the extended flag; without this
    // test the keypad's would press the main one.
    if (virtualKey == KeyEvents::vkReturn && (flags & KeyEvents::extendedKeyFlag) != 0)
        return XKB_KEY_KP_Enter;

    // Relies on consecutive keysyms: 0x7B is 11 past 0x70 and gives F12. F13 to F24 often miss in
    // the index and are then found by key name in evdevCodeFor.
    if (virtualKey >= 0x70 && virtualKey <= 0x87)
        return XKB_KEY_F1 + (std::uint32_t) (virtualKey - 0x70);

    if (virtualKey >= 0x60 && virtualKey <= 0x69)
        return XKB_KEY_KP_0 + (std::uint32_t) (virtualKey - 0x60);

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
        case 0x5B:
            return XKB_KEY_Super_L;
        case 0x5C:
            return XKB_KEY_Super_R;
        case 0x5D:
            return XKB_KEY_Menu;
        case 0x6A:
            return XKB_KEY_KP_Multiply;
        case 0x6B:
            return XKB_KEY_KP_Add;
        case 0x6D:
            return XKB_KEY_KP_Subtract;
        case 0x6E:
            // The key's own keysym: layouts differ on what it types with Num Lock on (a full
            // stop, a comma), but every one has KP_Delete on it.
            return XKB_KEY_KP_Delete;
        case 0x6F:
            return XKB_KEY_KP_Divide;
        case 0x90:
            return XKB_KEY_Num_Lock;
        case 0x91:
            return XKB_KEY_Scroll_Lock;
        case 0xAD:
            return XKB_KEY_XF86AudioMute;
        case 0xAE:
            return XKB_KEY_XF86AudioLowerVolume;
        case 0xAF:
            return XKB_KEY_XF86AudioRaiseVolume;
        case 0xB0:
            return XKB_KEY_XF86AudioNext;
        case 0xB1:
            return XKB_KEY_XF86AudioPrev;
        case 0xB2:
            return XKB_KEY_XF86AudioStop;
        case 0xB3:
            return XKB_KEY_XF86AudioPlay;
        // Where the right-hand Alt key carries this keysym, the constructor makes the lookup end
        // there.
        case 0xA5:
            return XKB_KEY_ISO_Level3_Shift;
        // The caller gets no code for such a key, and toEvdevKeys then gives up the whole list.
        default:
            return XKB_KEY_NoSymbol;
    }
}

// XKB can write one character as two keysyms, and a keymap may use either: Cyrillic а (U+0430) is
// 0x6C1 by name and 0x01000430 by the Unicode rule. Where both are equal the second is NoSymbol,
// so nobody searches twice.
std::array<std::uint32_t, 2> keysymsForCharacter (char32_t character)
{
    const auto named = xkb_utf32_to_keysym ((uint32_t) character);
    const auto unicode = (std::uint32_t) (0x01000000 | character);
    return {named, named == unicode ? (std::uint32_t) XKB_KEY_NoSymbol : unicode};
}

// The levels follow the usual four-level order: plain, Shift, AltGr, AltGr with Shift. A level
// outside the range asserts in debug builds and is otherwise clamped, so 5 would count as 3.
int modifiersForLevel (int level)
{
    constexpr int modifiers[numTypingLevels] = {0, KeyEvents::shiftBit, KeyEvents::altGrBit,
                                                KeyEvents::altGrBit | KeyEvents::shiftBit};
    jassert (level >= 0 && level < numTypingLevels);
    return modifiers[juce::jlimit (0, numTypingLevels - 1, level)];
}

namespace
{
/** The keys of a classic keyboard, with its function keys up to F24 and its media and volume
    keys: X11 addresses no higher keycode and a uinput keyboard offers no higher evdev code, so
    keys beyond (a Euro key of its own) would type on some routes and not on others. */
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

    // A key without groups has nothing to type, and the modulo below would divide by zero.
    if (groups == 0)
        return XKB_KEY_NoSymbol;

    // A key with one group serves every active layout: index 1 modulo 1 is 0. With two groups,
    // index 1 stays 1.
    const xkb_keysym_t* syms = nullptr;
    const auto count = xkb_keymap_key_get_syms_by_level (
        keymap, key, (xkb_layout_index_t) (activeLayout % groups), level, &syms);
    return count == 1 ? syms[0] : (xkb_keysym_t) XKB_KEY_NoSymbol;
}
} // namespace

// Takes over one reference to the context and one to the keymap, which the destructor gives back.
// Neither may be null, as the keymap is read at once.
XkbKeymapLayout::XkbKeymapLayout (xkb_context* c, xkb_keymap* k, std::uint32_t activeLayoutIndex)
    : context (c)
    , keymap (k)
    , activeLayout (activeLayoutIndex)
{
    // Each keysym at its lowest level, on the lowest keycode that has it there.
    const auto minKey = xkb_keymap_min_keycode (keymap);
    const auto maxKey = std::min (xkb_keymap_max_keycode (keymap), highestTypingKeycode);

    // The loop order decides which key wins, since emplace keeps the first entry: a keysym on
    // keycode 90 at level 0 beats the same one on keycode 20 at level 1, so the fewest modifiers
    // are needed. Swapping the loops would prefer low keycodes instead.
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

// Null when the text does not compile. The context is released by hand on that path, because no
// layout object exists yet to own it.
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
    // A null name makes libxkbcommon use its default, which the environment can set. The pointers
    // belong to the two arguments and are needed only until the keymap is compiled.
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

// Shares the compiled keymap instead of parsing it again; only the index is rebuilt for the other
// group. The added references let either object be destroyed first.
std::unique_ptr<XkbKeymapLayout> XkbKeymapLayout::withActiveLayout (std::uint32_t layoutIndex) const
{
    return std::unique_ptr<XkbKeymapLayout> (
        new XkbKeymapLayout (xkb_context_ref (context), xkb_keymap_ref (keymap), layoutIndex));
}

// Copies the text out of the mapping, so the result outlives it. The descriptor stays open and
// remains the caller's to close. Empty input and a failed mapping both give an empty string.
juce::String XkbKeymapLayout::readKeymapFile (int fd, std::size_t size)
{
    if (fd < 0 || size == 0)
        return {};

    auto* mapped = mmap (nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);

    if (mapped == MAP_FAILED)
        return {};

    const auto* text = static_cast<const char*> (mapped);
    // The text may end in a zero before the mapped size or have none at all; strnlen stops at
    // whichever comes first, so nothing past the mapping is read.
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
    // libxkbcommon allocates this string with malloc and leaves it to the caller, so it is freed
    // once copied.
    free (text);
    return result;
}

// Compiles a new keymap from this one's text plus one line for each keysym, and leaves this layout
// as it was. It is all or nothing: null when the spare keys run out or a keysym has no name. Keys
// are handed out downwards in list order, so a list that only grows at its end keeps its earlier
// keysyms on the same keys.
std::unique_ptr<XkbKeymapLayout>
XkbKeymapLayout::withKeysymsOnSpareKeys (const std::vector<std::uint32_t>& keysyms) const
{
    juce::String keys;
    auto key = std::min (xkb_keymap_max_keycode (keymap), highestTypingKeycode);

    for (const auto keysym : keysyms)
    {
        // A spare key has a name, which the symbols line needs, but no symbols yet. The lower
        // bound is tested before each step down, so the unsigned keycode cannot wrap below zero.
        while (key >= evdevOffset && key >= xkb_keymap_min_keycode (keymap) &&
               (xkb_keymap_num_layouts_for_key (keymap, key) != 0 ||
                xkb_keymap_key_get_name (keymap, key) == nullptr))
            --key;

        char keysymName[64] = {};

        if (key < evdevOffset || key < xkb_keymap_min_keycode (keymap) ||
            xkb_keysym_get_name (keysym, keysymName, sizeof (keysymName)) <= 0)
            return nullptr;

        // One group with one level: the keysym needs no modifier, and the group wraps to serve
        // whichever layout is active.
        keys << "    key <" << xkb_keymap_key_get_name (keymap, key) << "> { [ " << keysymName << " ] };\n";
        --key;
    }

    // The new keys go at the end of the symbols section.
    const auto text = toText();
    // Only a closing brace at the start of a line ends the section; those of single keys are
    // indented or stand further along a line. The insertion point is just after that line break,
    // before the brace.
    const auto symbols = text.indexOf ("xkb_symbols");
    const auto symbolsEnd = symbols < 0 ? -1 : text.indexOf (symbols, "\n};");

    if (symbolsEnd < 0)
        return nullptr;

    auto extended = fromText (text.substring (0, symbolsEnd + 1) + keys + text.substring (symbolsEnd + 1));
    // Parsing the text does not bring back the chosen group, so it is set again here.
    return extended != nullptr ? extended->withActiveLayout (activeLayout) : nullptr;
}

// Tries the named keysym before the Unicode one. The result holds the XKB keycode above
// firstPlatformKey, which evdevCodeFor undoes: keycode 38 comes back as evdev code 30.
std::optional<KeyEvents::LayoutKey> XkbKeymapLayout::findKeyForCharacter (char32_t character) const
{
    for (const auto keysym : keysymsForCharacter (character))
        if (keysym != XKB_KEY_NoSymbol)
            if (const auto found = find (keysym))
                return KeyEvents::LayoutKey{(std::uint16_t) (KeyEvents::firstPlatformKey + found->keycode),
                                            modifiersForLevel (found->level)};

    return std::nullopt;
}

// Returns the key alone: the level it was found at is dropped, so modifiers have to arrive as
// events of their own.
std::optional<std::uint32_t> XkbKeymapLayout::evdevCodeFor (std::uint16_t virtualKey,
                                                            std::uint32_t flags) const
{
    // A character's value can also reach firstPlatformKey, so the flag is tested too. A real
    // platform key skips the keysym lookup, as its keycode is already known.
    if ((flags & KeyEvents::unicodeFlag) == 0 && virtualKey >= KeyEvents::firstPlatformKey)
    {
        const auto keycode = (std::uint32_t) (virtualKey - KeyEvents::firstPlatformKey);

        // Keycodes below 8 have no evdev code, and subtracting the offset would wrap to a huge
        // number.
        if (keycode < evdevOffset || keycode < xkb_keymap_min_keycode (keymap) ||
            keycode > xkb_keymap_max_keycode (keymap))
            return std::nullopt;

        return keycode - evdevOffset;
    }

    const auto keysym = keysymForVirtualKey (virtualKey, flags);

    if (keysym == XKB_KEY_NoSymbol)
        return std::nullopt;

    if (const auto found = find (keysym); found && found->keycode >= evdevOffset)
        return found->keycode - evdevOffset;

    // F13 to F24 are rarely on a keymap as such (xkeyboard-config gives their keys launcher
    // keysyms); pressing them means pressing those keys, as a keyboard that has them does.
    if ((flags & KeyEvents::unicodeFlag) == 0 && virtualKey >= 0x7C && virtualKey <= 0x87)
    {
        // XKB names these keys by number: 0x7C minus 0x70 plus 1 is 13, giving FK13, and 0x87
        // gives FK24.
        const auto name = "FK" + juce::String (virtualKey - 0x70 + 1);
        const auto key = xkb_keymap_key_by_name (keymap, name.toRawUTF8());

        if (key != XKB_KEYCODE_INVALID && key >= evdevOffset && key <= highestTypingKeycode)
            return key - evdevOffset;
    }

    return std::nullopt;
}

// Keeps the order of the events. One key without a code rejects the whole list, so a press is
// never sent in part, for instance with a modifier held but its key missing. No events give an
// empty list, not a failure.
std::optional<EvdevKeyList> toEvdevKeys (const KeyEvents::KeyEventList& events, const XkbKeymapLayout& layout)
{
    EvdevKeyList result;

    for (const auto& event : events)
    {
        const auto code = layout.evdevCodeFor (event.virtualKey, event.flags);

        if (! code)
            return std::nullopt;

        result.events[(size_t) result.size++] = {*code, (event.flags & KeyEvents::keyUpFlag) == 0};
    }

    return result;
}
