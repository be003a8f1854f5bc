// What happens when the table file cannot be written or read.

#include "panel/LocalAddresses.h"
#include "support/MatchedKeys.h"
#include "support/PanelFixture.h"

/** The main panel with a recording platform layer, as PanelFixture builds it. */
class TableFaultsTest : public PanelFixture
{
};

TEST_F (TableFaultsTest, AnUnwritableDataFolderLeavesTheEngineIdle)
{
    // A file where the data folder should be: nothing can be created inside it.
    TestConfig::writeText (TestConfig::getDataFolder(), "in the way");

    AppliedTable translator;
    EXPECT_EQ (translator.getLoadError(), AppliedTable::defaultFileNotWritten);
    EXPECT_EQ (translator.getNumRows(), 0);

    MatchedKeys matched (translator);
    matched.translate (juce::OSCMessage ("/go"));
    EXPECT_FALSE (matched.hasPending());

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
    table.addRow();

    // Swap the folder for a file of the same name: the save cannot write anywhere now.
    const auto folder = TestConfig::getDataFolder();
    const auto parked = folder.getSiblingFile ("parked");
    ASSERT_TRUE (folder.moveFileTo (parked));
    TestConfig::writeText (folder, "in the way");

    const auto saved = table.saveData();

    folder.deleteFile();
    ASSERT_TRUE (parked.moveFileTo (folder));
    EXPECT_EQ (TestConfig::getTableFile().loadFileAsString(), before);
    EXPECT_TRUE (saved.failed());
    EXPECT_EQ (saved.getErrorMessage(), "its folder does not exist");
}

TEST_F (TableFaultsTest, MyIpsShowsThePrivateAddressesInAnInformationAlert)
{
    makePanel();

    AlertAnswerer answerer;
    answerer.answerWith ("OK");
    panel->showLocalAddresses();

    ASSERT_EQ (answerer.getSeenAlerts().size(), 1u);
    const auto& alert = answerer.getSeenAlerts()[0];
    EXPECT_EQ (alert.title, "My IPs");
    EXPECT_TRUE (alert.message.startsWith ("These are the local IP addresses assigned to this machine:\n"));
    EXPECT_EQ (alert.buttons, juce::StringArray ({"OK"}));
    EXPECT_FALSE (alert.isWarning);

    EXPECT_EQ (alert.message, LocalAddresses::describe (juce::IPAddress::getAllAddresses (false)));
}
