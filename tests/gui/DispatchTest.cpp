// From a datagram on the port to the key presses the platform layer is asked to inject.

#include "support/Network.h"
#include "support/PanelFixture.h"

namespace
{
using Block = std::vector<KeyEvents::KeyEvent>;

// One plain tap is a press with flags 0 followed by a release with keyUpFlag. The tests compare
// whole blocks, so a stray modifier event or a missing release fails them.
Block keyTap (std::uint16_t virtualKey)
{
    return {{virtualKey, 0}, {virtualKey, KeyEvents::keyUpFlag}};
}

class DispatchTest : public PanelFixture
{
protected:
    // The table and the settings go to disk before makePanel(), so the panel starts with this
    // port, these rows and this filter. ASSERT_TRUE needs a function that returns void, and on
    // failure it leaves this helper, not the test that called it.
    void start (const std::vector<TableFixture::Row>& rows, const juce::String& titleFilter = {})
    {
        TestConfig::writeText (TestConfig::getTableFile(), TestConfig::makeTable (rows));
        port = Network::findFreePort();
        writeSettings (juce::String (port), titleFilter);
        makePanel();
        ASSERT_TRUE (panel->getListening().isOpen());
        ASSERT_TRUE (sender.connect ("127.0.0.1", port));
    }

    // Runs the message loop until at least count blocks were sent. More blocks also end the wait,
    // so the tests check the exact number afterwards.
    bool waitForBlocks (size_t count)
    {
        return MessageLoop::runUntil ([&] { return platform->numSentBlocks() >= count; });
    }

    int port = 0;
    juce::OSCSender sender;
};

const TableFixture::Row goRowX ("/go", 'x');
const TableFixture::Row goRowY ("/go", 'y');
const auto nextRow =
    TableFixture::Row ("/next", TableFormat::Key::arrowRight).withData (TableFormat::DataType::noData);
} // namespace

TEST_F (DispatchTest, EveryMatchingRowTypesInRowOrder)
{
    start ({goRowX, goRowY});

    ASSERT_TRUE (sender.send ("/go", 1.0f));
    ASSERT_TRUE (waitForBlocks (2));
    // The wait above ends at the second block. This extra time lets a wrong third block arrive
    // before the count is checked.
    MessageLoop::runFor (100);

    ASSERT_EQ (platform->numSentBlocks(), 2u);
    // The table holds the character 'x', while the platform gets a virtual key, which for a letter
    // is its capital's code: 0x58 for X, 0x59 for Y.
    EXPECT_EQ (platform->sentBlocks()[0], keyTap (0x58));
    EXPECT_EQ (platform->sentBlocks()[1], keyTap (0x59));
}

TEST_F (DispatchTest, BundlesAreUnpackedInOrderAtAnyDepth)
{
    start ({goRowX, nextRow, {"/back", TableFormat::Key::arrowLeft}});

    juce::OSCBundle inner;
    inner.addElement (juce::OSCMessage ("/next"));
    inner.addElement (juce::OSCMessage ("/back", 3));

    // The time tag lies an hour ahead, yet the four blocks must come within the wait below: a
    // bundle is not held back until its time.
    juce::OSCBundle outer (juce::OSCTimeTag (juce::Time::getCurrentTime() + juce::RelativeTime::hours (1)));
    outer.addElement (juce::OSCMessage ("/go", juce::String ("x")));
    outer.addElement (inner);
    outer.addElement (juce::OSCMessage ("/next"));

    ASSERT_TRUE (sender.send (outer));
    ASSERT_TRUE (waitForBlocks (4));

    // Arrow keys carry extendedKeyFlag on the release as well as on the press. The inner bundle
    // sits second in the outer one, so the keys come as X, right, left, right.
    const Block right = {{0x27, KeyEvents::extendedKeyFlag},
                         {0x27, KeyEvents::extendedKeyFlag | KeyEvents::keyUpFlag}};
    const Block left = {{0x25, KeyEvents::extendedKeyFlag},
                        {0x25, KeyEvents::extendedKeyFlag | KeyEvents::keyUpFlag}};
    ASSERT_EQ (platform->numSentBlocks(), 4u);
    EXPECT_EQ (platform->sentBlocks()[0], keyTap (0x58));
    EXPECT_EQ (platform->sentBlocks()[1], right);
    EXPECT_EQ (platform->sentBlocks()[2], left);
    EXPECT_EQ (platform->sentBlocks()[3], right);
}

TEST_F (DispatchTest, TheTitleFilterIsReadForEveryKeyPress)
{
    struct Case
    {
        const char* filter;
        const char* foregroundTitle;
        bool sent;
    };

    // The fourth case shows that the filter is case-sensitive, the fifth that an empty title does
    // not pass a filter that is set.
    const Case cases[] = {
        {"", "Anything", true},
        {"", "", true},
        {"Power", "Microsoft PowerPoint", true},
        {"powerpoint", "Microsoft PowerPoint", false},
        {"Power", "", false},
    };

    start ({goRowX, goRowY});

    for (const auto& c : cases)
    {
        platform->clear();
        platform->setForegroundTitle (c.foregroundTitle);
        titleField().setText (c.filter, juce::sendNotification);

        ASSERT_TRUE (sender.send ("/go"));
        // A refused key press sends no block, so two title reads must also end the wait. The 50 ms
        // that follow let a block sent after the second read be counted.
        MessageLoop::runUntil ([&] { return platform->numSentBlocks() >= 2 || platform->titleReads() >= 2; });
        MessageLoop::runFor (50);

        EXPECT_EQ (platform->numSentBlocks(), c.sent ? 2u : 0u) << c.filter << " / " << c.foregroundTitle;
        // Two rows match "/go", so a set filter reads the title twice, and an empty filter reads
        // nothing.
        EXPECT_EQ (platform->titleReads(), juce::String (c.filter).isEmpty() ? 0 : 2) << c.filter;
    }
}

TEST_F (DispatchTest, MalformedDatagramsAreIgnoredAndReceivingGoesOn)
{
    start ({goRowX});

    juce::DatagramSocket raw (false);
    const char garbage[] = "\x01\x02not osc at all\xff\xfe";
    raw.write ("127.0.0.1", port, garbage, (int) sizeof (garbage));
    const char wildcardAddress[] = "/g*\0\0\0\0,\0\0\0";
    raw.write ("127.0.0.1", port, wildcardAddress, 12);

    // One block in total shows both that receiving survived the raw datagrams and that neither of
    // them typed a key.
    ASSERT_TRUE (sender.send ("/go"));
    ASSERT_TRUE (waitForBlocks (1));
    MessageLoop::runFor (100);

    ASSERT_EQ (platform->numSentBlocks(), 1u);
    EXPECT_EQ (platform->sentBlocks()[0], keyTap (0x58));
}

TEST_F (DispatchTest, ApplyPutsEditsIntoEffect)
{
    start ({TableFixture::Row ("/go", 'x').disabled()});

    ASSERT_TRUE (sender.send ("/go"));
    // No key is expected, so there is no condition to wait for, just a fixed time in which a wrong
    // one would show up.
    MessageLoop::runFor (200);
    EXPECT_TRUE (platform->numSentBlocks() == 0);

    panel->getTable().setRowEnabled (0, true);
    ASSERT_TRUE (sender.send ("/go"));
    MessageLoop::runFor (200);
    EXPECT_TRUE (platform->numSentBlocks() == 0) << "edits take effect only when applied";

    // triggerClick() posts the click as a message, so the loop has to run before the next send or
    // the edit would not be applied yet.
    dynamic_cast<juce::Button*> (panel->findChildWithID ("applyButton"))->triggerClick();
    MessageLoop::runFor (100);

    ASSERT_TRUE (sender.send ("/go"));
    ASSERT_TRUE (waitForBlocks (1));
    EXPECT_EQ (platform->sentBlocks()[0], keyTap (0x58));
}
