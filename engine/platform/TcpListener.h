#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

/** One accepted TCP connection: non-blocking reads and writes, closed when deleted. */
class TcpConnection final
{
public:
    ~TcpConnection();

    /** What read() returns besides a number of bytes. */
    static constexpr long nothingYet = 0; // nothing waiting now
    static constexpr long ended = -1;     // the peer closed the connection, or it failed

    /** Takes what has arrived, up to room bytes, without waiting: how many, nothingYet or ended. */
    long read (std::uint8_t* into, size_t room) noexcept;

    /** Hands the system what its send buffer takes now, without waiting: how many bytes (0 when
        it is full), or ended. */
    long write (const std::uint8_t* data, size_t size) noexcept;

    std::uint32_t getPeerIpv4() const noexcept { return peerIpv4; } // host order
    int getPeerPort() const noexcept { return peerPort; }

private:
    friend class TcpListener;
    struct Native;

    TcpConnection (std::unique_ptr<Native> nativeToUse, std::uint32_t ipv4, int port);

    std::unique_ptr<Native> native;
    const std::uint32_t peerIpv4;
    const int peerPort;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TcpConnection)
};

/** A listening TCP socket on a port of one local IPv4 address or of all of them, and the wait
    of the one thread that serves it and its connections: every socket is non-blocking, and
    wait() returns when any of them may have something to do (a connection to accept, bytes
    or an end to read, room to write where asked) or when another thread called stop().

    One implementation per platform: TcpListenerLinux.cpp (poll, woken by an eventfd),
    TcpListenerWindows.cpp (one event for every socket through WSAEventSelect, and a stop
    event). */
class TcpListener final
{
public:
    /** How long accepting waits after the system had no room for another connection (out of
        file descriptors): the connection stays waiting, and the serving thread does not spin. */
    static constexpr std::chrono::milliseconds acceptPause{100};

    /** Listens on the port of the IPv4 address (host order; 0 for every local address). A port
        another program listens on is refused (on Windows too, where the socket asks for it
        alone). Nothing when it cannot listen. */
    static std::unique_ptr<TcpListener> open (int port, std::uint32_t localIpv4);

    /** Closes the listening socket: the serving thread must have left wait() for good, and
        every connection it accepted must be closed first. */
    ~TcpListener();

    /** The next connection waiting to be accepted, or nothing. */
    std::unique_ptr<TcpConnection> accept();

    /** A connection wait() watches, and whether room to write is awaited too. */
    struct Watched
    {
        TcpConnection* connection = nullptr;
        bool wantsToWrite = false;
    };

    /** Waits, without a timeout, until the listener or a watched connection may have something
        to do: the caller then tries each without waiting. False once stop() was called. */
    bool wait (const std::vector<Watched>& watched);

    /** Any thread: a wait now returns false at once, and every later one too. */
    void stop() noexcept;
    bool isStopped() const noexcept { return stopped.load (std::memory_order_acquire); }

private:
    struct Native;

    explicit TcpListener (std::unique_ptr<Native> nativeToUse);

    std::unique_ptr<Native> native;
    std::atomic<bool> stopped{false};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TcpListener)
};
