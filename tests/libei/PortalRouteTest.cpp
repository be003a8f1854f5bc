// The libei route through a RemoteDesktop portal: a private session bus with a portal of ours
// that answers as a desktop would, and hands out connections to a receiver of ours.

#include "EisKeyboard.h"
#include "support/ChildProcessLines.h"
#include "support/PrivateBus.h"
#include "support/ScopedEnvironment.h"
#include "support/SendKeyPress.h"

#include "engine/platform/LinuxPlatforms.h"
#include "engine/platform/RemoteDesktopPortal.h"
#include "engine/platform/WaylandRoutes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

namespace
{
using ChildProcessLines::readLine;

/** A folder of its own under the temporary folder, removed at the end. */
struct ScratchFolder
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("mirvane-portal-", {}, false);

    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }
};

/** A session bus of its own, in a scratch folder of its own. */
struct PrivateSessionBus
{
    ScratchFolder scratch;
    PrivateBus bus{PrivateBus::Kind::session, scratch.folder};
    const juce::String& address = bus.getAddress();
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

/** What the settings would keep between starts; the portal's question writes it from a
    thread of its own. */
struct StoredValues
{
    std::map<juce::String, juce::String> values;
    std::mutex lock;

    PlatformMemory memory()
    {
        return {[this] (const juce::String& key)
                {
                    const std::lock_guard<std::mutex> guard (lock);
                    return values.count (key) != 0 ? values[key] : juce::String();
                },
                [this] (const juce::String& key, const juce::String& value)
                {
                    const std::lock_guard<std::mutex> guard (lock);
                    values[key] = value;
                }};
    }

    juce::String token()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return values.count (RemoteDesktopPortal::restoreTokenKey) != 0
                   ? values[RemoteDesktopPortal::restoreTokenKey]
                   : juce::String();
    }
};

/** A platform layer standing in for the routes after libei; it counts the key presses it
    was given. */
class StandInPlatform final : public Platform
{
public:
    explicit StandInPlatform (std::atomic<int>& sentCount)
        : sent (sentCount)
    {
    }

    Delivery sendKeyEvents (const KeyEvents::KeyEventList&) override
    {
        ++sent;
        return Delivery::sent;
    }
    std::optional<juce::String> getForegroundWindowTitle() override { return juce::String(); }
    std::optional<KeyEvents::LayoutKey> findKeyForCharacter (char32_t) const override { return std::nullopt; }

private:
    std::atomic<int>& sent;
};

std::atomic<int> sentMeanwhile{0};

/** The routes as createPlatform() tries them on Wayland, with the libei route for real and
    the wlroots virtual keyboard standing in for the next route that works. */
std::unique_ptr<Platform> chooseWithLibei (const PlatformMemory& memory,
                                           const RemoteDesktopPortal::Waits& waits = {})
{
    return WaylandRoutes::choose (
        [&memory, &waits] (WaylandRoutes::Route route) -> WaylandRoutes::Attempt
        {
            if (route == WaylandRoutes::Route::libei)
                return tryLibeiRoute (memory, waits);

            return {std::make_unique<StandInPlatform> (sentMeanwhile), {}};
        });
}

bool isWaitingForApproval (const Platform& platform)
{
    return platform.getKeyRoute().notice.startsWith (WaylandRoutes::approvalNotice);
}

/** The route once the portal's question is over (it is asked on a thread of its own). */
Platform::KeyRoute settledRoute (const Platform& platform)
{
    for (int tries = 0; tries < 1000 && isWaitingForApproval (platform); ++tries)
        juce::Thread::sleep (10);

    return platform.getKeyRoute();
}

/** Waits up to 10 s for a condition. */
template <typename Condition>
bool waitFor (Condition condition)
{
    for (int tries = 0; tries < 1000 && ! condition(); ++tries)
        juce::Thread::sleep (10);

    return condition();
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

    const auto route = settledRoute (*chosen);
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
    const auto route = settledRoute (*chooseWithLibei (stored.memory()));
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
        const auto route = settledRoute (*chooseWithLibei (stored.memory()));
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
    const auto route = settledRoute (*chosen);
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
    EXPECT_EQ (stored.token(), "approval-2");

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
    EXPECT_EQ (settledRoute (*chosen).name, libeiName);

    const auto selections = portal.calls ("SelectDevices");
    ASSERT_EQ (selections.size(), 1u);
    EXPECT_FALSE (selections[0].hasProperty ("restore_token"));
    EXPECT_EQ (stored.token(), "approval-1");
}

TEST (LibeiPortal, KeysGoThroughTheNextRouteUntilTheDesktopApprovesThenThroughLibei)
{
    PrivateSessionBus bus;
    ASSERT_TRUE (bus.address.isNotEmpty()) << "dbus-daemon (Debian package dbus) did not start";
    ScopedEnvironment noSocket ("LIBEI_SOCKET", std::nullopt);

    EisKeyboard receiver ("de");
    ASSERT_TRUE (receiver.isListening());
    ScratchFolder scratch;
    const auto approval = scratch.folder.getChildFile ("approved");
    FakePortal portal (bus, {"--eis-socket", receiver.getSocketPath(), "--restore-token", "approval-2",
                             "--answer-start-when", approval.getFullPathName()});
    ASSERT_TRUE (portal.ready) << "the portal of the tests did not start (python3-dbus, python3-gi)";

    // The route is chosen while the desktop's dialog is still open: the next route takes the
    // keys, and the user is told what the program waits for.
    StoredValues stored;
    sentMeanwhile = 0;
    const auto chosen = chooseWithLibei (stored.memory());
    ASSERT_NE (chosen, nullptr);
    ASSERT_TRUE (waitFor ([&] { return portal.calls ("Start").size() == 1; })) << "the user was never asked";

    auto route = chosen->getKeyRoute();
    EXPECT_EQ (route.name, nextName);
    EXPECT_EQ (route.notice, WaylandRoutes::approvalNotice);
    EXPECT_TRUE (route.notTaken.isEmpty()) << route.notTaken.joinIntoString ("\n");

    KeySending::sendKeyPress (*chosen, juce::KeyPress ('a', {}, 0));
    EXPECT_EQ (sentMeanwhile, 1);
    EXPECT_TRUE (receiver.take (1, 200).empty());
    EXPECT_TRUE (stored.token().isEmpty());

    // The user approves: keys move to libei, and the route says so.
    approval.create();
    route = settledRoute (*chosen);
    EXPECT_EQ (route.name, libeiName);
    EXPECT_EQ (route.notice, "");
    EXPECT_TRUE (route.notTaken.isEmpty()) << route.notTaken.joinIntoString ("\n");
    EXPECT_EQ (stored.token(), "approval-2");

    KeySending::sendKeyPress (*chosen, juce::KeyPress ('@', {}, 0));
    const auto typed = receiver.take (1);
    ASSERT_EQ (typed.size(), 1u);
    EXPECT_EQ (typed[0], (EisKeyboard::Typed{"at", "@", "AltGr"}));
    EXPECT_EQ (sentMeanwhile, 1);
}

TEST (LibeiPortal, ARefusalOrNoAnswerKeepsTheNextRouteAndSaysWhy)
{
    struct Case
    {
        const char* name;
        juce::StringArray options;
        bool answered; // the dialog is answered (else nobody answers it in time)
        juce::String whyNot;
    };

    const Case cases[] = {
        {"the user refuses after a while", {"--start-response", "1"}, true, "input emulation was refused"},
        {"nobody answers in time", {}, false, "nobody approved input emulation within 1 second"},
    };

    PrivateSessionBus bus;
    ASSERT_TRUE (bus.address.isNotEmpty()) << "dbus-daemon (Debian package dbus) did not start";
    ScopedEnvironment noSocket ("LIBEI_SOCKET", std::nullopt);
    EisKeyboard receiver ("us");
    ASSERT_TRUE (receiver.isListening());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScratchFolder scratch;
        const auto answer = scratch.folder.getChildFile ("answered");
        auto options = c.options;
        options.addArray (
            {"--eis-socket", receiver.getSocketPath(), "--answer-start-when", answer.getFullPathName()});
        FakePortal portal (bus, options);
        ASSERT_TRUE (portal.ready);

        StoredValues stored;
        sentMeanwhile = 0;
        const auto chosen = chooseWithLibei (stored.memory(), {30, 1});
        ASSERT_NE (chosen, nullptr);
        EXPECT_EQ (chosen->getKeyRoute().name, nextName);
        ASSERT_TRUE (waitFor ([&] { return portal.calls ("Start").size() == 1; }));

        if (c.answered)
            answer.create();

        const auto route = settledRoute (*chosen);
        EXPECT_EQ (route.name, nextName);
        EXPECT_EQ (route.notice, "");
        EXPECT_EQ (route.notTaken, juce::StringArray (libeiName + ": " + c.whyNot));
        EXPECT_TRUE (stored.token().isEmpty());

        // A question nobody answered goes away with its dialog.
        if (! c.answered)
        {
            EXPECT_TRUE (waitFor ([&] { return portal.calls ("Request.Close").size() == 1; }));
        }

        KeySending::sendKeyPress (*chosen, juce::KeyPress ('a', {}, 0));
        EXPECT_EQ (sentMeanwhile, 1);
    }
}

TEST (LibeiPortal, EndingWhileTheDesktopAsksTheUserTakesTheQuestionBack)
{
    PrivateSessionBus bus;
    ASSERT_TRUE (bus.address.isNotEmpty()) << "dbus-daemon (Debian package dbus) did not start";
    ScopedEnvironment noSocket ("LIBEI_SOCKET", std::nullopt);
    ScratchFolder scratch;
    FakePortal portal (bus, {"--answer-start-when", scratch.folder.getChildFile ("never").getFullPathName()});
    ASSERT_TRUE (portal.ready);

    // With 2 minutes for the user's answer, the route goes at once all the same.
    StoredValues stored;
    auto chosen = chooseWithLibei (stored.memory());
    ASSERT_TRUE (waitFor ([&] { return portal.calls ("Start").size() == 1; }));
    chosen = nullptr;

    EXPECT_TRUE (waitFor ([&] { return portal.calls ("Request.Close").size() == 1; }))
        << "the desktop's dialog was left open";
}
