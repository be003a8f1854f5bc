#pragma once

#include "engine/KeyEvents.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

struct xkb_context;
struct xkb_keymap;

/** The keysym (as libxkbcommon and X11 number them) of a virtual key that is not typed as a
    character: letters and digits by their lower-case keysym, the special keys by name. With
    the event's flags: VK_RETURN with extendedKeyFlag is keypad Enter, and an event with
    unicodeFlag is the keysym of its character. 0 when there is none. */
std::uint32_t keysymForVirtualKey (std::uint16_t virtualKey, std::uint32_t flags = 0);

/** The keysyms a keymap may hold for a character: the one libxkbcommon names (Latin-1 as it
    is, legacy keysyms such as EuroSign or Cyrillic_zhe beyond it), then the Unicode keysym
    that some layouts use instead (0 when it is the same). */
std::array<std::uint32_t, 2> keysymsForCharacter (char32_t character);

/** How many shift levels of a key a key press reaches, from the first: those that
    modifiersForLevel gives modifiers for. */
constexpr int numTypingLevels = 4;

/** The modifiers (KeyEvents bits) that select a shift level of a key, counted from 0: the second
    level needs Shift, the third AltGr, the fourth both. */
int modifiersForLevel (int level);

/** A compiled XKB keymap, as a Wayland compositor, an input-emulation receiver or the session
    announces it, used to find the keys of characters and virtual keys.

    Platform key numbers handed out here are KeyEvents::firstPlatformKey plus the XKB keycode
    (the evdev code plus 8), as on X11. */
class XkbKeymapLayout final : public KeyEvents::KeyboardLayout
{
public:
    ~XkbKeymapLayout() override;

    /** Compiles a keymap from its text (XKB_KEYMAP_FORMAT_TEXT_V1); null when it does not. */
    static std::unique_ptr<XkbKeymapLayout> fromText (const juce::String& keymapText);

    /** The text of a keymap handed over as a file (Wayland's wl_keyboard, libei): size bytes,
        perhaps ending in a zero. Empty when it cannot be read. The file stays open. */
    static juce::String readKeymapFile (int fd, std::size_t size);

    /** Compiles a keymap from layout names ("us", "de"); empty names take libxkbcommon's
        defaults, which follow XKB_DEFAULT_LAYOUT and friends. Null when it does not. */
    static std::unique_ptr<XkbKeymapLayout> fromNames (const juce::String& layout,
                                                       const juce::String& variant = {});

    /** The same keymap with keys looked up in another of its layouts (XKB groups, counted
        from 0), as a receiver announces when the user switches layouts. */
    std::unique_ptr<XkbKeymapLayout> withActiveLayout (std::uint32_t layoutIndex) const;

    /** The keymap as text, for a receiver that is given it. */
    juce::String toText() const;

    /** The same keymap with each keysym put on a spare key of its own (a keycode of the
        classic keyboard's range that has a name and no keysyms, from the top down), for a
        receiver that takes a new keymap at any time. Null when there are too few spare keys. */
    std::unique_ptr<XkbKeymapLayout> withKeysymsOnSpareKeys (const std::vector<std::uint32_t>& keysyms) const;

    std::optional<KeyEvents::LayoutKey> findKeyForCharacter (char32_t character) const override;

    /** The evdev key code of an event's virtual key (and flags) on this keymap; nothing when
        the keymap has no such key. */
    std::optional<std::uint32_t> evdevCodeFor (std::uint16_t virtualKey, std::uint32_t flags = 0) const;

    xkb_keymap* getKeymap() const { return keymap; }

private:
    XkbKeymapLayout (xkb_context*, xkb_keymap*, std::uint32_t activeLayoutIndex = 0);

    /** Where a keysym is: its keycode and shift level (from 0). */
    struct Place
    {
        std::uint32_t keycode = 0;
        int level = 0;
    };

    std::optional<Place> find (std::uint32_t keysym) const;

    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    std::uint32_t activeLayout = 0;
    std::unordered_map<std::uint32_t, Place>
        places; // every keysym of the active layout, looked up per key press

    JUCE_DECLARE_NON_COPYABLE (XkbKeymapLayout)
};

/** One evdev key going down or up. */
struct EvdevKeyEvent
{
    std::uint32_t code = 0;
    bool down = false;

    bool operator== (const EvdevKeyEvent& other) const { return code == other.code && down == other.down; }
};

/** The events of one key press as evdev codes: no allocation. */
struct EvdevKeyList
{
    std::array<EvdevKeyEvent, KeyEvents::KeyEventList::capacity> events{};
    int size = 0;

    const EvdevKeyEvent* begin() const { return events.data(); }
    const EvdevKeyEvent* end() const { return events.data() + size; }
};

/** The events of one key press through a keymap. Nothing when one of the keys is not on it:
    then nothing at all is sent, neither the key nor the modifiers around it. */
std::optional<EvdevKeyList> toEvdevKeys (const KeyEvents::KeyEventList& events,
                                         const XkbKeymapLayout& layout);
