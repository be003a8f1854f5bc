/*
 * Accepts TCP connections over IPv4 and moves their bytes without blocking, so that one thread can
 * serve the listener and its connections together. After open() has bound the port, wait() is the
 * one place that sleeps: it polls the eventfd, the listening socket and the watched connections,
 * and says only that something is ready. The caller then tries accept(), read() and write(), which
 * return at once when there is nothing to do. When accept() runs out of resources it leaves a time
 * behind that the next wait() takes into account.
 */
#include "engine/platform/TcpListener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

// Closed by ~TcpConnection, not by a destructor here as in the listener's Native.
struct TcpConnection::Native
{
    int handle = -1;
};

struct TcpListener::Native
{
    int handle = -1;
    int wake = -1; // an eventfd, written by stop()
    // Kept between waits to reuse its memory: the eventfd comes first, then the listening socket,
    // then the connections.
    std::vector<pollfd> polled;
    // Out of file descriptors (or memory), a waiting connection cannot be accepted and the
    // listener stays readable: it is left alone until then, rather than tried again at once.
    std::chrono::steady_clock::time_point acceptPausedUntil{};

    // Also runs when open() gives up half way, so -1 marks a descriptor that was never obtained.
    ~Native()
    {
        for (const auto fd : {handle, wake})
            if (fd >= 0)
                ::close (fd);
    }
};

//==============================================================================
TcpConnection::TcpConnection (std::unique_ptr<Native> nativeToUse, std::uint32_t ipv4, int port)
    : native (std::move (nativeToUse))
    , peerIpv4 (ipv4)
    , peerPort (port)
{
}

TcpConnection::~TcpConnection()
{
    ::close (native->handle);
}

// The room must be above 0: recv returns 0 for an empty buffer too, which would pass for the
// peer's end.
long TcpConnection::read (std::uint8_t* into, size_t room) noexcept
{
    for (;;)
    {
        const auto received = ::recv (native->handle, into, room, MSG_DONTWAIT);

        if (received > 0)
            return (long) received;

        if (received == 0)
            return ended;

        if (errno == EINTR)
            continue;

        // An error such as ECONNRESET counts as the end, just like an orderly close.
        return errno == EAGAIN || errno == EWOULDBLOCK ? nothingYet : ended;
    }
}

// May take only part of the data. The return value is how many bytes went, 0 when the send buffer
// is full, so the caller keeps the rest for later.
long TcpConnection::write (const std::uint8_t* data, size_t size) noexcept
{
    for (;;)
    {
        // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE, which by
        // default ends the process.
        const auto sent = ::send (native->handle, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);

        if (sent >= 0)
            return (long) sent;

        if (errno == EINTR)
            continue;

        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : ended;
    }
}

//==============================================================================
std::unique_ptr<TcpListener> TcpListener::open (int port, std::uint32_t localIpv4)
{
    // Port 0 passes: bind then lets the system choose a free port.
    if (port < 0 || port > 65535)
        return nullptr;

    auto native = std::make_unique<Native>();
    // Non-blocking, because a connection that poll reported may be gone again before accept4 asks
    // for it.
    native->handle = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    native->wake = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);

    if (native->handle < 0 || native->wake < 0)
        return nullptr;

    // Binds again at once after the program's own earlier connections (TIME_WAIT); on Linux it
    // never shares a port another socket listens on.
    const int reuse = 1;
    ::setsockopt (native->handle, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof (reuse));

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons ((std::uint16_t) port);
    address.sin_addr.s_addr = htonl (localIpv4);

    if (::bind (native->handle, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0 ||
        ::listen (native->handle, 16) != 0)
        return nullptr;

    return std::unique_ptr<TcpListener> (new TcpListener (std::move (native)));
}

TcpListener::TcpListener (std::unique_ptr<Native> nativeToUse)
    : native (std::move (nativeToUse))
{
}

TcpListener::~TcpListener() = default;

std::unique_ptr<TcpConnection> TcpListener::accept()
{
    for (;;)
    {
        sockaddr_in peer{};
        socklen_t length = sizeof (peer);
        // On Linux an accepted socket does not inherit the listener's flags, so they are given
        // again.
        const int handle = ::accept4 (native->handle, reinterpret_cast<sockaddr*> (&peer), &length,
                                      SOCK_NONBLOCK | SOCK_CLOEXEC);

        if (handle < 0)
        {
            // A connection that went before it was accepted: the next may be there.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;

            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                native->acceptPausedUntil = std::chrono::steady_clock::now() + acceptPause;

            // Also reached with EAGAIN, when no connection is waiting, which is how a caller's
            // accept loop ends.
            return nullptr;
        }

        // Answers are small and go at once.
        const int noDelay = 1;
        ::setsockopt (handle, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof (noDelay));

        auto connectionNative = std::make_unique<TcpConnection::Native>();
        connectionNative->handle = handle;
        const bool isIpv4 = length >= sizeof (sockaddr_in) && peer.sin_family == AF_INET;
        return std::unique_ptr<TcpConnection> (new TcpConnection (std::move (connectionNative),
                                                                  isIpv4 ? ntohl (peer.sin_addr.s_addr) : 0u,
                                                                  isIpv4 ? (int) ntohs (peer.sin_port) : 0));
    }
}

bool TcpListener::wait (const std::vector<Watched>& watched)
{
    auto& polled = native->polled;
    polled.clear();
    polled.push_back ({native->wake, POLLIN, 0});
    // Rounded up, so that 0.4 ms left still counts as a pause of 1 ms. A time already past gives 0
    // or less, which means no pause.
    const auto pause = std::chrono::ceil<std::chrono::milliseconds> (native->acceptPausedUntil -
                                                                     std::chrono::steady_clock::now());
    const bool acceptPaused = pause.count() > 0;
    // While paused the entry stays in the list but asks for no events, so a waiting connection
    // does not end the poll.
    polled.push_back ({native->handle, (short) (acceptPaused ? 0 : POLLIN), 0});

    // POLLOUT is asked for only on request: a socket with room is writable all the time and would
    // end every wait at once.
    for (const auto& each : watched)
        polled.push_back (
            {each.connection->native->handle, (short) (POLLIN | (each.wantsToWrite ? POLLOUT : 0)), 0});

    while (! isStopped())
    {
        const int ready =
            ::poll (polled.data(), (nfds_t) polled.size(), acceptPaused ? (int) pause.count() : -1);

        if (isStopped())
            break;

        if (ready > 0 || (ready == 0 && acceptPaused))
            return true; // at the end of a pause, accepting is tried again

        // An interruption or a passing lack of memory is polled again. Other errors stop the
        // listener for good, so a caller's loop ends instead of spinning.
        if (ready < 0 && errno != EINTR && errno != ENOMEM)
        {
            stopped.store (true);
            break;
        }
    }

    return false;
}

void TcpListener::stop() noexcept
{
    // The flag is set before the write, so that a wait woken by the eventfd finds it set.
    stopped.store (true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write (native->wake, &one, sizeof (one));
}
