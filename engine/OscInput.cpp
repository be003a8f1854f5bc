#include "engine/OscInput.h"

#include "engine/ListenTarget.h"
#include "engine/OscTcpInput.h"

namespace
{
/** The IPv4 addresses of this computer's interfaces, to join a group on each. */
std::vector<std::uint32_t> interfaceAddresses()
{
    std::vector<std::uint32_t> addresses;

    for (const auto& address : juce::IPAddress::getAllAddresses (false))
        if (! address.isIPv6 && ! address.isNull())
            addresses.push_back ((std::uint32_t (address.address[0]) << 24) |
                                 (std::uint32_t (address.address[1]) << 16) |
                                 (std::uint32_t (address.address[2]) << 8) | address.address[3]);

    return addresses;
}
} // namespace

OscInput::OscInput (DatagramHandler& handlerToUse)
    : juce::Thread ("Mirvane OSC input")
    , handler (handlerToUse)
{
}

OscInput::~OscInput()
{
    close();
}

bool OscInput::open (int port, const juce::String& localAddress, const OscTcpOptions& tcpOptions)
{
    close();

    const auto target = ListenTarget::read (localAddress);

    if (! target.has_value())
        return false;

    if (! target->isGroup)
        reader = UdpReader::open (port, target->address);
    else if (target->groupInterface.has_value())
        reader = UdpReader::openGroup (port, target->address, {*target->groupInterface});
    else
        reader = UdpReader::openGroup (port, target->address, interfaceAddresses());

    if (reader == nullptr)
        return false;

    if (tcpOptions.listen && target->isGroup)
    {
        tcpState = TcpState::notForGroup;
    }
    else if (tcpOptions.listen)
    {
        handlerLock = std::make_unique<std::mutex>();
        tcp = std::make_unique<OscTcpInput> (handler, *handlerLock);
        tcpState =
            tcp->open (port, target->address, tcpOptions.framing) ? TcpState::listening : TcpState::portTaken;

        if (tcpState != TcpState::listening)
        {
            tcp.reset();
            handlerLock.reset();
        }
    }

    startThread();
    return true;
}

void OscInput::close()
{
    if (reader == nullptr)
        return;

    // Asked to exit first, the thread begins no new wait in the platform layer (its waits
    // look at threadShouldExit); then the waits in progress end: the network's, the handler's.
    signalThreadShouldExit();
    reader->stop();

    if (tcp != nullptr)
        tcp->stop();

    handler.interruptWaits();

    // Never killed, however long the datagram in hand takes: the thread may hold a lock of the
    // dispatcher's or the platform layer's.
    waitForThreadToExit (-1);

    if (tcp != nullptr)
        tcp->close();

    tcp.reset();
    handlerLock.reset();
    tcpState = TcpState::off;
    reader.reset();
}

int OscInput::getReceiveBufferBytes() const noexcept
{
    return reader != nullptr ? reader->getReceiveBufferBytes() : 0;
}

void OscInput::run()
{
    auto& from = *reader;
    auto* const lock = handlerLock.get(); // null without TCP: then no lock is taken

    while (const auto count = from.read())
    {
        // Each datagram whole before the next, within a batch too; none once asked to exit.
        for (size_t i = 0; i < count && ! threadShouldExit(); ++i)
        {
            const auto& datagram = from[i];
            const SenderAddress sender{datagram.senderIpv4, datagram.senderPort};

            if (lock == nullptr)
            {
                handler.handleDatagram (datagram.data, datagram.size, sender, this);
            }
            else
            {
                const std::lock_guard<std::mutex> locked (*lock);
                handler.handleDatagram (datagram.data, datagram.size, sender, this);
            }
        }
    }
}

bool OscInput::send (const void* data, size_t size, const SenderAddress& to)
{
    // Only to an IPv4 sender with a port: there is nowhere else to answer.
    return to.ipv4 != 0 && to.port > 0 && to.port <= 65535 && reader->send (data, size, to.ipv4, to.port);
}
