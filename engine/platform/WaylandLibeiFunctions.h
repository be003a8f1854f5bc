/*
 * One list of names drives both the table and its filling: each X (name) becomes a pointer field
 * of Libei here and a dlsym lookup in loadLibei(), so the two cannot drift apart. A name added to
 * the list becomes required: a library without it makes loadLibei() return null, and
 * tryLibeiRoute() then reports libei as not installed. The build needs libei.h for its types and
 * constants, while calls go through the table. The route tests the pointer from loadLibei() once
 * and then calls through the fields without testing them.
 */
#pragma once

#include <libei.h>

/** libei, opened at run time so that the program starts on systems without it: the functions
    the libei route calls, each found by name in the library. */

#define MIRVANE_LIBEI_FUNCTIONS(X)                                                                           \
    X (ei_new_sender)                                                                                        \
    X (ei_unref)                                                                                             \
    X (ei_configure_name)                                                                                    \
    X (ei_log_set_priority)                                                                                  \
    X (ei_setup_backend_fd)                                                                                  \
    X (ei_setup_backend_socket)                                                                              \
    X (ei_get_fd)                                                                                            \
    X (ei_dispatch)                                                                                          \
    X (ei_get_event)                                                                                         \
    X (ei_now)                                                                                               \
    X (ei_event_get_type)                                                                                    \
    X (ei_event_get_device)                                                                                  \
    X (ei_event_get_seat)                                                                                    \
    X (ei_event_unref)                                                                                       \
    X (ei_seat_has_capability)                                                                               \
    X (ei_seat_bind_capabilities)                                                                            \
    X (ei_device_has_capability)                                                                             \
    X (ei_device_ref)                                                                                        \
    X (ei_device_unref)                                                                                      \
    X (ei_device_keyboard_get_keymap)                                                                        \
    X (ei_keymap_get_type)                                                                                   \
    X (ei_keymap_get_fd)                                                                                     \
    X (ei_keymap_get_size)                                                                                   \
    X (ei_event_keyboard_get_xkb_group)                                                                      \
    X (ei_device_start_emulating)                                                                            \
    X (ei_device_stop_emulating)                                                                             \
    X (ei_device_keyboard_key)                                                                               \
    X (ei_device_frame)

/** The libei functions the libei route calls. */
struct Libei
{
/* The field's type comes from the declaration in libei.h, so the compiler checks a call through
   the table like a direct one. The operand of decltype is not evaluated, so naming the function
   leaves the linker nothing to resolve. For ei_unref this gives decltype (&::ei_unref) ei_unref =
   nullptr, where :: picks the library's function, not the field. */
#define MIRVANE_LIBEI_POINTER(name) decltype (&::name) name = nullptr;
    /* A name that libei.h does not declare stops the build here, before any lookup at run time.
       The fields start out null, so a Libei made anywhere but in loadLibei() has nothing to call. */
    MIRVANE_LIBEI_FUNCTIONS (MIRVANE_LIBEI_POINTER)
#undef MIRVANE_LIBEI_POINTER
};

/** libei's functions; null when libei is not installed. The library stays open for the
    life of the program. */
const Libei* loadLibei();
