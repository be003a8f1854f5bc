// The Options window: the listen address and the list of allowed senders.

#include "panel/OptionsDialog.h"
#include "engine/Ipv4.h"
#include "support/MessageLoop.h"
#include "system/StartAtLogin.h"

#include <gtest/gtest.h>

namespace
{
// Opens the real Options window for a bare owner component, works its controls by component ID,
// and collects each set of values the dialog reports in a list that the tests compare. The tests
// also read the message under the senders field and the dialog's own getValues(), which must go on
// showing the last accepted values while a field holds something invalid. Lists and boxes report
// as soon as they change; text fields report on Return or when the window closes. Much of this
// travels through the message loop, so the helpers run it before a test looks at results.
class OptionsDialogTest : public testing::Test
{
protected:
    void TearDown() override
    {
        // The pointer is already null when a test closed the window or destroyed its owner, and
        // deleting null does nothing, so no test has to track who removed the window.
        delete window.getComponent();
        // Lets messages that are still queued run while the fixture's members exist; the change
        // callback holds a pointer to this fixture.
        MessageLoop::runFor (50);
    }

    // Shows the dialog with the given values and appends each report to changes. The local
    // addresses are passed in rather than read from the computer, so the captions in the address
    // list are the same wherever the tests run. The returned reference is good only while the
    // window lives: do not use it after closing the window or resetting owner.
    OptionsDialog& open (const OptionsDialog::Values& current = {},
                         std::initializer_list<const char*> localAddresses = {"127.0.0.1", "192.168.1.20"})
    {
        juce::Array<juce::IPAddress> local;

        for (const auto* text : localAddresses)
            local.add (juce::IPAddress (text));

        owner->setSize (800, 500);
        window = OptionsDialog::show (*owner, current, local,
                                      [this] (const OptionsDialog::Values& values)
                                      { changes.push_back (values); });
        return *dynamic_cast<OptionsDialog*> (window->getContentComponent());
    }

    // Looks a control up by its component ID and expected type; a mismatch is recorded as a
    // failure that names the ID. findChildWithID searches direct children only, so a control moved
    // into a nested component of the dialog would no longer be found here.
    template <typename ComponentType>
    ComponentType& control (const juce::String& id)
    {
        auto* found = dynamic_cast<ComponentType*> (window->getContentComponent()->findChildWithID (id));
        EXPECT_NE (found, nullptr) << id.toStdString();
        return *found;
    }

    juce::ComboBox& listenAddressBox() { return control<juce::ComboBox> ("listenAddressBox"); }
    juce::TextEditor& sendersEditor() { return control<juce::TextEditor> ("allowedSendersEditor"); }
    juce::String message() { return control<juce::Label> ("allowedSendersMessage").getText(); }

    /** Replaces the text of the senders field as if typed, and waits until the dialog has
        checked it. */
    void type (const juce::String& text)
    {
        auto& editor = sendersEditor();
        // Inserting at the caret replaces the selection, so selecting everything first makes the
        // new text the whole content. An empty string therefore clears the field.
        editor.selectAll();
        editor.insertTextAtCaret (text);
        settle();
    }

    // Hands the key straight to the editor, so the window needs no keyboard focus, then lets the
    // dialog's reaction arrive before the caller looks at changes.
    void pressReturn()
    {
        sendersEditor().keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        settle();
    }

    /** Runs the message loop until everything posted so far has been handled. */
    static void settle()
    {
        // Shared with the posted lambda because that may still be queued if the wait below gives
        // up; a local flag would then be written after it had gone.
        auto done = std::make_shared<bool> (false);
        // Messages are handled in the order they were posted, so once this one has run, those
        // posted before it have run too. Whatever they posted in turn lies behind it and may still
        // be waiting.
        juce::MessageManager::callAsync ([done] { *done = true; });
        ASSERT_TRUE (MessageLoop::runUntil ([done] { return *done; }));
    }

    // Fills the text and the parsed filter together, as the dialog takes both: the text is what
    // the field shows, the filter is what takes effect. A text that does not parse fails the test
    // here.
    static OptionsDialog::Values withSenders (const juce::String& text)
    {
        OptionsDialog::Values values;
        values.allowedSendersText = text;
        EXPECT_TRUE (SenderFilter::parse (text, values.allowedSenders).wasOk()) << text;
        return values;
    }

    // Held by pointer so that a test can destroy the owner while the window is still open.
    std::unique_ptr<juce::Component> owner = std::make_unique<juce::Component>();
    // Turns null by itself when the window is deleted, which is how the tests notice that closing
    // has finished.
    juce::Component::SafePointer<juce::DialogWindow> window;
    // One entry for each report, in order. The size is checked as well as the content, so a report
    // made without a change shows up as a surplus entry.
    std::vector<OptionsDialog::Values> changes;
};
} // namespace

TEST_F (OptionsDialogTest, ShowsTheValuesInEffect)
{
    OptionsDialog::Values current = withSenders ("192.168.1.0/24");
    current.listenAddress = "192.168.1.20";
    open (current);

    EXPECT_EQ (window->getName(), "Options");
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->isCurrentlyModal());

    juce::StringArray captions;
    for (int i = 0; i < listenAddressBox().getNumItems(); ++i)
        captions.add (listenAddressBox().getItemText (i));

    EXPECT_EQ (captions.joinIntoString ("|"), "All addresses|This computer only|192.168.1.20");
    EXPECT_EQ (listenAddressBox().getText(), "192.168.1.20");
    EXPECT_EQ (sendersEditor().getText(), "192.168.1.0/24");
    EXPECT_EQ (message(), "Only 192.168.1.0/24 may send.");
}

TEST_F (OptionsDialogTest, ChoosingThisComputerOnlyTakesEffectAtOnce)
{
    auto& dialog = open (withSenders ("192.168.1.50"));
    ASSERT_EQ (listenAddressBox().getText(), "All addresses");

    // Index 1 is "This computer only" in the order checked in ShowsTheValuesInEffect. This kind of
    // notification is delivered later, hence the wait that follows.
    listenAddressBox().setSelectedItemIndex (1, juce::sendNotification);
    ASSERT_TRUE (MessageLoop::runUntil ([this] { return ! changes.empty(); }));

    ASSERT_EQ (changes.size(), 1u);
    EXPECT_EQ (changes[0].listenAddress, "127.0.0.1");
    // A report carries the complete set of values, so changing the address must bring the
    // unchanged list of senders along.
    EXPECT_EQ (changes[0].allowedSendersText, "192.168.1.50");
    EXPECT_EQ (dialog.getValues().listenAddress, "127.0.0.1");

    listenAddressBox().setSelectedItemIndex (0, juce::sendNotification);
    ASSERT_TRUE (MessageLoop::runUntil ([this] { return changes.size() == 2; }));
    // Listening on all addresses is stored as an empty string, not as the caption.
    EXPECT_EQ (changes[1].listenAddress, "");
}

TEST_F (OptionsDialogTest, AnInvalidListShowsWhyAndKeepsThePreviousOne)
{
    auto& dialog = open (withSenders ("192.168.1.0/24"));

    type ("192.168.1.5/24");
    // With /24 the last number belongs to the host part and must be 0. Here it is 5, so the
    // message offers the same range with that part cleared, and then names the list still in
    // force.
    EXPECT_EQ (message(), "\"192.168.1.5/24\" has host bits set; did you mean 192.168.1.0/24? "
                          "Until it is corrected: Only 192.168.1.0/24 may send.");

    pressReturn();
    EXPECT_TRUE (changes.empty());
    EXPECT_EQ (dialog.getValues().allowedSendersText, "192.168.1.0/24");
    EXPECT_TRUE (dialog.getValues().allowedSenders.allows (*Ipv4::parse ("192.168.1.77")));

    type ("10.0.0.1, fe80::1");
    EXPECT_EQ (message(), "\"fe80::1\" is an IPv6 address: only IPv4 addresses and ranges can be allowed. "
                          "Until it is corrected: Only 192.168.1.0/24 may send.");

    // Closing the window with the list still invalid keeps the previous one too.
    window->closeButtonPressed();
    // Waits until the window is really gone, so that a report made at any point while closing
    // would already be in changes.
    ASSERT_TRUE (MessageLoop::runUntil ([this] { return window == nullptr; }));
    EXPECT_TRUE (changes.empty());
}

TEST_F (OptionsDialogTest, AValidListTakesEffectOnReturn)
{
    auto& dialog = open();
    EXPECT_EQ (message(), "Anyone may send.");

    type ("192.168.1.50, 10.0.0.0/8");
    // The message follows the typing, while the list itself is reported only on Return.
    EXPECT_EQ (message(), "Only 192.168.1.50 and 10.0.0.0/8 may send.");
    EXPECT_TRUE (changes.empty()) << "applied before Return";

    pressReturn();
    ASSERT_EQ (changes.size(), 1u);
    EXPECT_EQ (changes[0].allowedSendersText, "192.168.1.50, 10.0.0.0/8");
    EXPECT_EQ (changes[0].listenAddress, "");
    EXPECT_TRUE (changes[0].allowedSenders.allows (*Ipv4::parse ("10.1.2.3")));
    EXPECT_FALSE (changes[0].allowedSenders.allows (*Ipv4::parse ("192.168.1.51")));
    EXPECT_EQ (dialog.getValues().allowedSendersText, "192.168.1.50, 10.0.0.0/8");

    // Return again without a change reports nothing new.
    pressReturn();
    EXPECT_EQ (changes.size(), 1u);

    // Emptying the list lets everyone send again.
    type ("");
    EXPECT_EQ (message(), "Anyone may send.");
    pressReturn();
    ASSERT_EQ (changes.size(), 2u);
    EXPECT_TRUE (changes[1].allowedSenders.allowsEveryone());
}

TEST_F (OptionsDialogTest, ClosingTheWindowAppliesTheTypedList)
{
    open (withSenders ("192.168.1.50"));

    type ("192.168.1.60");
    EXPECT_TRUE (changes.empty());

    window->closeButtonPressed();
    // Checked without running the message loop: the typed list has to be reported inside
    // closeButtonPressed() itself, before the window is deleted.
    ASSERT_EQ (changes.size(), 1u);
    EXPECT_EQ (changes[0].allowedSendersText, "192.168.1.60");
    ASSERT_TRUE (MessageLoop::runUntil ([this] { return window == nullptr; }));
}

TEST_F (OptionsDialogTest, AStoredListThatCannotBeReadIsShownWithItsError)
{
    OptionsDialog::Values current;
    // Text and filter differ on purpose, as they do for stored text that does not parse: the field
    // shows the text for correction, while the filter lets nobody send.
    current.allowedSendersText = "192.168.1.300";
    current.allowedSenders = SenderFilter::nobody();
    current.listenAddress = "10.1.2.3";
    auto& dialog = open (current);

    EXPECT_EQ (sendersEditor().getText(), "192.168.1.300");
    EXPECT_TRUE (message().startsWith ("\"192.168.1.300\" is not an address: 300 is more than 255."));
    EXPECT_TRUE (message().endsWith ("Until it is corrected: Nobody may send: the list of allowed senders "
                                     "cannot be read; correct it in Options."));
    // A stored address that the computer does not have is kept and marked instead of being
    // replaced by another choice.
    EXPECT_EQ (listenAddressBox().getText(), "10.1.2.3 (not an address of this computer)");

    type ("192.168.1.30");
    pressReturn();
    ASSERT_EQ (changes.size(), 1u);
    // The remark in the caption is for display only; correcting the senders reports the bare
    // address unchanged.
    EXPECT_EQ (changes[0].listenAddress, "10.1.2.3");
    EXPECT_TRUE (dialog.getValues().allowedSenders.allows (*Ipv4::parse ("192.168.1.30")));
}

TEST_F (OptionsDialogTest, GoesAwayWithTheComponentItWasOpenedFrom)
{
    open (withSenders ("192.168.1.50"));
    type ("192.168.1.60");

    owner.reset();
    // No message loop runs before this check, so the window must disappear during the owner's
    // destruction. Unlike closing the window, this drops the typed list without a report.
    EXPECT_EQ (window, nullptr);
    settle();
    EXPECT_TRUE (changes.empty());
}

TEST_F (OptionsDialogTest, StartAtLoginShowsAndChangesTheRealEntry)
{
    // The test's own configuration folder: the entry is $XDG_CONFIG_HOME/autostart/mirvane.desktop.
    const auto entry = juce::File (StartAtLogin::autostartPath (
        juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}),
        juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName()));
    // The test creates and removes a real file, so it stops here if the folder already holds an
    // entry.
    ASSERT_FALSE (entry.exists());

    open();
    auto& box = control<juce::ToggleButton> ("startAtLoginBox");
    EXPECT_EQ (box.getButtonText(), "Start Mirvane when I log in");
    EXPECT_FALSE (box.getToggleState());

    box.triggerClick();
    // The click is handled later through the message loop. The result of the wait is ignored
    // because the next line checks the file itself.
    MessageLoop::runUntil ([&] { return entry.existsAsFile(); });
    EXPECT_TRUE (entry.existsAsFile());
    EXPECT_TRUE (entry.loadFileAsString().contains ("--hidden"));
    EXPECT_TRUE (box.getToggleState());

    delete window.getComponent();
    entry.deleteFile(); // removed by hand
    // The box is filled from the file when the window opens, so a fresh window is needed to see
    // that the entry has gone.
    open();
    EXPECT_FALSE (control<juce::ToggleButton> ("startAtLoginBox").getToggleState());

    // Turned on and off again, with the loop run after each click so that the first has written
    // the entry before the second has to remove it.
    control<juce::ToggleButton> ("startAtLoginBox").triggerClick();
    MessageLoop::runFor (50);
    control<juce::ToggleButton> ("startAtLoginBox").triggerClick();
    MessageLoop::runFor (50);
    EXPECT_FALSE (entry.exists()) << "turning it off removes the entry";
}

TEST_F (OptionsDialogTest, AMulticastGroupTypedInTakesEffectAndAnythingElseIsUndone)
{
    auto& dialog = open();

    listenAddressBox().setText ("10.9.9.9", juce::sendNotification);
    settle();
    EXPECT_TRUE (changes.empty()) << "not a group, nor an address offered";
    // A refused text leaves no trace: nothing is reported and the box goes back to the value in
    // effect.
    EXPECT_EQ (listenAddressBox().getText(), "All addresses");

    listenAddressBox().setText ("239.1.2.3", juce::sendNotification);
    ASSERT_TRUE (MessageLoop::runUntil ([this] { return ! changes.empty(); }));
    EXPECT_EQ (changes.back().listenAddress, "239.1.2.3");

    // A group may name the interface to join on after an @, and the text is kept whole in the
    // reported value.
    listenAddressBox().setText ("239.1.2.4@192.168.1.20", juce::sendNotification);
    ASSERT_TRUE (MessageLoop::runUntil ([this] { return changes.size() == 2; }));
    EXPECT_EQ (dialog.getValues().listenAddress, "239.1.2.4@192.168.1.20");

    listenAddressBox().setText ("nonsense", juce::sendNotification);
    settle();
    EXPECT_EQ (changes.size(), 2u);
    EXPECT_EQ (listenAddressBox().getText(), "239.1.2.4@192.168.1.20") << "the group in effect again";
}

TEST_F (OptionsDialogTest, WhereAnswersGoTakesEffectOnReturnAndTheBoxAtOnce)
{
    OptionsDialog::Values current;
    current.replyPort = 9001;
    open (current);
    auto& portEditor = control<juce::TextEditor> ("replyPortEditor");
    auto& sentBox = control<juce::ToggleButton> ("replySentBox");
    EXPECT_EQ (portEditor.getText(), "9001");
    EXPECT_FALSE (sentBox.getToggleState());

    portEditor.selectAll();
    portEditor.insertTextAtCaret ("7000");
    portEditor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    settle();
    ASSERT_EQ (changes.size(), 1u);
    EXPECT_EQ (changes[0].replyPort, 7000);

    // Sent synchronously, so the report can be checked on the next line without running the
    // message loop.
    sentBox.setToggleState (true, juce::sendNotificationSync);
    ASSERT_EQ (changes.size(), 2u);
    EXPECT_TRUE (changes[1].replySent);
    EXPECT_EQ (changes[1].replyPort, 7000);

    // Emptied, answers go to the sender's port again.
    portEditor.selectAll();
    portEditor.insertTextAtCaret ("");
    // Neither Return nor the message loop comes between the edit and the closing, so closing has
    // to read the field itself. The empty field is reported as port 0, together with the box set
    // earlier.
    window->closeButtonPressed();
    ASSERT_EQ (changes.size(), 3u);
    EXPECT_EQ (changes[2].replyPort, 0);
    EXPECT_TRUE (changes[2].replySent);
}

TEST_F (OptionsDialogTest, TheHoldLimitTakesWholeSecondsAndKeepsTheLastGoodOne)
{
    OptionsDialog::Values current;
    current.holdLimitSeconds = 45;
    auto& dialog = open (current);

    auto& editor = control<juce::TextEditor> ("holdLimitEditor");
    auto holdLimitMessage = [this] { return control<juce::Label> ("holdLimitMessage").getText(); };
    EXPECT_EQ (editor.getText(), "45");

    auto typeLimit = [&] (const char* text)
    {
        editor.selectAll();
        editor.insertTextAtCaret (text);
        settle();
        editor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        settle();
    };

    // 0 and 3601 lie just outside the range from 1 to 3600; the others are a fraction, a word and
    // nothing at all. Each gets the same message, and 45 stays in effect.
    for (const auto* refused : {"0", "3601", "1.5", "ten", ""})
    {
        typeLimit (refused);
        EXPECT_EQ (holdLimitMessage(), "Whole seconds from 1 to 3600. Until it is corrected: 45 s.")
            << refused;
    }

    EXPECT_TRUE (changes.empty());
    EXPECT_EQ (dialog.getValues().holdLimitSeconds, 45);

    // Spaces around the number are ignored, and the message returns to its explanation once the
    // value is good.
    typeLimit (" 10 ");
    ASSERT_EQ (changes.size(), 1u);
    EXPECT_EQ (changes[0].holdLimitSeconds, 10);
    EXPECT_EQ (holdLimitMessage(),
               "Keys held by Hold and Repeat rows go up after this long without their release.");

    editor.selectAll();
    editor.insertTextAtCaret ("90");
    settle();
    window->closeButtonPressed();
    EXPECT_EQ (changes.back().holdLimitSeconds, 90) << "closing the window applies what was typed";
    ASSERT_TRUE (MessageLoop::runUntil ([this] { return window == nullptr; }));
}

// Calls the reading function directly, without a window. Both ends of the range are accepted,
// spaces are trimmed, and a refused text gives nullopt, so a caller can tell refusal from a
// number.
TEST (OptionsHoldLimit, ReadsWholeSecondsWithinItsBounds)
{
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"30", 30},
        {" 1 ", 1},
        {"3600", 3600},
        {"0", std::nullopt},
        {"3601", std::nullopt},
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"2.5", std::nullopt},
        {"99999999", std::nullopt},
    };

    for (const auto& [text, seconds] : cases)
        EXPECT_EQ (OptionsDialog::readHoldLimit (text), seconds) << text;
}

TEST_F (OptionsDialogTest, TheAdvertisementIsTurnedOnAndOffAtOnce)
{
    OptionsDialog::Values current;
    EXPECT_TRUE (current.advertise) << "on unless turned off";
    open (current);
    auto& box = control<juce::ToggleButton> ("advertiseBox");
    EXPECT_EQ (box.getButtonText(), "Advertise on the network (Zeroconf)");
    EXPECT_TRUE (box.getToggleState());

    box.setToggleState (false, juce::sendNotificationSync);
    ASSERT_EQ (changes.size(), 1u);
    EXPECT_FALSE (changes[0].advertise);

    box.setToggleState (true, juce::sendNotificationSync);
    ASSERT_EQ (changes.size(), 2u);
    EXPECT_TRUE (changes[1].advertise);
}

TEST_F (OptionsDialogTest, AnAdvertisementTurnedOffShowsAsOff)
{
    OptionsDialog::Values current;
    current.advertise = false;
    open (current);
    EXPECT_FALSE (control<juce::ToggleButton> ("advertiseBox").getToggleState());
}

TEST_F (OptionsDialogTest, TcpAndItsFramingTakeEffectAtOnce)
{
    open();
    auto& tcpBox = control<juce::ToggleButton> ("tcpBox");
    auto& framingBox = control<juce::ComboBox> ("tcpFramingBox");
    EXPECT_FALSE (tcpBox.getToggleState());
    EXPECT_EQ (framingBox.getText(), "Recognise from the first byte");
    EXPECT_FALSE (framingBox.isEnabled()) << "the framing counts only with TCP on";

    tcpBox.setToggleState (true, juce::sendNotificationSync);
    ASSERT_EQ (changes.size(), 1u);
    EXPECT_TRUE (changes[0].tcp);
    EXPECT_TRUE (framingBox.isEnabled());

    const std::pair<const char*, OscStream::Framing> choices[]{
        {"SLIP (OSC 1.1)", OscStream::Framing::slip},
        {"Size prefix (OSC 1.0)", OscStream::Framing::sizePrefix}};

    for (const auto& [caption, framing] : choices)
    {
        const auto before = changes.size();

        // Chosen by caption, so the order of the list does not matter. If no item has the caption,
        // nothing is selected and the count below fails with the caption named.
        for (int i = 0; i < framingBox.getNumItems(); ++i)
            if (framingBox.getItemText (i) == caption)
                framingBox.setSelectedItemIndex (i, juce::sendNotificationSync);

        ASSERT_EQ (changes.size(), before + 1) << caption;
        EXPECT_EQ (changes.back().tcpFraming, framing) << caption;
        EXPECT_TRUE (changes.back().tcp);
    }

    // Turning TCP off must not reset the framing: the last choice made in the loop, the size
    // prefix, is still in the report.
    tcpBox.setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (changes.back().tcp);
    EXPECT_EQ (changes.back().tcpFraming, OscStream::Framing::sizePrefix) << "kept for the next time";
}

// The counterpart of the test above: values passed in at opening reach the controls, and the
// framing list is enabled from the start because TCP is on.
TEST_F (OptionsDialogTest, ShowsTcpAndTheFramingInEffect)
{
    OptionsDialog::Values current;
    current.tcp = true;
    current.tcpFraming = OscStream::Framing::slip;
    open (current);
    EXPECT_TRUE (control<juce::ToggleButton> ("tcpBox").getToggleState());
    EXPECT_EQ (control<juce::ComboBox> ("tcpFramingBox").getText(), "SLIP (OSC 1.1)");
    EXPECT_TRUE (control<juce::ComboBox> ("tcpFramingBox").isEnabled());
}
