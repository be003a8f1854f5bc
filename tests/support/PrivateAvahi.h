#pragma once

#include "support/PrivateBus.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/** An Avahi daemon of the test's own: a system bus of its own (dbus-daemon with a
    configuration that lets anyone own any name, org.freedesktop.Avahi among them), named by
    DBUS_SYSTEM_BUS_ADDRESS for this process and what it starts while this object exists, and
    avahi-daemon on the loopback interface only, in a mount namespace of its own where /run is
    a fresh tmpfs (the daemon's pid file is fixed under /run/avahi-daemon: a daemon of the
    system is never disturbed). Run it in a private network namespace (scripts/test, qt.sh),
    where the loopback is the test's own. Debian packages: dbus, avahi-daemon, avahi-utils.

    Linux only; starting the daemon needs the right to make a mount namespace (root). */
class PrivateAvahi
{
public:
    PrivateAvahi();
    ~PrivateAvahi();

    /** Empty when the daemon runs; else why it could not be started (for GTEST_SKIP). */
    const juce::String& whyUnavailable() const { return problem; }

    /** Kills the daemon and waits for its end (its bus connection closes with it). */
    void stopDaemon();
    /** Starts the daemon again; false when it did not come up. */
    bool startDaemon();

    /** Stops the daemon (SIGSTOP): it keeps its name on the bus but answers nothing, until
        it is let go on (SIGCONT). */
    void freezeDaemon();
    void thawDaemon();

    /** A service avahi-browse resolved: its name, as it is shown, and its port. */
    struct Found
    {
        juce::String name;
        int port = 0;

        bool operator== (const Found& other) const { return name == other.name && port == other.port; }
    };

    /** What "avahi-browse -rpt <type>" finds now (each service once, IPv4). */
    std::vector<Found> browse (const juce::String& type) const;

    /** Browses until what is found is what is expected or the time is up; returns the last find. */
    std::vector<Found> browseUntil (const juce::String& type, const std::vector<Found>& expected,
                                    int timeoutMilliseconds = 10000) const;

    /** Registers a service of another program (avahi-publish) for as long as this object lives;
        false when it was not established. */
    bool publishOther (const juce::String& name, const juce::String& type, int port);

    juce::String getBusAddress() const { return bus != nullptr ? bus->getAddress() : juce::String(); }

private:
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("mirvane-avahi-", {}, false);
    std::unique_ptr<PrivateBus> bus;
    juce::ChildProcess daemon;
    std::vector<std::unique_ptr<juce::ChildProcess>> others;
    juce::String problem;

    JUCE_DECLARE_NON_COPYABLE (PrivateAvahi)
};

std::ostream& operator<< (std::ostream& stream, const PrivateAvahi::Found& found);
