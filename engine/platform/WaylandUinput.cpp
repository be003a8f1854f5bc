// Keys through a uinput keyboard device, read by the compositor like any keyboard: works on
// every Wayland desktop where the user may write /dev/uinput (the package's udev rule).

#include "engine/platform/WaylandUinput.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>

namespace WaylandUinput
{
namespace
{
juce::String describeErrno (int error)
{
    return juce::String (std::strerror (error));
}

/** The open device file; closing it removes the device it made. */
class OpenDeviceFile final : public DeviceFile
{
public:
    explicit OpenDeviceFile (int fileToUse)
        : fd (fileToUse)
    {
    }

    ~OpenDeviceFile() override { ::close (fd); }

    bool request (unsigned long number, int value) override { return ::ioctl (fd, number, value) >= 0; }
    bool setUp (const uinput_setup& setup) override { return ::ioctl (fd, UI_DEV_SETUP, &setup) >= 0; }

    long write (const input_event* records, size_t count) override
    {
        for (;;)
        {
            const auto written = ::write (fd, records, count * sizeof (input_event));

            if (written >= 0)
                return (long) ((size_t) written / sizeof (input_event));

            if (errno != EINTR)
                return -1;
        }
    }

private:
    int fd;

    JUCE_DECLARE_NON_COPYABLE (OpenDeviceFile)
};

/** Writes each key press to the device, on the thread that sends keys, through the keymap the
    compositor has now. */
class DeviceKeySink final : public EvdevKeySink
{
public:
    DeviceKeySink (std::unique_ptr<DeviceFile> deviceToUse,
                   std::shared_ptr<const XkbKeymapLayout> layoutToUse,
                   std::unique_ptr<SeatKeymapWatch> watchToUse)
        : device (std::move (deviceToUse))
        , fallback (std::move (layoutToUse))
        , watch (std::move (watchToUse))
        , layout (fallback)
    {
        update();
    }

    void update() override
    {
        if (watch == nullptr)
            return;

        if (watch->isLost() && pacing.mayTryNow())
        {
            if (auto fresh = SeatKeymapWatch::connect (
                    WaylandConnection::Wait (WaylandConnection::answerWait, &interruption)))
            {
                const std::lock_guard<std::mutex> hold (watchLock);
                watch = std::move (fresh);
            }
        }

        const auto compositors = watch->getLayout();
        layout = compositors != nullptr ? compositors : fallback;
    }

    const XkbKeymapLayout& getLayout() const override { return *layout; }

    Delivery send (const EvdevKeyList& keys) override
    {
        if (deviceGone || (watch != nullptr && watch->isLost()))
            return Delivery::routeLost;

        errno = 0;

        if (writeKeys (*device, keys))
            return Delivery::sent;

        if (errno == ENODEV)
            deviceGone = true;

        return Delivery::writeFailed;
    }

    Delivery getRouteState() const override
    {
        const std::lock_guard<std::mutex> hold (watchLock);
        return deviceGone || (watch != nullptr && watch->isLost()) ? Delivery::routeLost : Delivery::sent;
    }

    void interruptWaits() override { interruption.interrupt(); }

private:
    std::unique_ptr<DeviceFile> device;
    std::shared_ptr<const XkbKeymapLayout> fallback;
    std::unique_ptr<SeatKeymapWatch> watch; // replaced by the thread that sends keys, under the lock
    mutable std::mutex watchLock;
    std::shared_ptr<const XkbKeymapLayout> layout; // the one keys are looked up in now
    std::atomic<bool> deviceGone{false};
    WaylandConnection::ReconnectPacing pacing;
    WaylandConnection::Interruption interruption;

    JUCE_DECLARE_NON_COPYABLE (DeviceKeySink)
};

} // namespace

//==============================================================================================
std::unique_ptr<DeviceFile> openDeviceFile (const char* path)
{
    const auto fd = ::open (path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return nullptr;

    return std::make_unique<OpenDeviceFile> (fd);
}

juce::String createKeyboard (DeviceFile& file)
{
    const auto failed = [] (const char* what) { return juce::String (what) + ": " + describeErrno (errno); };

    if (! file.request (UI_SET_EVBIT, EV_KEY) || ! file.request (UI_SET_EVBIT, EV_SYN))
        return failed ("UI_SET_EVBIT");

    for (auto code = firstKeyCode; code <= lastKeyCode; ++code)
        if (! file.request (UI_SET_KEYBIT, (int) code))
            return failed ("UI_SET_KEYBIT");

    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    std::strncpy (setup.name, deviceName, UINPUT_MAX_NAME_SIZE - 1);

    if (! file.setUp (setup))
        return failed ("UI_DEV_SETUP");

    if (! file.request (UI_DEV_CREATE, 0))
        return failed ("UI_DEV_CREATE");

    return {};
}

std::optional<RecordList> toRecords (const EvdevKeyList& keys)
{
    RecordList result;

    for (const auto& key : keys)
    {
        if (key.code < firstKeyCode || key.code > lastKeyCode)
            return std::nullopt;

        auto& press = result.records[result.size++];
        press.type = EV_KEY;
        press.code = (std::uint16_t) key.code;
        press.value = key.down ? 1 : 0;

        auto& report = result.records[result.size++];
        report.type = EV_SYN;
        report.code = SYN_REPORT;
        report.value = 0;
    }

    return result;
}

bool writeKeys (DeviceFile& file, const EvdevKeyList& keys)
{
    const auto records = toRecords (keys);

    if (! records)
        return false;

    for (size_t sent = 0; sent < records->size;)
    {
        const auto written = file.write (records->begin() + sent, records->size - sent);

        if (written <= 0)
            return false;

        sent += (size_t) written;
    }

    return true;
}

std::unique_ptr<EvdevKeySink> createKeySink (std::unique_ptr<DeviceFile> device,
                                             std::shared_ptr<const XkbKeymapLayout> layout,
                                             std::unique_ptr<SeatKeymapWatch> compositorKeymap)
{
    return std::make_unique<DeviceKeySink> (std::move (device), std::move (layout),
                                            std::move (compositorKeymap));
}

WaylandRoutes::Attempt tryRoute (const char* devicePath)
{
    const juce::String path (devicePath);
    auto device = openDeviceFile (devicePath);

    if (device == nullptr)
    {
        const auto error = errno;

        if (error == ENOENT || error == ENODEV || error == ENXIO)
            return {nullptr, path + " is not there: the uinput module is not loaded (see the README)"};

        if (error == EACCES || error == EPERM || error == EROFS)
            return {nullptr, path + " is not writable (see the README)"};

        return {nullptr, path + " cannot be opened: " + describeErrno (error)};
    }

    // Key codes are read through the user's layout: the compositor's, followed as it changes,
    // or where it gives none, the one the session's XKB_DEFAULT_LAYOUT names.
    auto watch = SeatKeymapWatch::connect (WaylandConnection::Wait (WaylandConnection::startWait));
    std::shared_ptr<const XkbKeymapLayout> layout = XkbKeymapLayout::fromNames ({});

    if (layout == nullptr && watch != nullptr)
        layout = watch->getLayout();

    if (layout == nullptr)
        return {nullptr, "neither the compositor nor libxkbcommon gives a keymap"};

    if (const auto error = createKeyboard (*device); error.isNotEmpty())
        return {nullptr, path + " makes no keyboard device (" + error + ")"};

    return {createEvdevPlatform (createKeySink (std::move (device), std::move (layout), std::move (watch)),
                                 createWaylandTitleSource(),
                                 WaylandRoutes::describe (WaylandRoutes::Route::uinput)),
            {}};
}
} // namespace WaylandUinput

WaylandRoutes::Attempt tryUinputRoute()
{
    return WaylandUinput::tryRoute ("/dev/uinput");
}
