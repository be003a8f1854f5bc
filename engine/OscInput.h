#pragma once

#include "engine/DatagramHandler.h"

#include <juce_core/juce_core.h>

#include <memory>

/** The UDP port the program listens on: a socket bound to one or every local address, and a
    thread that reads it. Every datagram is handed, with its sender, to the handler on that
    thread, in the order the datagrams arrived; the handler runs to completion before the
    next datagram is read, so while it is busy the socket's buffer holds what arrives (and
    the system drops and counts what does not fit). */
class OscInput final : private juce::Thread
{
public:
    /** The handler is called on the input thread; it must outlive the input. */
    explicit OscInput (DatagramHandler& handlerToUse);
    ~OscInput() override;

    /** Closes the port in use, then opens this one on the given local IPv4 address (every
        local address when empty); false when it cannot be bound, and the port then stays
        closed. */
    bool open (int port, const juce::String& localAddress = {});
    void close();
    bool isOpen() const noexcept { return socket != nullptr; }

    static constexpr int maxDatagramSize = 65536;

private:
    void run() override;

    DatagramHandler& handler;
    std::unique_ptr<juce::DatagramSocket> socket;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OscInput)
};
