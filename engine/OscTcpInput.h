#pragma once

#include "engine/DatagramHandler.h"
#include "engine/OscStream.h"
#include "engine/platform/TcpListener.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <vector>

/** OSC over TCP beside the UDP port: a listening socket and its connections, all served by one
    thread ("Mirvane OSC TCP") with non-blocking reads, so a slow or stalled connection never
    holds another up. Each connection's bytes are read as packets (OscStream::Decoder, framed as
    the options say or as its first byte shows) and handed, in the order it sent them, to the
    handler as datagrams from the peer's address and port, under the lock the UDP input takes
    too: the handler is never called by both at once. Answers go back on the connection, framed
    as it frames, through a bounded buffer written when the socket takes it.

    A connection is closed when its sender is not allowed (when accepted, and again before each
    packet), when maxConnections are open already, or when a frame is malformed (over the size
    limit, a bad SLIP escape); the handler is told (DatagramHandler::connectionClosed). */
class OscTcpInput final : private juce::Thread
{
public:
    /** The most connections open at once: another is accepted and closed at once. */
    static constexpr size_t maxConnections = 16;
    /** The most bytes of answers waiting for one connection's socket: what does not fit is
        dropped. */
    static constexpr size_t maxWaitingAnswerBytes = 64 * 1024;

    /** The handler is called on this input's thread under handlerLock; both must outlive it. */
    OscTcpInput (DatagramHandler& handlerToUse, std::mutex& handlerLockToUse);
    ~OscTcpInput() override;

    /** Listens on the port of the local IPv4 address (host order; 0 for every local address) and
        starts the thread; false when it cannot listen (another program holds the port). */
    bool open (int port, std::uint32_t localIpv4, OscStream::Framing framingToUse);

    /** Any thread: asks the thread to end, at once even while a connection is stalled; a
        packet in hand is finished, the rest are dropped. */
    void stop();

    /** Stops, waits for the thread to end (it closes every connection) and closes the
        listening socket. */
    void close();

    bool isOpen() const noexcept { return listener != nullptr; }

private:
    struct Connection;

    void run() override;
    void acceptWaiting();
    void serve (Connection& connection);
    void closeConnection (Connection& connection, DecisionRecord::Closed why);

    DatagramHandler& handler;
    std::mutex& handlerLock;
    OscStream::Framing framing = OscStream::Framing::recognise;
    std::unique_ptr<TcpListener> listener; // set before the thread starts, reset after it ended

    // The thread's own.
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<TcpListener::Watched> watched;
    std::vector<std::uint8_t> received;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OscTcpInput)
};
