#pragma once

#include "support/ScopedEnvironment.h"

#include <juce_core/juce_core.h>

#include <memory>

/** A D-Bus bus of a test's own (dbus-daemon from the Debian package dbus), listening in a
    folder of the test's, open to everyone on it and starting no service: a session bus named
    by DBUS_SESSION_BUS_ADDRESS, or a system bus named by DBUS_SYSTEM_BUS_ADDRESS, while it
    exists. */
class PrivateBus final
{
public:
    enum class Kind
    {
        session,
        system
    };

    /** Starts the bus; its configuration file is written into the folder, which must exist. */
    PrivateBus (Kind kind, const juce::File& folder);
    /** Takes the variable back, then kills the bus and waits for its end. */
    ~PrivateBus();

    /** Empty when the bus did not start. */
    const juce::String& getAddress() const noexcept { return address; }

private:
    juce::ChildProcess daemon;
    juce::String address;
    std::unique_ptr<ScopedEnvironment> environment;

    JUCE_DECLARE_NON_COPYABLE (PrivateBus)
};
