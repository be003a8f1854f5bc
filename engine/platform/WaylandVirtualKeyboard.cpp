// Keys through the virtual keyboard of wlroots compositors (sway, Hyprland, river, labwc).
//
// The program connects to the compositor, creates a virtual keyboard on the seat and gives it
// the session's keymap as text: that of the seat's keyboard, or where the seat has none
// libxkbcommon's default, which follows XKB_DEFAULT_LAYOUT. Every key press is then sent as
// evdev key events, each followed by the modifier state when the key changed it. The
// connection is made where the platform layer is created and from then on used by the thread
// that sends keys only.

#include "engine/platform/LinuxPlatforms.h"
#include "engine/platform/WaylandRoutes.h"
#include "engine/platform/WaylandSeatKeymap.h"
#include "engine/platform/XkbModifierTracker.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
/** A file holding the keymap text with its final zero, as the compositor maps it. */
int keymapFile (const juce::String& text, std::uint32_t& size)
{
    const auto* utf8 = text.toRawUTF8();
    const auto length = std::strlen (utf8) + 1;
    const int fd = memfd_create ("mirvane-keymap", MFD_CLOEXEC);

    if (fd < 0)
        return -1;

    for (size_t written = 0; written < length;)
    {
        const auto result = write (fd, utf8 + written, length - written);

        if (result < 0 && errno == EINTR)
            continue;

        if (result <= 0)
        {
            close (fd);
            return -1;
        }

        written += (size_t) result;
    }

    size = (std::uint32_t) length;
    return fd;
}

/** Milliseconds on one steady clock, as the key requests of one keyboard must share it. */
std::uint32_t millisecondsNow()
{
    timespec now{};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return (std::uint32_t) ((std::uint64_t) now.tv_sec * 1000u + (std::uint64_t) now.tv_nsec / 1000000u);
}

class VirtualKeyboard final : public EvdevKeySink
{
public:
    ~VirtualKeyboard() override
    {
        tracker.reset();

        if (keyboard != nullptr)
            zwp_virtual_keyboard_v1_destroy (keyboard);

        if (manager != nullptr)
            zwp_virtual_keyboard_manager_v1_destroy (manager);

        if (seat != nullptr && wl_seat_get_version (seat) >= WL_SEAT_RELEASE_SINCE_VERSION)
            wl_seat_release (seat);
        else if (seat != nullptr)
            wl_seat_destroy (seat);

        if (registry != nullptr)
            wl_registry_destroy (registry);

        if (display != nullptr)
        {
            wl_display_flush (display);
            wl_display_disconnect (display);
        }
    }

    /** Connects and sets the keyboard up; null with the reason when the compositor cannot
        give one. */
    static std::unique_ptr<VirtualKeyboard> create (juce::String& whyNot)
    {
        std::unique_ptr<VirtualKeyboard> result (new VirtualKeyboard());
        whyNot = result->connect();

        if (whyNot.isNotEmpty())
            return nullptr;

        return result;
    }

    const XkbKeymapLayout& getLayout() const override { return *layout; }

    Delivery send (const EvdevKeyList& keys) override
    {
        if (wl_display_get_error (display) != 0)
            return Delivery::routeLost;

        readWithoutWaiting();

        for (const auto& key : keys)
        {
            zwp_virtual_keyboard_v1_key (keyboard, millisecondsNow(), key.code,
                                         key.down ? WL_KEYBOARD_KEY_STATE_PRESSED
                                                  : WL_KEYBOARD_KEY_STATE_RELEASED);

            if (const auto modifiers = tracker->update (key))
                zwp_virtual_keyboard_v1_modifiers (keyboard, modifiers->depressed, modifiers->latched,
                                                   modifiers->locked, modifiers->group);
        }

        return flush() ? Delivery::sent : Delivery::routeLost;
    }

private:
    VirtualKeyboard() = default;

    juce::String connect()
    {
        display = wl_display_connect (nullptr);

        if (display == nullptr)
            return "cannot connect to the Wayland compositor";

        registry = wl_display_get_registry (display);
        wl_registry_add_listener (registry, &registryListener, this);

        if (wl_display_roundtrip (display) < 0)
            return "the Wayland connection failed";

        if (manager == nullptr)
            return "the compositor offers no virtual keyboard";

        if (seat == nullptr)
            return "the compositor has no seat";

        // The keymap of the keyboard the user types with, where the seat has one.
        if (const auto seatKeymap = readSeatKeymap (*display); seatKeymap.isNotEmpty())
            layout = XkbKeymapLayout::fromText (seatKeymap);

        if (layout == nullptr)
            layout = XkbKeymapLayout::fromNames ({});

        if (layout == nullptr)
            return "the session's keyboard layout cannot be compiled";

        std::uint32_t size = 0;
        const int fd = keymapFile (layout->toText(), size);

        if (fd < 0)
            return "the keymap cannot be handed to the compositor";

        keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard (manager, seat);
        zwp_virtual_keyboard_v1_keymap (keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
        close (fd); // the request holds a copy of the descriptor

        // A compositor that does not allow this program a keyboard ends the connection here.
        if (wl_display_roundtrip (display) < 0)
            return "the compositor refused a virtual keyboard";

        tracker = std::make_unique<XkbModifierTracker> (*layout);
        return {};
    }

    static void handleGlobal (void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                              std::uint32_t version)
    {
        auto& self = *static_cast<VirtualKeyboard*> (data);

        if (std::strcmp (interface, wl_seat_interface.name) == 0 && self.seat == nullptr)
        {
            self.seat = static_cast<wl_seat*> (
                wl_registry_bind (registry, name, &wl_seat_interface, std::min (version, 5u)));
        }
        else if (std::strcmp (interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0 &&
                 self.manager == nullptr)
            self.manager = static_cast<zwp_virtual_keyboard_manager_v1*> (
                wl_registry_bind (registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }

    static void handleGlobalRemove (void*, wl_registry*, std::uint32_t) {}

    static constexpr wl_registry_listener registryListener{handleGlobal, handleGlobalRemove};

    /** Takes what the compositor sent since the last key press (seat and registry news) so
        its side of the connection never fills up; never waits. */
    void readWithoutWaiting()
    {
        while (wl_display_prepare_read (display) != 0)
            if (wl_display_dispatch_pending (display) < 0)
                return;

        pollfd readable{wl_display_get_fd (display), POLLIN, 0};

        if (poll (&readable, 1, 0) > 0 && (readable.revents & POLLIN) != 0)
            wl_display_read_events (display);
        else
            wl_display_cancel_read (display);

        wl_display_dispatch_pending (display);
    }

    /** Sends the requests; when the socket is full for a moment, waits for it a little. */
    /** False when the requests could not be handed to the compositor: the connection is broken,
        or it took nothing for a second. */
    bool flush()
    {
        for (int attempt = 0; attempt < 10; ++attempt)
        {
            if (wl_display_flush (display) >= 0)
                return true;

            if (errno != EAGAIN)
                return false;

            pollfd writable{wl_display_get_fd (display), POLLOUT, 0};
            poll (&writable, 1, 100);
        }

        return false;
    }

    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* manager = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    std::unique_ptr<XkbKeymapLayout> layout;
    std::unique_ptr<XkbModifierTracker> tracker;
};
} // namespace

WaylandRoutes::Attempt tryVirtualKeyboardRoute()
{
    juce::String whyNot;
    auto keyboard = VirtualKeyboard::create (whyNot);

    if (keyboard == nullptr)
        return {nullptr, whyNot};

    const auto name = WaylandRoutes::describe (WaylandRoutes::Route::virtualKeyboard);
    return {createEvdevPlatform (std::move (keyboard), createWaylandTitleSource(), name), {}};
}
