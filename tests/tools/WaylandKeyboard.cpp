// mirvane_wayland_keyboard: puts a keyboard with the named XKB layout on the compositor's seat
// (a virtual keyboard, as a physical one would be), prints "ready" and stays until stopped or
// the timeout passes. It sends no keys.
//
//   mirvane_wayland_keyboard --layout de [--timeout SECONDS]

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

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
volatile std::sig_atomic_t stopRequested = 0;

void requestStop (int)
{
    stopRequested = 1;
}

wl_seat* seat = nullptr;
zwp_virtual_keyboard_manager_v1* manager = nullptr;

void handleGlobal (void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    if (std::strcmp (interface, wl_seat_interface.name) == 0 && seat == nullptr)
        seat = static_cast<wl_seat*> (wl_registry_bind (registry, name, &wl_seat_interface, 1));
    else if (std::strcmp (interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        manager = static_cast<zwp_virtual_keyboard_manager_v1*> (
            wl_registry_bind (registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}

void handleGlobalRemove (void*, wl_registry*, uint32_t) {}

constexpr wl_registry_listener registryListener{handleGlobal, handleGlobalRemove};

/** The keymap of the layout as text in a file, its size with the final zero; -1 on failure. */
int keymapFile (const std::string& layout, uint32_t& size)
{
    auto* context = xkb_context_new (XKB_CONTEXT_NO_FLAGS);
    xkb_rule_names names{};
    names.layout = layout.c_str();
    auto* keymap = context != nullptr
                       ? xkb_keymap_new_from_names (context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS)
                       : nullptr;
    char* text = keymap != nullptr ? xkb_keymap_get_as_string (keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    int fd = -1;

    if (text != nullptr)
    {
        size = (uint32_t) std::strlen (text) + 1;
        fd = memfd_create ("mirvane-keyboard", MFD_CLOEXEC);

        if (fd >= 0 && write (fd, text, size) != (ssize_t) size)
        {
            close (fd);
            fd = -1;
        }
    }

    std::free (text);
    xkb_keymap_unref (keymap);
    xkb_context_unref (context);
    return fd;
}
} // namespace

int main (int argc, char** argv)
{
    std::string layout;
    double timeoutSeconds = 60.0;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp (argv[i], "--layout") == 0)
            layout = argv[i + 1];
        else if (std::strcmp (argv[i], "--timeout") == 0)
            timeoutSeconds = std::atof (argv[i + 1]);
    }

    if (layout.empty() || timeoutSeconds <= 0.0 || argc % 2 == 0)
    {
        std::fprintf (stderr, "usage: mirvane_wayland_keyboard --layout NAME [--timeout SECONDS]\n");
        return 2;
    }

    std::signal (SIGTERM, requestStop);
    std::signal (SIGINT, requestStop);

    auto* display = wl_display_connect (nullptr);

    if (display == nullptr)
    {
        std::fprintf (stderr, "mirvane_wayland_keyboard: no Wayland compositor\n");
        return 1;
    }

    wl_registry_add_listener (wl_display_get_registry (display), &registryListener, nullptr);
    wl_display_roundtrip (display);

    uint32_t size = 0;
    const int fd = keymapFile (layout, size);

    if (seat == nullptr || manager == nullptr || fd < 0)
    {
        std::fprintf (stderr, "mirvane_wayland_keyboard: no virtual keyboard or no keymap for %s\n",
                      layout.c_str());
        return 1;
    }

    auto* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard (manager, seat);
    zwp_virtual_keyboard_v1_keymap (keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
    close (fd);

    if (wl_display_roundtrip (display) < 0)
        return 1;

    std::puts ("ready");
    std::fflush (stdout);

    timespec start{};
    clock_gettime (CLOCK_MONOTONIC, &start);

    while (! stopRequested)
    {
        timespec now{};
        clock_gettime (CLOCK_MONOTONIC, &now);

        if ((double) (now.tv_sec - start.tv_sec) >= timeoutSeconds)
            break;

        pollfd readable{wl_display_get_fd (display), POLLIN, 0};

        if (poll (&readable, 1, 200) > 0 && wl_display_dispatch (display) < 0)
            break;
    }

    wl_display_disconnect (display);
    return 0;
}
