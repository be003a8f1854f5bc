// Where the port listens and who may send, as the panel puts them into effect: real sockets
// on loopback addresses, the settings file, the status square's tooltip.

#include "support/Network.h"
#include "support/PanelFixture.h"

namespace
{
class WhoMaySendTest : public PanelFixture
{
protected:
    void start()
    {
        port = Network::findFreePort();
        TestConfig::writeText (TestConfig::getTableFile(),
                               TestConfig::makeTable ({TableFixture::Row ("/go", 'x')}));
        writeSettings (juce::String (port), {});
        makePanel();
        ASSERT_TRUE (panel->getListening().isOpen());
    }

    static OptionsDialog::Values optionsOf (const juce::String& listenAddress, const juce::String& senders)
    {
        OptionsDialog::Values values;
        values.listenAddress = listenAddress;
        values.allowedSendersText = senders;
        EXPECT_TRUE (SenderFilter::parse (senders, values.allowedSenders).wasOk()) << senders;
        return values;
    }

    /** Sends /go from a socket bound to `from`, to `to`; true when a key was typed. The
        datagram counts as handled once the dispatcher has seen it (allowed or not). */
    bool typesFrom (const char* from, const char* to = "127.0.0.1")
    {
        const auto before = session->getDispatcher().getCounters();
        const auto keysBefore = platform->numSentBlocks();
        juce::DatagramSocket sender (false);
        EXPECT_TRUE (sender.bindToPort (0, from));
        const char datagram[] = "/go\0,\0\0\0";
        sender.write (to, port, datagram, 8);

        MessageLoop::runUntil (
            [&] { return session->getDispatcher().getCounters().received > before.received; }, 2000);
        return platform->numSentBlocks() > keysBefore;
    }

    int port = 0;
};
} // namespace

TEST_F (WhoMaySendTest, OnlyAllowedSendersType)
{
    start();

    EXPECT_TRUE (typesFrom ("127.0.0.5")) << "everyone may send by default";

    panel->getListening().applyOptions (optionsOf ({}, "127.0.0.5"));
    EXPECT_TRUE (typesFrom ("127.0.0.5"));
    EXPECT_FALSE (typesFrom ("127.0.0.6"));

    panel->getListening().applyOptions (optionsOf ({}, "127.0.0.6"));
    EXPECT_FALSE (typesFrom ("127.0.0.5"));
    EXPECT_EQ (session->getDispatcher().getCounters().senderNotAllowed, 2u);

    panel->getListening().applyOptions (optionsOf ({}, "127.0.0.0/29, 10.0.0.1"));
    EXPECT_TRUE (typesFrom ("127.0.0.5"));
    EXPECT_FALSE (typesFrom ("127.0.0.9"));

    panel->getListening().applyOptions (optionsOf ({}, ""));
    EXPECT_TRUE (typesFrom ("127.0.0.9")) << "an empty list lets everyone send again";
}

TEST_F (WhoMaySendTest, AMessageFromOscsendIsRefusedWhenItsSenderIsNotAllowed)
{
    start();
    panel->getListening().applyOptions (optionsOf ({}, "127.0.0.5"));

    const auto before = session->getDispatcher().getCounters();
    juce::ChildProcess oscsend;
    ASSERT_TRUE (oscsend.start (juce::StringArray{"oscsend", "127.0.0.1", juce::String (port), "/go"}));
    oscsend.waitForProcessToFinish (5000);
    ASSERT_TRUE (MessageLoop::runUntil (
        [&] { return session->getDispatcher().getCounters().senderNotAllowed > before.senderNotAllowed; }));
    EXPECT_EQ (platform->numSentBlocks(), 0u);
    EXPECT_TRUE (typesFrom ("127.0.0.5"));
}

TEST_F (WhoMaySendTest, TheListenAddressDecidesWhichAddressesReachThePort)
{
    start();
    EXPECT_TRUE (typesFrom ("127.0.0.1", "127.0.0.2")) << "every local address by default";

    panel->getListening().applyOptions (optionsOf ("127.0.0.1", ""));
    ASSERT_TRUE (panel->getListening().isOpen());
    EXPECT_TRUE (typesFrom ("127.0.0.1", "127.0.0.1"));
    EXPECT_FALSE (typesFrom ("127.0.0.1", "127.0.0.2"));
    EXPECT_TRUE (panel->getStatusTooltip().contains ("127.0.0.1")) << panel->getStatusTooltip();
}

TEST_F (WhoMaySendTest, AListenAddressThatIsNotLocalLeavesThePortClosedAndSaysWhy)
{
    start();
    panel->getListening().applyOptions (optionsOf ("192.0.2.1", ""));

    EXPECT_FALSE (panel->getListening().isOpen());
    EXPECT_TRUE (panel->getStatusTooltip().startsWith ("Port closed")) << panel->getStatusTooltip();
    EXPECT_TRUE (panel->getStatusTooltip().contains ("192.0.2.1"));

    panel->getListening().applyOptions (optionsOf ({}, ""));
    EXPECT_TRUE (panel->getListening().isOpen());
}

TEST_F (WhoMaySendTest, BothSettingsSurviveARestartAndOlderFilesKeepTodaysBehaviour)
{
    start();
    EXPECT_EQ (panel->getListening().getOptions().listenAddress, "") << "an older file has neither key";
    EXPECT_TRUE (panel->getListening().getOptions().allowedSenders.allowsEveryone());
    EXPECT_TRUE (panel->getStatusTooltip().contains ("Anyone may send")) << panel->getStatusTooltip();

    panel->getListening().applyOptions (optionsOf ("127.0.0.1", "127.0.0.5 192.168.1.0/24"));
    panel.reset();

    makePanel();
    EXPECT_EQ (panel->getListening().getOptions().listenAddress, "127.0.0.1");
    EXPECT_EQ (panel->getListening().getOptions().allowedSendersText, "127.0.0.5 192.168.1.0/24");
    EXPECT_TRUE (panel->getListening().isOpen());
    EXPECT_TRUE (typesFrom ("127.0.0.5"));
    EXPECT_FALSE (typesFrom ("127.0.0.6"));
}
