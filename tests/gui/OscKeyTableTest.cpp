/*
 * Runs the key table component on table files written for each test and checks three things
 * against each other: the XML document it edits, the cell editors it shows, and the file on disk.
 * makeTable() writes the file and builds the table from it, then runs the message loop so that the
 * first sort and the first filling of the cells are over. The tests then act through the table's
 * methods or its editors and read the document back. Filling a cell can itself rewrite the stored
 * value, so several tests check what showing a row does to the document. The file changes only
 * when saveData() is called.
 */
#include "support/MessageLoop.h"
#include "support/TestConfig.h"
#include "table/CellEditors.h"
#include "table/TableFormat.h"

#include <gtest/gtest.h>

#include <iterator>

namespace
{
// Wraps attributes in one row element. The text goes in as it is, so it has to be valid XML
// already, quotes and escapes included.
juce::String row (const juce::String& attributes)
{
    return "<ITEM " + attributes + "/>";
}

// Makes one row for each value, with addresses /r0, /r1 and so on, so that a row can be recognised
// after it moves. All rows are disabled alike: the start-up sort on the enable column finds
// nothing to reorder, and tests can count on the order given here.
juce::String dataRows (std::initializer_list<const char*> osc_data)
{
    juce::String items;
    int id = 0;

    for (const auto* value : osc_data)
        items << row ("enable=\"0\" osc_address=\"/r" + juce::String (id++) +
                      "\" osc_datatype=\"5\" "
                      "osc_data_compare=\"7\" osc_data=\"" +
                      value + "\" key_mod=\"0\" key_data=\"97\"");

    return items;
}

// Holds one table and reads it from two sides: column() looks at the document, editorAt() at the
// component a cell shows. Comparing the two tells whether an edit was stored, only displayed, or
// both.
class OscKeyTableTest : public testing::Test
{
protected:
    // The file has to be written first because the table loads it while being constructed. A
    // second call replaces the table and destroys the old one, so editor pointers and the
    // reference from an earlier call must not be used afterwards.
    OscKeyTable& makeTable (const juce::String& tableFileText)
    {
        TestConfig::writeText (TestConfig::getTableFile(), tableFileText);
        table = std::make_unique<OscKeyTable>();
        // Cells get components only for rows in view, so the table needs a real size before
        // editorAt() can find anything.
        table->setSize (990, 480);
        MessageLoop::runFor (100); // the start-up sort and the editors' first binds
        return *table;
    }

    // Reads one attribute of each row from the document, in the current row order. An attribute
    // that is missing reads as "<absent>", which keeps it apart from one that is present but
    // empty. With no DATA element the table counts no rows, so the chain of lookups is not
    // entered.
    juce::StringArray column (const char* attribute) const
    {
        juce::StringArray values;

        for (int i = 0; i < table->getNumRows(); ++i)
            values.add (table->getTableDocument()
                            ->getChildByName ("OSC_TO_KEY")
                            ->getChildByName ("DATA")
                            ->getChildElement (i)
                            ->getStringAttribute (attribute, "<absent>"));

        return values;
    }

    // Copies the selection into an array that can be compared. The numbers come out ascending,
    // whatever order the rows were selected in.
    juce::Array<int> selectedRows() const
    {
        juce::Array<int> rows;
        const auto selected = table->table.getSelectedRows();

        for (int i = 0; i < selected.size(); ++i)
            rows.add (selected[i]);

        return rows;
    }

    // Gives null when the cell has no component, for instance because its row is out of view, or
    // when the component is of another type. The table owns the component.
    template <typename Editor>
    Editor* editorAt (int columnId, int rowNumber)
    {
        return dynamic_cast<Editor*> (table->table.getCellComponent (columnId, rowNumber));
    }

    // Held by pointer so that a test can save, drop the table and load the file into a new one.
    std::unique_ptr<OscKeyTable> table;
};
} // namespace

TEST_F (OscKeyTableTest, ColumnsComeFromTheFileHeader)
{
    // Column 3 is the description here, though the default layout has it at 8: names, titles and
    // widths follow the file's header, not fixed numbers.
    makeTable (R"(<OSC_KEY_TRANSLATION><OSC_TO_KEY><HEADER>
        <COLUMN columnId="1" name="enable" friendlyName="On" width="60"/>
        <COLUMN columnId="2" name="osc_address" friendlyName="Where"/>
        <COLUMN columnId="3" name="description" friendlyName="Notes" width="300"/>
      </HEADER><DATA><ITEM enable="1" osc_address="/a"/></DATA></OSC_TO_KEY></OSC_KEY_TRANSLATION>)");

    auto& header = table->table.getHeader();
    ASSERT_EQ (header.getNumColumns (true), 3);
    EXPECT_EQ (header.getColumnName (1), "On");
    EXPECT_EQ (header.getColumnName (2), "Where");
    EXPECT_EQ (header.getColumnWidth (1), 60);
    EXPECT_EQ (header.getColumnWidth (2), 100) << "no width attribute";
    EXPECT_EQ (header.getColumnWidth (3), 300);

    // Widths are held between 50 and 400: asking for 10 gives 50, and asking for 1000 gives 400.
    header.setColumnWidth (2, 10);
    EXPECT_EQ (header.getColumnWidth (2), 50);
    header.setColumnWidth (2, 1000);
    EXPECT_EQ (header.getColumnWidth (2), 400);

    // Sorted backwards on the enable column, so that "1" comes before "0" and enabled rows stand
    // at the top.
    EXPECT_EQ (header.getSortColumnId(), 1);
    EXPECT_FALSE (header.isSortedForwards());
}

TEST_F (OscKeyTableTest, AFileThatNamesNoColumnsShowsTheDefaultOnes)
{
    struct Case
    {
        const char* what;
        const char* text;
        int rows;
    };

    // The default columns appear in all three cases, but the rows depend on the HEADER element.
    // Without it the row in DATA is not shown; with an empty one it is.
    const Case cases[] = {
        {"an empty file", "", 0},
        {"no HEADER",
         R"(<OSC_KEY_TRANSLATION><OSC_TO_KEY><DATA><ITEM enable="1" osc_address="/a"/></DATA></OSC_TO_KEY></OSC_KEY_TRANSLATION>)",
         0},
        {"a HEADER without columns",
         R"(<OSC_KEY_TRANSLATION><OSC_TO_KEY><HEADER/><DATA><ITEM enable="1" osc_address="/a"/></DATA></OSC_TO_KEY></OSC_KEY_TRANSLATION>)",
         1},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        makeTable (c.text);

        auto& header = table->table.getHeader();
        ASSERT_EQ (header.getNumColumns (true), (int) std::size (TableFormat::columns));

        for (const auto& column : TableFormat::columns)
        {
            EXPECT_EQ (header.getColumnName (column.id), column.friendlyName);
            EXPECT_EQ (header.getColumnWidth (column.id), column.width);
        }

        ASSERT_EQ (table->getNumRows(), c.rows);

        if (c.rows > 0)
        {
            EXPECT_EQ (table->getCellText (TableFormat::ColumnId::address, 0), "/a");
        }
    }
}

TEST_F (OscKeyTableTest, LoadingAgainShowsTheColumnsAndRowsOfTheNewFile)
{
    makeTable (R"(<OSC_KEY_TRANSLATION><OSC_TO_KEY><HEADER>
        <COLUMN columnId="1" name="enable" friendlyName="On" width="60"/>
        <COLUMN columnId="2" name="osc_address" friendlyName="Where"/>
      </HEADER><DATA><ITEM enable="1" osc_address="/a"/></DATA></OSC_TO_KEY></OSC_KEY_TRANSLATION>)");
    ASSERT_EQ (table->table.getHeader().getNumColumns (true), 2);
    // A sort order chosen by hand, which loading again must throw away.
    table->table.getHeader().setSortColumnId (2, true);

    TestConfig::writeText (
        TestConfig::getTableFile(),
        TestConfig::makeTable (row (R"(enable="0" osc_address="/b" description="second")") +
                               row (R"(enable="1" osc_address="/c" description="third")")));
    table->loadData();
    MessageLoop::runFor (100);

    auto& header = table->table.getHeader();
    ASSERT_EQ (header.getNumColumns (true), (int) std::size (TableFormat::columns));
    EXPECT_EQ (header.getColumnName (2), "OSC Address");
    EXPECT_EQ (header.getColumnName (8), "Description");
    EXPECT_EQ (header.getSortColumnId(), 1) << "sorted as at start";
    EXPECT_FALSE (header.isSortedForwards());
    EXPECT_EQ (table->getNumRows(), 2);
    // The file lists the disabled row first; the start-up sort puts the enabled one, "third",
    // above it.
    EXPECT_EQ (column ("description"), juce::StringArray ({"third", "second"}));
}

TEST_F (OscKeyTableTest, StartsSortedWithEnabledRowsFirst)
{
    makeTable (TestConfig::makeTable (
        row (R"(enable="0" osc_address="/a")") + row (R"(enable="1" osc_address="/b")") +
        row (R"(enable="0" osc_address="/c")") + row (R"(enable="1" osc_address="/d")")));

    EXPECT_EQ (column ("enable"), juce::StringArray ({"1", "1", "0", "0"}));
}

TEST_F (OscKeyTableTest, SortsNaturallyInBothDirections)
{
    // As plain text "10" would come before "9"; natural order compares the numbers and puts words
    // after them.
    makeTable (TestConfig::makeTable (dataRows ({"10", "abc", "9"})));

    table->sortOrderChanged (5, true);
    EXPECT_EQ (column ("osc_data"), juce::StringArray ({"9", "10", "abc"}));

    table->sortOrderChanged (5, false);
    EXPECT_EQ (column ("osc_data"), juce::StringArray ({"abc", "10", "9"}));

    // Sorting moves the rows in the document itself, so saving keeps the order on screen. Anyone
    // who makes sorting a matter of display only would change the saved file too.
    table->saveData();
    auto saved = juce::XmlDocument::parse (TestConfig::getTableFile());
    EXPECT_EQ (saved->getChildByName ("OSC_TO_KEY")
                   ->getChildByName ("DATA")
                   ->getChildElement (0)
                   ->getStringAttribute ("osc_data"),
               "abc")
        << "the sorted order is what Apply writes";
}

TEST_F (OscKeyTableTest, AddAppendsANewRowAndKeepsTheSelection)
{
    makeTable (TestConfig::makeTable (dataRows ({"1", "2", "3"})));
    table->table.selectRow (1);

    table->addRow();
    MessageLoop::runFor (100);

    ASSERT_EQ (table->getNumRows(), 4);
    // The new row goes to the end, so the row numbers above it stay the same and the selection
    // still marks the same row.
    EXPECT_EQ (selectedRows(), juce::Array<int> ({1}));

    auto* added = table->getTableDocument()
                      ->getChildByName ("OSC_TO_KEY")
                      ->getChildByName ("DATA")
                      ->getChildElement (3);
    EXPECT_EQ (added->getStringAttribute ("enable"), "0");
    EXPECT_EQ (added->getStringAttribute ("osc_address"), "/");
    EXPECT_EQ (added->getStringAttribute ("osc_datatype"), "5");
    EXPECT_EQ (added->getStringAttribute ("osc_data_compare"), "7");
    // The key stays absent while the modifier is written as 0: filling the modifier cell stores
    // what it shows, but the empty key cell has stored nothing at this point.
    EXPECT_EQ (added->getStringAttribute ("key_data", "<absent>"), "<absent>");
    EXPECT_EQ (added->getStringAttribute ("key_mod"), "0") << "showing the row writes the modifier it shows";

    auto* modifier = editorAt<OscKeyTable::ComboBoxCustomComponent> (6, 3);
    ASSERT_NE (modifier, nullptr);
    EXPECT_EQ (modifier->comboBox.getText(), "None");
}

TEST_F (OscKeyTableTest, DeleteRemovesExactlyTheSelectedRows)
{
    makeTable (TestConfig::makeTable (dataRows ({"a", "b", "c", "d", "e"})));
    table->table.selectRow (0);
    // The last argument keeps the earlier selection, so rows 0 and 2 are now both selected.
    table->table.selectRow (2, false, false);

    table->deleteSelectedRows();

    // Exactly "a" and "c" are gone. Removing row 0 first and then whatever stands at index 2 would
    // have taken "d" instead, because the rows move up after each removal.
    EXPECT_EQ (column ("osc_data"), juce::StringArray ({"b", "d", "e"}));
    EXPECT_TRUE (selectedRows().isEmpty());

    table->deleteSelectedRows();
    EXPECT_EQ (table->getNumRows(), 3) << "nothing selected, nothing deleted";

    for (int i = 0; i < 3; ++i)
        table->table.selectRow (i, false, false);

    table->deleteSelectedRows();
    EXPECT_EQ (table->getNumRows(), 0);

    // A table emptied by deletion still has its DATA element and can take new rows.
    table->addRow();
    EXPECT_EQ (table->getNumRows(), 1);
}

TEST_F (OscKeyTableTest, CopyAppendsCopiesInRowOrderAndKeepsTheSelection)
{
    makeTable (TestConfig::makeTable (dataRows ({"a", "b", "c", "d"})));
    // Selected from the bottom up, yet the copies are expected as "b", "d": row order counts, not
    // the order of selection.
    table->table.selectRow (3);
    table->table.selectRow (1, false, false);

    table->duplicateSelectedRows();

    EXPECT_EQ (column ("osc_data"), juce::StringArray ({"a", "b", "c", "d", "b", "d"}));
    // A copy takes over the other attributes as well, here the address of row 1. The selection
    // stays on the originals, so another copy would start from the same rows.
    EXPECT_EQ (column ("osc_address")[4], "/r1");
    EXPECT_EQ (selectedRows(), juce::Array<int> ({1, 3}));
}

TEST_F (OscKeyTableTest, AnInvalidTableShowsNoRowsAndIgnoresRowOperations)
{
    // There is a HEADER but no DATA, so there is no element that rows could be added to. Each
    // operation has to notice that and return without touching the document.
    makeTable (R"(<OSC_KEY_TRANSLATION><OSC_TO_KEY><HEADER/></OSC_TO_KEY></OSC_KEY_TRANSLATION>)");

    EXPECT_EQ (table->getNumRows(), 0);
    table->addRow();
    table->duplicateSelectedRows();
    table->deleteSelectedRows();
    table->sortOrderChanged (1, true);
    EXPECT_EQ (table->getNumRows(), 0);

    table->setCellText (2, 0, "/x");
    EXPECT_EQ (table->getCellText (2, 0), "");
}

TEST_F (OscKeyTableTest, AnEmptyTableGetsOneNewRowInTheEditedCopyOnly)
{
    makeTable (TestConfig::makeTable (juce::String()));

    EXPECT_EQ (table->getNumRows(), 1);
    // Parsed from disk again, because the row that makes an empty table editable must not reach
    // the file before saving.
    EXPECT_EQ (juce::XmlDocument::parse (TestConfig::getTableFile())
                   ->getChildByName ("OSC_TO_KEY")
                   ->getChildByName ("DATA")
                   ->getNumChildElements(),
               0);
}

TEST_F (OscKeyTableTest, CellAccessorsFollowTheHeader)
{
    // The space in front of the 1 is deliberate: the row still has to count as enabled.
    makeTable (TestConfig::makeTable (row (R"(enable=" 1" osc_address="/a" key_data="65573" key_mod="3")")));

    EXPECT_EQ (table->getAttributeNameForColumnId (7), "key_data");
    EXPECT_EQ (table->getAttributeNameForColumnId (42), "");
    EXPECT_TRUE (table->getRowEnabled (0));
    EXPECT_EQ (table->getCellValue (7, 0), 65573);
    // Column 42 is not in the header and row 5 does not exist. Reading either gives 0, an empty
    // text or false, so callers need no bounds check of their own.
    EXPECT_EQ (table->getCellValue (42, 0), 0);
    EXPECT_EQ (table->getCellText (2, 5), "");
    EXPECT_FALSE (table->getRowEnabled (5));

    // The whole document is compared as text, so a stray attribute or an extra row left by one of
    // these writes would be noticed.
    const auto before = table->getTableDocument()->toString();
    table->setCellValue (42, 0, 5);
    table->setCellText (2, 5, "/nowhere");
    table->setRowEnabled (5, true);
    EXPECT_EQ (table->getTableDocument()->toString(), before)
        << "writes to unknown columns or rows change nothing";

    table->setCellValue (6, 0, 7);
    EXPECT_EQ (table->getCellValue (6, 0), 7);
}

//==============================================================================
TEST_F (OscKeyTableTest, ShowingACellWritesItsValueInNormalForm)
{
    // Values out of normal form, to be rewritten merely by being shown. In the address the spaces
    // go first, which leaves "/ab///", and then the slashes at the end, which leaves "/ab". The
    // codes 9, 28 and 159 each come back as 0.
    makeTable (TestConfig::makeTable (row (
        R"(enable="1" osc_address=" /a b/ //" osc_datatype="9" osc_data_compare="0" key_mod="28" key_data="159")")));

    EXPECT_EQ (column ("osc_address")[0], "/ab");
    EXPECT_EQ (column ("osc_datatype")[0], "0");
    EXPECT_EQ (column ("osc_data_compare")[0], "0");
    EXPECT_EQ (column ("key_mod")[0], "0");
    EXPECT_EQ (column ("key_data")[0], "0");

    // The editors must agree with the rewritten document: the cleaned address is displayed, and a
    // datatype of 0 is displayed as nothing.
    EXPECT_EQ (editorAt<OscKeyTable::ComboBoxCustomComponent> (2, 0)->comboBox.getText(), "/ab");
    EXPECT_EQ (editorAt<OscKeyTable::ComboBoxCustomComponent> (3, 0)->comboBox.getText(), "");
}

TEST_F (OscKeyTableTest, KeyCellsShowTheirStoredCodes)
{
    struct Case
    {
        const char* stored;
        const char* shown;
    };

    // Each pair is the stored code and the text its cell shows. Both 0 and an empty attribute mean
    // that there is no key, so both cells are blank. The texts are UTF-8 and have to be read as
    // such in the comparison.
    const Case cases[] = {
        {"97", "a"}, {"13", "<Enter>"}, {"32", "<Space>"},   {"65570", "<Page Down>"}, {"0", ""},
        {"", ""},    {"62", ">"},       {"233", "\xc3\xa9"}, {"8364", "\xe2\x82\xac"}};

    juce::String items;

    // Each row is disabled, so the start-up sort leaves them in place and row i still belongs to
    // cases[i].
    for (const auto& c : cases)
        items << row (juce::String ("enable=\"0\" osc_address=\"/a\" key_data=\"") + c.stored + "\"");

    makeTable (TestConfig::makeTable (items));

    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        auto* editor = editorAt<OscKeyTable::ComboBoxCustomComponent> (7, i);
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->comboBox.getText(), juce::String::fromUTF8 (cases[i].shown)) << cases[i].stored;
    }
}

TEST_F (OscKeyTableTest, CharactersBeyondAsciiSurviveEveryRebind)
{
    // é, ß, ü, €, Ж: the engine types them, so no bind of their cell may lose them.
    const juce::StringArray codes{"233", "223", "252", "8364", "1046"};
    juce::String items;

    for (int i = 0; i < codes.size(); ++i)
        items << row ("enable=\"1\" osc_address=\"/r" + juce::String (i) + "\" key_data=\"" + codes[i] +
                      "\"");

    makeTable (TestConfig::makeTable (items));

    // The order of the rows changes below; what matters is the codes they keep. The row that
    // Add makes has no key (absent, or 0 once its cell has been shown empty).
    auto keyCodes = [this]
    {
        auto values = column ("key_data");
        values.removeString ("<absent>");
        values.removeString ("0");
        // Sorted, so that the result depends only on which codes survive and not on where the rows
        // stand.
        values.sortNatural();
        return values.joinIntoString (" ").toStdString();
    };

    EXPECT_EQ (keyCodes(), "223 233 252 1046 8364") << "the first binds";

    table->sortOrderChanged (7, false);
    MessageLoop::runFor (100);
    // Backwards on the key column puts the largest code first, so row 0, copied next, is the one
    // with 8364.
    EXPECT_EQ (column ("key_data"), juce::StringArray ({"8364", "1046", "252", "233", "223"})) << "sorted";

    table->table.selectRow (0);
    table->duplicateSelectedRows();
    table->addRow();
    MessageLoop::runFor (100);
    // Five rows were loaded, so the copy stands at index 5 and the row from Add at index 6.
    EXPECT_EQ (column ("key_data")[5], "8364") << "the copy";
    EXPECT_EQ (column ("key_data")[6], "<absent>") << "the new row";

    // Deletes the copy. The five rows from the file and the added one remain, which makes six.
    table->table.selectRow (5);
    table->deleteSelectedRows();
    MessageLoop::runFor (100);
    EXPECT_EQ (table->getNumRows(), 6);
    EXPECT_EQ (keyCodes(), "223 233 252 1046 8364") << "after Copy, Add and Delete";

    table->saveData();
    // The new table reads the file while being constructed, so it shows what saveData() has just
    // written and nothing left in memory.
    table = std::make_unique<OscKeyTable>();
    table->setSize (990, 480);
    MessageLoop::runFor (100);
    EXPECT_EQ (keyCodes(), "223 233 252 1046 8364") << "saved and loaded again";

    for (int i = 0; i < table->getNumRows(); ++i)
    {
        auto* editor = editorAt<OscKeyTable::ComboBoxCustomComponent> (7, i);
        ASSERT_NE (editor, nullptr);
        // The added row has no key and reads as 0, so its cell must be blank; the others must show
        // the very character their code stands for.
        const int code = table->getCellValue (7, i);
        EXPECT_EQ (editor->comboBox.getText(),
                   code == 0 ? juce::String() : juce::String::charToString (code));
    }
}

TEST_F (OscKeyTableTest, TypingACharacterBeyondAsciiStoresItsCode)
{
    makeTable (TestConfig::makeTable (row (R"(enable="0" osc_address="/a" key_data="97")")));

    auto* key = editorAt<OscKeyTable::ComboBoxCustomComponent> (7, 0);
    ASSERT_NE (key, nullptr);

    // What is stored is the character's code, not its UTF-8 bytes: these two bytes are one
    // character with the code 233.
    key->comboBox.setText (juce::String::fromUTF8 ("\xc3\xa9"), juce::sendNotificationSync);
    EXPECT_EQ (table->getCellValue (7, 0), 233);

    key->comboBox.setText (juce::String::fromUTF8 ("\xe2\x82\xac"), juce::sendNotificationSync);
    EXPECT_EQ (table->getCellValue (7, 0), 8364);

    table->sortOrderChanged (7, true); // binds the cell again
    MessageLoop::runFor (100);
    EXPECT_EQ (table->getCellValue (7, 0), 8364);
    EXPECT_EQ (key->comboBox.getText(), juce::String::fromUTF8 ("\xe2\x82\xac"));
}

TEST_F (OscKeyTableTest, TypingIntoKeyAndAddressCellsStoresTheNormalForm)
{
    makeTable (TestConfig::makeTable (row (R"(enable="0" osc_address="/a" key_data="97")")));

    auto* key = editorAt<OscKeyTable::ComboBoxCustomComponent> (7, 0);
    auto* address = editorAt<OscKeyTable::ComboBoxCustomComponent> (2, 0);
    ASSERT_TRUE (key != nullptr && address != nullptr);

    // A key cell holds one character. Of "hello" only the "h" is kept, stored as 104, and the cell
    // is corrected to show just that.
    key->comboBox.setText ("hello", juce::sendNotificationSync);
    EXPECT_EQ (table->getCellValue (7, 0), 104);
    EXPECT_EQ (key->comboBox.getText(), "h");

    // The item's ID is the code that gets stored: 0x10022 is 65570, the code shown as <Page Down>.
    key->comboBox.setSelectedId (0x10022, juce::sendNotificationSync);
    EXPECT_EQ (table->getCellValue (7, 0), 65570);

    // The spaces are removed, the two slashes at the end are dropped and the missing one in front
    // is added, which gives "/mixer/fader1". The cell shows the result at once.
    address->comboBox.setText ("mixer / fader1//", juce::sendNotificationSync);
    EXPECT_EQ (table->getCellText (2, 0), "/mixer/fader1");
    EXPECT_EQ (address->comboBox.getText(), "/mixer/fader1");

    // A ready-made pattern from the list is stored unchanged; its brackets are part of the address
    // and must survive the clean-up.
    address->comboBox.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (table->getCellText (2, 0), "/oneOf/[abc]/asdf");

    EXPECT_FALSE (address->comboBox.isItemEnabled (-100)) << "hint lines cannot be chosen";
    EXPECT_FALSE (key->comboBox.isItemEnabled (-102));
}

TEST_F (OscKeyTableTest, ChoosingInListsStoresTheirCodes)
{
    makeTable (TestConfig::makeTable (row (R"(enable="0" osc_address="/a" key_mod="1")")));

    auto* modifier = editorAt<OscKeyTable::ComboBoxCustomComponent> (6, 0);
    auto* datatype = editorAt<OscKeyTable::ComboBoxCustomComponent> (3, 0);
    ASSERT_TRUE (modifier != nullptr && datatype != nullptr);
    EXPECT_EQ (modifier->comboBox.getText(), "Shift");

    // A combo box cannot use 0 as an item ID, because 0 means that nothing is selected. The entry
    // for no modifier therefore has the ID -1 and has to be stored as 0.
    modifier->comboBox.setSelectedId (-1, juce::sendNotificationSync);
    EXPECT_EQ (table->getCellText (6, 0), "0");
    modifier->comboBox.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (modifier->comboBox.getText(), "Ctrl + Shift");
    EXPECT_EQ (table->getCellText (6, 0), "3");

    datatype->comboBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (table->getCellText (3, 0), "2");
    EXPECT_TRUE (selectedRows().isEmpty()) << "choosing does not select the row";
}

TEST_F (OscKeyTableTest, TheEnableBoxFlipsTheRowWithoutSelectingIt)
{
    makeTable (TestConfig::makeTable (dataRows ({"a", "b"})));
    // Row 1 is selected and the box of row 0 is clicked, so the check at the end would notice a
    // selection that had moved with the click.
    table->table.selectRow (1);

    auto* box = editorAt<OscKeyTable::SelectionColumnCustomComponent> (1, 0);
    ASSERT_NE (box, nullptr);

    box->toggleButton.triggerClick();
    // triggerClick() only posts the click; the row changes when the message loop delivers it.
    MessageLoop::runFor (50);
    EXPECT_EQ (table->getCellText (1, 0), "1");

    box->toggleButton.triggerClick();
    MessageLoop::runFor (50);
    EXPECT_EQ (table->getCellText (1, 0), "0");
    EXPECT_EQ (selectedRows(), juce::Array<int> ({1}));
}

TEST_F (OscKeyTableTest, ClickingATextCellSelectsItsRow)
{
    makeTable (TestConfig::makeTable (dataRows ({"a", "b", "c"})));

    // Builds a mouse event and gives it straight to the cell, so neither a visible window nor a
    // real pointer is needed. Only the modifiers matter to these tests.
    auto click = [this] (int rowNumber, juce::ModifierKeys mods)
    {
        auto* cell = editorAt<OscKeyTable::EditableTextCustomComponent> (8, rowNumber);
        ASSERT_NE (cell, nullptr);
        const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), {}, mods, 1.0f, 0.0f,
                                      0.0f, 0.0f, 0.0f, cell, cell, juce::Time::getCurrentTime(), {},
                                      juce::Time::getCurrentTime(), 1, false);
        cell->mouseDown (event);
    };

    click (0, juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ (selectedRows(), juce::Array<int> ({0}));

    // With the command modifier the row joins the selection; the plain click further down replaces
    // both rows with one.
    click (2,
           juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::commandModifier));
    EXPECT_EQ (selectedRows(), juce::Array<int> ({0, 2}));

    click (1, juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ (selectedRows(), juce::Array<int> ({1}));
}

TEST_F (OscKeyTableTest, EditingATextCellStoresTheTextAsTyped)
{
    makeTable (TestConfig::makeTable (dataRows ({"a"})));

    auto* cell = editorAt<OscKeyTable::EditableTextCustomComponent> (8, 0);
    ASSERT_NE (cell, nullptr);
    EXPECT_FALSE (cell->isEditableOnSingleClick());
    EXPECT_TRUE (cell->isEditableOnDoubleClick());

    // The text editor exists only while the cell is being edited, so it is fetched after this
    // call. Passing false to hideEditor() keeps the typed text instead of discarding it.
    cell->showEditor();
    ASSERT_NE (cell->getCurrentTextEditor(), nullptr);
    cell->getCurrentTextEditor()->setText ("  Next slide ");
    cell->hideEditor (false);

    // The spaces around the text stay, unlike in address cells, where they are removed.
    EXPECT_EQ (table->getCellText (8, 0), "  Next slide ");
}

TEST_F (OscKeyTableTest, AnOlderFileShowsTheActionColumnsAndKeepsItsRowsAsTheyWere)
{
    juce::String header = "<HEADER>";

    // Builds the header from the columns not marked as added when missing, so this file stays an
    // older one even when more such columns are defined.
    for (const auto& column : TableFormat::columns)
        if (! column.addedWhenMissing)
            header << "<COLUMN columnId=\"" << column.id << "\" name=\"" << column.name
                   << "\" friendlyName=\"" << column.friendlyName << "\" width=\"" << column.width << "\"/>";

    const auto olderFile = "<OSC_KEY_TRANSLATION><OSC_TO_KEY>" + header + "</HEADER><DATA>" +
                           row (R"(enable="1" osc_address="/a" key_data="97")") +
                           "</DATA></OSC_TO_KEY></OSC_KEY_TRANSLATION>";
    makeTable (olderFile);

    auto& shown = table->table.getHeader();
    ASSERT_EQ (shown.getNumColumns (true), 12);
    EXPECT_EQ (shown.getColumnName (TableFormat::ColumnId::action), "Action");
    EXPECT_EQ (shown.getColumnName (TableFormat::ColumnId::pressMs), "Press ms");
    EXPECT_EQ (shown.getColumnName (TableFormat::ColumnId::repeatMs), "Repeat ms");
    EXPECT_EQ (shown.getColumnName (TableFormat::ColumnId::window), "Window");
    // Added columns do not simply go to the end: the action stands directly to the right of the
    // key.
    EXPECT_EQ (shown.getIndexOfColumnId (TableFormat::ColumnId::action, true),
               shown.getIndexOfColumnId (TableFormat::ColumnId::key, true) + 1);

    auto* action = editorAt<OscKeyTable::ComboBoxCustomComponent> (TableFormat::ColumnId::action, 0);
    ASSERT_NE (action, nullptr);
    // A row without an action attribute is displayed as a tap, but that default is not stored, as
    // the loop below checks.
    EXPECT_EQ (action->comboBox.getText(), "Tap");
    EXPECT_NE (editorAt<OscKeyTable::EditableTextCustomComponent> (TableFormat::ColumnId::pressMs, 0),
               nullptr);
    EXPECT_NE (editorAt<OscKeyTable::EditableTextCustomComponent> (TableFormat::ColumnId::repeatMs, 0),
               nullptr);
    EXPECT_NE (editorAt<OscKeyTable::EditableTextCustomComponent> (TableFormat::ColumnId::window, 0),
               nullptr);

    for (const auto* attribute : {"key_action", "press_ms", "repeat_ms", "window_title"})
        EXPECT_EQ (column (attribute), juce::StringArray ({"<absent>"}))
            << "showing writes nothing: " << attribute;

    // Compared as raw text, so that even a rewrite with the same meaning but another layout would
    // fail.
    juce::MemoryBlock onDisk;
    TestConfig::getTableFile().loadFileAsData (onDisk);
    EXPECT_EQ (onDisk.toString(), olderFile) << "the file gains the columns only when applied";
}

TEST_F (OscKeyTableTest, TheActionListStoresItsCode)
{
    makeTable (
        TestConfig::makeTable ({TableFixture::Row ("/a", 'a').withAction (TableFormat::Action::repeat)}));

    auto* action = editorAt<OscKeyTable::ComboBoxCustomComponent> (TableFormat::ColumnId::action, 0);
    ASSERT_NE (action, nullptr);
    EXPECT_EQ (action->comboBox.getText(), "Repeat");

    action->comboBox.setSelectedId (TableFormat::Action::hold, juce::sendNotificationSync);
    EXPECT_EQ (column ("key_action"), juce::StringArray ({"2"}));
    // Choosing the default by hand stores its code 1; it does not remove the attribute again.
    action->comboBox.setSelectedId (TableFormat::Action::tap, juce::sendNotificationSync);
    EXPECT_EQ (column ("key_action"), juce::StringArray ({"1"}));
}

TEST_F (OscKeyTableTest, LengthCellsTakeMillisecondsAndRefuseTheRestSayingWhy)
{
    makeTable (
        TestConfig::makeTable ({TableFixture::Row ("/a", 'a').withAction (TableFormat::Action::tap, 80)}));

    // Types into a length cell as a user would and returns the reason for refusal, which is empty
    // when the text was accepted. On the way it checks that the cell shows the stored value, so a
    // refused text must also vanish from the cell.
    auto type = [this] (int columnId, const char* text)
    {
        auto* cell = editorAt<OscKeyTable::EditableTextCustomComponent> (columnId, 0);
        EXPECT_NE (cell, nullptr);

        // Leaves early with a text that no test expects, as the lines below need the cell.
        // ASSERT_NE cannot be used because this lambda returns a value.
        if (cell == nullptr)
            return juce::String ("no cell");

        EXPECT_TRUE (cell->isEditableOnDoubleClick());
        cell->showEditor();
        cell->getCurrentTextEditor()->setText (text);
        cell->hideEditor (false);
        EXPECT_EQ (cell->getText(), table->getCellText (columnId, 0)) << "the cell shows what is stored";
        return cell->getRefusal();
    };

    const auto press = TableFormat::ColumnId::pressMs;
    const auto repeat = TableFormat::ColumnId::repeatMs;
    EXPECT_EQ (table->getCellText (press, 0), "80");

    // The spaces and the leading zero are accepted and cleaned away, so " 050 " is stored as 50.
    EXPECT_EQ (type (press, " 050 "), "");
    EXPECT_EQ (table->getCellText (press, 0), "50");

    EXPECT_TRUE (type (press, "50ms").startsWith ("Press ms takes a whole number of milliseconds"));
    EXPECT_EQ (table->getCellText (press, 0), "50") << "a refused text leaves the value as it was";

    EXPECT_TRUE (type (press, "20000").isNotEmpty());
    // Emptying the cell is allowed and stores 0. It also clears the reason left by the refused
    // 20000.
    EXPECT_EQ (type (press, ""), "");
    EXPECT_EQ (table->getCellText (press, 0), "0");

    EXPECT_TRUE (type (repeat, "5").startsWith ("Repeat ms takes a whole number of milliseconds from 10"));
    // The row had no repeat length, and refusing 5, which is below the minimum of 10, must not
    // create the attribute. The accepted 120 does.
    EXPECT_EQ (column ("repeat_ms"), juce::StringArray ({"<absent>"}));
    EXPECT_EQ (type (repeat, "120"), "");
    EXPECT_EQ (column ("repeat_ms"), juce::StringArray ({"120"}));
}
