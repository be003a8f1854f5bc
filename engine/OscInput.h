#pragma once

#include <juce_events/juce_events.h>
#include <juce_osc/juce_osc.h>

#include <atomic>
#include <functional>

/** The UDP port the program listens on: a socket bound to all local addresses, a thread that
    reads it, and the strict datagram reader (OscDatagram). The messages of each datagram
    are handed to onMessage on the message thread, in the order they arrived. Datagrams
    that are not well-formed OSC are dropped without a word.

    While the message thread is maxPendingDatagrams behind, the thread stops reading: the
    socket's buffer fills and the system drops what does not fit (and counts it), so a
    flood costs no more memory than that many datagrams. */
class OscInput final : private juce::Thread, private juce::MessageListener
{
public:
    OscInput();
    ~OscInput() override;

    /** Closes the port in use, then opens this one; false when it cannot be bound, and the
        input then stays closed. */
    bool connect (int port);
    void disconnect();

    std::function<void (const juce::OSCMessage&)> onMessage;

    static constexpr int maxPendingDatagrams = 4096;

private:
    struct Datagram;

    void run() override;
    void handleMessage (const juce::Message&) override;

    std::unique_ptr<juce::DatagramSocket> socket;
    std::atomic<int> pendingDatagrams{0};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OscInput)
};
