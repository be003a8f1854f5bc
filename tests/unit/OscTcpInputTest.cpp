// The port with OSC over TCP beside UDP, over real loopback connections and a handler that
// records what it is handed and echoes it back: each connection's packets in order with its
// peer, answers on the connection in its framing, UDP still read, and closing that ends the
// TCP thread while a connection is stalled. Shared with the Windows tests, so it runs on both
// platforms' sockets.

#include "engine/OscInput.h"
#include "engine/OscStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using OscStream::Framing;

/** Records each datagram with its sender, and answers with the same bytes. */
class EchoingHandler final : public DatagramHandler
{
public:
    // Runs on a thread of the input while the test waits in waitFor, so the list is touched only
    // under the mutex. The lock ends before the answer is sent, so sending never holds up a
    // waiting test.
    void handleDatagram (const void* data, size_t size, const SenderAddress& sender,
                         Replies* replies) override
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            received.push_back ({std::string (static_cast<const char*> (data), size), sender});
        }

        // The answer is the bare packet; framing it for the connection is left to the input.
        if (replies != nullptr)
            replies->send (data, size, sender);
    }

    struct Received
    {
        std::string bytes;
        SenderAddress sender;
    };

    // Looks every 10 ms, up to 500 times, so for about five seconds. On a timeout it returns what
    // has come so far, and it may also return more than was asked for, so callers check the size
    // before they index.
    std::vector<Received> waitFor (size_t count)
    {
        for (int i = 0; i < 500; ++i)
        {
            {
                // Held only for the look, not during the sleep, or the handler could hardly add
                // anything.
                const std::lock_guard<std::mutex> lock (mutex);

                if (received.size() >= count)
                    return received;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        const std::lock_guard<std::mutex> lock (mutex);
        return received;
    }

private:
    std::mutex mutex;
    std::vector<Received> received;
};

// Port 0 lets the system choose. The probe closes when the function returns, which leaves the port
// to the input. A result of 0 means that no listener could be made.
int freePort()
{
    juce::StreamingSocket probe;
    return probe.createListener (0, "127.0.0.1") ? probe.getBoundPort() : 0;
}

struct Client
{
    // A failed connection is recorded as a test failure, but the constructor still finishes and
    // the test runs on.
    explicit Client (int port) { EXPECT_TRUE (socket.connect ("127.0.0.1", port, 3000)); }

    void send (const std::string& packet, Framing framing)
    {
        const auto framed = OscStream::encode (framing, packet.data(), packet.size());
        socket.write (framed.data(), (int) framed.size());
    }

    /** The next packet within a few seconds, or nothing (also when the connection closed). */
    std::string receive (Framing framing)
    {
        // Waits at most 30 times 100 ms. Packets left over from an earlier read are handed out
        // first, without touching the socket.
        for (int i = 0; i < 30 && waiting.empty() && ! closed; ++i)
        {
            if (socket.waitUntilReady (true, 100) != 1)
                continue;

            std::uint8_t buffer[1024];
            // With false the read returns what is there instead of blocking until the buffer is
            // full.
            const auto size = socket.read (buffer, sizeof (buffer), false);

            // The socket was reported ready, so no bytes means that the other side closed; a
            // negative size is an error.
            if (size <= 0)
            {
                closed = true;
                break;
            }

            // One read may hold several packets or part of one. The decoder keeps the part for the
            // next read, so it has to live as long as the client.
            decoders[(size_t) framing].feed (
                buffer, (size_t) size,
                [&] (const std::uint8_t* data, size_t packetSize)
                { waiting.emplace_back (reinterpret_cast<const char*> (data), packetSize); });
        }

        if (waiting.empty())
            return {};

        auto packet = waiting.front();
        waiting.erase (waiting.begin());
        return packet;
    }

    // Indexed by the value of Framing, so the entries must stay in the order of that enum.
    OscStream::Decoder decoders[3]{OscStream::Decoder (Framing::recognise),
                                   OscStream::Decoder (Framing::sizePrefix),
                                   OscStream::Decoder (Framing::slip)};
    std::vector<std::string> waiting;
    juce::StreamingSocket socket;
    // Lets a test tell a closed connection from a timeout, as receive returns an empty string for
    // both.
    bool closed = false;
};
} // namespace

TEST (OscTcpInputTest, EachConnectionsPacketsArriveInOrderAndAnswersGoBackOnIt)
{
    // Declared before the input, so that it is destroyed after it and outlives the thread that
    // calls it.
    EchoingHandler handler;
    OscInput input (handler);
    const int port = freePort();
    ASSERT_TRUE (input.open (port, "127.0.0.1", {true, Framing::recognise}));
    ASSERT_EQ (input.getTcpState(), OscInput::TcpState::listening);

    Client prefixed (port), slip (port);
    prefixed.send ("first", Framing::sizePrefix);
    // 0xc0 and 0xdb are SLIP's END and ESC, so this text survives only if both directions escape
    // it.
    slip.send (std::string ("with \xc0 and \xdb inside"), Framing::slip);
    prefixed.send ("second", Framing::sizePrefix);

    const auto received = handler.waitFor (3);
    ASSERT_EQ (received.size(), 3u);

    // The order between two connections is not fixed, so only the packets of one connection are
    // compared in order.
    std::vector<std::string> fromPrefixed;

    for (const auto& each : received)
    {
        EXPECT_EQ (each.sender.transport, Transport::tcp);
        EXPECT_EQ (each.sender.ipv4, 0x7f000001u);

        if (each.bytes != std::string ("with \xc0 and \xdb inside"))
            fromPrefixed.push_back (each.bytes);
    }

    EXPECT_EQ (fromPrefixed, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ (prefixed.receive (Framing::sizePrefix), "first");
    EXPECT_EQ (prefixed.receive (Framing::sizePrefix), "second");
    EXPECT_EQ (slip.receive (Framing::slip), std::string ("with \xc0 and \xdb inside"));

    // UDP on the same port still comes in, as UDP.
    juce::DatagramSocket udp (false);
    udp.write ("127.0.0.1", port, "udp", 3);
    const auto all = handler.waitFor (4);
    // Has to stop the test on failure, since the next lines read the fourth entry. The list only
    // grows at its end, so the datagram comes after the three packets above.
    ASSERT_EQ (all.size(), 4u);
    EXPECT_EQ (all[3].bytes, "udp");
    EXPECT_EQ (all[3].sender.transport, Transport::udp);
}

TEST (OscTcpInputTest, ClosingEndsWhileAConnectionIsStalledAndClosesIt)
{
    EchoingHandler handler;
    OscInput input (handler);
    const int port = freePort();
    ASSERT_TRUE (input.open (port, "127.0.0.1", {true, Framing::sizePrefix}));

    Client stalled (port);
    // The size announces 8 bytes but only 2 follow, so the connection is left waiting for 6 more.
    const std::uint8_t half[] = {0, 0, 0, 8, '/', 'g'};
    stalled.socket.write (half, sizeof (half));
    // Gives the input time to accept the connection and read the half frame, so that closing meets
    // it stalled.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));

    input.close();
    EXPECT_EQ (input.getTcpState(), OscInput::TcpState::off);
    EXPECT_TRUE (stalled.receive (Framing::sizePrefix).empty());
    EXPECT_TRUE (stalled.closed) << "closing the port closes its connections";

    juce::StreamingSocket later;
    EXPECT_FALSE (later.connect ("127.0.0.1", port, 1000)) << "nothing listens any more";
}

TEST (OscTcpInputTest, TcpIsOffUnlessAskedForAndNeverOnAGroup)
{
    EchoingHandler handler;
    OscInput input (handler);
    const int port = freePort();

    ASSERT_TRUE (input.open (port, "127.0.0.1"));
    EXPECT_EQ (input.getTcpState(), OscInput::TcpState::off);
    // The port is open for UDP at this point, so a refused connection shows that TCP is really
    // off.
    juce::StreamingSocket refused;
    EXPECT_FALSE (refused.connect ("127.0.0.1", port, 1000));

    // Joining a group needs an interface that takes multicast; where it cannot join, no test.
    if (input.open (port, "239.255.42.42", {true, Framing::recognise}))
    {
        // Opening succeeds although TCP was asked for: the group is read over UDP, and the state
        // tells why TCP is not on.
        EXPECT_EQ (input.getTcpState(), OscInput::TcpState::notForGroup);
    }
}

namespace
{
/** Counts datagrams and whether two were ever handed over at the same time. */
class OverlapCheckingHandler final : public DatagramHandler
{
public:
    void handleDatagram (const void*, size_t, const SenderAddress& sender, Replies*) override
    {
        // exchange sets the flag and returns its old value in one step, so true means that another
        // call has not left yet.
        if (inside.exchange (true))
            overlapped = true;

        // Keeps each call inside a little longer, so that an overlap would have time to show.
        std::this_thread::sleep_for (std::chrono::microseconds (50));
        ++(sender.transport == Transport::tcp ? tcp : udp);
        inside = false;
    }

    std::atomic<bool> inside{false}, overlapped{false};
    std::atomic<int> udp{0}, tcp{0};
};
} // namespace

TEST (OscTcpInputTest, UdpAndTcpAreNeverHandedOverAtTheSameTime)
{
    OverlapCheckingHandler handler;
    OscInput input (handler);
    const int port = freePort();
    ASSERT_TRUE (input.open (port, "127.0.0.1", {true, Framing::recognise}));

    constexpr int count = 200;
    std::thread udpSender (
        [port]
        {
            juce::DatagramSocket udp (false);

            for (int i = 0; i < count; ++i)
            {
                udp.write ("127.0.0.1", port, "/udp", 4);
                std::this_thread::sleep_for (std::chrono::microseconds (100));
            }
        });

    // From here to the join no ASSERT may be used: returning early would destroy a running
    // std::thread, which ends the program.
    Client client (port);

    for (int i = 0; i < count; ++i)
    {
        client.send ("/tcp", Framing::sizePrefix);
        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }

    udpSender.join();

    // Waits up to about five seconds and stops as soon as all 200 TCP packets and at least 100
    // datagrams are counted.
    for (int i = 0; i < 500 && (handler.tcp < count || handler.udp < count / 2); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    // TCP delivers every packet, so its count is exact, while UDP gets only a lower bound.
    EXPECT_EQ (handler.tcp.load(), count);
    EXPECT_GE (handler.udp.load(), count / 2) << "a loopback burst may lose some datagrams, never most";
    EXPECT_FALSE (handler.overlapped.load());
}
