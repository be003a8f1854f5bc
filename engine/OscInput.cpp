#include "engine/OscInput.h"

#include "engine/OscDatagram.h"

struct OscInput::Datagram final : public juce::Message
{
    std::vector<juce::OSCMessage> messages;
};

OscInput::OscInput()
    : juce::Thread ("Mirvane OSC input")
{
}

OscInput::~OscInput()
{
    disconnect();
}

bool OscInput::connect (int port)
{
    disconnect();

    auto newSocket = std::make_unique<juce::DatagramSocket> (false);

    if (! newSocket->bindToPort (port))
        return false;

    socket = std::move (newSocket);
    startThread();
    return true;
}

void OscInput::disconnect()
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
    juce::HeapBlock<char> buffer (65536);

    while (! threadShouldExit())
    {
        if (pendingDatagrams.load() >= maxPendingDatagrams)
        {
            wait (2);
            continue;
        }

        const auto ready = socket->waitUntilReady (true, 100);

        if (ready < 0 || threadShouldExit())
            return;

        if (ready == 0)
            continue;

        const auto bytesRead = socket->read (buffer.getData(), 65536, false);

        if (bytesRead <= 0)
            continue;

        if (auto messages = OscDatagram::read (buffer.getData(), (size_t) bytesRead);
            messages && ! messages->empty())
        {
            auto* datagram = new Datagram();
            datagram->messages = std::move (*messages);
            ++pendingDatagrams;
            postMessage (datagram);
        }
    }
}

void OscInput::handleMessage (const juce::Message& message)
{
    if (auto* datagram = dynamic_cast<const Datagram*> (&message))
    {
        --pendingDatagrams;

        for (const auto& oscMessage : datagram->messages)
            if (onMessage != nullptr)
                onMessage (oscMessage);
    }
}
