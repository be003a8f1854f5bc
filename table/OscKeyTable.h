#pragma once

#include "table/TableDocument.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The editor of the translation table: the edited copy of the table file and the table
    view that shows it, with a cell editor in every cell.

    Edits change only this copy; they reach the table file through saveData (Apply, Export).
*/
class OscKeyTable final : public juce::Component, public juce::TableListBoxModel
{
public:
    enum class ComboKind
    {
        datatypeList,
        compareList,
        addressEdit,
        modifierList,
        keyEdit,
        actionList
    };

    class SelectionColumnCustomComponent;
    class ComboBoxCustomComponent;
    class EditableTextCustomComponent;

    OscKeyTable();
    ~OscKeyTable() override;

    //==============================================================================
    /** Loads the table file into the edited copy (writing the default file when missing) and
        shows it: the columns its header names (the default ones when it names none) and its
        rows, sorted as at start. */
    void loadData();

    /** Writes the edited copy to the table file; a failure says why (Files::replaceFileContent)
        and leaves the old file in place. */
    juce::Result saveData();

    juce::String getAttributeNameForColumnId (int columnId) const;

    juce::String getCellText (int columnId, int rowNumber) const;
    void setCellText (int columnId, int rowNumber, const juce::String& newText);
    int getCellValue (int columnId, int rowNumber) const;
    void setCellValue (int columnId, int rowNumber, int newValue);
    bool getRowEnabled (int rowNumber) const;
    void setRowEnabled (int rowNumber, bool shouldBeEnabled);

    /** A row element of the edited copy, or null when there is no such row. */
    juce::XmlElement* getRow (int rowNumber) { return document.getRow (rowNumber); }

    /** The edited copy's root element, or null when the file could not be parsed. */
    const juce::XmlElement* getTableDocument() const { return document.tableDocument.get(); }

    //==============================================================================
    void addRow();
    void deleteSelectedRows();
    void duplicateSelectedRows();

    /** A row of the edited copy is about to be deleted. */
    std::function<void (const juce::XmlElement& row)> onRowDeleting;

    /** The edited copy is about to be replaced by what the table file holds: every row goes. */
    std::function<void()> onReloading;

    //==============================================================================
    int getNumRows() override;
    void paintRowBackground (juce::Graphics&, int rowNumber, int width, int height,
                             bool rowIsSelected) override;
    void paintCell (juce::Graphics&, int rowNumber, int columnId, int width, int height,
                    bool rowIsSelected) override;
    juce::Component* refreshComponentForCell (int rowNumber, int columnId, bool isRowSelected,
                                              juce::Component* existingComponentToUpdate) override;
    void sortOrderChanged (int newSortColumnId, bool isForwards) override;
    int getColumnAutoSizeWidth (int columnId) override;

    void resized() override;

    juce::TableListBox table{{}, this};

private:
    /** A column of the view: from a COLUMN of the file's header, or from the default header. */
    struct Column
    {
        int id;
        juce::String name, friendlyName;
        int width;
    };

    juce::XmlElement* getRowWithAttribute (int columnId, int rowNumber, juce::String& attributeName) const;
    const Column* findColumn (int columnId) const;
    void showColumns();

    juce::Font font{14.0f, juce::Font::plain};
    TableDocument::TableCopy document;
    std::vector<Column> columns;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OscKeyTable)
};
