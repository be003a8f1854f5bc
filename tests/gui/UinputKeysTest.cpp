// Keys through a uinput keyboard device: the records one key press becomes, written to a fake
// device file; the keymap a compositor (a small fake) gives its keyboards, followed as it
// switches layouts and while it goes and comes back; the route's answer where the device cannot
// be used; the real device where this machine lets the test make one.

#include "engine/platform/WaylandUinput.h"
#include "support/ScopedEnvironment.h"
#include "support/SendKeyPress.h"

#include <gtest/gtest.h>
#include <wayland-server.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
/** What a fake device file was asked to do. */
struct DeviceLog
{
    // One request as the code under test made it. The tests look at the order of these as well as
    // their values, because uinput expects its set-up in a certain sequence.
    struct Request
    {
        unsigned long number = 0;
        int value = 0;
    };

    std::vector<Request> requests;
    std::vector<uinput_setup> setups;
    std::vector<std::vector<input_event>> writes;
    // How many requests had been accepted when setUp was called. It places that call among the
    // requests, which are kept in a list of their own.
    size_t requestsBeforeSetup = 0;
};

// Stands in for /dev/uinput and records what it is told, or fails on demand. The route takes
// ownership of the file, so the record lives outside it in a DeviceLog that the test can still
// read; that log must outlive the file.
class FakeDeviceFile final : public WaylandUinput::DeviceFile
{
public:
    explicit FakeDeviceFile (DeviceLog& logToUse)
        : log (logToUse)
    {
    }

    bool request (unsigned long number, int value) override
    {
        // A refused request is not recorded. errno is set as a failed ioctl would set it, because
        // the message for the user is built from it.
        if (number == failingRequest)
        {
            errno = EPERM;
            return false;
        }

        log.requests.push_back ({number, value});
        return true;
    }

    bool setUp (const uinput_setup& setup) override
    {
        log.setups.push_back (setup);
        log.requestsBeforeSetup = log.requests.size();
        return true;
    }

    // Counts whole records, not bytes as write(2) does. The result is the number taken, or -1 with
    // the reason in errno.
    long write (const input_event* records, size_t count) override
    {
        if (refuseWrites)
        {
            errno = refusal;
            return -1;
        }

        // Takes no more than recordsPerWrite and reports the smaller number, so the caller has to
        // send the rest in another call.
        const auto taken = std::min (count, recordsPerWrite);
        log.writes.emplace_back (records, records + taken);
        return (long) taken;
    }

    // 0 is the number of no uinput request, so nothing fails until a test sets this.
    unsigned long failingRequest = 0;
    // Far more than any key press here needs, so a press is taken in one write unless a test
    // lowers it.
    size_t recordsPerWrite = 1000;
    bool refuseWrites = false;
    int refusal = EIO; // the error of a refused write

private:
    // Not owned: the test keeps the log and declares it before whatever holds this file.
    DeviceLog& log;
};

/** One key event as the device receives it: the key's code and whether it goes down. */
struct Key
{
    std::uint16_t code;
    bool down;
};

Key down (std::uint16_t code)
{
    return {code, true};
}

Key up (std::uint16_t code)
{
    return {code, false};
}

/** Each key's EV_KEY record followed by its own SYN_REPORT. */
std::vector<input_event> recordsFor (const std::vector<Key>& keys)
{
    // For a key going down and up again this gives four records: key with value 1, report, key
    // with value 0, report.
    std::vector<input_event> records;

    for (const auto& key : keys)
    {
        input_event press{};
        press.type = EV_KEY;
        press.code = key.code;
        press.value = key.down ? 1 : 0;
        records.push_back (press);

        // Readers of an input device take the records up to a SYN_REPORT as one event. With a
        // report after each key, a press and its release are never merged into one.
        input_event report{};
        report.type = EV_SYN;
        report.code = SYN_REPORT;
        records.push_back (report);
    }

    return records;
}

// Turns the records into text, so that a failed comparison prints both sequences. The time stamp
// is left out because it says nothing about which keys were sent. A pressed A reads "(1 30 1) (0 0
// 0) ".
std::string describe (const std::vector<input_event>& records)
{
    std::string text;

    for (const auto& r : records)
        text += "(" + std::to_string (r.type) + " " + std::to_string (r.code) + " " +
                std::to_string (r.value) + ") ";

    return text;
}

// Joins the writes into one sequence and so hides where one ended and the next began; tests that
// care about this look at log.writes itself.
std::vector<input_event> allWritten (const DeviceLog& log)
{
    std::vector<input_event> records;

    for (const auto& w : log.writes)
        records.insert (records.end(), w.begin(), w.end());

    return records;
}

/** A platform layer typing through a fake device with the keymap of a layout. */
std::unique_ptr<Platform> platformOverFake (DeviceLog& log, const char* layoutName)
{
    // Null when no keymap can be built for the name; that is passed on as a null platform, which
    // the tests assert against before they type.
    auto layout = XkbKeymapLayout::fromNames (layoutName);

    if (layout == nullptr)
        return nullptr;

    return createEvdevPlatform (
        WaylandUinput::createKeySink (std::make_unique<FakeDeviceFile> (log), std::move (layout)), nullptr,
        "uinput keyboard device (Wayland)");
}

juce::File scratchFolder()
{
    // getNonexistentChildFile only finds a name that is free, so the folder still has to be
    // created. The caller deletes it at the end of its test.
    auto folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("uinput", {});
    folder.createDirectory();
    return folder;
}

bool deviceFileIsWritable (const char* path)
{
    // Also false when the file does not exist, so one check covers both reasons for skipping the
    // test of the real device.
    return ::access (path, W_OK) == 0;
}
} // namespace

//==============================================================================================
struct PressCase
{
    const char* name;
    const char* layout;
    // What juce::KeyPress takes: a character such as 'A' or 0xE9, or a code from 0x10000 up for a
    // key without one, such as 0x10025 for Arrow Left.
    int keyCode;
    // Only the modifiers asked for. Those a layout needs to reach a character are not given here:
    // '@' has 0, yet Shift is expected on US and AltGr on German.
    int modifiers;
    std::vector<Key> expected;
};

TEST (UinputKeysTest, KeyPressesBecomeOneWriteOfKeyRecordsEachFollowedBySyn)
{
    constexpr int ctrl = KeyEvents::ctrlBit, alt = KeyEvents::altBit, shift = KeyEvents::shiftBit;
    // AltGr: the right-hand Alt key, as on a real keyboard, not the spare <LVL3> key that the
    // keymap lists first.
    constexpr std::uint16_t levelThreeKey = KEY_RIGHTALT;

    // In each case the modifiers go down first, then the key goes down and up, then the modifiers
    // are released in the order they were pressed, not in reverse: Ctrl, Alt, Shift down and Ctrl,
    // Alt, Shift up. The codes on the right name places on the keyboard, so the same character can
    // have another code on another layout.
    const std::vector<PressCase> cases = {
        {"a letter", "us", 'A', 0, {down (KEY_A), up (KEY_A)}},
        {"a digit", "us", '7', 0, {down (KEY_7), up (KEY_7)}},
        {"Return", "us", 0x0D, 0, {down (KEY_ENTER), up (KEY_ENTER)}},
        {"Space", "us", ' ', 0, {down (KEY_SPACE), up (KEY_SPACE)}},
        {"Arrow Left", "us", 0x10025, 0, {down (KEY_LEFT), up (KEY_LEFT)}},
        {"Delete", "us", 0x1002E, 0, {down (KEY_DELETE), up (KEY_DELETE)}},
        {"Ctrl+S", "us", 'S', ctrl, {down (KEY_LEFTCTRL), down (KEY_S), up (KEY_S), up (KEY_LEFTCTRL)}},
        {"Ctrl+Alt+Shift+Page Down",
         "us",
         0x10022,
         ctrl | alt | shift,
         {down (KEY_LEFTCTRL), down (KEY_LEFTALT), down (KEY_LEFTSHIFT), down (KEY_PAGEDOWN),
          up (KEY_PAGEDOWN), up (KEY_LEFTCTRL), up (KEY_LEFTALT), up (KEY_LEFTSHIFT)}},
        {"@ on US: Shift+2",
         "us",
         '@',
         0,
         {down (KEY_LEFTSHIFT), down (KEY_2), up (KEY_2), up (KEY_LEFTSHIFT)}},
        // The key of a character is the layout's: Y and Z swap places on a German keyboard,
        // where @ is AltGr+Q.
        {"Z on German: the key marked Z", "de", 'Z', 0, {down (KEY_Y), up (KEY_Y)}},
        {"# on German: its own key", "de", '#', 0, {down (KEY_BACKSLASH), up (KEY_BACKSLASH)}},
        {"@ on German: AltGr+Q",
         "de",
         '@',
         0,
         {down (levelThreeKey), down (KEY_Q), up (KEY_Q), up (levelThreeKey)}},
        {"é on French: its digit-row key", "fr", 0xE9, 0, {down (KEY_2), up (KEY_2)}},
        {"F5", "us", 0x10074, 0, {down (KEY_F5), up (KEY_F5)}},
        {"F12", "us", 0x1007B, 0, {down (KEY_F12), up (KEY_F12)}},
        {"F13: the key of that name", "us", 0x1007C, 0, {down (KEY_F13), up (KEY_F13)}},
        {"F24: the key of that name", "us", 0x10087, 0, {down (KEY_F24), up (KEY_F24)}},
        {"Tab", "us", 9, 0, {down (KEY_TAB), up (KEY_TAB)}},
        {"Home", "us", 0x10024, 0, {down (KEY_HOME), up (KEY_HOME)}},
        {"End", "us", 0x10023, 0, {down (KEY_END), up (KEY_END)}},
        {"Insert", "us", 0x1002D, 0, {down (KEY_INSERT), up (KEY_INSERT)}},
        {"Print Screen", "us", 0x1002C, 0, {down (KEY_SYSRQ), up (KEY_SYSRQ)}},
        {"Pause", "us", 0x10013, 0, {down (KEY_PAUSE), up (KEY_PAUSE)}},
        {"Keypad 0", "us", 0x10060, 0, {down (KEY_KP0), up (KEY_KP0)}},
        {"Keypad 5", "us", 0x10065, 0, {down (KEY_KP5), up (KEY_KP5)}},
        {"Keypad 9", "us", 0x10069, 0, {down (KEY_KP9), up (KEY_KP9)}},
        {"Keypad +", "us", 0x1006B, 0, {down (KEY_KPPLUS), up (KEY_KPPLUS)}},
        {"Keypad -", "us", 0x1006D, 0, {down (KEY_KPMINUS), up (KEY_KPMINUS)}},
        {"Keypad *", "us", 0x1006A, 0, {down (KEY_KPASTERISK), up (KEY_KPASTERISK)}},
        {"Keypad /", "us", 0x1006F, 0, {down (KEY_KPSLASH), up (KEY_KPSLASH)}},
        {"Keypad . on US", "us", 0x1006E, 0, {down (KEY_KPDOT), up (KEY_KPDOT)}},
        {"Keypad . on German, where it types a comma", "de", 0x1006E, 0, {down (KEY_KPDOT), up (KEY_KPDOT)}},
        {"Keypad Enter", "us", 0x1010D, 0, {down (KEY_KPENTER), up (KEY_KPENTER)}},
        {"Caps Lock", "us", 0x10014, 0, {down (KEY_CAPSLOCK), up (KEY_CAPSLOCK)}},
        {"Num Lock", "us", 0x10090, 0, {down (KEY_NUMLOCK), up (KEY_NUMLOCK)}},
        {"Scroll Lock", "us", 0x10091, 0, {down (KEY_SCROLLLOCK), up (KEY_SCROLLLOCK)}},
        {"Play/Pause", "us", 0x100B3, 0, {down (KEY_PLAYPAUSE), up (KEY_PLAYPAUSE)}},
        {"Stop", "us", 0x100B2, 0, {down (KEY_STOPCD), up (KEY_STOPCD)}},
        {"Next Track", "us", 0x100B0, 0, {down (KEY_NEXTSONG), up (KEY_NEXTSONG)}},
        {"Previous Track", "us", 0x100B1, 0, {down (KEY_PREVIOUSSONG), up (KEY_PREVIOUSSONG)}},
        {"Volume Up", "us", 0x100AF, 0, {down (KEY_VOLUMEUP), up (KEY_VOLUMEUP)}},
        {"Volume Down", "us", 0x100AE, 0, {down (KEY_VOLUMEDOWN), up (KEY_VOLUMEDOWN)}},
        {"Mute", "us", 0x100AD, 0, {down (KEY_MUTE), up (KEY_MUTE)}},
        {"Context Menu", "us", 0x1005D, 0, {down (KEY_COMPOSE), up (KEY_COMPOSE)}},
        {"Win+L",
         "us",
         'L',
         KeyEvents::winBit,
         {down (KEY_LEFTMETA), down (KEY_L), up (KEY_L), up (KEY_LEFTMETA)}},
    };

    for (const auto& c : cases)
    {
        // Declared before the platform, so that it is destroyed after it; the fake file inside the
        // platform refers to this log.
        DeviceLog log;
        auto platform = platformOverFake (log, c.layout);
        ASSERT_NE (platform, nullptr) << "no keymap for layout " << c.layout;

        sendKeyPressAlone (*platform, juce::KeyPress (c.keyCode, juce::ModifierKeys (c.modifiers), 0));

        // The whole press must arrive in a single write: 'A' is four records, Ctrl+S eight.
        // Asserted, not just expected, since front() on an empty list would be undefined.
        ASSERT_EQ (log.writes.size(), 1u) << c.name;
        const auto& written = log.writes.front();
        const auto expected = recordsFor (c.expected);
        EXPECT_EQ (describe (written), describe (expected)) << c.name;
    }
}

TEST (UinputKeysTest, KeysNotOnTheKeymapSendNothing)
{
    DeviceLog log;
    auto platform = platformOverFake (log, "us");
    ASSERT_NE (platform, nullptr);

    // A character the layout has no key for.
    sendKeyPressAlone (*platform, juce::KeyPress (0x20AC /* € */, juce::ModifierKeys (0), 0));
    sendKeyPressAlone (*platform, juce::KeyPress (0x416 /* Ж */, juce::ModifierKeys (0), 0));

    // A platform key beyond the keymap, with modifiers around it: neither the key nor the
    // modifiers are sent.
    KeyEvents::KeyEventList beyondKeymap;
    // Built by hand because no juce::KeyPress leads to such a key. Shift would be valid on its
    // own, so it shows whether the list is refused as a whole.
    beyondKeymap.add (KeyEvents::vkShift, 0);
    beyondKeymap.add ((std::uint16_t) (KeyEvents::firstPlatformKey + 2000), 0);
    beyondKeymap.add ((std::uint16_t) (KeyEvents::firstPlatformKey + 2000), KeyEvents::keyUpFlag);
    beyondKeymap.add (KeyEvents::vkShift, KeyEvents::keyUpFlag);
    platform->sendKeyEvents (beyondKeymap);
    // Flushed before the check, so that events still held back by the platform would not be
    // missed.
    platform->flush();

    EXPECT_TRUE (log.writes.empty()) << describe (allWritten (log));
}

TEST (UinputKeysTest, CodesTheDeviceDoesNotOfferSendNothing)
{
    // Values outside the keys the device declares: 0, the first code after the last key, a mouse
    // button, and one far beyond.
    for (const std::uint32_t code : {0u, WaylandUinput::lastKeyCode + 1, (std::uint32_t) BTN_LEFT, 700u})
    {
        EvdevKeyList keys;
        // The bad code sits between two valid Shift events. If the list were written as far as it
        // is valid, Shift would go down and the failure would leave it there.
        keys.events[0] = {KEY_LEFTSHIFT, true};
        keys.events[1] = {code, true};
        keys.events[2] = {code, false};
        keys.events[3] = {KEY_LEFTSHIFT, false};
        keys.size = 4;

        DeviceLog log;
        FakeDeviceFile file (log);
        EXPECT_FALSE (WaylandUinput::writeKeys (file, keys)) << code;
        // An empty log shows that all the codes are checked before the first record is written.
        EXPECT_TRUE (log.writes.empty()) << code;
    }
}

TEST (UinputKeysTest, AWriteTheDeviceTakesInPartsIsCompleted)
{
    EvdevKeyList keys;
    keys.events[0] = {KEY_LEFTSHIFT, true};
    keys.events[1] = {KEY_2, true};
    keys.events[2] = {KEY_2, false};
    keys.events[3] = {KEY_LEFTSHIFT, false};
    keys.size = 4;

    DeviceLog log;
    FakeDeviceFile file (log);
    // Four key events make eight records, so the device takes them as 3, 3 and 2. The first cut
    // falls between a key and its report, which shows that writing goes on at the exact record.
    file.recordsPerWrite = 3;

    EXPECT_TRUE (WaylandUinput::writeKeys (file, keys));
    EXPECT_EQ (log.writes.size(), 3u);
    // Joined together the three parts must be the full sequence, with no record lost or sent
    // twice.
    EXPECT_EQ (describe (allWritten (log)),
               describe (recordsFor ({down (KEY_LEFTSHIFT), down (KEY_2), up (KEY_2), up (KEY_LEFTSHIFT)})));

    DeviceLog refusedLog;
    FakeDeviceFile refusing (refusedLog);
    // A refusal, unlike a short write, has to end the attempt with false and not be tried over and
    // over.
    refusing.refuseWrites = true;
    EXPECT_FALSE (WaylandUinput::writeKeys (refusing, keys));
}

// A way for the device to refuse a write, and what it means for the presses that follow.
struct RefusalCase
{
    const char* name;
    int error;
    Delivery stateAfter; // the route's state once the write was refused
    Delivery next;       // what the next key press meets
};

TEST (UinputKeysTest, ARefusedWriteIsNotDeliveredAndAGoneDeviceLosesTheRoute)
{
    // An input/output error leaves the route open, so the next press is tried and fails on its own
    // account. ENODEV means the device will not come back, so the route is lost and the next press
    // is answered with routeLost.
    const std::vector<RefusalCase> cases = {
        {"an input/output error", EIO, Delivery::sent, Delivery::writeFailed},
        {"the device is gone", ENODEV, Delivery::routeLost, Delivery::routeLost},
    };

    for (const auto& c : cases)
    {
        DeviceLog log;
        auto file = std::make_unique<FakeDeviceFile> (log);
        // The file is set up before it is moved into the key sink, which owns it from then on.
        file->refuseWrites = true;
        file->refusal = c.error;
        auto platform = createEvdevPlatform (
            WaylandUinput::createKeySink (std::move (file), XkbKeymapLayout::fromNames ("us")), nullptr,
            "uinput keyboard device (Wayland)");

        // The route counts as usable until a write has failed; nothing tells it beforehand that
        // the device will refuse.
        EXPECT_EQ (platform->getRouteState(), Delivery::sent) << c.name;
        // The press that discovers the fault reports writeFailed in both cases, also where the
        // device is gone. Only the state read afterwards tells the two apart.
        EXPECT_EQ (KeySending::sendKeyPress (*platform, juce::KeyPress ('x')), Delivery::writeFailed)
            << c.name;
        EXPECT_EQ (platform->getRouteState(), c.stateAfter) << c.name;
        EXPECT_EQ (KeySending::sendKeyPress (*platform, juce::KeyPress ('x')), c.next) << c.name;
    }
}

TEST (UinputKeysTest, TheDeviceIsDeclaredAsAKeyboardThenCreated)
{
    DeviceLog log;
    FakeDeviceFile file (log);
    // An empty string means success; otherwise it says which request failed and why.
    ASSERT_EQ (WaylandUinput::createKeyboard (file), juce::String());

    std::vector<int> eventTypes, keys;
    int creates = 0;

    // Sorts the requests by kind but keeps the index, which is needed to see that the creation
    // comes last. Any other request fails the test.
    for (size_t i = 0; i < log.requests.size(); ++i)
    {
        const auto& r = log.requests[i];

        if (r.number == UI_SET_EVBIT)
            eventTypes.push_back (r.value);
        else if (r.number == UI_SET_KEYBIT)
            keys.push_back (r.value);
        else if (r.number == UI_DEV_CREATE)
        {
            ++creates;
            // The kernel fixes what the device can send when it is created, so bits declared later
            // would have no effect.
            EXPECT_EQ (i, log.requests.size() - 1) << "the device is created last";
        }
        else
            ADD_FAILURE() << "unexpected request " << r.number;
    }

    EXPECT_EQ (eventTypes, (std::vector<int>{EV_KEY, EV_SYN}));

    // Every keyboard key, and no button (which would make it a mouse or a joystick).
    std::vector<int> keyboardKeys;
    // From 1 because 0 is KEY_RESERVED, up to 255 because the button codes start at 256.
    for (int code = 1; code <= 255; ++code)
        keyboardKeys.push_back (code);
    EXPECT_EQ (keys, keyboardKeys);

    EXPECT_EQ (creates, 1);
    ASSERT_EQ (log.setups.size(), 1u);
    // Together with the check that the creation is the last request, this pins down the order.
    // With 2 event types, 255 keys and 1 creation there are 258 requests, and setUp must come
    // after 257 of them.
    EXPECT_EQ (log.requestsBeforeSetup, log.requests.size() - 1)
        << "set up after the bits, before the creation";
    EXPECT_STREQ (log.setups[0].name, "Mirvane virtual keyboard");
    EXPECT_EQ (log.setups[0].id.bustype, BUS_VIRTUAL);
}

TEST (UinputKeysTest, ARefusedRequestSaysWhich)
{
    DeviceLog log;
    FakeDeviceFile file (log);
    // The last request of the sequence fails, so all the earlier ones must have passed for its
    // name to appear in the message.
    file.failingRequest = UI_DEV_CREATE;

    EXPECT_EQ (WaylandUinput::createKeyboard (file),
               "UI_DEV_CREATE: " + juce::String (std::strerror (EPERM)));
}

//==============================================================================================
TEST (UinputRouteTest, WithoutTheDeviceTheRouteSaysWhy)
{
    // An empty folder takes the place of /dev, so the answer for a missing device file can be
    // checked also on a machine that has /dev/uinput.
    const auto folder = scratchFolder();
    const auto missing = folder.getChildFile ("uinput").getFullPathName();

    const auto attempt = WaylandUinput::tryRoute (missing.toRawUTF8());
    EXPECT_EQ (attempt.platform, nullptr);
    EXPECT_EQ (attempt.whyNot, missing + " is not there: the uinput module is not loaded (see the README)");

    folder.deleteRecursively();
}

TEST (UinputRouteTest, WithoutDevUinputTheRouteSaysWhy)
{
    struct stat info
    {
    };

    // The same answer as in the test above, but through tryUinputRoute() and the real path. It can
    // be checked only where the device file is absent.
    if (::stat ("/dev/uinput", &info) == 0)
        GTEST_SKIP() << "skipped: this machine has /dev/uinput";

    const auto attempt = tryUinputRoute();
    EXPECT_EQ (attempt.platform, nullptr);
    EXPECT_EQ (attempt.whyNot, "/dev/uinput is not there: the uinput module is not loaded (see the README)");
}

TEST (UinputRouteTest, AFileTheUserMayNotWriteIsNotTaken)
{
    // Permission bits do not hold root back, so the file below would be writable despite its mode.
    if (::geteuid() == 0)
        GTEST_SKIP() << "skipped: running as root, which may write any file";

    const auto folder = scratchFolder();
    const auto file = folder.getChildFile ("uinput");
    ASSERT_TRUE (file.replaceWithText ("x"));
    // Readable by everyone and writable by no one: the file is there, so the reason given must be
    // the missing permission and not a missing module.
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0444), 0);

    const auto attempt = WaylandUinput::tryRoute (file.getFullPathName().toRawUTF8());
    EXPECT_EQ (attempt.platform, nullptr);
    EXPECT_EQ (attempt.whyNot, file.getFullPathName() + " is not writable (see the README)");

    folder.deleteRecursively();
}

TEST (UinputRouteTest, AFileThatMakesNoDeviceIsNotTaken)
{
    const auto folder = scratchFolder();
    const auto file = folder.getChildFile ("uinput");
    // An ordinary file the user may write: it passes the checks for being there and being
    // writable, so the failure comes later, when it is asked to become a device.
    ASSERT_TRUE (file.replaceWithText ("x"));

    const auto attempt = WaylandUinput::tryRoute (file.getFullPathName().toRawUTF8());
    EXPECT_EQ (attempt.platform, nullptr);
    // An ordinary file answers an ioctl it does not know with ENOTTY. UI_SET_EVBIT is named
    // because it is the first request made.
    EXPECT_EQ (attempt.whyNot, file.getFullPathName() + " makes no keyboard device (UI_SET_EVBIT: " +
                                   juce::String (std::strerror (ENOTTY)) + ")");

    folder.deleteRecursively();
}

//==============================================================================================
/** The input device the kernel made under this name: its event node, e.g. /dev/input/event5. */
juce::String eventNodeOfDevice (const juce::String& name)
{
    // The kernel lists virtual input devices here as folders such as input12. Each has a file
    // "name" and, below it, a folder such as event5 that is called like the node in /dev/input.
    // The result is empty when no device has the name.
    for (const auto& device : juce::File ("/sys/devices/virtual/input")
                                  .findChildFiles (juce::File::findDirectories, false, "input*"))
    {
        // The kernel ends the name with a line break, so it is trimmed before the comparison.
        if (device.getChildFile ("name").loadFileAsString().trim() != name)
            continue;

        for (const auto& node : device.findChildFiles (juce::File::findDirectories, false, "event*"))
            return "/dev/input/" + node.getFileName();
    }

    return {};
}

TEST (UinputDeviceTest, TheRealDeviceTypesTheKeysWritten)
{
    if (! deviceFileIsWritable ("/dev/uinput"))
        GTEST_SKIP() << "skipped: /dev/uinput is not there or not writable on this machine";

    // The kernel removes a uinput device when its file is closed, so this one has to stay open
    // until the keys have been read back.
    auto file = WaylandUinput::openDeviceFile ("/dev/uinput");
    ASSERT_NE (file, nullptr) << std::strerror (errno);
    ASSERT_EQ (WaylandUinput::createKeyboard (*file), juce::String());

    // The kernel registers the device before UI_DEV_CREATE returns.
    const auto node = eventNodeOfDevice (WaylandUinput::deviceName);
    ASSERT_TRUE (node.isNotEmpty()) << "no input device named " << WaylandUinput::deviceName;

    // Opened before any key is written, since an event node passes on only what happens after it
    // was opened. O_NONBLOCK lets the inner loop below read until nothing is left and then return
    // to poll.
    const auto reader = ::open (node.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader < 0)
        GTEST_SKIP() << "skipped: " << node << " cannot be read to see the keys: " << std::strerror (errno);

    // Only this test receives the keys, not the window that has the focus.
    if (::ioctl (reader, EVIOCGRAB, 1) != 0)
    {
        ::close (reader);
        GTEST_SKIP() << "skipped: " << node << " cannot be had alone: " << std::strerror (errno);
    }

    EvdevKeyList keys;
    keys.events[0] = {KEY_A, true};
    keys.events[1] = {KEY_A, false};
    keys.size = 2;
    // Written only now that the test has the device to itself; otherwise an "a" would also be
    // typed into whatever window has the focus.
    ASSERT_TRUE (WaylandUinput::writeKeys (*file, keys));

    std::vector<input_event> received;

    // Four records are expected: A down, a report, A up, a report.
    while (received.size() < 4)
    {
        pollfd readable{reader, POLLIN, 0};

        // Gives up after ten seconds without a record. The comparison at the end then fails and
        // shows what did arrive.
        if (::poll (&readable, 1, 10000) <= 0)
            break;

        input_event event{};

        // Empties the queue one record at a time; a failed read, as when nothing is left, ends the
        // loop. Records of other types are left out of the comparison.
        while (::read (reader, &event, sizeof (event)) == (ssize_t) sizeof (event))
            if (event.type == EV_KEY || event.type == EV_SYN)
                received.push_back (event);
    }

    ::close (reader);

    for (auto& event : received)
        event.time = {};

    EXPECT_EQ (describe (received), describe (recordsFor ({down (KEY_A), up (KEY_A)})));
}

//==============================================================================================
namespace
{
/** A compositor with one seat, on a socket of its own, answering on a thread of its own: its
    keyboards announce the keymap given, and on the test's word a new keymap or another of its
    layouts (a group in wl_keyboard.modifiers), as a desktop does when the user switches. */
class FakeCompositor
{
public:
    // Everything is set up on the caller's thread and the thread is started last, because
    // libwayland's server side may not be used from two threads at once. From then on the display
    // belongs to the new thread until the destructor has joined it.
    FakeCompositor (const juce::String& keymapToGive, bool seatHasKeyboard)
        : keymap (keymapToGive)
        , hasKeyboard (seatHasKeyboard)
    {
        display = wl_display_create();
        // Takes the first free socket name in XDG_RUNTIME_DIR, so a test has to set that variable
        // before it creates the compositor.
        socketName = wl_display_add_socket_auto (display);
        wl_global_create (display, &wl_seat_interface, 5, this, bindSeat);
        // Makes the event loop watch jobsReady too, so a job posted by the test wakes it just as a
        // message from a client does.
        wl_event_loop_add_fd (wl_display_get_event_loop (display), jobsReady, WL_EVENT_READABLE, runJobs,
                              this);
        thread = std::thread (
            [this]
            {
                auto* loop = wl_display_get_event_loop (display);

                while (! stopping)
                {
                    // Waits at most 20 ms, so that the loop soon sees that it should stop even
                    // when nothing happens.
                    wl_event_loop_dispatch (loop, 20);
                    // Events sent to clients are only buffered until they are flushed; without
                    // this line a keymap could wait in the buffer unseen.
                    wl_display_flush_clients (display);
                }
            });
    }

    ~FakeCompositor()
    {
        // The thread must have ended before anything is taken down, since it uses the display in
        // each round. The descriptor is closed last because the display's event loop watches it
        // until then.
        stopping = true;
        thread.join();
        wl_display_destroy_clients (display); // their connections end, as when a compositor ends
        wl_display_destroy (display);
        ::close (jobsReady);
    }

    /** The value for WAYLAND_DISPLAY; null when the socket could not be made. */
    const char* getSocketName() const { return socketName; }

    /** Gives every keyboard, and every keyboard from now on, this keymap instead. */
    void announceKeymap (const juce::String& newKeymap)
    {
        // The job runs later and on the other thread, so it holds its own copy of the keymap text.
        post (
            [this, newKeymap]
            {
                // Stored as well as sent, so that a keyboard created after this gets the new
                // keymap too.
                keymap = newKeymap;

                for (auto* keyboard : keyboards)
                    sendKeymap (keyboard);
            });
    }

    /** Tells every keyboard that this layout of the keymap (counted from 0) is the active one. */
    void announceGroup (std::uint32_t group)
    {
        post (
            [this, group]
            {
                // The three zeros say that no modifier is pressed, latched or locked; only the
                // group changes.
                for (auto* keyboard : keyboards)
                    wl_keyboard_send_modifiers (keyboard, wl_display_next_serial (display), 0, 0, 0, group);
            });
    }

private:
    /** Runs the job on the compositor's thread. */
    void post (std::function<void()> job)
    {
        {
            // The lock covers only the list. It is released before the write below, so the woken
            // thread does not have to wait for it.
            const std::lock_guard<std::mutex> hold (jobsLock);
            jobs.push_back (std::move (job));
        }

        // An eventfd adds up what is written to it: two posts in a row may wake the loop just
        // once, which is enough because runJobs takes all the jobs waiting.
        const std::uint64_t one = 1;
        ASSERT_EQ (::write (jobsReady, &one, sizeof (one)), (ssize_t) sizeof (one));
    }

    // Called by the event loop on the compositor's thread once post() has written to the
    // descriptor.
    static int runJobs (int fd, uint32_t, void* data)
    {
        auto& self = *static_cast<FakeCompositor*> (data);
        std::uint64_t count = 0;
        // Reading sets the counter back to 0; otherwise the descriptor would stay readable and the
        // loop would never rest. It has to come before the jobs are taken: a job posted after the
        // swap then raises the counter again, while a read after the swap could wipe out that
        // signal.
        [[maybe_unused]] const auto taken = ::read (fd, &count, sizeof (count));
        std::vector<std::function<void()>> ready;

        {
            const std::lock_guard<std::mutex> hold (self.jobsLock);
            // The jobs are moved out and run without the lock, so a test can post the next one
            // while they run.
            ready.swap (self.jobs);
        }

        for (auto& job : ready)
            job();

        return 0;
    }

    // Runs for each client that binds the seat. The capabilities tell the client whether it may
    // ask for a keyboard, so they are sent straight away.
    static void bindSeat (wl_client* client, void* data, uint32_t version, uint32_t id)
    {
        auto* self = static_cast<FakeCompositor*> (data);
        auto* seat = wl_resource_create (client, &wl_seat_interface, (int) version, id);
        wl_resource_set_implementation (seat, &seatImplementation, self, nullptr);
        // A pointer is offered in both cases, so a seat without a keyboard is still a seat with
        // something on it.
        wl_seat_send_capabilities (seat, self->hasKeyboard
                                             ? WL_SEAT_CAPABILITY_KEYBOARD | WL_SEAT_CAPABILITY_POINTER
                                             : WL_SEAT_CAPABILITY_POINTER);
        wl_seat_send_name (seat, "seat0");
    }

    static void getPointer (wl_client* client, wl_resource* seat, uint32_t id)
    {
        wl_resource_create (client, &wl_pointer_interface, wl_resource_get_version (seat), id);
    }

    // The keymap goes out as soon as the keyboard exists, as the protocol has it. No group is
    // announced with it, so a client starts in the first layout until announceGroup is called.
    static void getKeyboard (wl_client* client, wl_resource* seat, uint32_t id)
    {
        auto* self = static_cast<FakeCompositor*> (wl_resource_get_user_data (seat));
        auto* keyboard =
            wl_resource_create (client, &wl_keyboard_interface, wl_resource_get_version (seat), id);
        // The last argument has forgetKeyboard called whenever this object is destroyed, which
        // keeps the list below free of dead entries.
        wl_resource_set_implementation (keyboard, &keyboardImplementation, self, forgetKeyboard);
        self->keyboards.push_back (keyboard);
        self->sendKeymap (keyboard);
    }

    // Called by libwayland both when the client releases the keyboard and when its connection
    // ends. An entry left in the list would make the next announcement send to an object that no
    // longer exists.
    static void forgetKeyboard (wl_resource* keyboard)
    {
        auto& list = static_cast<FakeCompositor*> (wl_resource_get_user_data (keyboard))->keyboards;
        list.erase (std::remove (list.begin(), list.end(), keyboard), list.end());
    }

    /** The keymap as compositors share it: a sealed file holding the text and its NUL. */
    void sendKeymap (wl_resource* keyboard)
    {
        // The protocol hands over the size with the text's closing NUL counted in, hence the 1.
        const auto size = keymap.getNumBytesAsUTF8() + 1;
        const auto fd = ::memfd_create ("keymap", MFD_CLOEXEC);
        ASSERT_GE (fd, 0);
        ASSERT_EQ (::write (fd, keymap.toRawUTF8(), size), (ssize_t) size);
        // libwayland duplicates the descriptor for the message, so this side can close its own
        // straight after.
        wl_keyboard_send_keymap (keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t) size);
        ::close (fd);
    }

    static void getTouch (wl_client*, wl_resource*, uint32_t) {}
    // Serves as the release request of both the seat and the keyboard.
    static void destroy (wl_client*, wl_resource* resource) { wl_resource_destroy (resource); }

    // libwayland calls these by position, so their order has to be that of the wl_seat requests:
    // pointer, keyboard, touch, release.
    static constexpr struct wl_seat_interface seatImplementation = {getPointer, getKeyboard, getTouch,
                                                                    destroy};
    static constexpr struct wl_keyboard_interface keyboardImplementation = {destroy};

    juce::String keymap; // on the compositor's thread once it runs
    bool hasKeyboard;
    // The keyboards alive now. Changed on the compositor's thread, and by the destructor once that
    // thread has been joined, so it needs no lock.
    std::vector<wl_resource*> keyboards;
    wl_display* display = nullptr;
    const char* socketName = nullptr;
    // Non-blocking, so that a read with nothing to take would return and not stop the compositor's
    // thread.
    int jobsReady = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::mutex jobsLock;
    std::vector<std::function<void()>> jobs;
    // Set on the test's thread and read on the compositor's, hence atomic.
    std::atomic<bool> stopping{false};
    std::thread thread;
};

/** The evdev code that types a character on a layout. */
std::optional<std::uint32_t> evdevCodeOfCharacter (const XkbKeymapLayout& layout, char32_t character)
{
    // Goes in two steps, from the character to the layout's virtual key and from there to the
    // evdev code. Empty when the layout has no key for the character.
    if (const auto key = layout.findKeyForCharacter (character))
        return layout.evdevCodeFor (key->virtualKey);

    return std::nullopt;
}

/** The keymap the compositor that WAYLAND_DISPLAY names gives its keyboards, as the uinput route
    takes it in at start; null without one. */
std::shared_ptr<const XkbKeymapLayout> compositorKeymap()
{
    // The watch ends when this function returns; the layout is shared, so the caller keeps it.
    // Waits ten seconds at most for the compositor.
    const auto watch = SeatKeymapWatch::connect (WaylandConnection::Wait (std::chrono::seconds (10)));
    return watch != nullptr ? watch->getLayout() : nullptr;
}

/** A platform layer typing through a fake device with the keymap the compositor that
    WAYLAND_DISPLAY names gives, followed as it changes (US where it gives none). */
std::unique_ptr<Platform> platformFollowingCompositor (DeviceLog& log)
{
    // Null when no compositor can be reached, and then there is no platform either. The tests
    // assert on this before they type.
    auto watch = SeatKeymapWatch::connect (WaylandConnection::Wait (std::chrono::seconds (10)));

    if (watch == nullptr)
        return nullptr;

    return createEvdevPlatform (WaylandUinput::createKeySink (std::make_unique<FakeDeviceFile> (log),
                                                              XkbKeymapLayout::fromNames ("us"),
                                                              std::move (watch)),
                                nullptr, "uinput keyboard device (Wayland)");
}

/** Waits until the platform finds the character on the key of this evdev code: the compositor's
    news reach the route on a thread of its own. */
bool comesToKey (const Platform& platform, char32_t character, std::uint32_t code)
{
    // XKB numbers its keys 8 higher than evdev, and a platform key is that number above
    // firstPlatformKey. KEY_Y is evdev 21, so the key looked for is firstPlatformKey + 29.
    const auto wanted = (std::uint16_t) (KeyEvents::firstPlatformKey + code + 8);

    // 500 tries, 20 ms apart, make about ten seconds; a correct route returns as soon as the news
    // is in.
    for (int i = 0; i < 500; ++i)
    {
        // No key at all counts as not yet, the same as a wrong key, because the old layout may
        // lack the character.
        if (const auto key = platform.findKeyForCharacter (character); key && key->virtualKey == wanted)
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    return false;
}

/** Waits until the route's state is this one. */
bool routeComesTo (const Platform& platform, Delivery state)
{
    for (int i = 0; i < 500 && platform.getRouteState() != state; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));

    // Read once more after the loop, so the answer is the state at the end, whether the loop
    // stopped for the state or for the time.
    return platform.getRouteState() == state;
}

/** The key presses a fake device was given, as the test expects them. */
std::string writtenKeys (const DeviceLog& log)
{
    return describe (allWritten (log));
}
} // namespace

TEST (UinputKeymapTest, KeysAreReadThroughTheKeymapTheCompositorGives)
{
    const auto german = XkbKeymapLayout::fromNames ("de");
    ASSERT_NE (german, nullptr);

    const auto folder = scratchFolder();
    // Puts the compositor's socket into a folder of its own, away from that of a desktop the test
    // may be running on. It has to be set before the compositor is created.
    const ScopedEnvironment runtimeFolder ("XDG_RUNTIME_DIR", folder.getFullPathName().toRawUTF8());
    // Makes US the default of xkbcommon. A route that ignored the compositor and used the default
    // would then find Z on KEY_Z and fail the check below.
    const ScopedEnvironment defaultLayout ("XKB_DEFAULT_LAYOUT", "us");

    {
        // The inner block ends the compositor, and with it the socket, before the folder is
        // deleted.
        FakeCompositor compositor (german->toText(), true);
        ASSERT_NE (compositor.getSocketName(), nullptr);
        const ScopedEnvironment waylandDisplay ("WAYLAND_DISPLAY", compositor.getSocketName());

        const auto keymap = compositorKeymap();
        ASSERT_NE (keymap, nullptr);

        // On a German keyboard Z is where Y is in the US, and ö has a key of its own.
        EXPECT_EQ (evdevCodeOfCharacter (*keymap, U'z'), std::optional<std::uint32_t> (KEY_Y));
        EXPECT_EQ (evdevCodeOfCharacter (*keymap, U'\u00F6'), std::optional<std::uint32_t> (KEY_SEMICOLON));
    }

    folder.deleteRecursively();
}

TEST (UinputKeymapTest, NoKeymapWhereTheSeatHasNoKeyboardOrThereIsNoCompositor)
{
    const auto folder = scratchFolder();
    const ScopedEnvironment runtimeFolder ("XDG_RUNTIME_DIR", folder.getFullPathName().toRawUTF8());

    {
        // The compositor has a German keymap to give, but its seat offers only a pointer; the
        // result must be null and not some keymap taken from elsewhere.
        FakeCompositor compositor (XkbKeymapLayout::fromNames ("de")->toText(), false);
        ASSERT_NE (compositor.getSocketName(), nullptr);
        const ScopedEnvironment waylandDisplay ("WAYLAND_DISPLAY", compositor.getSocketName());

        EXPECT_EQ (compositorKeymap(), nullptr);
    }

    {
        // A name for which there is no socket in the scratch folder, so connecting fails.
        const ScopedEnvironment waylandDisplay ("WAYLAND_DISPLAY", "no-compositor-here");
        EXPECT_EQ (compositorKeymap(), nullptr);
    }

    {
        const ScopedEnvironment waylandDisplay ("WAYLAND_DISPLAY", nullptr);
        EXPECT_EQ (compositorKeymap(), nullptr);
    }

    folder.deleteRecursively();
}

// One step in a series that builds on the steps before it.
struct SwitchStep
{
    const char* name;
    std::function<void (FakeCompositor&)> switchLayout; // what the desktop does first, if anything
    char32_t character;
    std::uint16_t key; // the key that types it then
};

TEST (UinputKeymapTest, KeysFollowTheCompositorsLayoutSwitches)
{
    const auto folder = scratchFolder();
    const ScopedEnvironment runtimeFolder ("XDG_RUNTIME_DIR", folder.getFullPathName().toRawUTF8());
    const auto french = XkbKeymapLayout::fromNames ("fr")->toText();

    // The steps share one compositor and one platform, so their order matters: ö is looked for
    // while German is still active. In the last step 'a' moves from KEY_A to KEY_Q, which shows
    // that the new keymap has replaced the old one.
    const std::vector<SwitchStep> steps = {
        {"the keymap's first layout, US", nullptr, U'z', KEY_Z},
        {"the user switched to its second layout, German", [] (FakeCompositor& c) { c.announceGroup (1); },
         U'z', KEY_Y},
        {"a character only the German layout has", nullptr, U'\u00F6', KEY_SEMICOLON},
        {"back to the first layout", [] (FakeCompositor& c) { c.announceGroup (0); }, U'z', KEY_Z},
        {"a new keymap, French, starts in its first layout",
         [french] (FakeCompositor& c) { c.announceKeymap (french); }, U'a', KEY_Q},
    };

    {
        // One keymap holding two layouts: group 0 is US and group 1 German, the numbers
        // announceGroup is called with.
        FakeCompositor compositor (XkbKeymapLayout::fromNames ("us,de")->toText(), true);
        ASSERT_NE (compositor.getSocketName(), nullptr);
        const ScopedEnvironment waylandDisplay ("WAYLAND_DISPLAY", compositor.getSocketName());

        DeviceLog log;
        auto platform = platformFollowingCompositor (log);
        ASSERT_NE (platform, nullptr);

        for (const auto& step : steps)
        {
            if (step.switchLayout != nullptr)
                step.switchLayout (compositor);

            // The switch reaches the platform on another thread. Without waiting here, the press
            // below could still be looked up in the old layout.
            EXPECT_TRUE (comesToKey (*platform, step.character, step.key)) << step.name;

            // Drops what the steps before wrote, so that the comparison sees this press alone.
            log.writes.clear();
            EXPECT_EQ (KeySending::sendKeyPress (*platform, juce::KeyPress ((int) step.character)),
                       Delivery::sent)
                << step.name;
            EXPECT_EQ (writtenKeys (log), describe (recordsFor ({down (step.key), up (step.key)})))
                << step.name;
        }
    }

    folder.deleteRecursively();
}

TEST (UinputKeymapTest, WhileTheCompositorIsGoneNoKeyIsWrittenAndItsReturnBringsKeysBack)
{
    const auto folder = scratchFolder();
    const ScopedEnvironment runtimeFolder ("XDG_RUNTIME_DIR", folder.getFullPathName().toRawUTF8());

    // Held by pointer, so that the test can end the compositor in the middle and put another in
    // its place.
    auto compositor = std::make_unique<FakeCompositor> (XkbKeymapLayout::fromNames ("us")->toText(), true);
    ASSERT_NE (compositor->getSocketName(), nullptr);
    // A copy, because the pointer leads into the display and is no longer valid once the
    // compositor has ended.
    const std::string socketName = compositor->getSocketName();
    const ScopedEnvironment waylandDisplay ("WAYLAND_DISPLAY", socketName);

    DeviceLog log;
    auto platform = platformFollowingCompositor (log);
    ASSERT_NE (platform, nullptr);

    // A press that works comes first, so the failure further down can only come from the
    // compositor's end.
    EXPECT_EQ (KeySending::sendKeyPress (*platform, juce::KeyPress ('z')), Delivery::sent);
    EXPECT_EQ (writtenKeys (log), describe (recordsFor ({down (KEY_Z), up (KEY_Z)})));
    EXPECT_EQ (platform->getRouteState(), Delivery::sent);

    // The compositor ends: the route says so, and no key is written to the device.
    compositor.reset();
    // The end of the connection is noticed on another thread, so the state may take a moment to
    // change.
    EXPECT_TRUE (routeComesTo (*platform, Delivery::routeLost));
    log.writes.clear();
    // routeLost and not writeFailed: the fake device would still take the key, but the keymap to
    // look it up in can no longer be relied on, so nothing is written.
    EXPECT_EQ (KeySending::sendKeyPress (*platform, juce::KeyPress ('z')), Delivery::routeLost);
    EXPECT_EQ (writtenKeys (log), "");

    // A compositor starts again, on the same socket, with a German keymap: a key press connects
    // anew and types through it.
    compositor = std::make_unique<FakeCompositor> (XkbKeymapLayout::fromNames ("de")->toText(), true);
    ASSERT_NE (compositor->getSocketName(), nullptr);
    // WAYLAND_DISPLAY still holds the first name, so the platform can find the new compositor only
    // if it got the same one.
    ASSERT_EQ (socketName, compositor->getSocketName());

    // The new keymap is German on purpose: Z on KEY_Y cannot come from the US keymap held before.
    EXPECT_TRUE (comesToKey (*platform, U'z', KEY_Y));
    EXPECT_EQ (platform->getRouteState(), Delivery::sent);
    EXPECT_EQ (KeySending::sendKeyPress (*platform, juce::KeyPress ('z')), Delivery::sent);
    // The log was cleared before the press that was refused, and that press wrote nothing, so
    // these records belong to the last press alone.
    EXPECT_EQ (writtenKeys (log), describe (recordsFor ({down (KEY_Y), up (KEY_Y)})));

    // The platform goes first, while the compositor it is connected to still runs; the folder goes
    // last because the socket lies in it.
    platform.reset();
    compositor.reset();
    folder.deleteRecursively();
}
