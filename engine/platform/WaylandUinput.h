#pragma once

#include "engine/platform/LinuxPlatforms.h"
#include "engine/platform/WaylandRoutes.h"
#include "engine/platform/WaylandSeatKeymap.h"
#include "engine/platform/XkbKeymapLayout.h"

#include <linux/uinput.h>

#include <array>
#include <memory>
#include <optional>

/** Keys typed through a kernel keyboard device (uinput), which every Wayland compositor reads
    like a keyboard plugged in: the device file behind a small interface, the records one key
    press becomes, and the key sink that writes them. */
namespace WaylandUinput
{
/** The device's name, as the compositor and `libinput list-devices` show it. */
constexpr const char* deviceName = "Mirvane virtual keyboard";

/** The device offers the keyboard's keys, evdev codes 1 to 255 (no mouse or joystick buttons,
    so the compositor takes it for a keyboard). */
constexpr std::uint32_t firstKeyCode = 1;
constexpr std::uint32_t lastKeyCode = 255;

/** The uinput device file as the keys need it: its requests and its write. */
class DeviceFile
{
public:
    virtual ~DeviceFile() = default;

    /** An ioctl with a number argument (UI_SET_EVBIT, UI_SET_KEYBIT) or none (UI_DEV_CREATE,
        UI_DEV_DESTROY); false with errno set when it fails. */
    virtual bool request (unsigned long request, int value) = 0;

    /** UI_DEV_SETUP; false with errno set when it fails. */
    virtual bool setUp (const uinput_setup& setup) = 0;

    /** Writes the records; the number of bytes written, or -1 with errno set. */
    virtual long write (const input_event* records, size_t count) = 0;
};

/** The device file at this path, opened for writing; null with errno set when it cannot be. */
std::unique_ptr<DeviceFile> openDeviceFile (const char* path);

/** Declares a keyboard with every key from firstKeyCode to lastKeyCode and creates it. Empty
    when the device is there, otherwise what failed. */
juce::String createKeyboard (DeviceFile& file);

/** The records of one key press: for each key event, the key's EV_KEY record (1 down, 0 up)
    followed by an EV_SYN SYN_REPORT, so that each arrives on its own. */
struct RecordList
{
    std::array<input_event, 2 * KeyEvents::KeyEventList::capacity> records{};
    size_t size = 0;

    const input_event* begin() const { return records.data(); }
    const input_event* end() const { return records.data() + size; }
};

/** The records of one key press; nothing when a key is not one the device offers: then none
    of the press is sent. */
std::optional<RecordList> toRecords (const EvdevKeyList& keys);

/** Writes one key press to the device in one write (continued if the kernel takes only part
    of it). False when the press is not sendable or the device refuses it. */
bool writeKeys (DeviceFile& file, const EvdevKeyList& keys);

/** A key sink that writes to a created keyboard device, reading key codes through the keymap
    the compositor gives its keyboards, followed as it changes (compositorKeymap), or where it
    gives none (or without a watch), through the layout given.

    With a watch, no key is written while the compositor is gone (no compositor would read it,
    a text console might) and the route is lost; a key press connects anew, at most every half
    second. A device the kernel says is gone (ENODEV) loses the route too. */
std::unique_ptr<EvdevKeySink> createKeySink (std::unique_ptr<DeviceFile> device,
                                             std::shared_ptr<const XkbKeymapLayout> layout,
                                             std::unique_ptr<SeatKeymapWatch> compositorKeymap = nullptr);

/** The uinput route through the device file at this path: a platform layer, or why not. */
WaylandRoutes::Attempt tryRoute (const char* devicePath);
} // namespace WaylandUinput
