// The table file: the default file a first run writes, which files load as a usable table,
// and how the enable flag of a row is read.

#include "table/TableDocument.h"
#include "engine/AppliedTable.h"
#include "panel/TableLoading.h"
#include "support/AlertAnswerer.h"
#include "support/MatchedKeys.h"
#include "support/TestConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
/** The default table file, byte for byte: UTF-8 declaration, CR LF line ends, two spaces of
    indentation per level, attributes wrapped once a line holds more than 60 characters of
    them; the later columns (Action, Press ms, Repeat ms, Window) before the description. */
const char* const defaultFileText =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "\r\n"
    "<OSC_KEY_TRANSLATION>\r\n"
    "  <OSC_TO_KEY>\r\n"
    "    <HEADER>\r\n"
    "      <COLUMN columnId=\"1\" name=\"enable\" friendlyName=\"Enable\" width=\"60\"/>\r\n"
    "      <COLUMN columnId=\"2\" name=\"osc_address\" friendlyName=\"OSC Address\" width=\"200\"/>\r\n"
    "      <COLUMN columnId=\"3\" name=\"osc_datatype\" friendlyName=\"OSC Datatype\"\r\n"
    "              width=\"130\"/>\r\n"
    "      <COLUMN columnId=\"4\" name=\"osc_data_compare\" friendlyName=\"Compare Data\"\r\n"
    "              width=\"100\"/>\r\n"
    "      <COLUMN columnId=\"5\" name=\"osc_data\" friendlyName=\"OSC Data\" width=\"80\"/>\r\n"
    "      <COLUMN columnId=\"6\" name=\"key_mod\" friendlyName=\"Key Modifier\" width=\"120\"/>\r\n"
    "      <COLUMN columnId=\"7\" name=\"key_data\" friendlyName=\"Key\" width=\"120\"/>\r\n"
    "      <COLUMN columnId=\"9\" name=\"key_action\" friendlyName=\"Action\" width=\"80\"/>\r\n"
    "      <COLUMN columnId=\"10\" name=\"press_ms\" friendlyName=\"Press ms\" width=\"80\"/>\r\n"
    "      <COLUMN columnId=\"11\" name=\"repeat_ms\" friendlyName=\"Repeat ms\" width=\"80\"/>\r\n"
    "      <COLUMN columnId=\"12\" name=\"window_title\" friendlyName=\"Window\" width=\"150\"/>\r\n"
    "      <COLUMN columnId=\"8\" name=\"description\" friendlyName=\"Description\" width=\"200\"/>\r\n"
    "    </HEADER>\r\n"
    "    <DATA>\r\n"
    "      <ITEM enable=\"0\" osc_address=\"/\" osc_data=\"\" description=\"\" osc_datatype=\"5\"\r\n"
    "            key_mod=\"1\" key_data=\"\" osc_data_compare=\"7\"/>\r\n"
    "    </DATA>\r\n"
    "  </OSC_TO_KEY>\r\n"
    "</OSC_KEY_TRANSLATION>\r\n";

// Reads the raw bytes, so the CR LF line ends stay visible to the comparisons. The result of the
// load is not checked: a missing file gives the same empty text as an empty one.
juce::String readTableFile()
{
    juce::MemoryBlock bytes;
    TestConfig::getTableFile().loadFileAsData (bytes);
    return bytes.toString();
}

// Has no key_data column, so loading a table with this header adds no action columns to it.
const char* const header = R"(<HEADER>
      <COLUMN columnId="1" name="enable" friendlyName="Enable" width="60"/>
    </HEADER>)";

// An enabled row with five attributes and no action. The last test counts those five to show that
// saving adds none.
const char* const oneRow =
    R"(<ITEM enable="1" osc_address="/go" osc_datatype="5" osc_data_compare="7" key_data="97"/>)";

// Wraps a body in a root of the given name, so a case can change or leave out any section. The
// name is used for the closing tag as well and so must not carry attributes.
juce::String document (const juce::String& rootTag, const juce::String& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + rootTag + ">\n" + body + "\n</" + rootTag +
           ">\n";
}
} // namespace

TEST (TableDocumentTest, DefaultFileIsWrittenExactly)
{
    // Removes the whole folder, not just the file, so the writer has to create both.
    TestConfig::getDataFolder().deleteRecursively();

    ASSERT_TRUE (TableDocument::writeDefaultFile());
    EXPECT_TRUE (TestConfig::getDataFolder().isDirectory());

    juce::MemoryBlock bytes;
    // Stops here if the file cannot be read; otherwise that would show up as a difference in the
    // text.
    ASSERT_TRUE (TestConfig::getTableFile().loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString().toStdString(), std::string (defaultFileText));
}

TEST (TableDocumentTest, FirstRunCreatesTheDefaultTableThatMatchesNothing)
{
    TestConfig::getDataFolder().deleteRecursively();

    // The constructor loads the table, and with no file there it first writes the default one. Its
    // single row and the error code 0 show that the new file was also read back.
    AppliedTable translator;

    EXPECT_EQ (translator.getLoadError(), 0);
    EXPECT_EQ (translator.getNumRows(), 1);
    EXPECT_EQ (readTableFile().toStdString(), std::string (defaultFileText));

    // The default row is disabled: nothing is sent, whatever arrives.
    MatchedKeys matched (translator);
    // This message has the default row's own address, "/", so a difference in address is not what
    // keeps the row from answering.
    matched.translate (juce::OSCMessage (juce::OSCAddressPattern ("/")));
    matched.translate (juce::OSCMessage (juce::OSCAddressPattern ("/go"), (juce::int32) 1));
    EXPECT_FALSE (matched.hasPending());
}

TEST (TableDocumentTest, LoadAcceptsOnlyFilesWithTheTableSections)
{
    using Result = TableDocument::TableCopy::LoadResult;

    struct Case
    {
        const char* name;
        juce::String text;
        Result expected;
        int rows;
    };

    // The root may have any name, and the section tags match in any case, but HEADER and DATA must
    // both be in the first OSC_TO_KEY. The row with two of them is therefore invalid: the first
    // has no HEADER, and the complete second one is not looked at. A table with no rows is valid,
    // so a row count of 0 does not by itself mean a failed load.
    const Case cases[] = {
        {"valid file", TestConfig::makeTable (oneRow), Result::valid, 1},
        {"default file", defaultFileText, Result::valid, 1},
        {"other root name",
         document ("MY_TABLES", "<OSC_TO_KEY>" + juce::String (header) + "<DATA>" + oneRow + oneRow +
                                    "</DATA></OSC_TO_KEY>"),
         Result::valid, 2},
        {"tag names in other case",
         document ("osc_key_translation", "<Osc_To_Key>" +
                                              juce::String (header).replace ("HEADER", "header") + "<data>" +
                                              oneRow + "</data></Osc_To_Key>"),
         Result::valid, 1},
        {"other elements around the sections",
         document ("OSC_KEY_TRANSLATION", "<NOTES/><OSC_TO_KEY><EXTRA/>" + juce::String (header) + "<DATA>" +
                                              oneRow + "</DATA></OSC_TO_KEY>"),
         Result::valid, 1},
        {"empty DATA", TestConfig::makeTable (""), Result::valid, 0},
        {"empty DATA element", document ("OSC_KEY_TRANSLATION", "<OSC_TO_KEY><HEADER/><DATA/></OSC_TO_KEY>"),
         Result::valid, 0},
        {"missing HEADER",
         document ("OSC_KEY_TRANSLATION",
                   "<OSC_TO_KEY><DATA>" + juce::String (oneRow) + "</DATA></OSC_TO_KEY>"),
         Result::invalid, 0},
        {"missing DATA",
         document ("OSC_KEY_TRANSLATION", "<OSC_TO_KEY>" + juce::String (header) + "</OSC_TO_KEY>"),
         Result::invalid, 0},
        {"missing OSC_TO_KEY",
         document ("OSC_KEY_TRANSLATION", juce::String (header) + "<DATA>" + oneRow + "</DATA>"),
         Result::invalid, 0},
        {"sections only in a second OSC_TO_KEY",
         document ("OSC_KEY_TRANSLATION", "<OSC_TO_KEY><DATA/></OSC_TO_KEY><OSC_TO_KEY>" +
                                              juce::String (header) + "<DATA>" + oneRow +
                                              "</DATA></OSC_TO_KEY>"),
         Result::invalid, 0},
        {"empty file", "", Result::invalid, 0},
        {"white space only", "  \r\n ", Result::invalid, 0},
        {"broken XML", "<OSC_KEY_TRANSLATION><OSC_TO_KEY><HEADER/><DATA>", Result::invalid, 0},
        {"not XML", "enable,osc_address\n1,/go\n", Result::invalid, 0},
    };

    for (const auto& c : cases)
    {
        // Start from a loaded table, so a failed load shows it drops the previous rows.
        TestConfig::writeText (TestConfig::getTableFile(),
                               TestConfig::makeTable (juce::String (oneRow) + oneRow));
        TableDocument::TableCopy copy;
        ASSERT_EQ (copy.load(), Result::valid);
        ASSERT_EQ (copy.getNumRows(), 2);

        TestConfig::writeText (TestConfig::getTableFile(), c.text);
        // Loads into the copy that already holds two rows. An invalid file must bring the count to
        // 0, not leave the old 2 beside an error.
        EXPECT_EQ (copy.load(), c.expected) << c.name;
        EXPECT_EQ (copy.getNumRows(), c.rows) << c.name;
        // The check that takes just a file must agree with load on each case, or a file could be
        // accepted in one place and refused in another.
        EXPECT_EQ (TableDocument::isValidTableFile (TestConfig::getTableFile()), c.expected == Result::valid)
            << c.name;

        if (c.expected == Result::valid)
        {
            EXPECT_NE (copy.columnList, nullptr) << c.name;
        }
        else
        {
            // After a failed load the pointer is null, so no caller can reach rows of the table
            // that was loaded before.
            EXPECT_EQ (copy.dataList, nullptr) << c.name;
        }
    }
}

TEST (TableDocumentTest, LoadWritesTheDefaultFileWhenTheFileIsMissing)
{
    TestConfig::getDataFolder().deleteRecursively();

    TableDocument::TableCopy copy;
    // A missing file is not reported as a result of its own: the default is written and loaded,
    // and the caller sees a valid table.
    EXPECT_EQ (copy.load(), TableDocument::TableCopy::LoadResult::valid);
    EXPECT_EQ (copy.getNumRows(), 1);
    EXPECT_EQ (readTableFile().toStdString(), std::string (defaultFileText));
}

TEST (TableDocumentTest, EnableFlagIsReadFromItsFirstCharacter)
{
    struct Case
    {
        const char* attribute; // the enable attribute as written in the file, or nothing
        bool enabled;
    };

    // White space in front is skipped and the first character after it decides: 1, t or y in
    // either case means enabled. So " 1" is on, while "2" is off although it is a number other
    // than zero. A missing attribute is off too.
    const Case cases[] = {
        {R"(enable="1")", true},
        {R"(enable="true")", true},
        {R"(enable="yes")", true},
        {R"(enable="Yes")", true},
        {R"(enable=" 1")", true},
        {R"(enable="T")", true},
        {R"(enable="0")", false},
        {R"(enable="2")", false},
        {R"(enable="false")", false},
        {R"(enable="")", false},
        {"", false},
        {R"(enable="no")", false},
        {R"(ENABLE="1")", false}, // attribute names are matched exactly
    };

    juce::String items;
    std::vector<int> expectedKeys;
    // Gives each row a key code equal to its position, so a key that comes back names the row it
    // came from. The first six cases are the enabled ones, so keys 1 to 6 are expected.
    int keyCode = 1;

    for (const auto& c : cases)
    {
        // All rows share one address and comparison, so a single message reaches them all and the
        // enable flag alone decides which ones answer.
        items << "      <ITEM " << c.attribute
              << " osc_address=\"/go\" osc_datatype=\"5\" osc_data_compare=\"7\""
              << " key_data=\"" << keyCode << "\"/>\n";

        if (c.enabled)
            expectedKeys.push_back (keyCode);

        // Counts disabled rows as well; otherwise the codes would no longer match the positions in
        // the table.
        ++keyCode;
    }

    // The file has to be in place before the next line, because the constructor is what reads it.
    TestConfig::writeText (TestConfig::getTableFile(), TestConfig::makeTable (items));
    AppliedTable translator;
    ASSERT_EQ (translator.getLoadError(), 0);

    MatchedKeys matched (translator);
    matched.translate (juce::OSCMessage (juce::OSCAddressPattern ("/go"), (juce::int32) 1));

    std::vector<int> keys;

    // takeNext removes the key it returns, which ends the loop. The keys are collected in the
    // order they come, so the comparison also checks that rows answer from top to bottom.
    while (matched.hasPending())
        keys.push_back (matched.takeNext().getKeyCode());

    EXPECT_EQ (keys, expectedKeys);

    // The same reading row by row, as the table view shows the Enable box.
    const auto root = juce::parseXML (TestConfig::getTableFile());
    ASSERT_NE (root, nullptr);
    // The sections point into the parsed document, so root must stay alive while they are used.
    const auto sections = TableDocument::findSections (root.get());
    ASSERT_TRUE (sections.isValid());

    int row = 0;

    for (const auto& c : cases)
    {
        // Rows were written in the order of the cases, so the child with this index belongs to the
        // current case.
        auto* item = sections.data->getChildElement (row++);
        ASSERT_NE (item, nullptr);
        EXPECT_EQ (item->getBoolAttribute ("enable"), c.enabled) << "ITEM " << c.attribute;
    }
}

TEST (TableDocumentTest, InvalidFileRaisesTheErrorAlert)
{
    TestConfig::writeText (TestConfig::getTableFile(), "");

    AlertAnswerer answerer;
    // The answer is set before offerReset runs, so it is ready when the alert appears.
    answerer.answerWith ("OK");
    AppliedTable translator;
    TableLoading::offerReset (translator);

    // Must stop the test on a mismatch, because the next line reads the first alert.
    ASSERT_EQ (answerer.getSeenAlerts().size(), 1u);
    const auto& alert = answerer.getSeenAlerts()[0];
    EXPECT_EQ (alert.title, "Error");
    EXPECT_EQ (alert.message, "OSC/Key translation file invalid! Try to reset file.");
    EXPECT_EQ (alert.buttons, (juce::StringArray{"Reset File", "OK"}));
    EXPECT_TRUE (alert.isWarning);

    // Refusing the reset leaves the table as the failed load left it: error code 2 and no rows.
    EXPECT_EQ (translator.getLoadError(), 2);
    EXPECT_EQ (translator.getNumRows(), 0);
    EXPECT_EQ (readTableFile(), ""); // "OK" leaves the file as it was
}

TEST (TableDocumentTest, ResetFileReplacesAnInvalidFileWithTheDefault)
{
    // Unusable in two ways: there is no HEADER, and the root element is not closed.
    TestConfig::writeText (TestConfig::getTableFile(),
                           "<OSC_KEY_TRANSLATION><OSC_TO_KEY><DATA/></OSC_TO_KEY>");

    AlertAnswerer answerer;
    answerer.answerWith ("Reset File");
    AppliedTable translator;
    TableLoading::offerReset (translator);

    EXPECT_EQ (answerer.getSeenAlerts().size(), 1u);
    // The same object that failed to load now reports success, so the reset also loads the file it
    // has written.
    EXPECT_EQ (translator.getLoadError(), 0);
    EXPECT_EQ (translator.getNumRows(), 1);
    EXPECT_EQ (readTableFile().toStdString(), std::string (defaultFileText));
}

TEST (TableDocumentTest, ResetFileKeepsTheReplacedFileAsABackup)
{
    // Each reset keeps what it replaced under a name of its own: the first as ".bak", later
    // ones numbered, so no earlier backup is ever overwritten.
    const auto folder = TestConfig::getDataFolder();
    // The number goes in front of ".bak", and the first backup has none.
    const char* const expectedBackups[] = {"OscKeyTable.xml.bak", "OscKeyTable.xml.1.bak",
                                           "OscKeyTable.xml.2.bak"};
    int round = 0;

    for (const auto* backupName : expectedBackups)
    {
        // The round number makes the three contents differ, so a backup that was overwritten or
        // stored under another round's name would be noticed. The root is left open to keep the
        // file invalid.
        const auto content = "<OSC_KEY_TRANSLATION><OSC_TO_KEY><DATA>" + juce::String (round++) +
                             R"(<ITEM enable="1" osc_address="/mine"/></DATA></OSC_TO_KEY>)";
        // The previous round ended with a valid default file, so it has to be made invalid again
        // for the alert to appear.
        TestConfig::writeText (TestConfig::getTableFile(), content);

        // A new answerer each round starts with no alerts seen, which is why the count below is 1
        // and not the number of rounds.
        AlertAnswerer answerer;
        answerer.answerWith ("Reset File");
        AppliedTable translator;
        TableLoading::offerReset (translator);

        ASSERT_EQ (answerer.getSeenAlerts().size(), 1u);
        EXPECT_EQ (answerer.getSeenAlerts()[0].buttons, (juce::StringArray{"Reset File", "OK"}));
        EXPECT_EQ (readTableFile().toStdString(), std::string (defaultFileText));
        EXPECT_EQ (folder.getChildFile (backupName).loadFileAsString(), content) << backupName;
    }

    // Three rounds must leave exactly three backups, with no extra copy under some other name.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.bak").size(), 3);
}

TEST (TableDocumentTest, OkAndAMissingFileMakeNoBackup)
{
    TestConfig::writeText (TestConfig::getTableFile(), "not a table");
    {
        AlertAnswerer answerer;
        answerer.answerWith ("OK");
        AppliedTable translator;
        TableLoading::offerReset (translator);
    }

    // With the file gone, the constructor on the next line writes the default. Nothing is
    // replaced, so there is nothing to back up.
    TestConfig::getTableFile().deleteFile();
    AppliedTable firstRun;

    EXPECT_TRUE (
        TestConfig::getDataFolder().findChildFiles (juce::File::findFiles, false, "*.bak").isEmpty());
}

namespace
{
/** The columns of a header as "id:name", in order. */
juce::StringArray columnsOf (const juce::XmlElement& header)
{
    juce::StringArray columns;

    for (auto* column : header.getChildIterator())
        columns.add (column->getStringAttribute ("columnId") + ":" + column->getStringAttribute ("name"));

    return columns;
}

/** The header of the table files written before rows had actions. */
juce::String headerOfEightColumns()
{
    juce::String text = "<HEADER>";

    // Takes the columns from the table format itself and skips those marked as added when missing.
    // Ids, names and widths thus follow the format, and of its twelve columns eight remain.
    for (const auto& column : TableFormat::columns)
        if (! column.addedWhenMissing)
            text << "<COLUMN columnId=\"" << column.id << "\" name=\"" << column.name << "\" friendlyName=\""
                 << column.friendlyName << "\" width=\"" << column.width << "\"/>";

    return text + "</HEADER>";
}
} // namespace

TEST (TableDocumentTest, AHeaderThatShowsTheKeyGainsTheActionColumnsItLacks)
{
    struct Case
    {
        const char* name;
        juce::String header;
        juce::StringArray columns;
    };

    // Ends with a space so that "8:description" can be joined on as a separate token.
    const juce::String actionColumns = "9:key_action 10:press_ms 11:repeat_ms 12:window_title ";

    // A new column keeps its usual id while that is free. With 9 and 10 taken, key_action gets 11
    // and press_ms 12, which pushes repeat_ms to 13 and window_title to 14. An existing column
    // keeps its id and place: where press_ms is already there, key_action goes in before it and
    // repeat_ms after it. The empty last row stands for the default document.
    const Case cases[] = {
        {"the header of older files: after the key, before the description", headerOfEightColumns(),
         juce::StringArray::fromTokens ("1:enable 2:osc_address 3:osc_datatype 4:osc_data_compare 5:osc_data "
                                        "6:key_mod 7:key_data " +
                                            actionColumns + "8:description",
                                        false)},
        {"a header without the key column is left as it is",
         R"(<HEADER><COLUMN columnId="1" name="enable"/><COLUMN columnId="2" name="osc_address"/></HEADER>)",
         {"1:enable", "2:osc_address"}},
        {"ids that are taken give way to the next free ones",
         R"(<HEADER><COLUMN columnId="9" name="key_data"/><COLUMN columnId="10" name="notes"/></HEADER>)",
         {"9:key_data", "11:key_action", "12:press_ms", "13:repeat_ms", "14:window_title", "10:notes"}},
        {"only the missing ones, each after the one before it",
         R"(<HEADER><COLUMN columnId="7" name="key_data"/><COLUMN columnId="10" name="press_ms"/></HEADER>)",
         {"7:key_data", "9:key_action", "10:press_ms", "11:repeat_ms", "12:window_title"}},
        {"the default header is complete", {}, {}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Owns the document while header, a plain pointer, refers to an element inside it. A
        // header given as text is its own root; in the default document it has to be looked up.
        const auto owner =
            c.header.isEmpty() ? TableDocument::createDefaultDocument() : juce::parseXML (c.header);
        auto* header = c.header.isEmpty() ? TableDocument::findSections (owner.get()).header : owner.get();

        ASSERT_NE (header, nullptr);
        // For the default document this is the expected result too, as it must come out unchanged.
        const auto before = columnsOf (*header);
        TableDocument::addMissingColumns (*header);
        EXPECT_EQ (columnsOf (*header), c.header.isEmpty() ? before : c.columns);

        // Loading adds missing columns, so a file that is loaded and saved repeatedly would grow
        // by four columns a time if this were not stable.
        TableDocument::addMissingColumns (*header);
        EXPECT_EQ (columnsOf (*header), c.header.isEmpty() ? before : c.columns)
            << "a second time adds nothing";
    }
}

TEST (TableDocumentTest, AnOlderFileGainsTheColumnsOnlyWhenItIsWritten)
{
    const auto olderFile = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<OSC_KEY_TRANSLATION><OSC_TO_KEY>" +
                           headerOfEightColumns() + "<DATA>" + oneRow +
                           "</DATA></OSC_TO_KEY></OSC_KEY_TRANSLATION>\n";
    TestConfig::writeText (TestConfig::getTableFile(), olderFile);

    TableDocument::TableCopy copy;
    ASSERT_EQ (copy.load(), TableDocument::TableCopy::LoadResult::valid);
    // Eight columns from the file and the four action columns that loading added.
    EXPECT_EQ (copy.columnList->getNumChildElements(), 12) << "the edited copy shows them";
    EXPECT_EQ (readTableFile(), olderFile) << "the file is as it was until it is written";

    ASSERT_TRUE (copy.save());
    TableDocument::TableCopy written;
    ASSERT_EQ (written.load(), TableDocument::TableCopy::LoadResult::valid);

    // Parses the file directly, because load adds missing columns itself: the copy loaded above
    // would show twelve even if save had written eight.
    auto reread = juce::parseXML (readTableFile());
    ASSERT_NE (reread, nullptr);
    EXPECT_EQ (TableDocument::findSections (reread.get()).header->getNumChildElements(), 12);

    const auto* row = written.getRow (0);
    ASSERT_NE (row, nullptr);
    // The five are enable, osc_address, osc_datatype, osc_data_compare and key_data. New columns
    // in the header must not put empty attributes into existing rows.
    EXPECT_EQ (row->getNumAttributes(), 5) << "the rows stay as they were: a row without an action taps";
}
