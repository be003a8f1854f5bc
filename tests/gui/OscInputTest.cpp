// The listening socket over real loopback sockets: every datagram handed over once, in
// arrival order, with its sender; bound to one local address or to all of them.

#include "engine/OscInput.h"
#include "support/Network.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace
{
struct Received
{
    std::string bytes;
    juce::String sender;
};

class Recorder final : public DatagramHandler
{
public:
    void handleDatagram (const void* data, size_t size, const SenderAddress& sender) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        received.push_back ({std::string (static_cast<const char*> (data), size), sender.toString()});
    }

    std::vector<Received> get() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return received;
    }

    /** Waits (up to a generous bound) until count datagrams have been handed over. */
    bool waitFor (size_t count) const
    {
        for (int i = 0; i < 500 && get().size() < count; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        return get().size() >= count;
    }

private:
    mutable std::mutex lock;
    std::vector<Received> received;
};
} // namespace

TEST (OscInputTest, HandsOverEveryDatagramOnceInArrivalOrderWithItsSender)
{
    Recorder recorder;
    OscInput input (recorder);
    const int port = Network::findFreePort();
    ASSERT_TRUE (input.open (port));

    juce::DatagramSocket sender (false);
    ASSERT_TRUE (sender.bindToPort (0, "127.0.0.5"));
    const int numDatagrams = 2000;

    for (int i = 0; i < numDatagrams; ++i)
    {
        const auto text = std::to_string (i);
        ASSERT_EQ (sender.write ("127.0.0.1", port, text.data(), (int) text.size()), (int) text.size());

        if (i % 100 == 99) // paced, so the socket's buffer never overflows
        {
            ASSERT_TRUE (recorder.waitFor ((size_t) i + 1));
        }
    }

    ASSERT_TRUE (recorder.waitFor (numDatagrams));
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    const auto received = recorder.get();
    ASSERT_EQ (received.size(), (size_t) numDatagrams);

    for (int i = 0; i < numDatagrams; ++i)
    {
        ASSERT_EQ (received[(size_t) i].bytes, std::to_string (i));
        ASSERT_EQ (received[(size_t) i].sender, "127.0.0.5:" + juce::String (sender.getBoundPort()));
    }
}

TEST (OscInputTest, AListenAddressLimitsWhatArrives)
{
    struct Case
    {
        const char* listenAddress;
        const char* sentTo;
        bool arrives;
    };

    const Case cases[] = {
        {"", "127.0.0.1", true},
        {"", "127.0.0.2", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.listenAddress) + " <- " + c.sentTo);
        Recorder recorder;
        OscInput input (recorder);
        const int port = Network::findFreePort();
        ASSERT_TRUE (input.open (port, c.listenAddress));

        juce::DatagramSocket sender (false);
        sender.write (c.sentTo, port, "x", 1);
        // The marker goes to the listening address itself: once it is there, the first
        // datagram has arrived or never will.
        sender.write (juce::String (c.listenAddress).isEmpty() ? "127.0.0.1" : c.listenAddress, port, "end",
                      3);

        ASSERT_TRUE (recorder.waitFor (c.arrives ? 2 : 1));
        const auto received = recorder.get();
        EXPECT_EQ (received.size(), c.arrives ? 2u : 1u);
        EXPECT_EQ (received.back().bytes, "end");
    }
}

TEST (OscInputTest, AnAddressThatIsNotLocalLeavesThePortClosed)
{
    Recorder recorder;
    OscInput input (recorder);
    EXPECT_FALSE (input.open (Network::findFreePort(), "192.0.2.1")) << "an address of no interface here";
}
