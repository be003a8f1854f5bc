// The platform layer's UDP socket over real loopback sockets: batches that keep the arrival
// order, senders as numbers, the largest and the empty datagram, a stop that ends a wait at
// once, and an answer sent back from the port. Shared with the Windows tests, so it runs on
// both implementations.

#include "engine/platform/UdpReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr std::uint32_t loopback = 0x7f000001;

struct Received
{
    std::string bytes;
    std::uint32_t senderIpv4 = 0;
    int senderPort = 0;
};

/** A port no socket holds now. */
int freePort()
{
    juce::DatagramSocket probe (false);
    return probe.bindToPort (0, "127.0.0.1") ? probe.getBoundPort() : 0;
}

/** Reads until count datagrams have arrived (the size of each batch in batchSizes), or until a
    generous time has passed: then the reader is stopped, and fewer come back. */
std::vector<Received> readDatagrams (UdpReader& reader, size_t count, std::vector<size_t>& batchSizes)
{
    std::atomic<bool> done{false};
    std::thread watchdog (
        [&]
        {
            for (int i = 0; i < 1000 && ! done; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));

            if (! done)
                reader.stop();
        });

    std::vector<Received> received;

    while (received.size() < count)
    {
        const auto batch = reader.read();

        if (batch == 0)
            break;

        batchSizes.push_back (batch);

        for (size_t i = 0; i < batch; ++i)
            received.push_back ({std::string (reinterpret_cast<const char*> (reader[i].data), reader[i].size),
                                 reader[i].senderIpv4, reader[i].senderPort});
    }

    done = true;
    watchdog.join();
    return received;
}

/** A sender on a port of its own, so its port shows who sent. (Under Wine a socket bound to
    one loopback address sends from 127.0.0.1 all the same: OscInputTest tells senders apart by
    address on Linux.) */
struct Sender
{
    Sender() { EXPECT_TRUE (socket.bindToPort (0, "127.0.0.1")); }

    void send (int port, const std::string& bytes)
    {
        ASSERT_EQ (socket.write ("127.0.0.1", port, bytes.data(), (int) bytes.size()), (int) bytes.size());
    }

    juce::DatagramSocket socket{false};
};
} // namespace

TEST (UdpReaderTest, ABurstComesInBatchesInArrivalOrderWithItsSenderAsNumbers)
{
    const int port = freePort();
    auto reader = UdpReader::open (port, loopback);
    ASSERT_NE (reader, nullptr);
    std::cout << "receive buffer granted: " << reader->getReceiveBufferBytes() << " bytes" << std::endl;
    EXPECT_GT (reader->getReceiveBufferBytes(), 0);

    // All of them waiting before the first read: more than three batches' worth.
    Sender sender;
    const size_t count = 3 * UdpReader::maxBatch + 5;

    for (size_t i = 0; i < count; ++i)
        sender.send (port, "datagram " + std::to_string (i));

    std::vector<size_t> batchSizes;
    const auto received = readDatagrams (*reader, count, batchSizes);
    ASSERT_EQ (received.size(), count);

    for (size_t i = 0; i < count; ++i)
    {
        EXPECT_EQ (received[i].bytes, "datagram " + std::to_string (i));
        EXPECT_EQ (received[i].senderIpv4, loopback);
        EXPECT_EQ (received[i].senderPort, sender.socket.getBoundPort());
    }

    EXPECT_LT (batchSizes.size(), count) << "datagrams waiting together are read together";

    for (const auto size : batchSizes)
        EXPECT_LE (size, UdpReader::maxBatch);
}

TEST (UdpReaderTest, TheLargestAndTheEmptyDatagramArriveWhole)
{
    const int port = freePort();
    auto reader = UdpReader::open (port, 0);
    ASSERT_NE (reader, nullptr);

    std::string largest (65507, '\0'); // the most IPv4 carries in one datagram

    for (size_t i = 0; i < largest.size(); ++i)
        largest[i] = (char) (i * 7 % 251);

    Sender sender;
    sender.send (port, largest);
    sender.send (port, {});
    sender.send (port, "after");

    std::vector<size_t> batchSizes;
    const auto received = readDatagrams (*reader, 3, batchSizes);
    ASSERT_EQ (received.size(), 3u);
    EXPECT_TRUE (received[0].bytes == largest) << "got " << received[0].bytes.size() << " bytes";
    EXPECT_EQ (received[1].bytes, "");
    EXPECT_EQ (received[1].senderPort, sender.socket.getBoundPort()) << "an empty datagram has a sender too";
    EXPECT_EQ (received[2].bytes, "after");
}

TEST (UdpReaderTest, StopEndsAWaitAtOnceAndEveryReadAfterIt)
{
    auto reader = UdpReader::open (freePort(), loopback);
    ASSERT_NE (reader, nullptr);

    std::atomic<bool> returned{false};
    size_t count = 1;
    std::thread waiting (
        [&]
        {
            count = reader->read();
            returned = true;
        });

    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    ASSERT_FALSE (returned) << "nothing was sent: the read waits";

    const auto start = std::chrono::steady_clock::now();
    reader->stop();
    waiting.join();
    const auto took = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start);

    // The aim is well under 100 ms (scripts/bench); the bound here only catches a wait that
    // does not end.
    std::cout << "the waiting read returned " << took.count() << " ms after stop" << std::endl;
    EXPECT_LT (took.count(), 2000.0);
    EXPECT_EQ (count, 0u);
    EXPECT_TRUE (reader->isStopped());
    EXPECT_EQ (reader->read(), 0u) << "a stopped reader does not wait again";
}

TEST (UdpReaderTest, OnlyPortsFrom0To65535CanBeOpened)
{
    // (An address of no interface here is refused on Linux and Windows, not under Wine:
    // OscInputTest checks it on Linux.)
    for (const int port : {-1, 65536, 70000})
        EXPECT_EQ (UdpReader::open (port, loopback), nullptr) << port;

    EXPECT_NE (UdpReader::open (0, loopback), nullptr) << "0: the system picks a free port";
}

TEST (UdpReaderTest, AnAnswerLeavesFromThePortsOwnNumberWithoutWaiting)
{
    const int port = freePort();
    auto reader = UdpReader::open (port, loopback);
    ASSERT_NE (reader, nullptr);

    Sender peer;
    peer.send (port, "ping");
    std::vector<size_t> batchSizes;
    const auto received = readDatagrams (*reader, 1, batchSizes);
    ASSERT_EQ (received.size(), 1u);

    // Back to where the datagram came from, from the socket that took it.
    const std::string answer = "pong";
    EXPECT_TRUE (reader->send (answer.data(), answer.size(), received[0].senderIpv4, received[0].senderPort));

    ASSERT_EQ (peer.socket.waitUntilReady (true, 5000), 1) << "no answer came";
    char buffer[64];
    juce::String fromAddress;
    int fromPort = 0;
    const auto size = peer.socket.read (buffer, sizeof (buffer), false, fromAddress, fromPort);
    EXPECT_EQ (std::string (buffer, (size_t) std::max (size, 0)), answer);
    EXPECT_EQ (fromPort, port);
}
