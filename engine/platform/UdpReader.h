#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

/** A UDP socket bound to a port on one local IPv4 address or on all of them, read by one
    thread in batches: each read waits, without a timeout, until a datagram is there and then
    takes the datagrams already waiting behind it, up to maxBatch, with their senders' addresses
    and ports as numbers. Another thread stops it: the waiting read comes back at once.

    The same socket sends the program's answers, never waiting for room.

    One implementation per platform: UdpReaderLinux.cpp (recvmmsg, woken by shutting the socket
    down), UdpReaderWindows.cpp (WSARecvFrom after a wait on the socket's event and a stop
    event). */
class UdpReader final
{
public:
    /** One datagram of the last batch; its bytes stay valid until the next read. */
    struct Datagram
    {
        const std::uint8_t* data = nullptr;
        size_t size = 0;
        std::uint32_t senderIpv4 = 0; // host order; 0 when the sender is not IPv4
        int senderPort = 0;
    };

    /** The most datagrams one read takes. */
    static constexpr size_t maxBatch = 32;
    /** Room for the largest datagram IPv4 carries (65,507 bytes of payload). */
    static constexpr size_t maxDatagramSize = 65536;
    /** What the socket's receive buffer is asked to hold: a burst of thousands of short
        messages while the reading thread is busy. The system may grant less. */
    static constexpr int wantedReceiveBufferBytes = 4 * 1024 * 1024;

    /** Binds a socket to the port on the IPv4 address (host order; 0 for every local address),
        with address reuse as every version of the program had it (a port another program
        holds without it still cannot be bound). Nothing when it cannot be bound. */
    static std::unique_ptr<UdpReader> open (int port, std::uint32_t localIpv4);

    /** Binds a socket to the port and joins the IPv4 multicast group (host order) on the
        interfaces with these addresses (on the one the system's routes choose when the list is
        empty), with address reuse, so that several programs on one computer each receive the
        group's datagrams. Nothing when it cannot be bound or joins on no interface. */
    static std::unique_ptr<UdpReader> openGroup (int port, std::uint32_t group,
                                                 const std::vector<std::uint32_t>& interfaces);

    /** Closes the socket: the reading thread must have left read() for good. */
    ~UdpReader();

    /** Waits until at least one datagram has arrived and reads those waiting, up to maxBatch,
        in arrival order (operator[]). Returns how many; 0 once stop() was called (datagrams
        still waiting are left), or when the socket failed for good. */
    size_t read();

    const Datagram& operator[] (size_t index) const noexcept { return batch[index]; }

    /** Sends one datagram from the socket's port to the IPv4 address (host order) and port
        without waiting: false when it cannot go now (the system's send buffer is full) or at
        all. Called by the reading thread. */
    bool send (const void* data, size_t size, std::uint32_t ipv4, int port) noexcept;

    /** Any thread: a read waiting now returns 0 at once, and every later one does too. */
    void stop() noexcept;
    bool isStopped() const noexcept { return stopped.load (std::memory_order_acquire); }

    /** The receive buffer the system granted, in bytes: what arrives while the reading thread
        is busy waits there, and what does not fit is dropped. */
    int getReceiveBufferBytes() const noexcept { return receiveBufferBytes; }

private:
    struct Native;

    UdpReader (std::unique_ptr<Native> nativeToUse, int grantedReceiveBufferBytes);

    std::uint8_t* slot (size_t index) const noexcept { return buffers.get() + index * maxDatagramSize; }

    std::unique_ptr<Native> native;
    // maxBatch slots of maxDatagramSize, not cleared: pages no datagram reached stay untouched.
    std::unique_ptr<std::uint8_t[]> buffers{new std::uint8_t[maxBatch * maxDatagramSize]};
    Datagram batch[maxBatch];
    std::atomic<bool> stopped{false};
    const int receiveBufferBytes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UdpReader)
};
