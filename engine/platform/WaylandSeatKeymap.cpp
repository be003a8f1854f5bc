// The keymap a Wayland compositor gives the keyboards of its seat.

#include "engine/platform/WaylandSeatKeymap.h"

#include "engine/platform/XkbKeymapLayout.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace
{
struct KeymapQuery
{
    wl_seat* seat = nullptr;
    bool seatHasKeyboard = false;
    juce::String keymapText;
};

void seatCapabilities (void* data, wl_seat*, uint32_t capabilities)
{
    static_cast<KeymapQuery*> (data)->seatHasKeyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
}

void seatName (void*, wl_seat*, const char*) {}

const wl_seat_listener seatListener = {seatCapabilities, seatName};

void registryGlobal (void* data, wl_registry* registry, uint32_t name, const char* interface,
                     uint32_t version)
{
    auto& query = *static_cast<KeymapQuery*> (data);

    if (query.seat != nullptr || std::strcmp (interface, wl_seat_interface.name) != 0)
        return;

    // Version 5 has wl_seat.release and wl_keyboard.release.
    query.seat = static_cast<wl_seat*> (
        wl_registry_bind (registry, name, &wl_seat_interface, std::min (version, (uint32_t) 5)));
    wl_seat_add_listener (query.seat, &seatListener, &query);
}

void registryGlobalRemove (void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener = {registryGlobal, registryGlobalRemove};

void keyboardKeymap (void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size)
{
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1)
        static_cast<KeymapQuery*> (data)->keymapText = XkbKeymapLayout::readKeymapFile (fd, size);

    ::close (fd);
}

void keyboardEnter (void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void keyboardLeave (void*, wl_keyboard*, uint32_t, wl_surface*) {}
void keyboardKey (void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void keyboardModifiers (void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void keyboardRepeatInfo (void*, wl_keyboard*, int32_t, int32_t) {}

const wl_keyboard_listener keyboardListener = {keyboardKeymap, keyboardEnter,     keyboardLeave,
                                               keyboardKey,    keyboardModifiers, keyboardRepeatInfo};

} // namespace

juce::String readSeatKeymap (wl_display& display)
{
    KeymapQuery query;
    auto* registry = wl_display_get_registry (&display);
    wl_registry_add_listener (registry, &registryListener, &query);

    // The first round trip lists the globals (binding the seat), the second brings the
    // seat's capabilities, the third the new keyboard's keymap.
    if (wl_display_roundtrip (&display) >= 0 && query.seat != nullptr &&
        wl_display_roundtrip (&display) >= 0 && query.seatHasKeyboard)
    {
        auto* keyboard = wl_seat_get_keyboard (query.seat);
        wl_keyboard_add_listener (keyboard, &keyboardListener, &query);
        wl_display_roundtrip (&display);

        if (wl_keyboard_get_version (keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
            wl_keyboard_release (keyboard);
        else
            wl_keyboard_destroy (keyboard);
    }

    if (query.seat != nullptr)
    {
        if (wl_seat_get_version (query.seat) >= WL_SEAT_RELEASE_SINCE_VERSION)
            wl_seat_release (query.seat);
        else
            wl_seat_destroy (query.seat);
    }

    wl_registry_destroy (registry);
    wl_display_flush (&display);
    return query.keymapText;
}
