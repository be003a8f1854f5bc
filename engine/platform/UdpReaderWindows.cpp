#include "engine/platform/UdpReader.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

struct UdpReader::Native
{
    bool started = false; // Windows Sockets started for this reader (WSAStartup counts)
    SOCKET handle = INVALID_SOCKET;
    // Set by the socket when a datagram is waiting (WSAEventSelect); reset by the wait it ends.
    HANDLE readable = nullptr;
    // Set by stop(), and never reset.
    HANDLE stopping = nullptr;

    ~Native()
    {
        if (handle != INVALID_SOCKET)
            ::closesocket (handle);

        for (auto event : {readable, stopping})
            if (event != nullptr)
                ::CloseHandle (event);

        if (started)
            ::WSACleanup();
    }
};

namespace
{
/** Asks for the receive buffer the reader wants and returns what was granted. */
int askForReceiveBuffer (SOCKET handle)
{
    const int wanted = UdpReader::wantedReceiveBufferBytes;
    ::setsockopt (handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*> (&wanted), sizeof (wanted));

    int granted = 0;
    int length = sizeof (granted);

    if (::getsockopt (handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*> (&granted), &length) != 0)
        return 0;

    return granted;
}
} // namespace

namespace
{
bool joinGroup (SOCKET handle, std::uint32_t group, std::uint32_t interfaceIpv4)
{
    ip_mreq request{};
    request.imr_multiaddr.s_addr = htonl (group);
    request.imr_interface.s_addr = htonl (interfaceIpv4);
    return ::setsockopt (handle, IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*> (&request),
                         sizeof (request)) == 0;
}
} // namespace

std::unique_ptr<UdpReader> UdpReader::openGroup (int port, std::uint32_t group,
                                                 const std::vector<std::uint32_t>& interfaces)
{
    // Windows binds no socket to a group's address: every address, then the joins.
    auto reader = open (port, 0);

    if (reader == nullptr)
        return nullptr;

    bool joined = false;

    if (interfaces.empty())
        joined = joinGroup (reader->native->handle, group, INADDR_ANY);

    for (const auto interfaceIpv4 : interfaces)
        joined = joinGroup (reader->native->handle, group, interfaceIpv4) || joined;

    if (! joined)
        return nullptr;

    return reader;
}

std::unique_ptr<UdpReader> UdpReader::open (int port, std::uint32_t localIpv4)
{
    if (port < 0 || port > 65535)
        return nullptr;

    auto native = std::make_unique<Native>();
    WSADATA data;
    native->started = ::WSAStartup (MAKEWORD (2, 2), &data) == 0;

    if (! native->started)
        return nullptr;

    native->handle = ::socket (AF_INET, SOCK_DGRAM, IPPROTO_UDP);

    if (native->handle == INVALID_SOCKET)
        return nullptr;

    // As every version of the program had it.
    const BOOL reuse = TRUE;
    ::setsockopt (native->handle, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*> (&reuse),
                  sizeof (reuse));
    const auto granted = askForReceiveBuffer (native->handle);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons ((u_short) port);
    address.sin_addr.s_addr = htonl (localIpv4);

    if (::bind (native->handle, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
        return nullptr;

    native->readable = ::CreateEventW (nullptr, FALSE, FALSE, nullptr);
    native->stopping = ::CreateEventW (nullptr, TRUE, FALSE, nullptr);

    // The socket becomes non-blocking: reads wait on its event instead.
    if (native->readable == nullptr || native->stopping == nullptr ||
        ::WSAEventSelect (native->handle, native->readable, FD_READ) != 0)
        return nullptr;

    return std::unique_ptr<UdpReader> (new UdpReader (std::move (native), granted));
}

UdpReader::UdpReader (std::unique_ptr<Native> nativeToUse, int grantedReceiveBufferBytes)
    : native (std::move (nativeToUse))
    , receiveBufferBytes (grantedReceiveBufferBytes)
{
}

UdpReader::~UdpReader() = default;

size_t UdpReader::read()
{
    auto& n = *native;

    while (! isStopped())
    {
        // The stop event first: when both are set, the wait names the first.
        const HANDLE events[] = {n.stopping, n.readable};
        const auto woken = ::WaitForMultipleObjects (2, events, FALSE, INFINITE);

        if (isStopped() || woken != WAIT_OBJECT_0 + 1)
            break;

        // Every datagram read re-arms the socket's event while more are waiting, so those left
        // after a full batch wake the next wait at once.
        size_t count = 0;

        while (count < maxBatch)
        {
            WSABUF buffer{(ULONG) maxDatagramSize, reinterpret_cast<CHAR*> (slot (count))};
            sockaddr_in sender{};
            INT senderLength = sizeof (sender);
            DWORD received = 0, flags = 0;

            if (::WSARecvFrom (n.handle, &buffer, 1, &received, &flags, reinterpret_cast<sockaddr*> (&sender),
                               &senderLength, nullptr, nullptr) != 0)
            {
                const auto error = ::WSAGetLastError();

                if (error == WSAEWOULDBLOCK)
                    break;

                // An ICMP report about an earlier datagram, a call interrupted, a datagram too
                // large for IPv4: read on.
                if (error == WSAECONNRESET || error == WSAEINTR || error == WSAENOBUFS ||
                    error == WSAEMSGSIZE)
                    continue;

                // Anything else is the socket's end; reading it again would only fail again.
                stopped.store (true);
                return 0;
            }

            const bool isIpv4 = senderLength >= (INT) sizeof (sockaddr_in) && sender.sin_family == AF_INET;
            batch[count] = {slot (count), (size_t) received, isIpv4 ? ntohl (sender.sin_addr.s_addr) : 0u,
                            isIpv4 ? (int) ntohs (sender.sin_port) : 0};
            ++count;
        }

        if (count > 0)
            return count;
    }

    return 0;
}

bool UdpReader::send (const void* data, size_t size, std::uint32_t ipv4, int port) noexcept
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons ((u_short) port);
    to.sin_addr.s_addr = htonl (ipv4);

    // WSAEventSelect made the socket non-blocking: a full send buffer is WSAEWOULDBLOCK.
    const auto sent = ::sendto (native->handle, static_cast<const char*> (data), (int) size, 0,
                                reinterpret_cast<const sockaddr*> (&to), sizeof (to));
    return sent != SOCKET_ERROR && (size_t) sent == size;
}

void UdpReader::stop() noexcept
{
    stopped.store (true);
    ::SetEvent (native->stopping);
}
