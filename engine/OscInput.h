#pragma once

#include "engine/DatagramHandler.h"
#include "engine/OscStream.h"
#include "engine/platform/UdpReader.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>

/** The UDP port the program listens on: a socket bound to one or every local address, and a
    thread that reads it. Every datagram is handed, with its sender, to the handler on that
    thread, in the order the datagrams arrived; the handler runs to completion before the
    next datagram is handed over, so while it is busy the socket's buffer holds what arrives
    (and the system drops and counts what does not fit). The handler's answers leave through
    the same socket, from the port's own number, never waiting for room.

    OSC over TCP may listen beside it, on the same port number and address (OscTcpInput, a
    thread of its own): then both inputs hand their datagrams over under one lock, which exists
    only while TCP listens, so the UDP road takes no lock without it. */
class OscTcpInput;

/** Whether OSC over TCP listens beside the UDP port, and how its connections frame packets. */
struct OscTcpOptions
{
    bool listen = false;
    OscStream::Framing framing = OscStream::Framing::recognise;
};

class OscInput final : private juce::Thread, private Replies
{
public:
    /** What became of TCP when the port was opened. */
    enum class TcpState
    {
        off,        // not asked for, or the port is closed
        listening,  // on the same port and address as UDP
        portTaken,  // asked for, but the port could not be listened on (another program holds it)
        notForGroup // asked for, but the port listens to a multicast group, which TCP has not
    };

    /** The handler is called on the input thread; it must outlive the input. */
    explicit OscInput (DatagramHandler& handlerToUse);
    ~OscInput() override;

    /** Closes the port in use, then opens this one on the given local IPv4 address (every
        local address when empty), or joined to a multicast group (ListenTarget); false when
        it cannot be bound or joined, and the port then stays closed. With TCP asked for, it
        listens for TCP on the same port of the same address too (not on a group); that it
        could not is told by getTcpState, and UDP stays open. */
    bool open (int port, const juce::String& localAddress = {}, const OscTcpOptions& tcpOptions = {});

    /** Stops the input thread and closes the port. The thread's wait for the network ends at
        once, and so do the handler's waits (DatagramHandler::interruptWaits); a datagram in
        hand is finished, those waiting behind it are dropped. Returns once the thread has
        ended: it is never killed. */
    void close();

    bool isOpen() const noexcept { return reader != nullptr; }

    TcpState getTcpState() const noexcept { return tcpState; }

    /** The receive buffer the system granted the open port, in bytes; 0 while closed. */
    int getReceiveBufferBytes() const noexcept;

    /** What the receive buffer is asked to hold. */
    static constexpr int wantedReceiveBufferBytes = UdpReader::wantedReceiveBufferBytes;

private:
    void run() override;
    bool send (const void* data, size_t size, const SenderAddress& to) override;

    DatagramHandler& handler;
    std::unique_ptr<UdpReader> reader; // set before the thread starts, reset after it ended

    // While TCP listens: the lock both inputs hand datagrams over under, and the TCP input.
    // Both are set before the input thread starts and reset after it ended.
    std::unique_ptr<std::mutex> handlerLock;
    std::unique_ptr<OscTcpInput> tcp;
    TcpState tcpState = TcpState::off;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OscInput)
};
