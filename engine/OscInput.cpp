#include "engine/OscInput.h"

#include "engine/Ipv4.h"

OscInput::OscInput (DatagramHandler& handlerToUse)
    : handler (handlerToUse)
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

    thread = std::thread ([this, &from = *reader] { run (from); });
    return true;
}

void OscInput::close()
{
    if (reader == nullptr)
        return;

    // The thread is never killed: it may be holding a lock of the dispatcher's or the
    // platform layer's. It leaves at once from its wait, or after the datagram in hand.
    reader->stop();
    thread.join();
    reader.reset();
}

int OscInput::getReceiveBufferBytes() const noexcept
{
    return reader != nullptr ? reader->getReceiveBufferBytes() : 0;
}

void OscInput::run (UdpReader& from)
{
    juce::Thread::setCurrentThreadName ("Mirvane OSC input");

    while (const auto count = from.read())
    {
        // Each datagram whole before the next, within a batch too; none once asked to stop.
        for (size_t i = 0; i < count && ! from.isStopped(); ++i)
        {
            const auto& datagram = from[i];
            handler.handleDatagram (datagram.data, datagram.size, {datagram.senderIpv4, datagram.senderPort});
        }
    }
}
