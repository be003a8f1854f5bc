// The libei route through a RemoteDesktop portal: a private session bus with a portal of ours
// that answers as a desktop would, and hands out connections to a receiver of ours.

#include "EisKeyboard.h"
#include "support/ScopedEnvironment.h"
#include "support/SendKeyPress.h"

#include "engine/platform/LinuxPlatforms.h"
#include "engine/platform/RemoteDesktopPortal.h"
#include "engine/platform/WaylandRoutes.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
/** Reads one line a child process prints; empty when it ends first. */
juce::String readLine (juce::ChildProcess& process)
{
    juce::MemoryOutputStream line;
    char c = 0;

    while (process.readProcessOutput (&c, 1) == 1 && c != '\n')
        line.writeByte (c);

    return line.toString();
}

/** A folder of its own under the temporary folder, removed at the end. */
struct ScratchFolder
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("mirvane-portal-", {}, false);

    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }
};

/** A session bus of its own (dbus-daemon from the Debian package dbus), which starts no
    service, named by DBUS_SESSION_BUS_ADDRESS while it exists. */
class PrivateSessionBus
{
public:
    PrivateSessionBus()
    {
        const auto config = scratch.folder.getChildFile ("session.conf");
        config.replaceWithText (
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:dir=" +
            scratch.folder.getFullPathName() +
            "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n");

        if (daemon.start (juce::StringArray{"dbus-daemon", "--config-file=" + config.getFullPathName(),
                                            "--nofork", "--print-address"},
                          juce::ChildProcess::wantStdOut))
            address = readLine (daemon).trim();

        if (address.isNotEmpty())
            environment =
                std::make_unique<ScopedEnvironment> ("DBUS_SESSION_BUS_ADDRESS", address.toStdString());
    }

    ~PrivateSessionBus()
    {
        environment = nullptr;
        daemon.kill();
    }

    juce::String address;

private:
    ScratchFolder scratch;
    juce::ChildProcess daemon;
    std::unique_ptr<ScopedEnvironment> environment;
};

/** The portal of ours on a bus; its options name how it answers (see fake-portal.py). */
class FakePortal
{
public:
    FakePortal (const PrivateSessionBus& bus, const juce::StringArray& options)
    {
        juce::StringArray command{
            "/usr/bin/python3",   MIRVANE_FAKE_PORTAL, "--address", bus.address, "--log",
            log.getFullPathName()};
        command.addArray (options);
        ready = process.start (command, juce::ChildProcess::wantStdOut) && readLine (process) == "ready";
    }

    ~FakePortal() { process.kill(); }

    /** The options of each call of a method, in order, as the portal received them. */
    std::vector<juce::var> calls (const juce::String& method) const
    {
        std::vector<juce::var> found;
        juce::StringArray lines;
        lines.addLines (log.loadFileAsString());

        for (const auto& line : lines)
            if (const auto call = juce::JSON::parse (line); call["method"].toString() == method)
                found.push_back (call);

        return found;
    }

    bool ready = false;

private:
    ScratchFolder scratch;
    juce::File log = scratch.folder.getChildFile ("calls.jsonl");
    juce::ChildProcess process;
};

/** What the settings would keep between starts. */
struct StoredValues
{
    std::map<juce::String, juce::String> values;

    PlatformMemory memory()
    {
        return {[this] (const juce::String& key)
                { return values.count (key) != 0 ? values[key] : juce::String(); },
                [this] (const juce::String& key, const juce::String& value) { values[key] = value; }};
    }
};

/** A platform layer standing in for the routes after libei. */
class StandInPlatform final : public Platform
{
public:
    Delivery sendKeyEvents (const KeyEvents::KeyEventList&) override { return Delivery::sent; }
    std::optional<juce::String> getForegroundWindowTitle() override { return juce::String(); }
    std::optional<KeyEvents::LayoutKey> findKeyForCharacter (char32_t) const override { return std::nullopt; }
};

/** The routes as createPlatform() tries them on Wayland, with the libei route for real and
    the wlroots virtual keyboard standing in for the next route that works. */
std::unique_ptr<Platform> chooseWithLibei (const PlatformMemory& memory)
{
    return WaylandRoutes::choose (
        [&memory] (WaylandRoutes::Route route) -> WaylandRoutes::Attempt
        {
            if (route == WaylandRoutes::Route::libei)
                return tryLibeiRoute (memory);

            return {std::make_unique<StandInPlatform>(), {}};
        });
}

const juce::String libeiName = "libei input emulation (Wayland)";
const juce::String nextName = "wlroots virtual keyboard (Wayland)";
} // namespace

TEST (LibeiPortal, WithoutASessionBusTheNextRouteIsTaken)
{
    ScratchFolder emptyRuntime;
    ScopedEnvironment noSocket ("LIBEI_SOCKET", std::nullopt);
    ScopedEnvironment noBus ("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ScopedEnvironment runtime ("XDG_RUNTIME_DIR", emptyRuntime.folder.getFullPathName().toStdString());
    ScopedEnvironment noDisplay ("DISPLAY", std::nullopt); // no bus started for an X display either

    StoredValues stored;
    const auto chosen = chooseWithLibei (stored.memory());
    ASSERT_NE (chosen, nullptr);

    const auto route = chosen->getKeyRoute();
    EXPECT_EQ (route.name, nextName);
    ASSERT_EQ (route.notTaken.size(), 1);
    EXPECT_TRUE (route.notTaken[0].startsWith (
        libeiName + ": the desktop offers no RemoteDesktop portal (no session bus"))
        << route.notTaken[0];
    EXPECT_TRUE (stored.values.empty());
}

TEST (LibeiPortal, ABusWithoutThePortalIsWhyNot)
{
    PrivateSessionBus bus;
    ASSERT_TRUE (bus.address.isNotEmpty()) << "dbus-daemon (Debian package dbus) did not start";
    ScopedEnvironment noSocket ("LIBEI_SOCKET", std::nullopt);

    StoredValues stored;
    const auto route = chooseWithLibei (stored.memory())->getKeyRoute();
    EXPECT_EQ (route.name, nextName);
    EXPECT_EQ (route.notTaken,
               juce::StringArray (libeiName + ": the desktop offers no RemoteDesktop portal"));
}

TEST (LibeiPortal, WhatThePortalAnswersDecidesTheRoute)
{
    struct Case
    {
        const char* name;
        juce::StringArray options;
        juce::String whyNot;
    };

    const Case cases[] = {
        {"the user refuses in the dialog", {"--start-response", "1"}, "input emulation was refused"},
        {"the desktop ends the request", {"--start-response", "2"}, "input emulation was refused"},
        {"the desktop refuses the keyboard", {"--select-response", "1"}, "input emulation was refused"},
        {"a portal without input emulation",
         {"--version", "1"},
         "the desktop's RemoteDesktop portal is too old for input emulation (version 1)"},
        {"a portal without keyboards",
         {"--device-types", "2"},
         "the desktop's RemoteDesktop portal offers no keyboard"},
    };

    PrivateSessionBus bus;
    ASSERT_TRUE (bus.address.isNotEmpty()) << "dbus-daemon (Debian package dbus) did not start";
    ScopedEnvironment noSocket ("LIBEI_SOCKET", std::nullopt);

    for (const auto& c : cases)
    {
        FakePortal portal (bus, c.options);
        ASSERT_TRUE (portal.ready) << c.name
                                   << ": the portal of the tests did not start (python3-dbus, python3-gi)";

        StoredValues stored;
        const auto route = chooseWithLibei (stored.memory())->getKeyRoute();
        EXPECT_EQ (route.name, nextName) << c.name;
        EXPECT_EQ (route.notTaken, juce::StringArray (libeiName + ": " + c.whyNot)) << c.name;
        EXPECT_TRUE (stored.values.empty()) << c.name;
    }
}

TEST (LibeiPortal, AskedForAKeyboardThatLastsAndPassesTheStoredApprovalOn)
{
    PrivateSessionBus bus;
    ASSERT_TRUE (bus.address.isNotEmpty()) << "dbus-daemon (Debian package dbus) did not start";
    ScopedEnvironment noSocket ("LIBEI_SOCKET", std::nullopt);

    EisKeyboard receiver ("de");
    ASSERT_TRUE (receiver.isListening());
    FakePortal portal (bus, {"--eis-socket", receiver.getSocketPath(), "--restore-token", "approval-2"});
    ASSERT_TRUE (portal.ready) << "the portal of the tests did not start (python3-dbus, python3-gi)";

    StoredValues stored;
    stored.values[RemoteDesktopPortal::restoreTokenKey] = "approval-1";

    const auto chosen = chooseWithLibei (stored.memory());
    const auto route = chosen->getKeyRoute();
    EXPECT_EQ (route.name, libeiName);
    EXPECT_TRUE (route.notTaken.isEmpty()) << route.notTaken.joinIntoString ("\n");

    // The portal was asked for a keyboard, kept until the user revokes it, with the approval
    // of the last start; the approval it gave this time is kept for the next.
    const auto selections = portal.calls ("SelectDevices");
    ASSERT_EQ (selections.size(), 1u);
    EXPECT_EQ ((int) selections[0]["types"], 1);
    EXPECT_EQ ((int) selections[0]["persist_mode"], 2);
    EXPECT_EQ (selections[0]["restore_token"].toString(), "approval-1");
    EXPECT_EQ (portal.calls ("Start").size(), 1u);
    EXPECT_EQ (portal.calls ("ConnectToEIS").size(), 1u);
    EXPECT_EQ (stored.values[RemoteDesktopPortal::restoreTokenKey], "approval-2");

    // Keys reach the receiver through the connection the portal handed out.
    sendKeyPressAlone (*chosen, juce::KeyPress ('@', {}, 0));
    const auto typed = receiver.take (1);
    ASSERT_EQ (typed.size(), 1u);
    EXPECT_EQ (typed[0], (EisKeyboard::Typed{"at", "@", "AltGr"}));
}

TEST (LibeiPortal, WithoutAStoredApprovalTheUserIsAsked)
{
    PrivateSessionBus bus;
    ASSERT_TRUE (bus.address.isNotEmpty()) << "dbus-daemon (Debian package dbus) did not start";
    ScopedEnvironment noSocket ("LIBEI_SOCKET", std::nullopt);

    EisKeyboard receiver ("us");
    ASSERT_TRUE (receiver.isListening());
    FakePortal portal (bus, {"--eis-socket", receiver.getSocketPath(), "--restore-token", "approval-1"});
    ASSERT_TRUE (portal.ready);

    StoredValues stored;
    const auto chosen = chooseWithLibei (stored.memory());
    EXPECT_EQ (chosen->getKeyRoute().name, libeiName);

    const auto selections = portal.calls ("SelectDevices");
    ASSERT_EQ (selections.size(), 1u);
    EXPECT_FALSE (selections[0].hasProperty ("restore_token"));
    EXPECT_EQ (stored.values[RemoteDesktopPortal::restoreTokenKey], "approval-1");
}
