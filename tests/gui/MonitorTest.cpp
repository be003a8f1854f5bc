// The monitor window, Learn, the activity light and the keyboard shortcuts, with the panel
// in a real window and real datagrams on the loopback interface.

#include "panel/ListenStatus.h"
#include "support/Network.h"
#include "support/OscWire.h"
#include "support/PanelFixture.h"

#include <atomic>
#include <thread>

namespace
{
using Bytes = OscWire::Bytes;

const auto ctrl = juce::ModifierKeys::ctrlModifier;

// Most tests start with this row: a message to /go types s with Ctrl held, which the monitor
// reports as "sent Ctrl + s (row 1)".
const auto sendCtrlS = TableFixture::Row ("/go", 's').withModifiers (TableFormat::Modifier::ctrl);

// Puts the fixture's panel in a real window and feeds it keys through the window's peer and
// datagrams through the loopback port. A test calls start() first, then sends something, then runs
// the message loop until the result shows, because the panel updates on the thread the test runs
// on. The window refers to the panel without owning it, so wherever both are destroyed the window
// goes first.
class MonitorTest : public PanelFixture
{
protected:
    // Drops the window before the base class cleans up, so that it never holds a pointer to a
    // panel that is gone.
    void TearDown() override
    {
        window.reset();
        PanelFixture::TearDown();
    }

    /** The panel in a window of its own, listening on a free port. */
    void start (const std::vector<TableFixture::Row>& rows)
    {
        // The table and the port setting must be on disk before makePanel(), since the panel opens
        // its port from them as it is made.
        TestConfig::writeText (TestConfig::getTableFile(), TestConfig::makeTable (rows));
        port = Network::findFreePort();
        writeSettings (juce::String (port), {});
        makePanel();
        // ASSERT_ macros return from the enclosing function and so compile only in one that
        // returns void. Helpers that return a value, such as openMonitor(), use EXPECT_ instead.
        ASSERT_TRUE (panel->getListening().isOpen());
        showInWindow();
    }

    void showInWindow()
    {
        window = std::make_unique<juce::DocumentWindow> ("Mirvane", juce::Colours::black,
                                                         juce::DocumentWindow::allButtons, true);
        // The panel stays owned by the fixture; the window only displays it. The true makes the
        // window take its size from the panel.
        window->setContentNonOwned (panel.get(), true);
        window->setVisible (true);
        MessageLoop::runFor (100); // the table's first sort
    }

    /** A key as the window system hands it to a window. */
    static void press (juce::Component& window, const juce::KeyPress& key)
    {
        // A peer exists only while the component is on the desktop. It offers the key to the
        // focused component and then to its parents, or to the window itself if nothing has the
        // focus, so tests that depend on focus set it before they press a key.
        ASSERT_NE (window.getPeer(), nullptr);
        window.getPeer()->handleKeyPress (key);
    }

    // Opens the monitor by its shortcut. The reference stays good after the monitor is closed,
    // because closing hides the window and keeps it; it ends with the panel.
    MonitorComponent& openMonitor()
    {
        press (*window, juce::KeyPress ('m', ctrl, 0));
        EXPECT_NE (panel->getMonitorWindow(), nullptr);
        return panel->getMonitorWindow()->getMonitor();
    }

    // Runs the oscsend command-line tool: address first, then the type tags, then the values. It
    // blocks for up to 10 seconds without running the message loop, so the panel reacts only in
    // the wait that follows. True means the tool exited with 0, not that the datagram arrived,
    // which is why callers then wait for an effect.
    bool oscsend (const juce::StringArray& addressAndArguments)
    {
        juce::StringArray command{"oscsend", "127.0.0.1", juce::String (port)};
        command.addArray (addressAndArguments);
        juce::ChildProcess process;
        return process.start (command) && process.waitForProcessToFinish (10000) &&
               process.getExitCode() == 0;
    }

    // Compares with >= because several lines may be added between two polls. False means the count
    // was not reached before the wait ran out.
    bool waitForLines (MonitorComponent& monitor, int count)
    {
        return MessageLoop::runUntil ([&] { return monitor.getLines().getNumLines() >= count; });
    }

    // Paints just the square into an image, so the result doesn't depend on an earlier repaint.
    // Coordinates in that image start at the square's own corner, and the middle pixel keeps clear
    // of its edges.
    juce::Colour statusSquareColour()
    {
        const auto square = panel->getStatusSquareBounds();
        const auto image = panel->createComponentSnapshot (square);
        return image.getPixelAt (square.getWidth() / 2, square.getHeight() / 2);
    }

    // Zero until start() picks a free port.
    int port = 0;
    std::unique_ptr<juce::DocumentWindow> window;
};

// Looks up one attribute of the first row with this address in a saved table. An unreadable file,
// a missing element and a missing row all give the "<no row ...>" text, so a test can tell them
// from a row whose attribute is empty.
juce::String attribute (const juce::String& fileText, const juce::String& address, const juce::String& name)
{
    auto xml = juce::XmlDocument::parse (fileText);
    auto* data = xml != nullptr ? xml->getChildByName ("OSC_TO_KEY") : nullptr;
    data = data != nullptr ? data->getChildByName ("DATA") : nullptr;

    if (data != nullptr)
        for (auto* row : data->getChildIterator())
            if (row->getStringAttribute ("osc_address") == address)
                return row->getStringAttribute (name);

    return "<no row " + address + ">";
}
} // namespace

TEST_F (MonitorTest, CtrlMOpensTheMonitorAndClosingOnlyHidesIt)
{
    start ({sendCtrlS});
    EXPECT_EQ (panel->getMonitorWindow(), nullptr);
    // Recording follows the monitor's visibility: off before the first opening, on while it shows,
    // off again once hidden.
    EXPECT_FALSE (session->getDispatcher().isRecording()) << "nobody reads before it opens";

    openMonitor();
    auto* monitorWindow = panel->getMonitorWindow();
    ASSERT_NE (monitorWindow, nullptr);
    EXPECT_EQ (monitorWindow->getName(), "Mirvane - Monitor");
    EXPECT_TRUE (monitorWindow->isVisible());
    EXPECT_TRUE (session->getDispatcher().isRecording());

    monitorWindow->closeButtonPressed();
    EXPECT_FALSE (monitorWindow->isVisible());
    EXPECT_FALSE (session->getDispatcher().isRecording()) << "closed, the log is not filled";

    // triggerClick() posts the click to the message loop instead of running it at once, so the
    // loop has to run before the window is checked.
    dynamic_cast<juce::Button*> (panel->findChildWithID ("monitorButton"))->triggerClick();
    MessageLoop::runFor (50);
    EXPECT_EQ (panel->getMonitorWindow(), monitorWindow) << "the same window comes back";
    EXPECT_TRUE (monitorWindow->isVisible());
}

TEST_F (MonitorTest, ShowsSenderArgumentsAndOutcomeOfEveryDatagram)
{
    start ({sendCtrlS});
    auto& monitor = openMonitor();

    // Six type tags but four values: i, f, s and d take 3, 0.75, go and 0.1, while T and N carry
    // no data. The monitor still lists all six arguments.
    ASSERT_TRUE (oscsend ({"/go", "ifsdTN", "3", "0.75", "go", "0.1"}));
    // Each datagram is waited for before the next is sent, which fixes the order of the lines that
    // are read by index below.
    ASSERT_TRUE (waitForLines (monitor, 1));

    juce::DatagramSocket other (false);
    // A second loopback address tells this sender from oscsend, which shows as 127.0.0.1. Port 0
    // lets the system choose a port, read back later with getBoundPort().
    ASSERT_TRUE (other.bindToPort (0, "127.0.0.7"));
    const auto unknown = OscWire::message ("/nothing/here", ",is",
                                           []
                                           {
                                               Bytes bytes;
                                               OscWire::appendInt32 (bytes, -5);
                                               OscWire::appendString (bytes, "x");
                                               return bytes;
                                           }());
    ASSERT_EQ (other.write ("127.0.0.1", port, unknown.data(), (int) unknown.size()), (int) unknown.size());
    ASSERT_TRUE (waitForLines (monitor, 2));

    // Ten bytes are sent: "/broken" is 7, its zero byte makes 8, and ",i" makes 10. The array has
    // an eleventh, the literal's own terminator, which is left out. OSC pads to multiples of 4, so
    // a packet of 10 bytes is malformed.
    const char broken[] = "/broken\0,i";
    ASSERT_GT (other.write ("127.0.0.1", port, broken, 10), 0);
    ASSERT_TRUE (waitForLines (monitor, 3));

    const auto& lines = monitor.getLines();
    ASSERT_EQ (lines.getNumShown(), 3);
    const auto& sent = lines.getShownLine (0);
    EXPECT_TRUE (sent.sender.startsWith ("127.0.0.1:")) << sent.sender;
    EXPECT_EQ (sent.address, "/go");
    EXPECT_EQ (sent.arguments, "i 3, f 0.75, s \"go\", d 0.1, T, N");
    EXPECT_EQ (sent.outcome, "sent Ctrl + s (row 1)");

    const auto& unmatched = lines.getShownLine (1);
    EXPECT_EQ (unmatched.sender, "127.0.0.7:" + juce::String (other.getBoundPort()));
    EXPECT_EQ (unmatched.address, "/nothing/here");
    EXPECT_EQ (unmatched.arguments, "i -5, s \"x\"");
    EXPECT_EQ (unmatched.outcome, "no row for this address");

    const auto& malformed = lines.getShownLine (2);
    EXPECT_EQ (malformed.sender, unmatched.sender);
    EXPECT_EQ (malformed.outcome, "malformed datagram (10 bytes)");

    // The counters text may be refreshed later than the lines, so wait for it first. The wait's
    // result needs no check, as the next comparison covers the whole text: 3 received are 1
    // malformed, 1 sent and 1 without a match.
    MessageLoop::runUntil ([&] { return monitor.getCountersText().startsWith ("received 3"); });
    EXPECT_EQ (monitor.getCountersText(),
               "received 3    malformed 1    sent 1    held back 0    not delivered 0    no match 1");

    // The filter, a row picked in the list, then Ctrl+A and the copied text.
    monitor.setFilterText ("127.0.0.7");
    EXPECT_EQ (lines.getNumShown(), 2);
    monitor.list.selectRow (1);
    EXPECT_TRUE (lines.getSelectedText().contains ("\tmalformed datagram (10 bytes)\n"))
        << lines.getSelectedText();
    // Gives the monitor the focus, so that Ctrl+A and Ctrl+C reach it.
    monitor.grabKeyboardFocus();
    press (*panel->getMonitorWindow(), juce::KeyPress ('a', ctrl, 0));
    EXPECT_EQ (monitor.list.getNumSelectedRows(), 2);
    const auto copied = lines.getSelectedText();
    // trimEnd() removes the last line's newline, which could otherwise count as one more, empty
    // line.
    EXPECT_EQ (juce::StringArray::fromLines (copied.trimEnd()).size(), 2) << copied;
    EXPECT_TRUE (copied.contains ("\t/nothing/here\ti -5, s \"x\"\tno row for this address\n")) << copied;
    EXPECT_TRUE (copied.contains ("\tmalformed datagram (10 bytes)\n")) << copied;

    press (*panel->getMonitorWindow(), juce::KeyPress ('c', ctrl, 0));
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), copied);

    // Pause keeps the lines as they are; Clear empties the list.
    monitor.setFilterText ({});
    dynamic_cast<juce::Button*> (monitor.findChildWithID ("monitorPause"))->triggerClick();
    MessageLoop::runFor (50);
    ASSERT_TRUE (lines.isPaused());
    ASSERT_TRUE (oscsend ({"/go"}));
    // The counters go on while the list is paused, so "received 4" shows that the datagram was
    // handled. The further 100 ms give a line time to turn up if Pause failed to hold it back.
    MessageLoop::runUntil ([&] { return monitor.getCountersText().startsWith ("received 4"); });
    MessageLoop::runFor (100);
    EXPECT_EQ (lines.getNumLines(), 3);
    dynamic_cast<juce::Button*> (monitor.findChildWithID ("monitorClear"))->triggerClick();
    MessageLoop::runFor (50);
    EXPECT_EQ (lines.getNumLines(), 0);
    EXPECT_EQ (monitor.list.getNumRows(), 0);
}

TEST_F (MonitorTest, LearnFillsTheSelectedRowAndApplyWritesIt)
{
    using namespace TableFormat;
    // The second row differs from the coming message in type, comparison and value, and has its
    // own key, modifier, description and disabled state. That separates the cells Learn overwrites
    // from those it must leave alone.
    start ({sendCtrlS, TableFixture::Row ("/old", 'k')
                           .withData (DataType::string, Compare::notEqual, "x")
                           .withModifiers (Modifier::alt)
                           .withDescription ("target")
                           .disabled()});
    auto& table = panel->getTable();
    ASSERT_EQ (table.getCellText (8, 1), "target");

    // Without exactly one selected row there is nothing to learn into.
    press (*window, juce::KeyPress ('l', ctrl, 0));
    EXPECT_FALSE (panel->getLearning().isLearning());

    table.table.selectRow (1);
    press (*window, juce::KeyPress ('l', ctrl, 0));
    ASSERT_TRUE (panel->getLearning().isLearning());
    // juce::String takes a plain char literal as ASCII, so text with a non-ASCII character goes
    // through CharPointer_UTF8.
    EXPECT_EQ (panel->getLearning().getStatus(),
               juce::String (juce::CharPointer_UTF8 ("Learning: send a message\xe2\x80\xa6")));

    // Esc cancels, and so does Ctrl+L again.
    press (*window, juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (panel->getLearning().isLearning());
    EXPECT_EQ (panel->getLearning().getStatus(), "");
    press (*window, juce::KeyPress ('l', ctrl, 0));
    press (*window, juce::KeyPress ('l', ctrl, 0));
    EXPECT_FALSE (panel->getLearning().isLearning());

    press (*window, juce::KeyPress ('l', ctrl, 0));
    ASSERT_TRUE (panel->getLearning().isLearning());
    // Two arguments, of which Learn takes the first: the row gets Float and 0.1, and the 7 is
    // dropped.
    ASSERT_TRUE (oscsend ({"/learned/fader", "fi", "0.1", "7"}));
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return ! panel->getLearning().isLearning(); }));

    // Row and column work as follows: row 1 is the second row, and columns 2 to 5 hold the
    // address, type, comparison and value, which Learn fills. Columns 6 to 8 hold the modifier,
    // key and description, which keep their values; 107 is the character code of k.
    EXPECT_EQ (table.getCellText (2, 1), "/learned/fader");
    EXPECT_EQ (table.getCellValue (3, 1), 2) << "Float";
    EXPECT_EQ (table.getCellValue (4, 1), 1) << "=";
    // The value travelled as a 32-bit float, which can't hold 0.1 exactly, yet the cell must show
    // the short form and not a long run of digits.
    EXPECT_EQ (table.getCellText (5, 1), "0.1");
    EXPECT_FALSE (table.getRowEnabled (1));
    EXPECT_EQ (table.getCellValue (6, 1), 4);
    EXPECT_EQ (table.getCellValue (7, 1), 107);
    EXPECT_EQ (table.getCellText (8, 1), "target");

    const auto before = TestConfig::getTableFile().loadFileAsString();
    EXPECT_EQ (attribute (before, "/learned/fader", "osc_data"), "<no row /learned/fader>")
        << "like every edit, it waits for Apply";

    press (*window, juce::KeyPress ('s', ctrl, 0));
    const auto after = TestConfig::getTableFile().loadFileAsString();
    EXPECT_EQ (attribute (after, "/learned/fader", "osc_datatype"), "2");
    EXPECT_EQ (attribute (after, "/learned/fader", "osc_data_compare"), "1");
    EXPECT_EQ (attribute (after, "/learned/fader", "osc_data"), "0.1");
    EXPECT_EQ (attribute (after, "/learned/fader", "key_data"), "107");
    EXPECT_EQ (attribute (after, "/learned/fader", "description"), "target");

    // Enabled and applied, the learned row types for the message it learned.
    table.setRowEnabled (1, true);
    press (*window, juce::KeyPress ('s', ctrl, 0));
    // Forgets keys sent so far, so that one block in the count can come only from the message
    // below.
    platform->clear();
    // Sent without the second argument of the learned message, it still matches, because the row
    // compares just the first. This also checks that the text 0.1 in the table equals the float
    // that arrives.
    ASSERT_TRUE (oscsend ({"/learned/fader", "f", "0.1"}));
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return platform->numSentBlocks() >= 1; }));
}

TEST_F (MonitorTest, LearnFollowsItsRowThroughASortAndADelete)
{
    start ({TableFixture::Row ("/t", 't').withDescription ("target"),
            TableFixture::Row ("/go", 'g').withDescription ("go").disabled(),
            TableFixture::Row ("/c", 'c').withDescription ("c").disabled()});
    auto& table = panel->getTable();
    auto& learning = panel->getLearning();
    ASSERT_EQ (table.getCellText (8, 0), "target") << "the enabled row comes first";

    table.table.selectRow (0);
    // Learn starts on row 0, and that number soon belongs to another row. By address the order
    // becomes /c, /go, /t, so the target is at 2; once /c is deleted it is at 1 and /go is at 0.
    // The message must fill row 1.
    learning.toggle();
    ASSERT_TRUE (learning.isLearning());

    // Sorted by address the target moves to the end; deleting the first row moves it up again.
    table.table.getHeader().setSortColumnId (2, true);
    // The header reports a new sort order through the message loop, so the rows move only once it
    // has run.
    MessageLoop::runFor (50);
    ASSERT_EQ (table.getCellText (8, 2), "target");
    // Selecting another row doesn't redirect Learn, which stays with the row it started on.
    table.table.selectRow (0);
    table.deleteSelectedRows();
    ASSERT_EQ (table.getNumRows(), 2);
    ASSERT_EQ (table.getCellText (8, 1), "target");
    EXPECT_TRUE (learning.isLearning()) << "another row was deleted";

    ASSERT_TRUE (oscsend ({"/learned/one", "i", "5"}));
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return ! learning.isLearning(); }));
    EXPECT_EQ (table.getCellText (2, 1), "/learned/one");
    EXPECT_EQ (table.getCellText (5, 1), "5");
    EXPECT_EQ (table.getCellText (8, 1), "target");
    EXPECT_EQ (table.getCellText (2, 0), "/go") << "the row now where Learn started is left alone";
    EXPECT_EQ (learning.getStatus(), "");
}

TEST_F (MonitorTest, DeletingItsRowOrImportingCancelsLearn)
{
    start ({sendCtrlS, TableFixture::Row ("/other", 'o').withDescription ("other")});
    auto& table = panel->getTable();
    auto& learning = panel->getLearning();
    auto& dispatcher = session->getDispatcher();

    table.table.selectRow (1);
    learning.toggle();
    ASSERT_TRUE (learning.isLearning());
    table.table.selectRow (1);
    table.deleteSelectedRows();
    EXPECT_FALSE (learning.isLearning());
    EXPECT_EQ (learning.getStatus(), "Learn cancelled: its row was deleted");
    EXPECT_EQ (control<juce::Label> ("learnStatusLabel").getText(), "Learn cancelled: its row was deleted");

    // A message now fills nothing: the dispatcher keeps none.
    ASSERT_TRUE (oscsend ({"/late"}));
    // The counter shows that the datagram reached the dispatcher; the extra 100 ms let a fill that
    // should not happen show itself before the row is checked.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return dispatcher.getCounters().received >= 1; }));
    MessageLoop::runFor (100);
    ASSERT_EQ (table.getNumRows(), 1);
    EXPECT_EQ (table.getCellText (2, 0), "/go");

    const auto chosen = TestConfig::getScratchFolder().getChildFile ("imported.xml");
    TestConfig::writeText (chosen, TestConfig::makeTable ({TableFixture::Row ("/imported", 'i')}));
    table.table.selectRow (0);
    learning.toggle();
    ASSERT_TRUE (learning.isLearning());
    // An import replaces the rows, so the row being learned no longer exists and Learn ends with a
    // message different from the one for a deletion.
    panel->getTableActions().importFrom (chosen);
    EXPECT_FALSE (learning.isLearning());
    EXPECT_EQ (learning.getStatus(), "Learn cancelled: the table was loaded again");
    ASSERT_EQ (table.getNumRows(), 1);
    EXPECT_EQ (table.getCellText (2, 0), "/imported");
}

TEST_F (MonitorTest, AMonitorLineAddsARowFilledFromItsMessage)
{
    start ({sendCtrlS});
    auto& monitor = openMonitor();
    ASSERT_TRUE (oscsend ({"/cue/next", "s", "go"}));
    ASSERT_TRUE (waitForLines (monitor, 1));

    const int rowsBefore = panel->getTable().getNumRows();
    auto& list = monitor.list;
    // The handler is called directly with a hand-made event: position zero and a click count of 2.
    // The row and column are passed separately as 0 and 3.
    const juce::MouseEvent doubleClick (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f,
                                        0.0f, 0.0f, 0.0f, &list, &list, juce::Time::getCurrentTime(), {},
                                        juce::Time::getCurrentTime(), 2, false);
    monitor.cellDoubleClicked (0, 3, doubleClick);

    auto& table = panel->getTable();
    ASSERT_EQ (table.getNumRows(), rowsBefore + 1);
    // The new row is added at the end, so its index equals the old row count: with 1 row before,
    // it is row 1.
    const int row = rowsBefore;
    EXPECT_EQ (table.getCellText (2, row), "/cue/next");
    EXPECT_EQ (table.getCellValue (3, row), 3) << "String";
    EXPECT_EQ (table.getCellValue (4, row), 1) << "=";
    EXPECT_EQ (table.getCellText (5, row), "go");
    // The added row starts disabled, so repeating the message types nothing until the user enables
    // it.
    EXPECT_FALSE (table.getRowEnabled (row));
}

TEST_F (MonitorTest, TheActivityLightFlashesForDatagrams)
{
    start ({sendCtrlS});
    const juce::Colour idle (0xFF228B22), received (0xFF90EE90), malformed (0xFFFFBF00);
    ASSERT_EQ (statusSquareColour(), idle);

    ASSERT_TRUE (oscsend ({"/go"}));
    // A flash is brief, so the pixel is polled until it has the flash colour and then until it is
    // back to idle, instead of being read once after a fixed delay.
    EXPECT_TRUE (MessageLoop::runUntil ([&] { return statusSquareColour() == received; }));
    EXPECT_TRUE (MessageLoop::runUntil ([&] { return statusSquareColour() == idle; }));

    juce::DatagramSocket raw (false);
    // Eight bytes is a valid OSC length, so this one is refused for its content: it starts with
    // neither "/" nor "#bundle".
    raw.write ("127.0.0.1", port, "nonsense", 8);
    EXPECT_TRUE (MessageLoop::runUntil ([&] { return statusSquareColour() == malformed; }));
    EXPECT_TRUE (MessageLoop::runUntil ([&] { return statusSquareColour() == idle; }));
}

TEST_F (MonitorTest, TheStatusSquareTurnsAmberWhileKeysCannotBeDelivered)
{
    // Set before the panel is made, so that the first tooltip already names this route.
    platform->setKeyRoute ({"uinput keyboard device (Wayland)", {}, {}});
    start ({sendCtrlS});
    const juce::Colour idle (0xFF228B22), amber (0xFFFFBF00);
    // The tooltip is this text, then a line about delivery only while keys can't go out, then the
    // route. The receive buffer part is built from the live socket because the system decides how
    // large a buffer it grants.
    const juce::String where =
        "Listening on port " + juce::String (port) + ", all addresses. Anyone may send.\n" +
        ListenStatus::describeReceiveBuffer (
            {session->getInput().getReceiveBufferBytes(), OscInput::wantedReceiveBufferBytes}) +
        "\n";
    const juce::String route = "Keys go out through uinput keyboard device (Wayland).";
    ASSERT_EQ (statusSquareColour(), idle);
    EXPECT_EQ (panel->getStatusTooltip(), where + route);

    for (const auto* reason : {"route paused", "route lost"})
    {
        SCOPED_TRACE (reason);
        // The reason is a const char*, and == on two of those compares pointers; wrapping it in
        // juce::String compares the text.
        platform->setDelivery (juce::String (reason) == "route paused" ? Delivery::routePaused
                                                                       : Delivery::routeLost);
        const auto tooltip = where + "Keys cannot be delivered now: " + reason + ".\n" + route;
        EXPECT_TRUE (MessageLoop::runUntil ([&] { return panel->getStatusTooltip() == tooltip; }))
            << panel->getStatusTooltip();
        EXPECT_EQ (statusSquareColour(), amber);
    }

    // A datagram still flashes; the square returns to amber, and to green once keys go out.
    ASSERT_TRUE (oscsend ({"/go"}));
    EXPECT_TRUE (MessageLoop::runUntil ([&] { return statusSquareColour() == juce::Colour (0xFF90EE90); }));
    EXPECT_TRUE (MessageLoop::runUntil ([&] { return statusSquareColour() == amber; }));

    platform->setDelivery (Delivery::sent);
    EXPECT_TRUE (MessageLoop::runUntil ([&] { return statusSquareColour() == idle; }));
    EXPECT_EQ (panel->getStatusTooltip(), where + route);
}

TEST_F (MonitorTest, AFloodKeepsTheWindowResponsiveAndTheListBounded)
{
    start ({sendCtrlS});
    const auto& lines = openMonitor().getLines();

    // 25,000 datagrams in about a second, from another thread while this one runs the loop.
    std::atomic<bool> done{false};
    // The thread shares only the done flag and the port with the test. No ASSERT_ may stand
    // between here and join(), since returning early would destroy a running thread and end the
    // whole program.
    std::thread flood (
        [&]
        {
            juce::DatagramSocket socket (false);
            const auto datagram = OscWire::message ("/flood", ",i",
                                                    []
                                                    {
                                                        Bytes bytes;
                                                        OscWire::appendInt32 (bytes, 1);
                                                        return bytes;
                                                    }());

            for (int i = 0; i < 25000; ++i)
            {
                socket.write ("127.0.0.1", port, datagram.data(), (int) datagram.size());

                // Pauses for 1 ms after each 25 datagrams, at i = 24, 49, 74 and so on. That is
                // 1000 pauses for 25,000 datagrams, hence about a second at the least.
                if (i % 25 == 24)
                    juce::Thread::sleep (1);
            }

            done = true;
        });

    // The largest line count seen at any poll, gathered in both waits, so that a list that outgrew
    // its limit and was trimmed later would still be noticed.
    int mostLines = 0;
    MessageLoop::runUntil (
        [&]
        {
            mostLines = juce::jmax (mostLines, lines.getNumLines());
            return done.load();
        },
        60000);
    flood.join();

    // Sent after the flood has ended, so its line should be the newest. UDP may drop datagrams
    // under such load, so the test counts none of the flood and waits for this message instead.
    ASSERT_TRUE (oscsend ({"/go"}));
    EXPECT_TRUE (MessageLoop::runUntil (
        [&]
        {
            mostLines = juce::jmax (mostLines, lines.getNumLines());
            // The check for lines comes before getShownLine(), which would be asked for index -1
            // on an empty list.
            return platform->numSentBlocks() >= 1 && lines.getNumLines() > 0 &&
                   lines.getShownLine (lines.getNumShown() - 1).address == "/go";
        }));

    // Equality shows that the flood really filled the list, without which the upper bound below
    // would prove little.
    EXPECT_EQ (lines.getNumLines(), MonitorLines::maxLines);
    EXPECT_LE (mostLines, MonitorLines::maxLines);
    EXPECT_EQ (lines.getShownLine (lines.getNumShown() - 1).outcome, "sent Ctrl + s (row 1)");
}

TEST_F (MonitorTest, ShortcutsRunTheButtonsCommands)
{
    start ({sendCtrlS});
    auto& table = panel->getTable();
    // With 1 row at the start the count goes 2 after Ctrl+N, 3 after Ctrl+D, 2 after Delete, stays
    // 2 through the three keys that must do nothing, and ends at 1. Indexes rows and rows + 1 are
    // the rows just added at the end.
    const int rows = table.getNumRows();

    press (*window, juce::KeyPress ('n', ctrl, 0));
    EXPECT_EQ (table.getNumRows(), rows + 1) << "Ctrl+N adds";

    table.table.selectRow (rows);
    press (*window, juce::KeyPress ('d', ctrl, 0));
    EXPECT_EQ (table.getNumRows(), rows + 2) << "Ctrl+D copies";

    table.table.selectRow (rows + 1);
    press (*window, juce::KeyPress (juce::KeyPress::deleteKey));
    EXPECT_EQ (table.getNumRows(), rows + 1) << "Delete deletes";

    // With a text editor focused, Delete belongs to the text.
    table.table.selectRow (0);
    auto& title = titleField();
    title.showEditor();
    ASSERT_NE (title.getCurrentTextEditor(), nullptr);
    title.getCurrentTextEditor()->grabKeyboardFocus();
    press (*window, juce::KeyPress (juce::KeyPress::deleteKey));
    EXPECT_EQ (table.getNumRows(), rows + 1);
    // The true discards what was typed in the editor, so the title stays as it was.
    title.hideEditor (true);

    // In the monitor, Delete leaves the table alone.
    auto& monitor = openMonitor();
    monitor.list.grabKeyboardFocus();
    press (*panel->getMonitorWindow(), juce::KeyPress (juce::KeyPress::deleteKey));
    EXPECT_EQ (table.getNumRows(), rows + 1);

    // With the table focused, as after a click on a row, Delete deletes (Backspace does not).
    table.table.selectRow (rows);
    table.table.grabKeyboardFocus();
    // The true also accepts focus on a child, as a table may pass it on to a component inside.
    ASSERT_TRUE (table.table.hasKeyboardFocus (true));
    press (*window, juce::KeyPress (juce::KeyPress::backspaceKey));
    EXPECT_EQ (table.getNumRows(), rows + 1) << "Backspace leaves rows alone";
    press (*window, juce::KeyPress (juce::KeyPress::deleteKey));
    EXPECT_EQ (table.getNumRows(), rows) << "Delete deletes in the focused table";

    table.setCellText (8, 0, "applied with Ctrl+S");
    press (*window, juce::KeyPress ('s', ctrl, 0));
    EXPECT_TRUE (TestConfig::getTableFile().loadFileAsString().contains ("applied with Ctrl+S"));
}

TEST_F (MonitorTest, TheMonitorOpensWhereItWasLastTime)
{
    // Reads the saved monitor position from the settings file. "<missing>" stands for no entry at
    // all, as distinct from an entry without text.
    auto storedBounds = []
    {
        auto xml = juce::XmlDocument::parse (TestConfig::getSettingsFile());

        if (xml != nullptr)
            for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
                if (value->getStringAttribute ("name") == "monitor_bounds")
                    return value->getStringAttribute ("val");

        return juce::String ("<missing>");
    };

    // A settings file from before the monitor: the default place, and nothing stored until
    // the monitor has been opened.
    start ({sendCtrlS});
    window.reset();
    // The settings are read from disk only after the panel is destroyed, when its last values have
    // been saved.
    panel.reset();
    EXPECT_EQ (storedBounds(), "<missing>");

    start ({sendCtrlS});
    const auto defaultBounds = openMonitor().getTopLevelComponent()->getBounds();
    const juce::Rectangle<int> moved (60, 80, 700, 300);
    ASSERT_NE (defaultBounds, moved);
    panel->getMonitorWindow()->setBounds (moved);
    window.reset();
    panel.reset();
    // The order is x, y, width, height, as in the rectangle above.
    EXPECT_EQ (storedBounds(), "60 80 700 300");

    // Not start(), which would call writeSettings() again: this panel has to find the settings as
    // the last one left them.
    makePanel();
    showInWindow();
    EXPECT_EQ (openMonitor().getTopLevelComponent()->getBounds(), moved);
    window.reset();
    panel.reset();

    // Among these are text without numbers, three numbers instead of four, a place far off the
    // screen and a size of 10 by 10. Each must lead to the default place instead of a window that
    // can't be seen or used.
    for (const auto* broken : {"", "not bounds", "60 80 700", "-9000 -9000 700 300", "60 80 10 10"})
    {
        auto settings = TestConfig::getSettingsFile().loadFileAsString();
        auto xml = juce::XmlDocument::parse (settings);
        ASSERT_NE (xml, nullptr);

        // The entry is there to be changed because each earlier panel opened the monitor and
        // stored its bounds on closing.
        for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
            if (value->getStringAttribute ("name") == "monitor_bounds")
                value->setAttribute ("val", broken);

        // Written while no panel exists, so none can save its own settings over it before the next
        // one reads them.
        TestConfig::writeText (TestConfig::getSettingsFile(), xml->toString());
        makePanel();
        showInWindow();
        EXPECT_EQ (openMonitor().getTopLevelComponent()->getBounds(), defaultBounds) << broken;
        window.reset();
        panel.reset();
    }
}
