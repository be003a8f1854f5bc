#pragma once

#include "Clock.h"

#include <cstdint>
#include <vector>

namespace Bench
{
/** Sends the benchmark's one message (or another datagram) to a port on 127.0.0.1 and
    timestamps every send. */
class Sender
{
public:
    explicit Sender (int port);
    Sender (int port, std::vector<std::uint8_t> datagramToSend);
    ~Sender();

    Sender (const Sender&) = delete;
    Sender& operator= (const Sender&) = delete;

    /** Sends the datagram once; returns the time just before it left. */
    Nanos send();

    /** Sends count datagrams at the rate, catching up in bursts when a wake-up came late.
        Returns the times of the sends. */
    std::vector<Nanos> sendPaced (int count, Nanos interval);

    /** Sends count datagrams back to back, as fast as the system takes them; returns how many
        it took. */
    int sendBurst (int count);

private:
    int handle = -1;
    std::vector<std::uint8_t> datagram;
};
} // namespace Bench
