/*
 * Shows the table document as a grid and carries edits back into it. Loading fills the document,
 * builds the columns from its header and then has the table view ask for cells; each cell gets an
 * editor picked by the attribute its column stands for. Editors read and write through the cell
 * accessors, which turn a column id and row number into an XML attribute of a row element. Row
 * numbers are plain positions in the document's row list, so adding, deleting or sorting rows
 * changes what a number means, and the view has to be updated afterwards. Nothing reaches the disk
 * until the document is saved.
 */
#include "table/OscKeyTable.h"

#include "table/CellEditors.h"
#include "table/TableFormat.h"

#include <cmath>

namespace
{
constexpr juce::uint32 selectedRowColour = 0xff2f4f4f;
constexpr juce::uint32 selectedTextColour = 0xff00008b;
constexpr juce::uint32 outlineColour = 0xff808080;

constexpr int minimumColumnWidth = 50;
constexpr int maximumColumnWidth = 400;
constexpr int defaultColumnWidth = 100;

constexpr int headerColumnFlags = juce::TableHeaderComponent::visible |
                                  juce::TableHeaderComponent::resizable |
                                  juce::TableHeaderComponent::sortable;

/** Orders rows by one attribute, naturally (2 before 10), then by their "ID" attribute. */
struct RowSorter
{
    juce::String attributeToSort;
    int direction = 1;

    int compareElements (juce::XmlElement* first, juce::XmlElement* second) const
    {
        // Natural comparison treats runs of digits as numbers. A row without the attribute
        // compares as empty text.
        auto result = first->getStringAttribute (attributeToSort)
                          .compareNatural (second->getStringAttribute (attributeToSort));

        if (result == 0)
            result = first->getStringAttribute (TableFormat::Attribute::sortId)
                         .compareNatural (second->getStringAttribute (TableFormat::Attribute::sortId));

        // The direction applies to the tie-break too, so a backwards sort also lists rows with
        // equal values by descending ID.
        return direction * result;
    }
};

bool showsComboText (const juce::String& attributeName)
{
    return attributeName == TableFormat::Attribute::dataType ||
           attributeName == TableFormat::Attribute::address ||
           attributeName == TableFormat::Attribute::compare ||
           attributeName == TableFormat::Attribute::action;
}

int textWidth (const juce::Font& font, const juce::String& text)
{
    // Rounded up, so that a fraction of a pixel does not cut off the last character.
    return (int) std::ceil (font.getStringWidthFloat (text));
}
} // namespace

//==============================================================================
OscKeyTable::OscKeyTable()
{
    addAndMakeVisible (table);
    table.setColour (juce::ListBox::outlineColourId, juce::Colour (outlineColour));
    table.setOutlineThickness (1);
    table.setMultipleSelectionEnabled (true);

    // Comes last because it fills the table view set up above. No callback can be set yet, so this
    // first load announces nothing through onReloading.
    loadData();
}

OscKeyTable::~OscKeyTable() = default;

void OscKeyTable::showColumns()
{
    columns.clear();

    // A column without a width in the file gets the default of 100 pixels.
    if (document.columnList != nullptr)
        for (auto* column : document.columnList->getChildIterator())
            columns.push_back (
                {column->getIntAttribute (TableFormat::ColumnAttribute::id),
                 column->getStringAttribute (TableFormat::ColumnAttribute::name),
                 column->getStringAttribute (TableFormat::ColumnAttribute::friendlyName),
                 column->getIntAttribute (TableFormat::ColumnAttribute::width, defaultColumnWidth)});

    // A file without a header (or with an empty one) is shown in the columns a new file has.
    if (columns.empty())
        for (const auto& column : TableFormat::columns)
            columns.push_back ({column.id, column.name, column.friendlyName, column.width});

    // The view's header is rebuilt from scratch, since a reloaded file may name other columns than
    // the last one.
    auto& header = table.getHeader();
    header.removeAllColumns();

    for (const auto& column : columns)
        header.addColumn (column.friendlyName, column.id, column.width, minimumColumnWidth,
                          maximumColumnWidth, headerColumnFlags);

    // Removing the columns dropped the sort mark as well. Setting it again makes the header report
    // a new sort order, and sortOrderChanged then puts the rows in descending order of the enable
    // column.
    header.setSortColumnId (TableFormat::ColumnId::enable, false);
}

// The pointer leads into the columns vector, so it must not be kept across showColumns, which
// refills that vector.
const OscKeyTable::Column* OscKeyTable::findColumn (int columnId) const
{
    for (const auto& column : columns)
        if (column.id == columnId)
            return &column;

    return nullptr;
}

//==============================================================================
void OscKeyTable::loadData()
{
    // Called before the load, while the old row elements still exist, so that a listener can let
    // go of what it knows about them.
    if (onReloading != nullptr)
        onReloading();

    const auto result = document.load();

    // A valid table without rows gets one new row to edit. It exists only in memory until the
    // table is saved.
    if (result == TableDocument::TableCopy::LoadResult::valid &&
        document.dataList->getNumChildElements() == 0)
        document.dataList->addChildElement (TableDocument::createNewRow().release());

    // The selection holds row numbers of the old content, so it is cleared first. The columns must
    // be in place before updateContent, because the cells it refreshes look up their attribute by
    // column id.
    table.deselectAllRows();
    showColumns();
    table.updateContent();
    table.repaint();
}

juce::Result OscKeyTable::saveData()
{
    return document.save();
}

juce::String OscKeyTable::getAttributeNameForColumnId (int columnId) const
{
    const auto* column = findColumn (columnId);
    return column != nullptr ? column->name : juce::String();
}

// Gives two results: the row element as the return value and the column's attribute name through
// the reference. Null means an unknown column or no such row, and the accessors below rely on that
// one check for both cases.
juce::XmlElement* OscKeyTable::getRowWithAttribute (int columnId, int rowNumber,
                                                    juce::String& attributeName) const
{
    attributeName = getAttributeNameForColumnId (columnId);

    // Stops here so that no accessor reads or writes an attribute with an empty name.
    if (attributeName.isEmpty())
        return nullptr;

    return document.getRow (rowNumber);
}

juce::String OscKeyTable::getCellText (int columnId, int rowNumber) const
{
    juce::String attributeName;
    auto* row = getRowWithAttribute (columnId, rowNumber, attributeName);
    return row != nullptr ? row->getStringAttribute (attributeName) : juce::String();
}

void OscKeyTable::setCellText (int columnId, int rowNumber, const juce::String& newText)
{
    juce::String attributeName;

    // A write to a row or column that does not exist is dropped silently, so an editor still bound
    // to a vanished row changes nothing.
    if (auto* row = getRowWithAttribute (columnId, rowNumber, attributeName))
        row->setAttribute (attributeName, newText);
}

int OscKeyTable::getCellValue (int columnId, int rowNumber) const
{
    juce::String attributeName;
    auto* row = getRowWithAttribute (columnId, rowNumber, attributeName);
    // Zero can mean a stored 0, a missing attribute, a missing row or an unknown column; callers
    // cannot tell these apart.
    return row != nullptr ? row->getIntAttribute (attributeName) : 0;
}

void OscKeyTable::setCellValue (int columnId, int rowNumber, int newValue)
{
    juce::String attributeName;

    if (auto* row = getRowWithAttribute (columnId, rowNumber, attributeName))
        row->setAttribute (attributeName, newValue);
}

bool OscKeyTable::getRowEnabled (int rowNumber) const
{
    auto* row = document.getRow (rowNumber);
    return row != nullptr && row->getBoolAttribute (TableFormat::Attribute::enable);
}

void OscKeyTable::setRowEnabled (int rowNumber, bool shouldBeEnabled)
{
    // Stores the table format's own words for the two states, not a number.
    if (auto* row = document.getRow (rowNumber))
        row->setAttribute (TableFormat::Attribute::enable,
                           shouldBeEnabled ? TableFormat::enabledText : TableFormat::disabledText);
}

//==============================================================================
void OscKeyTable::addRow()
{
    if (document.dataList == nullptr)
        return;

    // The list takes ownership of the released element. The new row goes to the end and stays
    // there until the next sort.
    document.dataList->addChildElement (TableDocument::createNewRow().release());
    table.updateContent();
}

void OscKeyTable::deleteSelectedRows()
{
    if (document.dataList != nullptr)
    {
        const auto selected = table.getSelectedRows();

        // Goes from the highest row down, so the positions still to come stay right. With rows 1
        // and 3 selected, deleting 1 first would move the other to position 2, and position 3
        // would hit the wrong row.
        for (int i = selected.size(); --i >= 0;)
            if (auto* row = document.dataList->getChildElement (selected[i]))
            {
                // The listener has to hear of it before the removal, because the call below also
                // deletes the element and the reference would dangle.
                if (onRowDeleting != nullptr)
                    onRowDeleting (*row);

                document.dataList->removeChildElement (row, true);
            }
    }

    table.updateContent();
    // The remaining rows have moved up, so the old selected numbers would now mark different rows.
    table.deselectAllRows();
}

void OscKeyTable::duplicateSelectedRows()
{
    if (document.dataList != nullptr)
    {
        const auto selected = table.getSelectedRows();

        // Copies are appended after the last row, so the selected positions stay right and can be
        // walked upwards. A copy keeps every attribute of its row, the sort ID included.
        for (int i = 0; i < selected.size(); ++i)
            if (auto* row = document.dataList->getChildElement (selected[i]))
                document.dataList->addChildElement (new juce::XmlElement (*row));
    }

    table.updateContent();
}

//==============================================================================
int OscKeyTable::getNumRows()
{
    return document.getNumRows();
}

void OscKeyTable::paintRowBackground (juce::Graphics& g, int rowNumber, int, int, bool rowIsSelected)
{
    // A blend of 3 percent text colour into the background, worked out at each paint so that the
    // stripes follow the current look and feel.
    const auto alternateColour =
        getLookAndFeel()
            .findColour (juce::ListBox::backgroundColourId)
            .interpolatedWith (getLookAndFeel().findColour (juce::ListBox::textColourId), 0.03f);

    if (rowIsSelected)
        g.fillAll (juce::Colour (selectedRowColour));
    else if (rowNumber % 2 != 0)
        g.fillAll (alternateColour);
}

void OscKeyTable::paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height,
                             bool rowIsSelected)
{
    g.setColour (rowIsSelected ? juce::Colour (selectedTextColour)
                               : getLookAndFeel().findColour (juce::ListBox::textColourId));
    g.setFont (font);

    // The row can be missing when the view paints before it has caught up with a deletion; the
    // cell then gets only its border. The text keeps 2 pixels free on both sides.
    if (auto* row = document.getRow (rowNumber))
        g.drawText (row->getStringAttribute (getAttributeNameForColumnId (columnId)), 2, 0, width - 4, height,
                    juce::Justification::centredLeft, true);

    // Paints the last pixel column in the background colour as a dividing line, which shows on
    // striped and selected rows.
    g.setColour (getLookAndFeel().findColour (juce::ListBox::backgroundColourId));
    g.fillRect (width - 1, 0, 1, height);
}

juce::Component* OscKeyTable::refreshComponentForCell (int rowNumber, int columnId, bool,
                                                       juce::Component* existingComponentToUpdate)
{
    // The choice goes by attribute name and not by column id, since the file's own header decides
    // which id belongs to which attribute.
    const auto attributeName = getAttributeNameForColumnId (columnId);

    // Runs for reused editors as well as new ones: the table recycles components as it scrolls, so
    // an editor can come back for another row.
    auto bind = [&] (auto* editor)
    {
        editor->setRowAndColumn (rowNumber, columnId);
        return editor;
    };

    // The first argument is the old component cast to the wanted class, and is null when the cell
    // had none or one of another class. The factory is called only in that case.
    auto reuseOrCreate = [&] (auto* existing, auto create) -> juce::Component*
    {
        if (existing == nullptr)
        {
            // Not ours (or a column whose attribute changed): the table deletes what it gets back
            // only when we hand back something else, so replace it.
            delete existingComponentToUpdate;
            return bind (create());
        }

        return bind (existing);
    };

    if (attributeName == TableFormat::Attribute::enable)
        return reuseOrCreate (dynamic_cast<SelectionColumnCustomComponent*> (existingComponentToUpdate),
                              [this] { return new SelectionColumnCustomComponent (*this); });

    static const std::pair<const char*, ComboKind> comboColumns[] = {
        {TableFormat::Attribute::address, ComboKind::addressEdit},
        {TableFormat::Attribute::dataType, ComboKind::datatypeList},
        {TableFormat::Attribute::compare, ComboKind::compareList},
        {TableFormat::Attribute::modifiers, ComboKind::modifierList},
        {TableFormat::Attribute::key, ComboKind::keyEdit},
        {TableFormat::Attribute::action, ComboKind::actionList},
    };

    for (const auto& [name, kind] : comboColumns)
    {
        if (attributeName != name)
            continue;

        auto* existing = dynamic_cast<ComboBoxCustomComponent*> (existingComponentToUpdate);

        // All combo columns share one class, so the cast also succeeds for a combo of another
        // kind. Treating that one as foreign gets it replaced instead of showing, say, the key
        // list in an address cell.
        if (existing != nullptr && existing->getKind() != kind)
            existing = nullptr;

        // Copied into a plain variable because a lambda cannot capture a structured binding before
        // C++20.
        const auto comboKind = kind;
        return reuseOrCreate (existing,
                              [this, comboKind] { return new ComboBoxCustomComponent (*this, comboKind); });
    }

    // Every attribute not matched above gets the text editor, and so does a column id without a
    // known attribute.
    return reuseOrCreate (dynamic_cast<EditableTextCustomComponent*> (existingComponentToUpdate),
                          [this] { return new EditableTextCustomComponent (*this); });
}

void OscKeyTable::sortOrderChanged (int newSortColumnId, bool isForwards)
{
    // Column id 0 means that no column is sorted; the rows then keep the order they have.
    if (newSortColumnId == 0)
        return;

    RowSorter sorter{getAttributeNameForColumnId (newSortColumnId), isForwards ? 1 : -1};

    // Sorts the elements of the document itself, not just the view, so a later save writes the
    // rows in this order. Row numbers refer to other rows afterwards, and updateContent below has
    // the editors bound anew.
    if (document.dataList != nullptr && document.dataList->getNumChildElements() > 1)
        document.dataList->sortChildElements (sorter);

    table.updateContent();
}

int OscKeyTable::getColumnAutoSizeWidth (int columnId)
{
    const auto attributeName = getAttributeNameForColumnId (columnId);
    int widest = 32;

    for (int rowNumber = getNumRows(); --rowNumber >= 0;)
    {
        if (showsComboText (attributeName))
        {
            // The view has cell components only for rows on or near the screen, so rows scrolled
            // out of sight are passed over and do not count towards the width. The text is taken
            // from the combo because the stored value can be a bare number where the cell shows a
            // word.
            auto* editor =
                dynamic_cast<ComboBoxCustomComponent*> (table.getCellComponent (columnId, rowNumber));

            if (editor == nullptr)
                continue;

            // The four extra characters make room for the combo's arrow button.
            widest = juce::jmax (widest, textWidth (font, editor->comboBox.getText() + ">>>>"));
        }
        else
        {
            widest = juce::jmax (widest, textWidth (font, getCellText (columnId, rowNumber)));
        }
    }

    if (const auto* column = findColumn (columnId))
        widest = juce::jmax (widest, textWidth (font, column->friendlyName));

    // Adds 20 pixels of margin. With empty text cells and a short title, the starting minimum of
    // 32 gives a width of 52.
    return widest + 20;
}

void OscKeyTable::resized()
{
    table.setBounds (getLocalBounds().reduced (8));
}
