#include "engine/platform/UdpReader.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

struct UdpReader::Native
{
    int handle = -1;
    mmsghdr headers[maxBatch]{};
    iovec slots[maxBatch]{};
    sockaddr_in senders[maxBatch]{};
};

namespace
{
/** Asks for the receive buffer the reader wants and returns what was granted. SO_RCVBUFFORCE
    passes the system's limit (net.core.rmem_max) where the program may (CAP_NET_ADMIN);
    SO_RCVBUF is granted up to that limit. The system doubles what it grants (room for its own
    bookkeeping) and reports the double. */
int askForReceiveBuffer (int handle)
{
    const int wanted = UdpReader::wantedReceiveBufferBytes;

    if (::setsockopt (handle, SOL_SOCKET, SO_RCVBUFFORCE, &wanted, sizeof (wanted)) != 0)
        ::setsockopt (handle, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof (wanted));

    int reported = 0;
    socklen_t length = sizeof (reported);

    if (::getsockopt (handle, SOL_SOCKET, SO_RCVBUF, &reported, &length) != 0)
        return 0;

    return reported / 2;
}

/** Errors after which the next read may well succeed. */
bool isPassing (int error)
{
    return error == EINTR || error == EAGAIN || error == ENOMEM || error == ENOBUFS;
}
} // namespace

namespace
{
/** A socket bound to the port on the address (host order), or -1. */
int openBound (int port, std::uint32_t ipv4, int& granted)
{
    if (port < 0 || port > 65535)
        return -1;

    const int handle = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);

    if (handle < 0)
        return -1;

    // Two UDP sockets share a port on Linux only when both ask for it.
    const int reuse = 1;
    ::setsockopt (handle, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof (reuse));
    granted = askForReceiveBuffer (handle);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons ((std::uint16_t) port);
    address.sin_addr.s_addr = htonl (ipv4);

    if (::bind (handle, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (handle);
        return -1;
    }

    return handle;
}

bool joinGroup (int handle, std::uint32_t group, std::uint32_t interfaceIpv4)
{
    ip_mreq request{};
    request.imr_multiaddr.s_addr = htonl (group);
    request.imr_interface.s_addr = htonl (interfaceIpv4);
    return ::setsockopt (handle, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof (request)) == 0;
}
} // namespace

std::unique_ptr<UdpReader> UdpReader::open (int port, std::uint32_t localIpv4)
{
    int granted = 0;
    const int handle = openBound (port, localIpv4, granted);

    if (handle < 0)
        return nullptr;

    auto native = std::make_unique<Native>();
    native->handle = handle;
    return std::unique_ptr<UdpReader> (new UdpReader (std::move (native), granted));
}

std::unique_ptr<UdpReader> UdpReader::openGroup (int port, std::uint32_t group,
                                                 const std::vector<std::uint32_t>& interfaces)
{
    // Bound to the group's address, the socket takes only the group's datagrams to the port.
    int granted = 0;
    const int handle = openBound (port, group, granted);

    if (handle < 0)
        return nullptr;

    bool joined = false;

    if (interfaces.empty())
        joined = joinGroup (handle, group, INADDR_ANY);

    // The same interface twice (two of its addresses) is refused the second time: one is enough.
    for (const auto interfaceIpv4 : interfaces)
        joined = joinGroup (handle, group, interfaceIpv4) || joined;

    if (! joined)
    {
        ::close (handle);
        return nullptr;
    }

    auto native = std::make_unique<Native>();
    native->handle = handle;
    return std::unique_ptr<UdpReader> (new UdpReader (std::move (native), granted));
}

UdpReader::UdpReader (std::unique_ptr<Native> nativeToUse, int grantedReceiveBufferBytes)
    : native (std::move (nativeToUse))
    , receiveBufferBytes (grantedReceiveBufferBytes)
{
    for (size_t i = 0; i < maxBatch; ++i)
    {
        native->slots[i] = {slot (i), maxDatagramSize};
        auto& header = native->headers[i].msg_hdr;
        header.msg_iov = &native->slots[i];
        header.msg_iovlen = 1;
        header.msg_name = &native->senders[i];
    }
}

UdpReader::~UdpReader()
{
    ::close (native->handle);
}

size_t UdpReader::read()
{
    auto& n = *native;

    while (! isStopped())
    {
        for (auto& header : n.headers)
            header.msg_hdr.msg_namelen = sizeof (sockaddr_in);

        // Blocks until one datagram is there, then takes those already waiting behind it.
        const int count = ::recvmmsg (n.handle, n.headers, (unsigned int) maxBatch, MSG_WAITFORONE, nullptr);

        // stop() shuts the socket down, which brings this call back with an empty "datagram"
        // from nobody: it is not handed on.
        if (isStopped())
            break;

        if (count > 0)
        {
            for (size_t i = 0; i < (size_t) count; ++i)
            {
                const auto& header = n.headers[i];
                const auto& sender = n.senders[i];
                const bool isIpv4 =
                    header.msg_hdr.msg_namelen >= sizeof (sockaddr_in) && sender.sin_family == AF_INET;

                batch[i] = {slot (i), header.msg_len, isIpv4 ? ntohl (sender.sin_addr.s_addr) : 0u,
                            isIpv4 ? (int) ntohs (sender.sin_port) : 0};
            }

            return (size_t) count;
        }

        if (count < 0 && isPassing (errno))
            continue;

        // Anything else is the socket's end; reading it again would only fail again.
        stopped.store (true);
    }

    return 0;
}

bool UdpReader::send (const void* data, size_t size, std::uint32_t ipv4, int port) noexcept
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons ((std::uint16_t) port);
    to.sin_addr.s_addr = htonl (ipv4);

    // The socket blocks for reads; this one send does not wait for room.
    const auto sent = ::sendto (native->handle, data, size, MSG_DONTWAIT | MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*> (&to), sizeof (to));
    return sent >= 0 && (size_t) sent == size;
}

void UdpReader::stop() noexcept
{
    stopped.store (true);
    // Wakes a read blocked in recvmmsg, and makes every later one return at once: a shut
    // down socket has nothing more to wait for. (An unconnected socket reports ENOTCONN, and
    // is shut down all the same.) It is closed only once the reading thread has left.
    ::shutdown (native->handle, SHUT_RD);
}
