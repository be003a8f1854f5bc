#include "Sender.h"

#include "BenchTable.h"
#include "support/OscWire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Bench
{
Sender::Sender (int port)
    : Sender (port,
              OscWire::message (BenchTable::messageAddress, ",i", OscWire::int32 (BenchTable::messageValue)))
{
}

Sender::Sender (int port, std::vector<std::uint8_t> datagramToSend)
    : datagram (std::move (datagramToSend))
{
    handle = ::socket (AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons ((std::uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ::connect (handle, reinterpret_cast<sockaddr*> (&address), sizeof (address));
}

Sender::~Sender()
{
    ::close (handle);
}

Nanos Sender::send()
{
    const auto sent = now();
    [[maybe_unused]] const auto written = ::send (handle, datagram.data(), datagram.size(), 0);
    return sent;
}

std::vector<Nanos> Sender::sendPaced (int count, Nanos interval)
{
    std::vector<Nanos> times ((size_t) count);
    const auto start = now() + millis;

    for (int i = 0; i < count; ++i)
    {
        const auto due = start + (Nanos) i * interval;

        if (now() < due)
            sleepUntil (due);

        times[(size_t) i] = send();
    }

    return times;
}

int Sender::sendBurst (int count)
{
    int taken = 0;

    for (int i = 0; i < count; ++i)
        if (::send (handle, datagram.data(), datagram.size(), 0) == (ssize_t) datagram.size())
            ++taken;

    return taken;
}
} // namespace Bench
