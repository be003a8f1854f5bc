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

    auto newSocket = std::make_unique<juce::DatagramSocket> (false);

    if (! newSocket->bindToPort (port, localAddress))
        return false;

    socket = std::move (newSocket);
    startThread();
    return true;
}

void OscInput::close()
{
    if (socket == nullptr)
        return;

    signalThreadShouldExit();
    socket->shutdown();
    stopThread (10000);
    socket.reset();
}

void OscInput::run()
{
    juce::HeapBlock<char> buffer (maxDatagramSize);
    juce::String senderText;
    int senderPort = 0;

    while (! threadShouldExit())
    {
        const auto ready = socket->waitUntilReady (true, 100);

        if (ready < 0 || threadShouldExit())
            return;

        if (ready == 0)
            continue;

        const auto bytesRead =
            socket->read (buffer.getData(), maxDatagramSize, false, senderText, senderPort);

        if (bytesRead < 0 || threadShouldExit())
            continue;

        // The system names the sender in dotted text; 0 stands for a sender that is not IPv4.
        handler.handleDatagram (buffer.getData(), (size_t) bytesRead,
                                {Ipv4::parse (senderText).value_or (0), senderPort});
    }
}
