// Keys through the virtual keyboard of wlroots compositors (sway, Hyprland, river, labwc).
//
// The program connects to the compositor, creates a virtual keyboard on the seat and gives it
// the session's keymap as text: that of the seat's keyboard, or where the seat has none
// libxkbcommon's default, which follows XKB_DEFAULT_LAYOUT. Every key press is then sent as
// evdev key events, each followed by the modifier state when the key changed it. The
// connection is made where the platform layer is created and from then on used by the thread
// that sends keys only. When it fails (the compositor ended, or dropped this client), keys are
// reported lost and a later key press connects anew, with the seat keyboard's keymap of then.

#include "engine/platform/LinuxPlatforms.h"
#include "engine/platform/WaylandConnection.h"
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
#include <mutex>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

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

/** One connection to the compositor with a virtual keyboard on its seat, which types through
    the keymap it was given. Used by one thread at a time; isClosed() by any. */
class KeyboardConnection final
{
public:
    ~KeyboardConnection()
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

        // Closing the connection takes the keyboard off the seat; requests the compositor did
        // not take are never sent, so no key that went unsent is typed later.
        if (display != nullptr)
            wl_display_disconnect (display);
    }

    /** Connects, reads the keymap of the seat's keyboard and puts a virtual keyboard with it on
        the seat, all within the wait; null with the reason when the compositor cannot give one. */
    static std::unique_ptr<KeyboardConnection> open (const WaylandConnection::Wait& wait,
                                                     juce::String& whyNot)
    {
        std::unique_ptr<KeyboardConnection> result (new KeyboardConnection());
        whyNot = result->connect (wait);

        if (whyNot.isNotEmpty())
            return nullptr;

        return result;
    }

    std::shared_ptr<const XkbKeymapLayout> getLayout() const { return layout; }

    /** Takes what the compositor sent since the last key press (seat and registry news) so its
        side of the connection never fills up; never waits. False once the connection failed. */
    bool takeEvents() { return WaylandConnection::dispatchOnce (*display, 0); }

    /** Sends the events of one key press, each followed by the modifier state when the key
        changed it. False when the compositor did not take them all within the wait, or the
        connection failed. */
    bool send (const EvdevKeyList& keys, const WaylandConnection::Wait& wait)
    {
        for (const auto& key : keys)
        {
            zwp_virtual_keyboard_v1_key (keyboard, millisecondsNow(), key.code,
                                         key.down ? WL_KEYBOARD_KEY_STATE_PRESSED
                                                  : WL_KEYBOARD_KEY_STATE_RELEASED);

            if (const auto modifiers = tracker->update (key))
                zwp_virtual_keyboard_v1_modifiers (keyboard, modifiers->depressed, modifiers->latched,
                                                   modifiers->locked, modifiers->group);
        }

        // When the socket is full for a moment, reads what the compositor says while it waits.
        while (wl_display_flush (display) < 0)
        {
            if (errno != EAGAIN || wait.isOver() ||
                ! WaylandConnection::dispatchOnce (*display, wait.nextCheckMilliseconds()))
                return false;
        }

        return true;
    }

    /** Makes the keyboard type the character: where the keymap has no key for it, the keyboard
        gets the seat's keymap again with it (and the characters placed before it, while spare
        keys last) on spare keys. False when that cannot be done. */
    bool placeCharacter (char32_t character)
    {
        if (layout->findKeyForCharacter (character))
            return true;

        const auto keysym = keysymsForCharacter (character)[0];

        if (keysym == 0)
            return false;

        placed.push_back (keysym);
        auto extended = seatLayout->withKeysymsOnSpareKeys (placed);

        if (extended == nullptr)
        {
            placed = {keysym};
            extended = seatLayout->withKeysymsOnSpareKeys (placed);
        }

        if (extended == nullptr || ! giveKeymap (*extended))
        {
            placed.clear();
            return false;
        }

        tracker.reset();
        layout = std::move (extended);
        tracker = std::make_unique<XkbModifierTracker> (*layout);
        return true;
    }

    /** True when the compositor has closed the connection (it ended, or dropped this client).
        Never reads from it, so any thread may ask. */
    bool isClosed() const
    {
        pollfd watched{wl_display_get_fd (display), 0, 0};
        return poll (&watched, 1, 0) > 0 && (watched.revents & (POLLHUP | POLLERR)) != 0;
    }

private:
    KeyboardConnection() = default;

    juce::String connect (const WaylandConnection::Wait& wait)
    {
        display = wl_display_connect (nullptr);

        if (display == nullptr)
            return "cannot connect to the Wayland compositor";

        registry = wl_display_get_registry (display);
        wl_registry_add_listener (registry, &registryListener, this);

        if (! WaylandConnection::roundtrip (*display, wait))
            return "the Wayland connection failed";

        if (manager == nullptr)
            return "the compositor offers no virtual keyboard";

        if (seat == nullptr)
            return "the compositor has no seat";

        // The keymap of the keyboard the user types with, where the seat has one.
        if (const auto seatKeymap = readSeatKeymap (*display, wait); seatKeymap.isNotEmpty())
            layout = XkbKeymapLayout::fromText (seatKeymap);

        if (layout == nullptr)
            layout = XkbKeymapLayout::fromNames ({});

        if (layout == nullptr)
            return "the session's keyboard layout cannot be compiled";

        seatLayout = layout;
        keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard (manager, seat);

        if (! giveKeymap (*layout))
            return "the keymap cannot be handed to the compositor";

        // A compositor that does not allow this program a keyboard ends the connection here.
        if (! WaylandConnection::roundtrip (*display, wait))
            return "the compositor refused a virtual keyboard";

        tracker = std::make_unique<XkbModifierTracker> (*layout);
        return {};
    }

    bool giveKeymap (const XkbKeymapLayout& keymap)
    {
        std::uint32_t size = 0;
        const int fd = keymapFile (keymap.toText(), size);

        if (fd < 0)
            return false;

        zwp_virtual_keyboard_v1_keymap (keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
        close (fd); // the request holds a copy of the descriptor
        return true;
    }

    static void handleGlobal (void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                              std::uint32_t version)
    {
        auto& self = *static_cast<KeyboardConnection*> (data);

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

    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* manager = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    std::shared_ptr<const XkbKeymapLayout> layout;     // what the keyboard types through now
    std::shared_ptr<const XkbKeymapLayout> seatLayout; // the seat's keymap, without placed characters
    std::vector<std::uint32_t> placed;                 // keysyms on spare keys of layout
    std::unique_ptr<XkbModifierTracker> tracker;

    JUCE_DECLARE_NON_COPYABLE (KeyboardConnection)
};

/** The route's key sink: keys go through the connection while it works; once it failed, each
    key press is reported lost, and a later one (at most every half second) connects anew. */
class VirtualKeyboard final : public EvdevKeySink
{
public:
    /** Connects and sets the keyboard up; null with the reason when the compositor cannot
        give one. */
    static std::unique_ptr<VirtualKeyboard> create (juce::String& whyNot)
    {
        std::unique_ptr<VirtualKeyboard> result (new VirtualKeyboard());
        result->connection =
            KeyboardConnection::open (WaylandConnection::Wait (WaylandConnection::startWait), whyNot);

        if (result->connection == nullptr)
            return nullptr;

        result->layout = result->connection->getLayout();
        return result;
    }

    void update() override
    {
        if (connection != nullptr && ! connection->takeEvents())
            drop();

        if (connection == nullptr && pacing.mayTryNow())
            reconnect();
    }

    const XkbKeymapLayout& getLayout() const override { return *layout; }

    bool placesCharacters() const override { return true; }

    bool placeCharacter (char32_t character) override
    {
        if (connection == nullptr || ! connection->placeCharacter (character))
            return false;

        layout = connection->getLayout();
        return true;
    }

    Delivery send (const EvdevKeyList& keys) override
    {
        if (connection == nullptr)
            return Delivery::routeLost;

        if (connection->send (keys, WaylandConnection::Wait (WaylandConnection::answerWait, &interruption)))
            return Delivery::sent;

        drop();
        return Delivery::routeLost;
    }

    Delivery getRouteState() const override
    {
        const std::lock_guard<std::mutex> hold (connectionLock);
        return connection != nullptr && ! connection->isClosed() ? Delivery::sent : Delivery::routeLost;
    }

    void interruptWaits() override { interruption.interrupt(); }

private:
    VirtualKeyboard() = default;

    /** A new connection, with a new keyboard on the seat and the keymap of the seat's keyboard
        now, which keys are looked up in from this key press on. */
    void reconnect()
    {
        juce::String whyNot;
        auto fresh = KeyboardConnection::open (
            WaylandConnection::Wait (WaylandConnection::answerWait, &interruption), whyNot);

        if (fresh == nullptr)
            return;

        layout = fresh->getLayout();
        const std::lock_guard<std::mutex> hold (connectionLock);
        connection = std::move (fresh);
    }

    void drop()
    {
        const std::lock_guard<std::mutex> hold (connectionLock);
        connection.reset();
    }

    // The thread that sends keys changes them; getRouteState() reads the connection under the lock.
    std::shared_ptr<const XkbKeymapLayout> layout;  // keys are looked up here, also while lost
    std::unique_ptr<KeyboardConnection> connection; // null while lost
    mutable std::mutex connectionLock;
    WaylandConnection::ReconnectPacing pacing;
    WaylandConnection::Interruption interruption;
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
