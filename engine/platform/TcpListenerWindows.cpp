#include "engine/platform/TcpListener.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

struct TcpListener::Native
{
    bool started = false; // Windows Sockets started for this listener (WSAStartup counts)
    SOCKET handle = INVALID_SOCKET;
    // Set by any of the sockets (WSAEventSelect: a connection to accept, bytes, an end, room to
    // write); reset by the wait it ends.
    HANDLE active = nullptr;
    // Set by stop(), and never reset.
    HANDLE stopping = nullptr;

    ~Native()
    {
        if (handle != INVALID_SOCKET)
            ::closesocket (handle);

        for (auto event : {active, stopping})
            if (event != nullptr)
                ::CloseHandle (event);

        if (started)
            ::WSACleanup();
    }
};

struct TcpConnection::Native
{
    SOCKET handle = INVALID_SOCKET;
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
    ::closesocket (native->handle);
}

long TcpConnection::read (std::uint8_t* into, size_t room) noexcept
{
    // Every recv re-arms the socket's FD_READ, so bytes left behind wake the next wait.
    const int received = ::recv (native->handle, reinterpret_cast<char*> (into), (int) room, 0);

    if (received > 0)
        return received;

    if (received == 0)
        return ended;

    const auto error = ::WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINTR ? nothingYet : ended;
}

long TcpConnection::write (const std::uint8_t* data, size_t size) noexcept
{
    // A send that finds the buffer full arms FD_WRITE: the event is set once there is room.
    const int sent = ::send (native->handle, reinterpret_cast<const char*> (data), (int) size, 0);

    if (sent != SOCKET_ERROR)
        return sent;

    const auto error = ::WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINTR ? 0 : ended;
}

//==============================================================================
std::unique_ptr<TcpListener> TcpListener::open (int port, std::uint32_t localIpv4)
{
    if (port < 0 || port > 65535)
        return nullptr;

    auto native = std::make_unique<Native>();
    WSADATA data;
    native->started = ::WSAStartup (MAKEWORD (2, 2), &data) == 0;

    if (! native->started)
        return nullptr;

    native->handle = ::socket (AF_INET, SOCK_STREAM, IPPROTO_TCP);

    if (native->handle == INVALID_SOCKET)
        return nullptr;

    // Windows would let another socket take a listening port over with SO_REUSEADDR: this one
    // keeps the port to itself.
    const BOOL exclusive = TRUE;
    ::setsockopt (native->handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*> (&exclusive),
                  sizeof (exclusive));

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons ((u_short) port);
    address.sin_addr.s_addr = htonl (localIpv4);

    if (::bind (native->handle, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0 ||
        ::listen (native->handle, 16) != 0)
        return nullptr;

    native->active = ::CreateEventW (nullptr, FALSE, FALSE, nullptr);
    native->stopping = ::CreateEventW (nullptr, TRUE, FALSE, nullptr);

    // The socket becomes non-blocking, and so does every connection it accepts.
    if (native->active == nullptr || native->stopping == nullptr ||
        ::WSAEventSelect (native->handle, native->active, FD_ACCEPT) != 0)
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
        int length = sizeof (peer);
        // Re-arms FD_ACCEPT while more connections wait.
        const auto handle = ::accept (native->handle, reinterpret_cast<sockaddr*> (&peer), &length);

        if (handle == INVALID_SOCKET)
        {
            const auto error = ::WSAGetLastError();

            if (error == WSAECONNRESET || error == WSAEINTR)
                continue;

            return nullptr;
        }

        if (::WSAEventSelect (handle, native->active, FD_READ | FD_WRITE | FD_CLOSE) != 0)
        {
            ::closesocket (handle);
            continue;
        }

        auto connectionNative = std::make_unique<TcpConnection::Native>();
        connectionNative->handle = handle;

        const BOOL noDelay = TRUE;
        ::setsockopt (handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*> (&noDelay),
                      sizeof (noDelay));

        const bool isIpv4 = length >= (int) sizeof (sockaddr_in) && peer.sin_family == AF_INET;
        return std::unique_ptr<TcpConnection> (new TcpConnection (std::move (connectionNative),
                                                                  isIpv4 ? ntohl (peer.sin_addr.s_addr) : 0u,
                                                                  isIpv4 ? (int) ntohs (peer.sin_port) : 0));
    }
}

bool TcpListener::wait (const std::vector<Watched>&)
{
    // Every socket sets the same event; the caller then tries each one.
    const HANDLE events[] = {native->stopping, native->active};

    while (! isStopped())
    {
        const auto woken = ::WaitForMultipleObjects (2, events, FALSE, INFINITE);

        if (isStopped())
            break;

        if (woken == WAIT_OBJECT_0 + 1)
            return true;

        if (woken == WAIT_FAILED)
        {
            stopped.store (true);
            break;
        }
    }

    return false;
}

void TcpListener::stop() noexcept
{
    stopped.store (true);
    ::SetEvent (native->stopping);
}
