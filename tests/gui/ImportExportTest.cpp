/*
 * Runs imports and exports of the translation table against a live panel and checks three places
 * that can differ: the table file on disk, the rows being edited in the panel, and the applied
 * rows that decide which keys a message types. Each test starts from one saved and applied row,
 * then calls the table actions directly. The applied rows are observed from outside, by sending
 * "/go" over the network and reading the recorded key presses. Alerts are caught by an
 * AlertAnswerer that has to exist before the action that may raise them.
 */
#include "support/Network.h"
#include "support/PanelFixture.h"

namespace
{
// Both messages are compared word for word with the alert, so a new wording in the program has to
// be repeated here.
const char* const notAFileMessage = "Sorry, can't read settings from this file. Please select a file on this "
                                    "PC, network folders are not supported.";
const char* const cannotSaveMessage = "Sorry, can't save settings to this file. Please select a location on "
                                      "this PC, network folders are not supported.";

class ImportExportTest : public PanelFixture
{
protected:
    void SetUp() override
    {
        // Key 120 is 'x', so until a test changes the applied rows, "/go" types 0x58 once. The
        // file must exist before makePanel() for the panel to start with it.
        TestConfig::writeText (TestConfig::getTableFile(), TestConfig::makeTable ({goRow (120)}));
        port = Network::findFreePort();
        writeSettings (juce::String (port), {});
        makePanel();
        MessageLoop::runFor (100);
        ASSERT_TRUE (sender.connect ("127.0.0.1", port));
    }

    static TableFixture::Row goRow (int key) { return {"/go", key}; }

    /** Sends the message to the panel's port and waits until it has been handled. */
    std::vector<int> keysTypedFor (const juce::String& address)
    {
        // Taken before sending, because the wait below looks for growth of the counter, not for a
        // fixed value. A message that types nothing ends the wait too.
        const auto before = session->getDispatcher().getCounters().received;
        EXPECT_TRUE (sender.send (juce::OSCMessage (juce::OSCAddressPattern (address))));
        EXPECT_TRUE (
            MessageLoop::runUntil ([&] { return session->getDispatcher().getCounters().received > before; }));
        std::vector<int> keys;

        // Keeps the first event of each block, so a plain key gives its own code, while a
        // combination gives the modifier pressed first.
        for (const auto& block : platform->sentBlocks())
            keys.push_back (block[0].virtualKey);

        // The next call then returns just the keys of its own message, which lets a test call this
        // helper repeatedly.
        platform->clear();
        return keys;
    }

    // Builds a path without creating anything, so a test can also use it to name a file that does
    // not exist.
    static juce::File scratch (const char* name)
    {
        return TestConfig::getScratchFolder().getChildFile (name);
    }

    int port = 0;
    juce::OSCSender sender;
};
} // namespace

TEST_F (ImportExportTest, AValidFileReplacesBothCopiesAtOnce)
{
    const auto chosen = scratch ("show.xml");
    TestConfig::writeText (chosen, TestConfig::makeTable ({goRow (121), goRow (122)}));

    AlertAnswerer answerer;
    panel->getTableActions().importFrom (chosen);

    EXPECT_TRUE (answerer.getSeenAlerts().empty());
    EXPECT_EQ (TestConfig::getTableFile().loadFileAsString(), chosen.loadFileAsString());
    // Two counts are checked because the rows and the list that shows them are separate: the model
    // could hold two rows while the list still shows one.
    EXPECT_EQ (panel->getTable().getNumRows(), 2);
    EXPECT_EQ (panel->getTable().table.getNumRows(), 2) << "the view is refreshed";
    // 121 is 'y' and 122 is 'z', so the two rows type 0x59 and 0x5A, in row order.
    EXPECT_EQ (keysTypedFor ("/go"), std::vector<int> ({0x59, 0x5A})) << "in effect without Apply";
}

TEST_F (ImportExportTest, ImportingTheTableFileItselfDropsUnappliedEdits)
{
    // The new row exists in the panel but not in the file. Importing the file onto itself must
    // still reload it, which brings the count back from 2 to 1.
    panel->getTable().addRow();
    ASSERT_EQ (panel->getTable().getNumRows(), 2);

    panel->getTableActions().importFrom (TestConfig::getTableFile());

    EXPECT_EQ (panel->getTable().getNumRows(), 1);
    EXPECT_EQ (keysTypedFor ("/go"), std::vector<int> ({0x58}));
}

TEST_F (ImportExportTest, WhatIsNotAValidTableIsRefusedAndNothingChanges)
{
    struct Case
    {
        const char* name;
        juce::File chosen;
        const char* title;
        const char* message;
    };

    // The two XML files fail at different stages: this one leaves its elements unclosed and does
    // not parse, the next one is well-formed but has no HEADER.
    const auto broken = scratch ("broken.xml");
    TestConfig::writeText (broken, "<OSC_KEY_TRANSLATION><OSC_TO_KEY>");
    const auto headerless = scratch ("headerless.xml");
    TestConfig::writeText (headerless, "<A><OSC_TO_KEY><DATA/></OSC_TO_KEY></A>");
    // The folder has an .xml name and exists, so neither the name nor mere existence is enough to
    // accept a path.
    const auto folder = scratch ("a folder.xml");
    folder.createDirectory();

    const Case cases[] = {
        {"missing file", scratch ("nothing here.xml"), "Invalid path", notAFileMessage},
        {"folder", folder, "Invalid path", notAFileMessage},
        {"broken XML", broken, "Error",
         "Sorry, this file is not a valid translation table. Nothing was imported."},
        {"no HEADER", headerless, "Error",
         "Sorry, this file is not a valid translation table. Nothing was imported."},
    };

    // Read once before the loop, so each case is compared with the state before the first import.
    const auto before = TestConfig::getTableFile().loadFileAsString();
    panel->getTable().addRow(); // an unapplied edit that a refused import must not touch

    for (const auto& c : cases)
    {
        AlertAnswerer answerer;
        answerer.answerWith ("OK");
        panel->getTableActions().importFrom (c.chosen);

        // The assertion also guards the access to the first alert below.
        ASSERT_EQ (answerer.getSeenAlerts().size(), 1u) << c.name;
        const auto& alert = answerer.getSeenAlerts()[0];
        EXPECT_EQ (alert.title, c.title) << c.name;
        EXPECT_EQ (alert.message, c.message) << c.name;
        EXPECT_EQ (alert.buttons, juce::StringArray ({"OK"})) << c.name;
        EXPECT_TRUE (alert.isWarning);

        EXPECT_EQ (TestConfig::getTableFile().loadFileAsString(), before) << c.name;
        // Two rows are the saved one and the unapplied one. The message still types a single 0x58,
        // as the applied rows never got the second.
        EXPECT_EQ (panel->getTable().getNumRows(), 2) << c.name;
        EXPECT_EQ (keysTypedFor ("/go"), std::vector<int> ({0x58})) << c.name;
    }
}

TEST_F (ImportExportTest, ExportCopiesTheTableFileByteForByte)
{
    panel->getTable().addRow();
    panel->getTable().saveData(); // what the Export button does before its dialog
    const auto target = scratch ("exported.xml");
    // The target already has content, so the export must replace it rather than append to it or
    // refuse.
    TestConfig::writeText (target, "old content");

    panel->getTableActions().exportTo (target);

    EXPECT_EQ (target.loadFileAsString(), TestConfig::getTableFile().loadFileAsString());
    // One row comes from SetUp() and one from addRow(), so the export holds the saved edit
    // although it was not applied.
    EXPECT_EQ (juce::XmlDocument::parse (target)
                   ->getChildByName ("OSC_TO_KEY")
                   ->getChildByName ("DATA")
                   ->getNumChildElements(),
               2);
    EXPECT_EQ (keysTypedFor ("/go"), std::vector<int> ({0x58})) << "the applied copy is untouched";
}

TEST_F (ImportExportTest, ExportIntoAMissingFolderIsRefused)
{
    const auto target = scratch ("no such folder/exported.xml");

    AlertAnswerer answerer;
    answerer.answerWith ("OK");
    panel->getTableActions().exportTo (target);

    ASSERT_EQ (answerer.getSeenAlerts().size(), 1u);
    EXPECT_EQ (answerer.getSeenAlerts()[0].title, "Invalid path");
    EXPECT_EQ (answerer.getSeenAlerts()[0].message, cannotSaveMessage);
    // The refusal must leave no file behind at the target.
    EXPECT_FALSE (target.exists());
}

TEST_F (ImportExportTest, ExportingOntoTheTableFileCopiesNothing)
{
    panel->getTable().addRow();
    panel->getTable().saveData();
    // Read after saveData(), so it includes the added row. Source and target are the same file
    // here, and a copy that first emptied its target would lose the table.
    const auto before = TestConfig::getTableFile().loadFileAsString();

    panel->getTableActions().exportTo (TestConfig::getTableFile());

    EXPECT_EQ (TestConfig::getTableFile().loadFileAsString(), before);
}

TEST_F (ImportExportTest, ExportAndImportRoundTripTheTable)
{
    // The column comes first and the row second: this is column 8 of row 0.
    panel->getTable().setCellText (8, 0, "Next slide");
    panel->getTable().saveData();
    const auto target = scratch ("roundtrip.xml");
    panel->getTableActions().exportTo (target);

    // Without this change the final check would pass even if the import did nothing.
    panel->getTable().setCellText (8, 0, "changed");
    panel->getTableActions().importFrom (target);

    EXPECT_EQ (panel->getTable().getCellText (8, 0), "Next slide");
}

TEST_F (ImportExportTest, CharactersBeyondAsciiSurviveApplyExportAndImport)
{
    // é and €: the recording layout has é on a key of its own and € on AltGr+E.
    const std::vector<int> typedKeys{0xDE, KeyEvents::vkAltGr};
    const auto chosen = scratch ("accents.xml");
    TestConfig::writeText (chosen, TestConfig::makeTable ({goRow (233), goRow (8364)}));

    AlertAnswerer answerer;
    panel->getTableActions().importFrom (chosen);
    MessageLoop::runFor (100); // the cells show the imported rows
    // Column 7 holds the character code: 233 (é) in row 0 and 8364 (€) in row 1.
    EXPECT_EQ (panel->getTable().getCellValue (7, 0), 233);
    EXPECT_EQ (panel->getTable().getCellValue (7, 1), 8364);

    // The import is already in effect. Applying again sends the characters through the panel's
    // rows as well, where a narrower type or encoding could damage them.
    panel->getTableActions().apply();
    MessageLoop::runFor (100);
    // AltGr+E appears as vkAltGr alone, because keysTypedFor() keeps the first event of a block.
    EXPECT_EQ (keysTypedFor ("/go"), typedKeys) << "after Apply";

    const auto exported = scratch ("exported.xml");
    panel->getTableActions().exportTo (exported);
    // The codes are stored as decimal numbers, so these attributes do not depend on the file's
    // encoding.
    EXPECT_TRUE (exported.loadFileAsString().contains ("key_data=\"233\""));
    EXPECT_TRUE (exported.loadFileAsString().contains ("key_data=\"8364\""));

    panel->getTableActions().importFrom (exported);
    MessageLoop::runFor (100);
    panel->getTableActions().apply();
    MessageLoop::runFor (100);
    EXPECT_EQ (keysTypedFor ("/go"), typedKeys) << "after Export, Import and Apply";
    EXPECT_TRUE (answerer.getSeenAlerts().empty());
}

TEST_F (ImportExportTest, CancelledExportStillWritesTheEditedTable)
{
    // The timer below can close a modal component of this process, but not a dialog that another
    // program shows.
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "a desktop file dialog (zenity or kdialog) would open outside this process";

    panel->getTable().addRow();

    // The export dialog is the framework's own window here: close it as a user cancelling would.
    juce::Timer::callAfterDelay (300,
                                 []
                                 {
                                     if (auto* modal = juce::Component::getCurrentlyModalComponent())
                                         modal->exitModalState (0);
                                 });

    panel->getTableActions().exportTable();

    // The file has the second row even though the dialog was cancelled, so the table is saved
    // before a target is chosen. The applied rows stay as they were.
    EXPECT_EQ (juce::XmlDocument::parse (TestConfig::getTableFile())
                   ->getChildByName ("OSC_TO_KEY")
                   ->getChildByName ("DATA")
                   ->getNumChildElements(),
               2);
    EXPECT_EQ (keysTypedFor ("/go"), std::vector<int> ({0x58}));
}
