#include "engine/OscInput.h"

#include "engine/Ipv4.h"

OscInput::OscInput (DatagramHandler& handlerToUse)
    : juce::Thread ("Mirvane OSC input")
    , handler (handlerToUse)
{
}

OscInput::~OscInput()
{
    close();
}

bool OscInput::open (int port, const juce::String& localAddress)
{
    close();

    const auto address =
        localAddress.isEmpty() ? std::optional<juce::uint32> (0) : Ipv4::parse (localAddress);

    if (! address.has_value())
        return false;

    reader = UdpReader::open (port, *address);

    if (reader == nullptr)
        return false;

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
    handler.interruptWaits();

    // Never killed, however long the datagram in hand takes: the thread may hold a lock of the
    // dispatcher's or the platform layer's.
    waitForThreadToExit (-1);
    reader.reset();
}

int OscInput::getReceiveBufferBytes() const noexcept
{
    return reader != nullptr ? reader->getReceiveBufferBytes() : 0;
}

void OscInput::run()
{
    auto& from = *reader;

    while (const auto count = from.read())
    {
        // Each datagram whole before the next, within a batch too; none once asked to exit.
        for (size_t i = 0; i < count && ! threadShouldExit(); ++i)
        {
            const auto& datagram = from[i];
            handler.handleDatagram (datagram.data, datagram.size, {datagram.senderIpv4, datagram.senderPort});
        }
    }
}
