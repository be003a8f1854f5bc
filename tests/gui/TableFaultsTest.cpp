// What happens when the table file cannot be written or read.

#include "panel/LocalAddresses.h"
#include "support/MatchedKeys.h"
#include "support/PanelFixture.h"
#include "table/TableFormat.h"

/** The main panel with a recording platform layer, as PanelFixture builds it. */
class TableFaultsTest : public PanelFixture
{
};

TEST_F (TableFaultsTest, AnUnwritableDataFolderLeavesTheEngineIdle)
{
    // A file where the data folder should be: nothing can be created inside it.
    TestConfig::writeText (TestConfig::getDataFolder(), "in the way");

    // The constructor already loads the table, and so tries to write the default file; the error
    // can be read without calling load().
    AppliedTable translator;
    EXPECT_EQ (translator.getLoadError(), AppliedTable::defaultFileNotWritten);
    EXPECT_EQ (translator.getNumRows(), 0);

    MatchedKeys matched (translator);
    // With no rows there is nothing to match, so a message must leave no key waiting.
    matched.translate (juce::OSCMessage ("/go"));
    EXPECT_FALSE (matched.hasPending());

    // Loading again meets the same obstacle. It must fail the same way and must not remove the
    // file that is in the way.
    EXPECT_FALSE (translator.load());
    EXPECT_EQ (translator.getLoadError(), AppliedTable::defaultFileNotWritten);
    EXPECT_EQ (TestConfig::getDataFolder().loadFileAsString(), "in the way");
}

TEST_F (TableFaultsTest, AFailedSaveKeepsThePreviousTableFile)
{
    TestConfig::writeText (TestConfig::getTableFile(),
                           TestConfig::makeTable (R"(<ITEM enable="1" osc_address="/a"/>)"));
    const auto before = TestConfig::getTableFile().loadFileAsString();

    OscKeyTable table;
    // Makes the table in memory differ from the file, so that a save reaching the disk would show
    // in the comparison below.
    table.addRow();

    // Swap the folder for a file of the same name: the save cannot write anywhere now.
    const auto folder = TestConfig::getDataFolder();
    const auto parked = folder.getSiblingFile ("parked");
    ASSERT_TRUE (folder.moveFileTo (parked));
    TestConfig::writeText (folder, "in the way");

    // The result is only kept here. The folder is put back first, because the comparison reads the
    // table file from it.
    const auto saved = table.saveData();

    // The file standing in for the folder has to go before the real folder can take its name
    // again.
    folder.deleteFile();
    ASSERT_TRUE (parked.moveFileTo (folder));
    EXPECT_EQ (TestConfig::getTableFile().loadFileAsString(), before);
    EXPECT_TRUE (saved.failed());
    EXPECT_EQ (saved.getErrorMessage(), "its folder does not exist");
}

TEST_F (TableFaultsTest, AfterTheStartUpAlertAnImportedTableShowsItsColumnsAndRows)
{
    // The tags are never closed, so the table cannot be read and the start brings up the alert
    // answered below.
    TestConfig::writeText (TestConfig::getTableFile(), "<OSC_KEY_TRANSLATION><OSC_TO_KEY>");
    const auto chosen = TestConfig::getScratchFolder().getChildFile ("valid.xml");
    TestConfig::writeText (chosen, R"(<OSC_KEY_TRANSLATION><OSC_TO_KEY><HEADER>
        <COLUMN columnId="2" name="osc_address" friendlyName="Where" width="150"/>
        <COLUMN columnId="8" name="description" friendlyName="Notes" width="300"/>
      </HEADER><DATA><ITEM enable="1" osc_address="/go" description="imported"/></DATA></OSC_TO_KEY></OSC_KEY_TRANSLATION>)");

    AlertAnswerer answerer;
    answerer.answerWith ("OK"); // keep the unreadable table
    makePanel();
    ASSERT_EQ (answerer.getSeenAlerts().size(), 1u);
    auto& table = panel->getTable();
    EXPECT_EQ (table.table.getHeader().getNumColumns (true), (int) std::size (TableFormat::columns))
        << "the default columns, without rows";
    EXPECT_EQ (table.getNumRows(), 0);

    panel->getTableActions().importFrom (chosen);

    auto& header = table.table.getHeader();
    // The import brings its own header: the two columns of the file replace the full default set,
    // and keep the ids 2 and 8 it gives them.
    ASSERT_EQ (header.getNumColumns (true), 2);
    EXPECT_EQ (header.getColumnName (2), "Where");
    EXPECT_EQ (header.getColumnName (8), "Notes");
    ASSERT_EQ (table.getNumRows(), 1);
    EXPECT_EQ (table.getCellText (8, 0), "imported");
    // Still the one alert from the start: the import must succeed without asking or complaining.
    EXPECT_EQ (answerer.getSeenAlerts().size(), 1u);
}

TEST_F (TableFaultsTest, ResetFileShowsTheNewTableInTheEditor)
{
    // The unreadable table is kept at start; Apply offers the reset again, and "Reset File"
    // replaces what the editor shows too, so the next Apply writes the new table.
    const juce::String unreadable =
        "<OSC_KEY_TRANSLATION><OSC_TO_KEY><DATA/></OSC_TO_KEY></OSC_KEY_TRANSLATION>";
    // This text is well-formed XML, unlike the cut-off table in the test above; it has the right
    // outer tags but no HEADER and no rows.
    TestConfig::writeText (TestConfig::getTableFile(), unreadable);

    AlertAnswerer answerer;
    // The answers are used in the order given: "OK" for the alert at the start, "Reset File" for
    // the one that Apply brings up.
    answerer.answerWith ("OK");
    answerer.answerWith ("Reset File");
    makePanel();
    EXPECT_EQ (panel->getTable().getNumRows(), 0);

    panel->getTableActions().apply();

    ASSERT_EQ (answerer.getSeenAlerts().size(), 2u);
    EXPECT_EQ (answerer.getSeenAlerts()[1].message, "OSC/Key translation file invalid! Try to reset file.");
    // The reset has to reach both sides, the table the session translates with and the one shown
    // in the editor, so both are checked.
    EXPECT_EQ (session->getTable().getLoadError(), AppliedTable::noError);
    ASSERT_EQ (panel->getTable().getNumRows(), 1) << "the default table's row";
    EXPECT_EQ (panel->getTable().getCellText (TableFormat::ColumnId::address, 0), "/");
    EXPECT_EQ (panel->getTable().table.getHeader().getNumColumns (true),
               (int) std::size (TableFormat::columns));

    // Editing the new row and applying it shows that the editor now works on the table that is
    // saved; an editor still holding the old one would write no such row.
    panel->getTable().setCellText (TableFormat::ColumnId::description, 0, "kept");
    panel->getTableActions().apply();
    EXPECT_TRUE (TableDocument::isValidTableFile (TestConfig::getTableFile()));
    EXPECT_TRUE (TestConfig::getTableFile().loadFileAsString().contains ("description=\"kept\""));
    // The second Apply finds a valid file and so asks nothing; there was no third answer for it to
    // use.
    EXPECT_EQ (answerer.getSeenAlerts().size(), 2u);
}

TEST_F (TableFaultsTest, MyIpsShowsThePrivateAddressesInAnInformationAlert)
{
    makePanel();

    // Created after the panel, so it sees only what showLocalAddresses() brings up.
    AlertAnswerer answerer;
    answerer.answerWith ("OK");
    panel->showLocalAddresses();

    ASSERT_EQ (answerer.getSeenAlerts().size(), 1u);
    const auto& alert = answerer.getSeenAlerts()[0];
    EXPECT_EQ (alert.title, "My IPs");
    EXPECT_TRUE (alert.message.startsWith ("These are the local IP addresses assigned to this machine:\n"));
    EXPECT_EQ (alert.buttons, juce::StringArray ({"OK"}));
    EXPECT_FALSE (alert.isWarning);

    // The expected text is built from the addresses of the machine running the test, so nothing
    // depends on a certain network. The argument false leaves out IPv6 addresses.
    EXPECT_EQ (alert.message, LocalAddresses::describe (juce::IPAddress::getAllAddresses (false)));
}
