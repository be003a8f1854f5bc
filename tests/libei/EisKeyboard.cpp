#include "EisKeyboard.h"

#include <libeis.h>
#include <xkbcommon/xkbcommon.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace
{
/** Tells the sender the device is gone, and lets it go. */
void removeDevice (eis_device* device)
{
    if (device != nullptr)
    {
        eis_device_remove (device);
        eis_device_unref (device);
    }
}
} // namespace

EisKeyboard::EisKeyboard (const std::string& layout)
{
    char pattern[] = "/tmp/mirvane-eis-XXXXXX";

    if (mkdtemp (pattern) == nullptr)
        return;

    folder = pattern;
    socketPath = folder + "/eis-0";
    xkb = xkb_context_new (XKB_CONTEXT_NO_FLAGS);
    context = eis_new (nullptr);
    wakeFd = eventfd (0, EFD_CLOEXEC);

    if (xkb == nullptr || context == nullptr || wakeFd < 0 || ! compileKeymap (layout) ||
        eis_setup_backend_socket (context, socketPath.c_str()) != 0)
        return;

    listening = true;
    loop = std::thread ([this] { run(); });
}

EisKeyboard::~EisKeyboard()
{
    if (loop.joinable())
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write (wakeFd, &one, sizeof (one));
        loop.join();
    }

    if (keyboard != nullptr)
        eis_device_unref (keyboard);

    if (seat != nullptr)
        eis_seat_unref (seat);

    if (context != nullptr)
        eis_unref (context);

    if (state != nullptr)
        xkb_state_unref (state);

    if (keymap != nullptr)
        xkb_keymap_unref (keymap);

    if (xkb != nullptr)
        xkb_context_unref (xkb);

    if (wakeFd >= 0)
        close (wakeFd);

    if (! folder.empty())
    {
        unlink (socketPath.c_str());
        unlink ((socketPath + ".lock").c_str());
        rmdir (folder.c_str());
    }
}

std::vector<EisKeyboard::Typed> EisKeyboard::take (size_t count, int waitMilliseconds)
{
    std::unique_lock<std::mutex> guard (lock);
    typedChanged.wait_for (guard, std::chrono::milliseconds (waitMilliseconds),
                           [&] { return typed.size() >= count && down.empty(); });
    auto result = std::move (typed);
    typed.clear();
    return result;
}

void EisKeyboard::replaceKeyboard (const std::string& layout, Replacement order)
{
    const std::lock_guard<std::mutex> guard (lock);
    auto* old = keyboard;
    keyboard = nullptr;

    if (order == Replacement::removeThenAdd)
        removeDevice (old);

    compileKeymap (layout);
    pressesOnKeyboard = 0;

    if (seat != nullptr)
        addKeyboard();

    if (order == Replacement::addThenRemove)
        removeDevice (old);
}

void EisKeyboard::removeKeyboard()
{
    const std::lock_guard<std::mutex> guard (lock);
    removeDevice (keyboard);
    keyboard = nullptr;
}

void EisKeyboard::pauseKeyboard()
{
    const std::lock_guard<std::mutex> guard (lock);

    if (keyboard != nullptr)
        eis_device_pause (keyboard);
}

void EisKeyboard::resumeKeyboard()
{
    const std::lock_guard<std::mutex> guard (lock);

    if (keyboard != nullptr)
        eis_device_resume (keyboard);
}

void EisKeyboard::switchLayout (unsigned int layoutIndex)
{
    const std::lock_guard<std::mutex> guard (lock);
    xkb_state_update_mask (state, 0, 0, 0, 0, 0, layoutIndex);

    if (keyboard != nullptr)
        eis_device_keyboard_send_xkb_modifiers (keyboard, 0, 0, 0, layoutIndex);
}

int EisKeyboard::keysDown() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return (int) down.size();
}

int EisKeyboard::pressesOnCurrentKeyboard() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return pressesOnKeyboard;
}

bool EisKeyboard::compileKeymap (const std::string& layout)
{
    xkb_rule_names names{};
    names.layout = layout.c_str();
    auto* compiled = xkb_keymap_new_from_names (xkb, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);

    if (compiled == nullptr)
        return false;

    if (state != nullptr)
        xkb_state_unref (state);

    if (keymap != nullptr)
        xkb_keymap_unref (keymap);

    keymap = compiled;
    state = xkb_state_new (keymap);
    down.clear();
    return state != nullptr;
}

void EisKeyboard::run()
{
    for (;;)
    {
        pollfd watched[] = {{eis_get_fd (context), POLLIN, 0}, {wakeFd, POLLIN, 0}};

        if (poll (watched, 2, -1) < 0 || watched[1].revents != 0)
            return;

        const std::lock_guard<std::mutex> guard (lock);
        eis_dispatch (context);

        while (auto* event = eis_get_event (context))
        {
            handle (event);
            eis_event_unref (event);
        }
    }
}

void EisKeyboard::handle (eis_event* event)
{
    switch (eis_event_get_type (event))
    {
        case EIS_EVENT_CLIENT_CONNECT:
        {
            auto* client = eis_event_get_client (event);
            eis_client_connect (client);

            if (seat == nullptr)
            {
                seat = eis_client_new_seat (client, "seat0");
                eis_seat_configure_capability (seat, EIS_DEVICE_CAP_KEYBOARD);
                eis_seat_add (seat);
            }
            break;
        }

        case EIS_EVENT_CLIENT_DISCONNECT:
            eis_client_disconnect (eis_event_get_client (event));
            break;

        case EIS_EVENT_SEAT_BIND:
            if (eis_event_seat_has_capability (event, EIS_DEVICE_CAP_KEYBOARD) && keyboard == nullptr)
                addKeyboard();
            break;

        case EIS_EVENT_KEYBOARD_KEY:
            if (eis_event_get_device (event) == keyboard)
                receiveKey (eis_event_keyboard_get_key (event), eis_event_keyboard_get_key_is_press (event));
            break;

        default:
            break;
    }
}

void EisKeyboard::addKeyboard()
{
    keyboard = eis_seat_new_device (seat);
    eis_device_configure_name (keyboard, "test keyboard");
    eis_device_configure_type (keyboard, EIS_DEVICE_TYPE_VIRTUAL);
    eis_device_configure_capability (keyboard, EIS_DEVICE_CAP_KEYBOARD);

    // The keymap as text with its closing zero, in memory a file descriptor names.
    auto* text = xkb_keymap_get_as_string (keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    const auto size = std::strlen (text) + 1;
    const int fd = memfd_create ("keymap", MFD_CLOEXEC);

    if (fd >= 0 && write (fd, text, size) == (ssize_t) size)
    {
        auto* announced = eis_device_new_keymap (keyboard, EIS_KEYMAP_TYPE_XKB, fd, size);
        eis_keymap_add (announced);
        eis_keymap_unref (announced);
    }

    if (fd >= 0)
        close (fd);

    std::free (text);
    eis_device_add (keyboard);
    eis_device_resume (keyboard);
}

void EisKeyboard::receiveKey (unsigned int code, bool press)
{
    const auto keycode = code + 8; // evdev codes are XKB keycodes less 8

    if (! press)
    {
        xkb_state_update_key (state, keycode, XKB_KEY_UP);
        down.erase (std::remove (down.begin(), down.end(), code), down.end());
        typedChanged.notify_all();
        return;
    }

    ++pressesOnKeyboard;
    down.push_back (code);

    Typed key;
    char buffer[64];
    xkb_keysym_get_name (xkb_state_key_get_one_sym (state, keycode), buffer, sizeof (buffer));
    key.keysym = buffer;
    xkb_state_key_get_utf8 (state, keycode, buffer, sizeof (buffer));
    key.text = buffer;

    const std::pair<const char*, const char*> modifierNames[] = {{XKB_MOD_NAME_SHIFT, "Shift"},
                                                                 {XKB_MOD_NAME_CTRL, "Ctrl"},
                                                                 {XKB_MOD_NAME_ALT, "Alt"},
                                                                 {"Mod5", "AltGr"}};

    for (const auto& [name, shown] : modifierNames)
        if (xkb_state_mod_name_is_active (state, name, XKB_STATE_MODS_EFFECTIVE) > 0)
            key.modifiers += (key.modifiers.empty() ? "" : "+") + std::string (shown);

    // A modifier changes the state; only other keys count as typed.
    if ((xkb_state_update_key (state, keycode, XKB_KEY_DOWN) & XKB_STATE_MODS_EFFECTIVE) == 0)
    {
        typed.push_back (key);
        typedChanged.notify_all();
    }
}
