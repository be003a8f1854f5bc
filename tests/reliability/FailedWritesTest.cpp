// Writes that fail: a read-only data folder and a full disk. The program must not crash; an
// Apply, Import, Export or "Reset File" that cannot be written says so in an alert that names
// the file and the reason, leaves the previous table file as it was (and keeps typing what
// that file says) and keeps every edit in the editor. Settings that cannot be written are
// lost for this run only: the file from before stays readable with its values.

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

    /** The last alert seen, after earlier ones, is that of a write that failed: "Error", the
        file, the reason and what became of the user's work, and a single "OK". */
    static void expectWriteAlert (const AlertAnswerer& answerer, const juce::File& file,
                                  const juce::String& reason, const juce::String& consequence,
                                  size_t earlierAlerts = 0)
    {
        ASSERT_EQ (answerer.getSeenAlerts().size(), earlierAlerts + 1);
        const auto& alert = answerer.getSeenAlerts().back();
        EXPECT_EQ (alert.title, "Error");
        EXPECT_EQ (alert.message,
                   "Could not write \"" + file.getFullPathName() + "\": " + reason + ". " + consequence);
        EXPECT_EQ (alert.buttons, juce::StringArray ({"OK"}));
        EXPECT_TRUE (alert.isWarning);
    }

    /** The edit of editRow is still in the editor. */
    void expectEditKept (int descriptionLength)
    {
        EXPECT_EQ (panel->getTable().getCellValue (keyColumn, 0), 121);
        EXPECT_EQ (panel->getTable().getCellText (descriptionColumn, 0).length(), descriptionLength);
    }

    std::unique_ptr<ScopedMount::Mount> mount;
};

const char* const applyConsequence = "Nothing was applied; your changes are still in the table.";

/** Answers the file dialogs with one file and counts how often it was asked. */
class OneFileChooser final : public TableFileChooser
{
public:
    OneFileChooser (juce::File fileToGive, std::shared_ptr<int> askedCount)
        : file (std::move (fileToGive))
        , asked (std::move (askedCount))
    {
    }

    std::optional<juce::File> chooseFileToImport() override { return give(); }
    std::optional<juce::File> chooseFileToExport() override { return give(); }

private:
    std::optional<juce::File> give()
    {
        ++*asked;
        return file;
    }

    juce::File file;
    std::shared_ptr<int> asked;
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
    EXPECT_TRUE (answerer.getSeenAlerts().empty());
    editRow (10);
    answerer.answerWith ("OK");
    panel->getTableActions().apply();

    expectWriteAlert (answerer, TestConfig::getTableFile(), "the folder is read-only", applyConsequence);
    EXPECT_EQ (bytesOf (TestConfig::getTableFile()), tableBefore);
    EXPECT_EQ (keysForGo(), std::vector<int>{120}) << "the table in effect is the one on disk";
    expectEditKept (10);

    titleField().setText ("Changed", juce::sendNotification);
    panel.reset(); // writes the settings: fails
    EXPECT_EQ (bytesOf (TestConfig::getSettingsFile()), settingsBefore);
    EXPECT_EQ (answerer.getSeenAlerts().size(), 1u) << "Apply's alert only";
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
        answerer.answerWith ("OK");
        panel->getTableActions().apply();

        EXPECT_EQ (bytesOf (TestConfig::getTableFile()), tableBefore) << "the table file was replaced";
        EXPECT_TRUE (TableDocument::isValidTableFile (TestConfig::getTableFile()));
        EXPECT_EQ (keysForGo(), std::vector<int>{120});
        expectWriteAlert (answerer, TestConfig::getTableFile(), "the disk is full", applyConsequence);
        expectEditKept (c.descriptionLength);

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
    // The copy of Import on a disk with room for part of the chosen table, and into a
    // read-only folder: the table file keeps what it held, never a part of the new table, and
    // the editor keeps its edits.
    struct Case
    {
        const char* what;
        bool fullDisk;
        const char* reason;
    };

    const Case cases[] = {{"room for part of the table", true, "the disk is full"},
                          {"a read-only folder", false, "the folder is read-only"}};

    const auto bigRow = juce::String (goRow).replace ("first", juce::String::repeatedString ("i", 8000));
    const auto imported = TestConfig::getScratchFolder().getChildFile ("import.xml");
    TestConfig::writeText (imported, TestConfig::makeTable (bigRow));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        if (c.fullDisk)
            mount = ScopedMount::Mount::smallDisk (TestConfig::getDataFolder(), 256 * 1024);

        TestConfig::writeText (TestConfig::getTableFile(), TestConfig::makeTable (goRow));
        const auto tableBefore = bytesOf (TestConfig::getTableFile());

        if (! c.fullDisk)
            mount = ScopedMount::Mount::readOnly (TestConfig::getDataFolder());

        ASSERT_NE (mount, nullptr);

        AlertAnswerer answerer;
        makePanel();

        if (c.fullDisk)
        {
            ASSERT_TRUE (mount->leaveFree (4096));
        }

        editRow (10);
        answerer.answerWith ("OK");
        panel->getTableActions().importFrom (imported);

        const auto after = bytesOf (TestConfig::getTableFile());
        EXPECT_TRUE (after == tableBefore) << "the table file holds " << after.getSize() << " of "
                                           << bytesOf (imported).getSize() << " bytes";
        expectWriteAlert (answerer, TestConfig::getTableFile(), c.reason,
                          "Nothing was imported; your table is as it was.");
        expectEditKept (10);
        EXPECT_EQ (panel->getTable().getNumRows(), 1);
        EXPECT_EQ (keysForGo(), std::vector<int>{120});

        panel.reset();
        mount.reset();
    }
}

TEST_F (FailedWritesTest, ExportOnAFullDiskLeavesNoCutFile)
{
    // Export over an earlier export on a disk with room for part of the table: the target
    // keeps the earlier export, and the alert says so.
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
    answerer.answerWith ("OK");
    panel->getTableActions().exportTo (exported);

    const auto after = bytesOf (exported);
    EXPECT_TRUE (after.toString() == "earlier export")
        << "the export holds " << after.getSize() << " of " << table.getSize() << " bytes";
    expectWriteAlert (answerer, exported, "the disk is full", "Nothing was exported.");
}

TEST_F (FailedWritesTest, ExportIntoAReadOnlyFolderSaysSo)
{
    TestConfig::writeText (TestConfig::getTableFile(), TestConfig::makeTable (goRow));
    const auto locked = TestConfig::getScratchFolder().getChildFile ("locked");
    locked.createDirectory();
    mount = ScopedMount::Mount::readOnly (locked);
    ASSERT_NE (mount, nullptr);
    const auto target = locked.getChildFile ("export.xml");

    AlertAnswerer answerer;
    makePanel();
    answerer.answerWith ("OK");
    panel->getTableActions().exportTo (target);

    EXPECT_FALSE (target.exists());
    expectWriteAlert (answerer, target, "the folder is read-only", "Nothing was exported.");
}

TEST_F (FailedWritesTest, ExportThatCannotWriteTheTableFileAsksForNoPlace)
{
    // Export writes the edits to the table file, then copies that file: when the edits cannot
    // be written, the copy would not hold them, so nothing is exported.
    TestConfig::writeText (TestConfig::getTableFile(), TestConfig::makeTable (goRow));
    const auto tableBefore = bytesOf (TestConfig::getTableFile());
    mount = ScopedMount::Mount::readOnly (TestConfig::getDataFolder());
    ASSERT_NE (mount, nullptr);
    const auto target = TestConfig::getScratchFolder().getChildFile ("export.xml");
    auto asked = std::make_shared<int> (0);

    AlertAnswerer answerer;
    makePanel (std::make_unique<OneFileChooser> (target, asked));
    editRow (10);
    answerer.answerWith ("OK");
    panel->getTableActions().exportTable();

    expectWriteAlert (answerer, TestConfig::getTableFile(), "the folder is read-only",
                      "Nothing was exported; your changes are still in the table.");
    EXPECT_EQ (*asked, 0);
    EXPECT_FALSE (target.exists());
    EXPECT_EQ (bytesOf (TestConfig::getTableFile()), tableBefore);
    expectEditKept (10);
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
    answerer.answerWith ("OK");
    AppliedTable translator;
    const auto outcome = TableLoading::offerReset (translator);

    EXPECT_EQ (outcome, TableLoading::Outcome::resetFailed);
    EXPECT_TRUE (TestConfig::getTableFile().loadFileAsString() == broken) << "the table was replaced";
    expectWriteAlert (answerer, TestConfig::getTableFile(),
                      "its backup copy could not be made (the disk is full)", "The file was left as it is.",
                      1);
}

TEST_F (FailedWritesTest, ResetFileInAReadOnlyFolderSaysSo)
{
    const juce::String unreadable = "<R><OSC_TO_KEY><DATA/></OSC_TO_KEY></R>";
    TestConfig::writeText (TestConfig::getTableFile(), unreadable);
    mount = ScopedMount::Mount::readOnly (TestConfig::getDataFolder());
    ASSERT_NE (mount, nullptr);

    AlertAnswerer answerer;
    answerer.answerWith ("Reset File");
    answerer.answerWith ("OK");
    makePanel();

    expectWriteAlert (answerer, TestConfig::getTableFile(),
                      "its backup copy could not be made (the folder is read-only)",
                      "The file was left as it is.", 1);
    EXPECT_EQ (TestConfig::getTableFile().loadFileAsString(), unreadable);
}
