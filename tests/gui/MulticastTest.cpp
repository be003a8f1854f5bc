// Listening on a multicast group over real sockets: two ports joined to one group on one
// computer both receive a datagram sent once, and the panel says where it listens. The group is
// routed to the loopback interface of the test's own network namespace.

#include "engine/OscInput.h"
#include "support/Network.h"
#include "support/OscWire.h"
#include "support/PanelFixture.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
constexpr const char* group = "239.255.7.7";

/** Counts the datagrams handed over. */
struct Counter final : public DatagramHandler
{
    void handleDatagram (const void*, size_t, const SenderAddress&, Replies*) override { ++received; }

    std::atomic<int> received{0};
};

/** Whether datagrams to the multicast groups reach this namespace's loopback interface; the
    route is added when the tests run in a namespace of their own, never elsewhere. */
bool groupsReachLoopback()
{
    static const bool routed = []
    {
        if (juce::SystemStats::getEnvironmentVariable ("MIRVANE_IN_NAMESPACE", {}).isEmpty())
            return false;

        juce::ChildProcess route;

        if (! route.start (juce::StringArray{"ip", "route", "replace", "224.0.0.0/4", "dev", "lo"}))
            return false;

        route.waitForProcessToFinish (5000);
        return route.getExitCode() == 0;
    }();

    return routed;
}

void sendOnce (const char* to, int port)
{
    juce::DatagramSocket sender (false);
    ASSERT_TRUE (sender.bindToPort (0, "127.0.0.1"));
    const auto datagram = OscWire::message ("/go");
    ASSERT_EQ (sender.write (to, port, datagram.data(), (int) datagram.size()), (int) datagram.size());
}

bool waitFor (const std::function<bool()>& condition)
{
    for (int i = 0; i < 300 && ! condition(); ++i)
        juce::Thread::sleep (10);

    return condition();
}
} // namespace

TEST (MulticastTest, TwoPortsJoinedToOneGroupBothReceiveADatagramSentOnce)
{
    if (! groupsReachLoopback())
        GTEST_SKIP() << "needs a network namespace of its own (MIRVANE_IN_NAMESPACE) to route the group";

    const auto port = Network::findFreePort();
    Counter first, second;
    OscInput one (first), two (second);
    ASSERT_TRUE (one.open (port, group));
    ASSERT_TRUE (two.open (port, juce::String (group) + "@127.0.0.1")) << "the same group on one interface";

    sendOnce (group, port);
    EXPECT_TRUE (waitFor ([&] { return first.received == 1 && second.received == 1; }))
        << first.received << " and " << second.received;

    // Bound to the group, the ports take nothing sent to the computer's own address.
    sendOnce ("127.0.0.1", port);
    sendOnce (group, port);
    EXPECT_TRUE (waitFor ([&] { return first.received == 2 && second.received == 2; }));
    juce::Thread::sleep (100);
    EXPECT_EQ (first.received, 2);
    EXPECT_EQ (second.received, 2);
}

TEST (MulticastTest, AGroupInterfaceThatIsNotThisComputersLeavesThePortClosed)
{
    Counter counter;
    OscInput input (counter);
    EXPECT_FALSE (input.open (Network::findFreePort(), juce::String (group) + "@192.0.2.1"));
    EXPECT_FALSE (input.open (Network::findFreePort(), "192.168.1.5@127.0.0.1")) << "not a group";
}

class MulticastPanelTest : public PanelFixture
{
};

TEST_F (MulticastPanelTest, ThePanelJoinsATypedGroupAndItsTooltipSaysSo)
{
    if (! groupsReachLoopback())
        GTEST_SKIP() << "needs a network namespace of its own (MIRVANE_IN_NAMESPACE) to route the group";

    const auto port = Network::findFreePort();
    TestConfig::writeText (TestConfig::getTableFile(),
                           TestConfig::makeTable ({TableFixture::Row ("/go", 'x')}));
    TestConfig::writeSettings (
        {{SettingsFormat::Name::port, std::to_string (port)}, {SettingsFormat::Name::listenAddress, group}});
    makePanel();

    ASSERT_TRUE (panel->getListening().isOpen()) << panel->getStatusTooltip();
    EXPECT_TRUE (panel->getStatusTooltip().startsWith ("Listening on port " + juce::String (port) +
                                                       ", multicast group 239.255.7.7 on every interface."))
        << panel->getStatusTooltip();

    sendOnce (group, port);
    EXPECT_TRUE (MessageLoop::runUntil ([&] { return platform->numSentBlocks() == 1; }));
}
