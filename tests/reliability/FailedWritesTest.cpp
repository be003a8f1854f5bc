// Writes that fail: a read-only data folder and a full disk. The program must not crash, an
// Apply that cannot be written must leave the previous table file as it was (and keep
// typing what that file says), and settings that cannot be written are lost for this run
// only: the file from before stays readable with its values.

#include "panel/TableLoading.h"
#include "ScopedMount.h"
#include "support/AlertAnswerer.h"
#include "support/MatchedKeys.h"
#include "support/PanelFixture.h"

namespace
{
constexpr int keyColumn = TableFormat::ColumnId::key;
constexpr int descriptionColumn = TableFormat::ColumnId::description;

const juce::String goRow (TableFixture::rowText (TableFixture::Row ("/go", 'x').withDescription ("first")));

class FailedWritesTest : public PanelFixture
{
protected:
    void SetUp() override
    {
        if (! ScopedMount::areAvailable())
            GTEST_SKIP() << "needs a mount namespace of its own (run as root)";
    }

    void TearDown() override
    {
        panel.reset();
        mount.reset();
    }

    /** The keys the applied table types for /go. */
    std::vector<int> keysForGo()
    {
        MatchedKeys matched (session->getTable());
        matched.translate (juce::OSCMessage ("/go"));
        std::vector<int> keys;

        while (matched.hasPending())
            keys.push_back (matched.takeNext().getKeyCode());

        return keys;
    }

    /** Edits the only row to type another key, with a description this long. */
    void editRow (int descriptionLength)
    {
        panel->getTable().setCellValue (keyColumn, 0, 121);
        panel->getTable().setCellText (descriptionColumn, 0,
                                       juce::String::repeatedString ("d", descriptionLength));
    }

    std::unique_ptr<ScopedMount::Mount> mount;
};

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}
} // namespace

TEST_F (FailedWritesTest, ApplyInAReadOnlyFolderKeepsThePreviousTable)
{
    TestConfig::writeText (TestConfig::getTableFile(), TestConfig::makeTable (goRow));
    writeSettings ("9123", "Title");
    const auto tableBefore = bytesOf (TestConfig::getTableFile());
    const auto settingsBefore = bytesOf (TestConfig::getSettingsFile());

    mount = ScopedMount::Mount::readOnly (TestConfig::getDataFolder());
    ASSERT_NE (mount, nullptr);

    AlertAnswerer answerer;
    makePanel();
    editRow (10);
    panel->getTableActions().apply();

    EXPECT_EQ (bytesOf (TestConfig::getTableFile()), tableBefore);
    EXPECT_EQ (keysForGo(), std::vector<int>{120}) << "the table in effect is the one on disk";

    titleField().setText ("Changed", juce::sendNotification);
    panel.reset(); // writes the settings: fails
    EXPECT_EQ (bytesOf (TestConfig::getSettingsFile()), settingsBefore);
    EXPECT_TRUE (answerer.getSeenAlerts().empty());
}

TEST_F (FailedWritesTest, AFirstStartInAReadOnlyFolderRunsWithoutATable)
{
    TestConfig::getDataFolder().createDirectory();
    mount = ScopedMount::Mount::readOnly (TestConfig::getDataFolder());
    ASSERT_NE (mount, nullptr);

    AlertAnswerer answerer;
    makePanel();

    EXPECT_TRUE (answerer.getSeenAlerts().empty());
    EXPECT_EQ (session->getTable().getNumRows(), 0);
    EXPECT_TRUE (keysForGo().empty());
    EXPECT_FALSE (TestConfig::getTableFile().exists());

    panel->getTableActions().apply();
    panel.reset();
    EXPECT_FALSE (TestConfig::getSettingsFile().exists());
}

TEST_F (FailedWritesTest, ApplyOnAFullDiskKeepsThePreviousTable)
{
    struct Case
    {
        const char* what;
        int64_t bytesFree;
        int descriptionLength;
    };

    // A disk with no room at all fails the first write. With room for a part, the system
    // writes what fits and reports the rest: a large table fails in a later write, a
    // smaller one (written in one piece) comes back short.
    const Case cases[] = {{"no room at all", 0, 20000},
                          {"room for part of a large table", 4096, 40000},
                          {"room for part of a table written in one piece", 4096, 8000}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        mount = ScopedMount::Mount::smallDisk (TestConfig::getDataFolder(), 256 * 1024);
        ASSERT_NE (mount, nullptr);
        TestConfig::writeText (TestConfig::getTableFile(), TestConfig::makeTable (goRow));
        const auto tableBefore = bytesOf (TestConfig::getTableFile());

        AlertAnswerer answerer;
        makePanel();
        ASSERT_TRUE (mount->leaveFree (c.bytesFree));
        editRow (c.descriptionLength);
        panel->getTableActions().apply();

        EXPECT_EQ (bytesOf (TestConfig::getTableFile()), tableBefore) << "the table file was replaced";
        EXPECT_TRUE (TableDocument::isValidTableFile (TestConfig::getTableFile()));
        EXPECT_EQ (keysForGo(), std::vector<int>{120});
        EXPECT_TRUE (answerer.getSeenAlerts().empty()) << answerer.getSeenAlerts()[0].message;

        panel.reset();
        mount.reset();
    }
}

TEST_F (FailedWritesTest, SettingsThatDoNotFitOnTheDiskKeepThePreviousFile)
{
    // As for the table: no room at all, and room for a part of what is written.
    for (const int64_t bytesFree : {0, 4096})
    {
        SCOPED_TRACE (bytesFree);
        mount = ScopedMount::Mount::smallDisk (TestConfig::getDataFolder(), 256 * 1024);
        ASSERT_NE (mount, nullptr);
        writeSettings ("9123", "Short");
        TestConfig::writeText (TestConfig::getTableFile(), TestConfig::makeTable (goRow));

        {
            AlertAnswerer answerer;
            makePanel();
            ASSERT_TRUE (mount->leaveFree (bytesFree));
            titleField().setText (juce::String::repeatedString ("long title ", 800), juce::sendNotification);
            panel.reset(); // the write at exit fails: this run's values are lost
        }

        // The next start reads the file from before, without an alert.
        TestConfig::getDataFolder().getChildFile ("filler").deleteFile();
        AlertAnswerer answerer;
        makePanel();
        EXPECT_TRUE (answerer.getSeenAlerts().empty()) << "the settings file was left unreadable";
        EXPECT_EQ (portField().getText(), "9123");
        EXPECT_EQ (titleField().getText(), "Short");

        panel.reset();
        mount.reset();
    }
}

TEST_F (FailedWritesTest, ImportOnAFullDiskKeepsThePreviousTable)
{
    // The copy of Import on a disk with room for part of the chosen table: the table file
    // keeps what it held, or gets the whole new table, never a part of it.
    mount = ScopedMount::Mount::smallDisk (TestConfig::getDataFolder(), 256 * 1024);
    ASSERT_NE (mount, nullptr);
    TestConfig::writeText (TestConfig::getTableFile(), TestConfig::makeTable (goRow));
    const auto tableBefore = bytesOf (TestConfig::getTableFile());

    const auto bigRow = juce::String (goRow).replace ("first", juce::String::repeatedString ("i", 8000));
    const auto imported = TestConfig::getScratchFolder().getChildFile ("import.xml");
    TestConfig::writeText (imported, TestConfig::makeTable (bigRow));

    AlertAnswerer answerer;
    makePanel();
    ASSERT_TRUE (mount->leaveFree (4096));
    panel->getTableActions().importFrom (imported);

    const auto after = bytesOf (TestConfig::getTableFile());
    EXPECT_TRUE (after == tableBefore || after == bytesOf (imported))
        << "the table file holds " << after.getSize() << " of " << bytesOf (imported).getSize() << " bytes";
    EXPECT_TRUE (answerer.getSeenAlerts().empty()) << answerer.getSeenAlerts()[0].message;
}

TEST_F (FailedWritesTest, ExportOnAFullDiskLeavesNoCutFile)
{
    // Export over an earlier export on a disk with room for part of the table: the target
    // keeps the earlier export, or gets the whole table.
    mount = ScopedMount::Mount::smallDisk (TestConfig::getDataFolder(), 256 * 1024);
    ASSERT_NE (mount, nullptr);
    const auto bigRow = juce::String (goRow).replace ("first", juce::String::repeatedString ("e", 8000));
    TestConfig::writeText (TestConfig::getTableFile(), TestConfig::makeTable (bigRow));
    const auto exported = TestConfig::getDataFolder().getChildFile ("export.xml");
    TestConfig::writeText (exported, "earlier export");

    AlertAnswerer answerer;
    makePanel();
    const auto table = bytesOf (TestConfig::getTableFile());
    ASSERT_TRUE (mount->leaveFree (4096));
    panel->getTableActions().exportTo (exported);

    const auto after = bytesOf (exported);
    EXPECT_TRUE (after.toString() == "earlier export" || after == table)
        << "the export holds " << after.getSize() << " of " << table.getSize() << " bytes";
}

TEST_F (FailedWritesTest, ResetFileWithoutRoomForTheBackupKeepsTheTable)
{
    // The default file would fit; the copy of the user's table would not. Without its backup
    // the table is not replaced.
    mount = ScopedMount::Mount::smallDisk (TestConfig::getDataFolder(), 512 * 1024);
    ASSERT_NE (mount, nullptr);
    const auto broken =
        "<R><OSC_TO_KEY><DATA>" + juce::String::repeatedString (goRow, 1000) + "</DATA></OSC_TO_KEY></R>";
    TestConfig::writeText (TestConfig::getTableFile(), broken);
    ASSERT_TRUE (mount->leaveFree (16 * 1024));

    AlertAnswerer answerer;
    answerer.answerWith ("Reset File");
    AppliedTable translator;
    const auto outcome = TableLoading::offerReset (translator);

    ASSERT_EQ (answerer.getSeenAlerts().size(), 1u);
    EXPECT_EQ (outcome, TableLoading::Outcome::resetFailed);
    EXPECT_TRUE (TestConfig::getTableFile().loadFileAsString() == broken) << "the table was replaced";
}

TEST_F (FailedWritesTest, AnUnsafeSettingsFileInAReadOnlyFolderIsReportedAndKept)
{
    // The settings file is read where it is: nothing is moved, so a folder where nothing can
    // be moved changes nothing. The parser never sees the file; "Reset File" cannot keep a
    // backup here, so the file stays and the alert comes back.
    TestConfig::writeText (TestConfig::getTableFile(), TestConfig::makeTable (goRow));
    const auto deep = "<PROPERTIES>" + juce::String::repeatedString ("<a>", 100000) +
                      juce::String::repeatedString ("</a>", 100000) + "</PROPERTIES>";
    TestConfig::writeText (TestConfig::getSettingsFile(), deep);

    mount = ScopedMount::Mount::readOnly (TestConfig::getDataFolder());
    ASSERT_NE (mount, nullptr);

    AlertAnswerer answerer;
    answerer.answerWith ("Reset File");
    answerer.answerWith ("OK");
    makePanel();

    ASSERT_EQ (answerer.getSeenAlerts().size(), 2u);
    EXPECT_EQ (answerer.getSeenAlerts()[1].message,
               "Invalid settings file. Try to import or reset the file.");
    EXPECT_EQ (portField().getText(), "8001");

    panel.reset();
    EXPECT_TRUE (TestConfig::getSettingsFile().loadFileAsString() == deep) << "the settings file changed";
    EXPECT_EQ (TestConfig::getDataFolder().findChildFiles (juce::File::findFiles, false).size(), 2);
}
