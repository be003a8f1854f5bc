/*
 * Runs the TCP side of the input as a loop on one thread: wait for activity, accept newcomers,
 * serve each connection, then drop the closed ones. Bytes go from the socket through the
 * connection's decoder to the handler, whose answers are queued on the connection and written at
 * the end of its turn. Handler calls are made under handlerLock, while the connection list and
 * buffers belong to the thread and need no lock. open and close start and end that thread.
 */
#include "engine/OscTcpInput.h"

#include <algorithm>

namespace
{
/** The most bytes one connection's read takes before the others are served. */
constexpr size_t readSize = 64 * 1024;
/** The most connections accepted before the others are served. */
constexpr int acceptsPerRound = 64;
} // namespace

/** One connection: its socket, its packets' framing and the answers waiting to go out. */
struct OscTcpInput::Connection final : public Replies
{
    Connection (std::unique_ptr<TcpConnection> socketToUse, OscStream::Framing framing)
        : socket (std::move (socketToUse))
        , decoder (framing)
        , peer{socket->getPeerIpv4(), socket->getPeerPort(), Transport::tcp}
    {
    }

    /** Back on this connection, whoever the dispatcher names (the reply port is UDP's). */
    bool send (const void* data, size_t size, const SenderAddress&) override
    {
        // The framing is settled by the time a packet is answered, since feed chooses it before it
        // calls back.
        const auto framed = OscStream::encode (decoder.getFraming(), data, size);

        // A frame is queued whole or not at all, as a partial one would put the receiver out of
        // step. With 65000 bytes waiting, a 600-byte frame is refused, because 65600 exceeds
        // 65536.
        if (waiting.size() + framed.size() > maxWaitingAnswerBytes)
            return false;

        waiting.insert (waiting.end(), framed.begin(), framed.end());
        return true;
    }

    /** Hands the socket what it takes of the answers waiting; false when it failed. */
    bool writeWaiting()
    {
        if (waiting.empty())
            return true;

        const auto written = socket->write (waiting.data(), waiting.size());

        if (written == TcpConnection::ended)
            return false;

        // The socket may take just a part; the rest moves to the front and goes out first next
        // time.
        waiting.erase (waiting.begin(), waiting.begin() + written);
        return true;
    }

    // Must be declared before peer: members are initialised in this order, and peer is read from
    // the socket.
    std::unique_ptr<TcpConnection> socket;
    OscStream::Decoder decoder;
    const SenderAddress peer;
    OscStream::Bytes waiting;
    bool isOpen = true;
};

OscTcpInput::OscTcpInput (DatagramHandler& handlerToUse, std::mutex& handlerLockToUse)
    : juce::Thread ("Mirvane OSC TCP")
    , handler (handlerToUse)
    , handlerLock (handlerLockToUse)
{
}

OscTcpInput::~OscTcpInput()
{
    close();
}

bool OscTcpInput::open (int port, std::uint32_t localIpv4, OscStream::Framing framingToUse)
{
    close();
    listener = TcpListener::open (port, localIpv4);

    if (listener == nullptr)
        return false;

    // Set before the thread starts, so the thread can read it without a lock.
    framing = framingToUse;
    startThread();
    return true;
}

void OscTcpInput::stop()
{
    if (listener == nullptr)
        return;

    // The flag is raised before the listener is stopped, so the thread's own checks already see it
    // by then. The listener is not reset here, because the thread may still be using it.
    signalThreadShouldExit();
    listener->stop();
}

void OscTcpInput::close()
{
    if (listener == nullptr)
        return;

    stop();
    // Never killed: the thread may hold the handler's lock.
    waitForThreadToExit (-1);
    listener.reset();
}

void OscTcpInput::run()
{
    received.resize (readSize);

    for (;;)
    {
        // Rebuilt each round, because it holds plain pointers to sockets that the erase below may
        // have destroyed. The flag beside each one says whether answers are waiting to be written.
        watched.clear();

        for (const auto& connection : connections)
            watched.push_back ({connection->socket.get(), ! connection->waiting.empty()});

        if (threadShouldExit() || ! listener->wait (watched))
            break;

        acceptWaiting();

        for (auto& connection : connections)
            if (! threadShouldExit())
                serve (*connection);

        // Left until the round is over, so that serving a connection doesn't disturb the loop or
        // destroy the connection in use.
        connections.erase (std::remove_if (connections.begin(), connections.end(),
                                           [] (const auto& connection) { return ! connection->isOpen; }),
                           connections.end());
    }

    connections.clear();
}

void OscTcpInput::acceptWaiting()
{
    for (int i = 0; i < acceptsPerRound; ++i)
    {
        auto socket = listener->accept();

        if (socket == nullptr)
            return;

        auto connection = std::make_unique<Connection> (std::move (socket), framing);
        // Taken anew for each newcomer, which lets the UDP input in between. A refused connection
        // is destroyed at the end of the pass, after this lock is released.
        const std::lock_guard<std::mutex> lock (handlerLock);

        if (connections.size() >= maxConnections)
            handler.connectionClosed (connection->peer, DecisionRecord::Closed::tooManyConnections);
        else if (! handler.allowsSender (connection->peer))
            handler.connectionClosed (connection->peer, DecisionRecord::Closed::senderNotAllowed);
        else
            connections.push_back (std::move (connection));
    }
}

void OscTcpInput::serve (Connection& connection)
{
    // One read per round, so a busy sender gets at most 65536 bytes ahead of the others.
    const auto size = connection.socket->read (received.data(), received.size());

    if (size == TcpConnection::ended)
    {
        connection.isOpen = false;
        return;
    }

    if (size > 0)
    {
        const bool wellFormed = connection.decoder.feed (
            received.data(), (size_t) size,
            [&] (const std::uint8_t* data, size_t packetSize)
            {
                // Once closed, or asked to end, the rest of what came is dropped.
                if (! connection.isOpen || threadShouldExit())
                    return;

                const std::lock_guard<std::mutex> lock (handlerLock);

                // Who may send may have changed since the connection was accepted.
                if (handler.allowsSender (connection.peer))
                    handler.handleDatagram (data, packetSize, connection.peer, &connection);
                else
                    closeConnection (connection, DecisionRecord::Closed::senderNotAllowed);
            });

        // isOpen is checked so that a connection already closed inside the callback isn't reported
        // a second time.
        if (! wellFormed && connection.isOpen)
        {
            const std::lock_guard<std::mutex> lock (handlerLock);
            closeConnection (connection, DecisionRecord::Closed::malformedFrame);
        }
    }

    // Also reached when nothing was read, so older answers keep moving; those queued just now get
    // their first try here.
    if (connection.isOpen && ! connection.writeWaiting())
        connection.isOpen = false;
}

// The caller must hold handlerLock, which is not recursive and so can't be taken again here. The
// connection is just marked, and run removes it later.
void OscTcpInput::closeConnection (Connection& connection, DecisionRecord::Closed why)
{
    connection.isOpen = false;
    handler.connectionClosed (connection.peer, why);
}
