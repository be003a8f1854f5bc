#pragma once

#include "table/OscKeyTable.h"

/** The check box of the "enable" column. Binding never writes; a click stores the state. */
class OscKeyTable::SelectionColumnCustomComponent final : public juce::Component
{
public:
    explicit SelectionColumnCustomComponent (OscKeyTable& ownerTable);

    void resized() override;
    void setRowAndColumn (int newRow, int newColumnId);

    juce::ToggleButton toggleButton;

private:
    OscKeyTable& owner;
    int row = 0;
    int columnId = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SelectionColumnCustomComponent)
};

/** A combo box with a fixed list, or an editable one with a list of examples (addresses)
    or special keys. Showing a stored value rewrites it in its normal form. */
class OscKeyTable::ComboBoxCustomComponent final : public juce::Component
{
public:
    ComboBoxCustomComponent (OscKeyTable& ownerTable, ComboKind comboKind);

    void resized() override;
    void setRowAndColumn (int newRow, int newColumnId);

    /** Writes what the combo shows into the cell. */
    void storeComboValue();

    ComboKind getKind() const { return kind; }

    juce::ComboBox comboBox{{}};

private:
    OscKeyTable& owner;
    int row = 0;
    int columnId = 0;
    ComboKind kind;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComboBoxCustomComponent)
};

/** A text cell: a click selects the row, a double click edits the text. A press or repeat
    length (press_ms, repeat_ms) takes whole milliseconds only: a text it cannot take is refused,
    the cell keeps its value, and a note beside it says what the cell takes. */
class OscKeyTable::EditableTextCustomComponent final : public juce::Label
{
public:
    explicit EditableTextCustomComponent (OscKeyTable& ownerTable);

    void mouseDown (const juce::MouseEvent& event) override;
    void textWasEdited() override;
    void setRowAndColumn (int newRow, int newColumnId);

    /** Why the last text typed was refused; empty once one was taken. */
    const juce::String& getRefusal() const noexcept { return refusal; }

private:
    void refuse (const juce::String& why);

    OscKeyTable& owner;
    int row = 0;
    int columnId = 0;
    juce::String refusal;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditableTextCustomComponent)
};
