// The listening socket over real loopback sockets: every datagram handed over once, in
// arrival order, with its sender; bound to one local address or to all of them.

#include "engine/OscInput.h"
#include "support/Network.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <iostream>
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
    void handleDatagram (const void* data, size_t size, const SenderAddress& sender, Replies*) override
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

TEST (OscInputTest, ClosingWhileTheThreadWaitsForDatagramsEndsTheWaitAtOnce)
{
    Recorder recorder;
    OscInput input (recorder);
    ASSERT_TRUE (input.open (Network::findFreePort()));
    std::this_thread::sleep_for (std::chrono::milliseconds (200)); // the thread is waiting now

    const auto start = std::chrono::steady_clock::now();
    input.close();
    const auto took = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start);

    // The aim is well under 100 ms (scripts/bench); the bound here only catches a wait that
    // does not end.
    std::cout << "close took " << took.count() << " ms" << std::endl;
    EXPECT_LT (took.count(), 2000.0);
    EXPECT_FALSE (input.isOpen());
}

TEST (OscInputTest, ClosingFinishesTheDatagramInHandAndHandsOverNoOther)
{
    // A handler busy with the first datagram, as a key press on its way out would be: close
    // waits for it (the thread is never cut off in the middle) and drops what waits behind.
    class BlockingHandler final : public DatagramHandler
    {
    public:
        void handleDatagram (const void*, size_t, const SenderAddress&, Replies*) override
        {
            std::unique_lock<std::mutex> guard (lock);
            ++handled;
            changed.notify_all();
            changed.wait (guard, [this] { return released; });
        }

        std::mutex lock;
        std::condition_variable changed;
        int handled = 0;
        bool released = false;
    };

    BlockingHandler handler;
    OscInput input (handler);
    const int port = Network::findFreePort();
    ASSERT_TRUE (input.open (port));

    juce::DatagramSocket sender (false);

    for (int i = 0; i < 5; ++i)
        ASSERT_EQ (sender.write ("127.0.0.1", port, "x", 1), 1);

    {
        std::unique_lock<std::mutex> guard (handler.lock);
        ASSERT_TRUE (
            handler.changed.wait_for (guard, std::chrono::seconds (5), [&] { return handler.handled == 1; }));
    }

    auto closing = std::async (std::launch::async, [&] { input.close(); });
    EXPECT_EQ (closing.wait_for (std::chrono::milliseconds (300)), std::future_status::timeout)
        << "close returned while the handler still had the datagram";

    {
        const std::lock_guard<std::mutex> guard (handler.lock);
        handler.released = true;
        handler.changed.notify_all();
    }

    closing.get();
    const std::lock_guard<std::mutex> guard (handler.lock);
    EXPECT_EQ (handler.handled, 1) << "the datagrams waiting behind it were handed over after close";
}

TEST (OscInputTest, ClosingEndsTheHandlersWaitsInProgressAndTheThreadBeginsNoOther)
{
    // A handler that waits as the platform layer does for a window title or for the desktop:
    // a wait in progress ends when interrupted, and a wait begun once the thread was asked to
    // exit ends at once.
    class WaitingHandler final : public DatagramHandler
    {
    public:
        void handleDatagram (const void*, size_t, const SenderAddress&, Replies*) override
        {
            {
                std::unique_lock<std::mutex> guard (lock);
                waiting = true;
                changed.notify_all();
                changed.wait_for (guard, std::chrono::seconds (10), [this] { return interrupted; });
            }

            for (int i = 0; i < 1000 && ! juce::Thread::currentThreadShouldExit(); ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        void interruptWaits() override
        {
            const std::lock_guard<std::mutex> guard (lock);
            interrupted = true;
            changed.notify_all();
        }

        std::mutex lock;
        std::condition_variable changed;
        bool waiting = false, interrupted = false;
    };

    WaitingHandler handler;
    OscInput input (handler);
    const int port = Network::findFreePort();
    ASSERT_TRUE (input.open (port));

    juce::DatagramSocket sender (false);
    ASSERT_EQ (sender.write ("127.0.0.1", port, "x", 1), 1);

    {
        std::unique_lock<std::mutex> guard (handler.lock);
        ASSERT_TRUE (
            handler.changed.wait_for (guard, std::chrono::seconds (5), [&] { return handler.waiting; }));
    }

    const auto start = std::chrono::steady_clock::now();
    input.close();
    const auto took = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start);

    // The aim is well under 100 ms; the bound here only catches waits that run their course.
    std::cout << "close took " << took.count() << " ms with the handler waiting" << std::endl;
    EXPECT_LT (took.count(), 2000.0);
}
