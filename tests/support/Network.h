#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

/** Loopback helpers for tests: free ports and sockets that hold a port exclusively. */
namespace Network
{
/** A UDP socket bound to 127.0.0.1 without address reuse; port 0 picks a free one. */
class HeldPort
{
public:
    explicit HeldPort (int port = 0)
    {
        handle = ::socket (AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

        if (::bind (handle, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0)
        {
            socklen_t length = sizeof (address);
            ::getsockname (handle, reinterpret_cast<sockaddr*> (&address), &length);
            boundPort = ntohs (address.sin_port);
        }
    }

    ~HeldPort() { ::close (handle); }

    HeldPort (const HeldPort&) = delete;
    HeldPort& operator= (const HeldPort&) = delete;

    int getPort() const { return boundPort; }

private:
    int handle = -1;
    int boundPort = 0;
};

/** A port that was free a moment ago. */
inline int findFreePort()
{
    HeldPort probe;
    return probe.getPort();
}
} // namespace Network
