#pragma once

#include "engine/platform/WaylandConnection.h"
#include "engine/platform/XkbKeymapLayout.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

struct wl_display;
class SeatKeyboard;

/** The keymap text the compositor gives the keyboard of its first seat, read through a seat
    and keyboard bound for the purpose and released again (a few round trips on the display's
    default queue, within the wait). Empty when the seat has no keyboard, the connection fails
    or the wait ends first. */
juce::String readSeatKeymap (wl_display& display, const WaylandConnection::Wait& wait);

/** The keymap the compositor gives the keyboards of its first seat, followed as it changes: on
    a connection of its own, served by a thread of its own ("Mirvane keymap"), which takes in
    every new keymap (wl_keyboard.keymap) and every switch to another layout of it (the group of
    wl_keyboard.modifiers, which compositors tell the client with the keyboard focus).

    A new keymap starts in its first layout until the compositor tells another. */
class SeatKeymapWatch final
{
public:
    ~SeatKeymapWatch();

    /** Connects to the compositor WAYLAND_DISPLAY names and takes in its keymap (a few round
        trips within the wait). Null without a Wayland session or when the compositor cannot
        be reached or does not answer. */
    static std::unique_ptr<SeatKeymapWatch> connect (const WaylandConnection::Wait& wait);

    /** The compositor's keymap in its active layout; null while it gives none (its seat has no
        keyboard, or gave a keymap that does not compile). Any thread. */
    std::shared_ptr<const XkbKeymapLayout> getLayout() const;

    /** True once the connection has failed: the compositor is gone. Any thread. */
    bool isLost() const noexcept { return lost.load(); }

private:
    SeatKeymapWatch();

    void takeKeymap (const juce::String& text);
    void takeGroup (std::uint32_t group);
    void announce (std::shared_ptr<const XkbKeymapLayout> layout);

    // Used by the connecting thread until the thread starts, then by that thread only.
    wl_display* display = nullptr;
    std::unique_ptr<SeatKeyboard> seat;
    std::shared_ptr<const XkbKeymapLayout> keymap; // the compositor's keymap in its first layout
    std::uint32_t group = 0;

    WaylandConnection::WakeSignal wake;
    std::atomic<bool> stopping{false}, lost{false};
    std::thread server;

    mutable std::mutex lock;
    std::shared_ptr<const XkbKeymapLayout> active; // guarded by the lock

    JUCE_DECLARE_NON_COPYABLE (SeatKeymapWatch)
};
