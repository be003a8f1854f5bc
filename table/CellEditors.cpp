/*
 * Puts a tick box, a combo box or an editable label into cells of the table and moves values
 * between these controls and the owner. setRowAndColumn binds a component to a cell and loads the
 * stored value; a later change is written to whichever row and column were bound last. CellRules
 * translates between stored values and what the combo boxes show, and checks the two time columns
 * of the label, whose other columns are stored as typed.
 */
#include "table/CellEditors.h"

#include "table/CellRules.h"
#include "table/TableFormat.h"

#include <juce_gui_extra/juce_gui_extra.h>

//==============================================================================
OscKeyTable::SelectionColumnCustomComponent::SelectionColumnCustomComponent (OscKeyTable& ownerTable)
    : owner (ownerTable)
{
    addAndMakeVisible (toggleButton);
    // Reads row at the time of the click, so a component that has since been bound to another row
    // writes to that one.
    toggleButton.onClick = [this] { owner.setRowEnabled (row, toggleButton.getToggleState()); };
}

void OscKeyTable::SelectionColumnCustomComponent::resized()
{
    toggleButton.setBounds (getLocalBounds().reduced (2));
}

void OscKeyTable::SelectionColumnCustomComponent::setRowAndColumn (int newRow, int newColumnId)
{
    row = newRow;
    columnId = newColumnId;
    // No notification, as showing another row's state is not a click and must not write to the
    // table.
    toggleButton.setToggleState (owner.getRowEnabled (row), juce::dontSendNotification);
}

//==============================================================================
namespace
{
const std::vector<CellRules::ListItem>& itemsFor (OscKeyTable::ComboKind kind)
{
    switch (kind)
    {
        case OscKeyTable::ComboKind::datatypeList:
            return CellRules::datatypeItems();
        case OscKeyTable::ComboKind::compareList:
            return CellRules::compareItems();
        case OscKeyTable::ComboKind::addressEdit:
            return CellRules::addressItems();
        case OscKeyTable::ComboKind::modifierList:
            return CellRules::modifierItems();
        case OscKeyTable::ComboKind::keyEdit:
            return CellRules::keyItems();
        case OscKeyTable::ComboKind::actionList:
            return CellRules::actionItems();
    }

    // Reached only by a value outside the six cases above; the function has to return a list on
    // every path.
    return CellRules::datatypeItems();
}
} // namespace

OscKeyTable::ComboBoxCustomComponent::ComboBoxCustomComponent (OscKeyTable& ownerTable, ComboKind comboKind)
    : owner (ownerTable)
    , kind (comboKind)
{
    // Only addresses and keys accept typed text; the other kinds can hold nothing but a listed
    // item.
    comboBox.setEditableText (kind == ComboKind::addressEdit || kind == ComboKind::keyEdit);

    for (const auto& item : itemsFor (kind))
    {
        comboBox.addItem (item.text, item.id);

        // A hint stays visible in the list but cannot be picked, so its id is not stored by a
        // click.
        if (CellRules::isHint (item.id))
            comboBox.setItemEnabled (item.id, false);
    }

    addAndMakeVisible (comboBox);
    comboBox.onChange = [this] { storeComboValue(); };
}

void OscKeyTable::ComboBoxCustomComponent::resized()
{
    comboBox.setBounds (getLocalBounds().reduced (5, 1));
}

void OscKeyTable::ComboBoxCustomComponent::setRowAndColumn (int newRow, int newColumnId)
{
    // The cell is bound before the box is loaded: the asynchronous notifications below run
    // storeComboValue later, and it writes to the row and column set here.
    row = newRow;
    columnId = newColumnId;

    switch (kind)
    {
        case ComboKind::addressEdit:
            comboBox.setText (owner.getCellText (columnId, row), juce::sendNotificationAsync);
            break;

        case ComboKind::datatypeList:
        case ComboKind::compareList:
            comboBox.setSelectedId (owner.getCellValue (columnId, row), juce::sendNotificationAsync);
            break;

        case ComboKind::modifierList:
        {
            const int value = owner.getCellValue (columnId, row);
            // ComboBox keeps id 0 for "nothing selected", so a stored 0 is shown through the item
            // noModifierId; storeComboValue turns it back into 0.
            comboBox.setSelectedId (value == 0 ? CellRules::noModifierId : value,
                                    juce::sendNotificationAsync);
            break;
        }

        case ComboKind::actionList:
            // Shown without writing: a row without the attribute stays as older versions wrote it.
            comboBox.setSelectedId (CellRules::actionIdForStored (owner.getCellValue (columnId, row)),
                                    juce::dontSendNotification);
            break;

        case ComboKind::keyEdit:
        {
            const auto display = CellRules::keyDisplayForCode (owner.getCellValue (columnId, row));

            // A key code is shown either as free text or as a list item, whichever
            // keyDisplayForCode chose.
            if (display.asText)
                comboBox.setText (display.text, juce::sendNotificationAsync);
            else
                comboBox.setSelectedId (display.id, juce::sendNotificationAsync);

            break;
        }
    }
}

void OscKeyTable::ComboBoxCustomComponent::storeComboValue()
{
    const auto text = comboBox.getText();
    // The id is 0 when typed text matches no item, which is why the key case passes on both text
    // and id.
    const int id = comboBox.getSelectedId();

    switch (kind)
    {
        case ComboKind::datatypeList:
        case ComboKind::compareList:
        case ComboKind::actionList:
            owner.setCellValue (columnId, row, id);
            break;

        case ComboKind::modifierList:
            owner.setCellValue (columnId, row, id == CellRules::noModifierId ? 0 : id);
            break;

        case ComboKind::addressEdit:
        {
            const auto address = CellRules::normaliseAddress (text);
            owner.setCellText (columnId, row, address);
            // Shows the address as it was stored; a notification here would run storeComboValue
            // again for its own correction.
            comboBox.setText (address, juce::dontSendNotification);
            break;
        }

        case ComboKind::keyEdit:
        {
            const auto entry = CellRules::keyEntryForText (text, id);

            if (entry.shortenedText)
                comboBox.setText (entry.shownText, juce::dontSendNotification);

            owner.setCellValue (columnId, row, entry.value);
            break;
        }
    }
}

//==============================================================================
OscKeyTable::EditableTextCustomComponent::EditableTextCustomComponent (OscKeyTable& ownerTable)
    : juce::Label ({}, {})
    , owner (ownerTable)
{
    // A double click opens the editor, a single click does not, and losing the focus keeps the
    // typed text instead of discarding it.
    setEditable (false, true, false);
}

void OscKeyTable::EditableTextCustomComponent::mouseDown (const juce::MouseEvent& event)
{
    // The label receives the click in place of the table, so row selection, with its Shift and
    // Ctrl handling, is passed on by hand.
    owner.table.selectRowsBasedOnModifierKeys (row, event.mods, false);
}

void OscKeyTable::EditableTextCustomComponent::textWasEdited()
{
    namespace Attribute = TableFormat::Attribute;
    const auto attribute = owner.getAttributeNameForColumnId (columnId);

    if (attribute != Attribute::pressMs && attribute != Attribute::repeatMs)
    {
        owner.setCellText (columnId, row, getText());
        return;
    }

    const auto entry = attribute == Attribute::repeatMs ? CellRules::readRepeatMs (getText())
                                                        : CellRules::readPressMs (getText());

    if (! entry.accepted)
    {
        refuse (entry.refusal);
        // Leaves before any write, so the table keeps its previous value.
        return;
    }

    refusal = {};
    owner.setCellText (columnId, row, juce::String (entry.value));
    // Shows the number as it was read, which may be written differently from what was typed.
    setText (juce::String (entry.value), juce::dontSendNotification);
}

void OscKeyTable::EditableTextCustomComponent::refuse (const juce::String& why)
{
    refusal = why;
    // Puts the stored text back over the refused entry, so the cell again shows what the table
    // holds.
    setText (owner.getCellText (columnId, row), juce::dontSendNotification);

    // The note goes with the window; it deletes itself after a few seconds.
    if (auto* window = getTopLevelComponent(); window != nullptr && window != this)
    {
        auto* note = new juce::BubbleMessageComponent();
        // Added hidden, since showAt makes it visible once it is placed beside this cell; a mouse
        // click also dismisses it before the 5000 ms are up.
        window->addChildComponent (note);
        note->showAt (this, juce::AttributedString (refusal), 5000, true, true);
    }
}

void OscKeyTable::EditableTextCustomComponent::setRowAndColumn (int newRow, int newColumnId)
{
    row = newRow;
    columnId = newColumnId;
    setText (owner.getCellText (columnId, row), juce::dontSendNotification);
}
