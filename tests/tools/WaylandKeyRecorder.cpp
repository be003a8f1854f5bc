// mirvane_wayland_key_recorder: a titled Wayland toplevel that prints every key event it
// receives, one line each:
//
//   ready                                once the window is on screen
//   focus / unfocus                      when the keyboard focus comes and goes
//   press <code> <keysym> <state>[ text=<typed text>]
//   release <code> <keysym> <state>
//
// <code> is the evdev key code, <keysym> the keysym's name through the keymap the compositor
// gave, <state> the active modifiers as X numbers them (Shift 0x1, Lock 0x2, Control 0x4,
// Mod1 0x8 ... Mod5 0x80) in hex, as they were when the key event arrived. Bytes of the typed
// text outside printable ASCII are written as \xNN. A line "title <new title>" on stdin
// renames the window; the answer "title <new title>" comes once the compositor has the change.

#include "RecorderTool.h"
#include "xdg-shell-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

namespace
{
using namespace RecorderTool;

class Recorder
{
public:
    Recorder()
        : xkb (xkb_context_new (XKB_CONTEXT_NO_FLAGS))
    {
    }

    ~Recorder()
    {
        xkb_state_unref (state);
        xkb_keymap_unref (keymap);
        xkb_context_unref (xkb);

        if (display != nullptr)
            wl_display_disconnect (display); // the compositor frees what this connection made
    }

    bool connect()
    {
        display = wl_display_connect (nullptr);

        if (display == nullptr)
        {
            std::fprintf (stderr, "mirvane_wayland_key_recorder: no Wayland compositor\n");
            return false;
        }

        auto* registry = wl_display_get_registry (display);
        wl_registry_add_listener (registry, &registryListener, this);
        wl_display_roundtrip (display);

        if (compositor == nullptr || shm == nullptr || wmBase == nullptr || seat == nullptr)
        {
            std::fprintf (stderr, "mirvane_wayland_key_recorder: the compositor lacks a global this needs\n");
            return false;
        }

        return true;
    }

    bool createWindow (const std::string& title, double deadline)
    {
        surface = wl_compositor_create_surface (compositor);
        xdgSurface = xdg_wm_base_get_xdg_surface (wmBase, surface);
        xdg_surface_add_listener (xdgSurface, &xdgSurfaceListener, this);
        toplevel = xdg_surface_get_toplevel (xdgSurface);
        xdg_toplevel_add_listener (toplevel, &toplevelListener, this);
        xdg_toplevel_set_title (toplevel, title.c_str());
        wl_surface_commit (surface);

        while (! shown && ! stopRequested && secondsNow() < deadline)
            if (wl_display_dispatch (display) < 0)
                return false;

        return shown && wl_display_roundtrip (display) >= 0;
    }

    /** Prints key events until stopped, the connection ends or the deadline has passed. */
    void record (double deadline)
    {
        while (! stopRequested)
        {
            while (wl_display_prepare_read (display) != 0)
                if (wl_display_dispatch_pending (display) < 0)
                    return;

            wl_display_flush (display);

            const double remaining = deadline - secondsNow();

            if (remaining <= 0.0)
            {
                wl_display_cancel_read (display);
                return;
            }

            pollfd fds[2] = {{wl_display_get_fd (display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            const nfds_t count = stdinOpen ? 2 : 1;
            const int result = poll (fds, count, (int) (remaining < 0.2 ? remaining * 1000.0 + 1.0 : 200.0));

            if (result < 0 && errno != EINTR)
            {
                wl_display_cancel_read (display);
                return;
            }

            if (result > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0)
            {
                if (wl_display_read_events (display) < 0)
                    return;
            }
            else
            {
                wl_display_cancel_read (display);
            }

            if (wl_display_dispatch_pending (display) < 0)
                return;

            if (stdinOpen && (fds[1].revents & (POLLIN | POLLHUP)) != 0)
                readCommands();
        }
    }

private:
    // Globals

    static void handleGlobal (void* data, wl_registry* registry, uint32_t name, const char* interface,
                              uint32_t version)
    {
        auto& self = *static_cast<Recorder*> (data);

        if (std::strcmp (interface, wl_compositor_interface.name) == 0)
            self.compositor =
                static_cast<wl_compositor*> (wl_registry_bind (registry, name, &wl_compositor_interface, 1));
        else if (std::strcmp (interface, wl_shm_interface.name) == 0)
            self.shm = static_cast<wl_shm*> (wl_registry_bind (registry, name, &wl_shm_interface, 1));
        else if (std::strcmp (interface, xdg_wm_base_interface.name) == 0)
        {
            self.wmBase =
                static_cast<xdg_wm_base*> (wl_registry_bind (registry, name, &xdg_wm_base_interface, 1));
            xdg_wm_base_add_listener (self.wmBase, &wmBaseListener, &self);
        }
        else if (std::strcmp (interface, wl_seat_interface.name) == 0 && self.seat == nullptr)
        {
            self.seat = static_cast<wl_seat*> (
                wl_registry_bind (registry, name, &wl_seat_interface, version < 4 ? version : 4));
            wl_seat_add_listener (self.seat, &seatListener, &self);
        }
    }

    static void handleGlobalRemove (void*, wl_registry*, uint32_t) {}

    static void handlePing (void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong (base, serial); }

    // The window

    static void handleSurfaceConfigure (void* data, xdg_surface* xdgSurface, uint32_t serial)
    {
        auto& self = *static_cast<Recorder*> (data);
        xdg_surface_ack_configure (xdgSurface, serial);

        if (self.buffer == nullptr)
            self.buffer = self.createBuffer();

        wl_surface_attach (self.surface, self.buffer, 0, 0);
        wl_surface_damage (self.surface, 0, 0, width, height);
        wl_surface_commit (self.surface);
        self.shown = true;
    }

    static void handleToplevelConfigure (void*, xdg_toplevel*, int32_t, int32_t, wl_array*) {}

    static void handleToplevelClose (void*, xdg_toplevel*) { stopRequested = 1; }

    /** A plain white buffer, so the compositor maps the window. */
    wl_buffer* createBuffer()
    {
        const int stride = width * 4, size = stride * height;
        const int fd = memfd_create ("mirvane-recorder", MFD_CLOEXEC);

        if (fd < 0 || ftruncate (fd, size) < 0)
            return nullptr;

        if (auto* pixels = mmap (nullptr, (size_t) size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            pixels != MAP_FAILED)
        {
            std::memset (pixels, 0xFF, (size_t) size);
            munmap (pixels, (size_t) size);
        }

        auto* pool = wl_shm_create_pool (shm, fd, size);
        auto* result = wl_shm_pool_create_buffer (pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
        wl_shm_pool_destroy (pool);
        close (fd);
        return result;
    }

    // The keyboard

    static void handleCapabilities (void* data, wl_seat* seat, uint32_t capabilities)
    {
        auto& self = *static_cast<Recorder*> (data);
        const bool hasKeyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;

        if (hasKeyboard && self.keyboard == nullptr)
        {
            self.keyboard = wl_seat_get_keyboard (seat);
            wl_keyboard_add_listener (self.keyboard, &keyboardListener, &self);
        }
        else if (! hasKeyboard && self.keyboard != nullptr)
        {
            wl_keyboard_release (self.keyboard);
            self.keyboard = nullptr;
        }
    }

    static void handleSeatName (void*, wl_seat*, const char*) {}

    static void handleKeymap (void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size)
    {
        auto& self = *static_cast<Recorder*> (data);

        if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1)
        {
            if (auto* text = mmap (nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0); text != MAP_FAILED)
            {
                auto* newKeymap =
                    xkb_keymap_new_from_buffer (self.xkb, static_cast<const char*> (text),
                                                strnlen (static_cast<const char*> (text), size),
                                                XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
                munmap (text, size);

                if (newKeymap != nullptr)
                {
                    xkb_state_unref (self.state);
                    xkb_keymap_unref (self.keymap);
                    self.keymap = newKeymap;
                    self.state = xkb_state_new (newKeymap);
                }
                else
                {
                    std::fprintf (stderr, "mirvane_wayland_key_recorder: the keymap does not compile\n");
                }
            }
        }

        close (fd);
    }

    static void handleEnter (void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) { printLine ("focus"); }

    static void handleLeave (void*, wl_keyboard*, uint32_t, wl_surface*) { printLine ("unfocus"); }

    static void handleKey (void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t code, uint32_t keyState)
    {
        auto& self = *static_cast<Recorder*> (data);
        const bool pressed = keyState == WL_KEYBOARD_KEY_STATE_PRESSED;
        std::string line = (pressed ? "press " : "release ") + std::to_string (code) + " ";

        if (self.state == nullptr)
        {
            printLine (line + "NoKeymap 0x0");
            return;
        }

        const xkb_keycode_t keycode = code + 8;
        char name[64] = "NoSymbol";
        xkb_keysym_get_name (xkb_state_key_get_one_sym (self.state, keycode), name, sizeof (name));

        char state[16];
        std::snprintf (state, sizeof (state), "%#x", self.modifierBits());
        line += std::string (name) + " " + (self.modifierBits() == 0 ? "0x0" : state);

        if (pressed)
        {
            char text[64] = {};
            xkb_state_key_get_utf8 (self.state, keycode, text, sizeof (text));

            if (text[0] != 0)
                line += " text=" + escapeText (text);
        }

        printLine (line);
    }

    static void handleModifiers (void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched,
                                 uint32_t locked, uint32_t group)
    {
        auto& self = *static_cast<Recorder*> (data);

        if (self.state != nullptr)
            xkb_state_update_mask (self.state, depressed, latched, locked, 0, 0, group);
    }

    static void handleRepeatInfo (void*, wl_keyboard*, int32_t, int32_t) {}

    /** The active real modifiers as X numbers them. */
    unsigned modifierBits() const
    {
        static const char* const names[] = {"Shift", "Lock", "Control", "Mod1",
                                            "Mod2",  "Mod3", "Mod4",    "Mod5"};
        unsigned bits = 0;

        for (unsigned bit = 0; bit < 8; ++bit)
        {
            const auto index = xkb_keymap_mod_get_index (keymap, names[bit]);

            if (index != XKB_MOD_INVALID &&
                xkb_state_mod_index_is_active (state, index, XKB_STATE_MODS_EFFECTIVE) > 0)
                bits |= 1u << bit;
        }

        return bits;
    }

    // Commands

    void readCommands()
    {
        char chunk[512];
        const auto count = ::read (STDIN_FILENO, chunk, sizeof (chunk));

        if (count <= 0)
        {
            stdinOpen = false;
            return;
        }

        pendingInput.append (chunk, (size_t) count);

        for (auto end = pendingInput.find ('\n'); end != std::string::npos; end = pendingInput.find ('\n'))
        {
            const auto command = pendingInput.substr (0, end);
            pendingInput.erase (0, end + 1);

            if (command.rfind ("title ", 0) == 0)
            {
                const auto title = command.substr (6);
                xdg_toplevel_set_title (toplevel, title.c_str());
                wl_surface_commit (surface);
                wl_display_roundtrip (display);
                printLine ("title " + title);
            }
        }
    }

    static constexpr int width = 320, height = 120;

    static constexpr wl_registry_listener registryListener{handleGlobal, handleGlobalRemove};
    static constexpr xdg_wm_base_listener wmBaseListener{handlePing};
    static constexpr xdg_surface_listener xdgSurfaceListener{handleSurfaceConfigure};
    static constexpr xdg_toplevel_listener toplevelListener{handleToplevelConfigure, handleToplevelClose,
                                                            nullptr,
                                                            nullptr}; // bound at version 1: no further events
    static constexpr wl_seat_listener seatListener{handleCapabilities, handleSeatName};
    static constexpr wl_keyboard_listener keyboardListener{handleKeymap, handleEnter,     handleLeave,
                                                           handleKey,    handleModifiers, handleRepeatInfo};

    wl_display* display = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wmBase = nullptr;
    wl_seat* seat = nullptr;
    wl_keyboard* keyboard = nullptr;
    wl_surface* surface = nullptr;
    xdg_surface* xdgSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_buffer* buffer = nullptr;
    bool shown = false;

    xkb_context* xkb = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;

    bool stdinOpen = true;
    std::string pendingInput;
};
} // namespace

int main (int argc, char** argv)
{
    Options options{"Mirvane Wayland Key Recorder"};

    if (! parseOptions (argc, argv, "mirvane_wayland_key_recorder", options))
        return 2;

    stopOnSignals();

    const double deadline = secondsNow() + options.timeoutSeconds;
    Recorder recorder;

    if (! recorder.connect() || ! recorder.createWindow (options.title, deadline))
        return 1;

    printLine ("ready");
    recorder.record (deadline);
    return 0;
}
