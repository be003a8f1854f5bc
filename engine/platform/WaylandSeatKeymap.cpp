// The keymap a Wayland compositor gives the keyboards of its seat: read once, or followed.

#include "engine/platform/WaylandSeatKeymap.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <pthread.h>
#include <unistd.h>

/** The first seat of a display and, while the seat has one, its keyboard, telling the keymap
    and the group the compositor announces for it. Its events arrive on the thread that
    dispatches the display. */
class SeatKeyboard final
{
public:
    explicit SeatKeyboard (wl_display& display)
        : registry (wl_display_get_registry (&display))
    {
        wl_registry_add_listener (registry, &registryListener, this);
    }

    ~SeatKeyboard()
    {
        releaseKeyboard();

        if (seat != nullptr && wl_seat_get_version (seat) >= WL_SEAT_RELEASE_SINCE_VERSION)
            wl_seat_release (seat);
        else if (seat != nullptr)
            wl_seat_destroy (seat);

        wl_registry_destroy (registry);
    }

    std::function<void (const juce::String& keymapText)> onKeymap;
    std::function<void (std::uint32_t group)> onGroup;

private:
    void releaseKeyboard()
    {
        if (keyboard != nullptr && wl_keyboard_get_version (keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
            wl_keyboard_release (keyboard);
        else if (keyboard != nullptr)
            wl_keyboard_destroy (keyboard);

        keyboard = nullptr;
    }

    static void registryGlobal (void* data, wl_registry* registry, uint32_t name, const char* interface,
                                uint32_t version)
    {
        auto& self = *static_cast<SeatKeyboard*> (data);

        if (self.seat != nullptr || std::strcmp (interface, wl_seat_interface.name) != 0)
            return;

        // Version 5 has wl_seat.release and wl_keyboard.release.
        self.seat = static_cast<wl_seat*> (
            wl_registry_bind (registry, name, &wl_seat_interface, std::min (version, (uint32_t) 5)));
        wl_seat_add_listener (self.seat, &seatListener, &self);
    }

    static void registryGlobalRemove (void*, wl_registry*, uint32_t) {}

    static void seatCapabilities (void* data, wl_seat* seat, uint32_t capabilities)
    {
        auto& self = *static_cast<SeatKeyboard*> (data);
        const bool hasKeyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;

        if (hasKeyboard && self.keyboard == nullptr)
        {
            self.keyboard = wl_seat_get_keyboard (seat);
            wl_keyboard_add_listener (self.keyboard, &keyboardListener, &self);
        }
        else if (! hasKeyboard)
        {
            self.releaseKeyboard();
        }
    }

    static void seatName (void*, wl_seat*, const char*) {}

    static void keyboardKeymap (void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size)
    {
        auto& self = *static_cast<SeatKeyboard*> (data);

        if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && self.onKeymap != nullptr)
            self.onKeymap (XkbKeymapLayout::readKeymapFile (fd, size));

        ::close (fd);
    }

    static void keyboardModifiers (void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t,
                                   uint32_t group)
    {
        auto& self = *static_cast<SeatKeyboard*> (data);

        if (self.onGroup != nullptr)
            self.onGroup (group);
    }

    static void keyboardEnter (void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
    static void keyboardLeave (void*, wl_keyboard*, uint32_t, wl_surface*) {}
    static void keyboardKey (void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void keyboardRepeatInfo (void*, wl_keyboard*, int32_t, int32_t) {}

    static constexpr wl_registry_listener registryListener{registryGlobal, registryGlobalRemove};
    static constexpr wl_seat_listener seatListener{seatCapabilities, seatName};
    static constexpr wl_keyboard_listener keyboardListener{
        keyboardKeymap, keyboardEnter, keyboardLeave, keyboardKey, keyboardModifiers, keyboardRepeatInfo};

    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    wl_keyboard* keyboard = nullptr;

    JUCE_DECLARE_NON_COPYABLE (SeatKeyboard)
};

namespace
{
/** The round trips that take in the seat's keymap: the first lists the globals (binding the
    seat), the second brings the seat's capabilities (asking for its keyboard), the third the
    keyboard's keymap. */
bool takeInSeatKeyboard (wl_display& display, const WaylandConnection::Wait& wait)
{
    for (int round = 0; round < 3; ++round)
        if (! WaylandConnection::roundtrip (display, wait))
            return false;

    return true;
}
} // namespace

juce::String readSeatKeymap (wl_display& display, const WaylandConnection::Wait& wait)
{
    juce::String keymapText;

    {
        SeatKeyboard seat (display);
        seat.onKeymap = [&keymapText] (const juce::String& text) { keymapText = text; };

        if (! takeInSeatKeyboard (display, wait))
            keymapText = {};
    }

    wl_display_flush (&display); // the seat and keyboard released
    return keymapText;
}

//==============================================================================================
SeatKeymapWatch::SeatKeymapWatch() = default;

SeatKeymapWatch::~SeatKeymapWatch()
{
    if (server.joinable())
    {
        stopping = true;
        wake.signal();
        server.join();
    }

    seat.reset();

    if (display != nullptr)
        wl_display_disconnect (display);
}

std::unique_ptr<SeatKeymapWatch> SeatKeymapWatch::connect (const WaylandConnection::Wait& wait)
{
    const auto* waylandDisplay = std::getenv ("WAYLAND_DISPLAY");

    if (waylandDisplay == nullptr || *waylandDisplay == 0)
        return nullptr;

    std::unique_ptr<SeatKeymapWatch> watch (new SeatKeymapWatch());
    watch->display = wl_display_connect (nullptr);

    if (watch->display == nullptr || ! watch->wake.isValid())
        return nullptr;

    auto& self = *watch;
    self.seat = std::make_unique<SeatKeyboard> (*self.display);
    self.seat->onKeymap = [&self] (const juce::String& text) { self.takeKeymap (text); };
    self.seat->onGroup = [&self] (std::uint32_t newGroup) { self.takeGroup (newGroup); };

    if (! takeInSeatKeyboard (*self.display, wait))
        return nullptr;

    self.server = std::thread (
        [&self]
        {
            pthread_setname_np (pthread_self(), "Mirvane keymap");

            if (! WaylandConnection::serve (*self.display, self.wake.getFd(),
                                            [&self] { return ! self.stopping; }))
                self.lost = true;
        });

    return watch;
}

std::shared_ptr<const XkbKeymapLayout> SeatKeymapWatch::getLayout() const
{
    const std::lock_guard<std::mutex> hold (lock);
    return active;
}

void SeatKeymapWatch::takeKeymap (const juce::String& text)
{
    keymap = XkbKeymapLayout::fromText (text);
    group = 0;
    announce (keymap);
}

void SeatKeymapWatch::takeGroup (std::uint32_t newGroup)
{
    if (newGroup == group || keymap == nullptr)
        return;

    group = newGroup;

    if (group == 0)
        announce (keymap);
    else
        announce (keymap->withActiveLayout (group));
}

void SeatKeymapWatch::announce (std::shared_ptr<const XkbKeymapLayout> layout)
{
    const std::lock_guard<std::mutex> hold (lock);
    active = std::move (layout);
}
