/*
 * Runs Learn as a small state machine whose state is learningRow: null means idle. toggle arms the
 * dispatcher, poll collects the message and fills the row, and stop ends the wait early with a
 * text to show. The table's callbacks end it when the row is about to go away, so the pointer is
 * not used after that.
 */
#include "panel/Learning.h"

#include "panel/LearnedRow.h"

const juce::String Learning::learningText = juce::CharPointer_UTF8 ("Learning: send a message\xe2\x80\xa6");
const juce::String Learning::needsOneRowText = "Learn: select one row of the table first";
const juce::String Learning::rowDeletedText = "Learn cancelled: its row was deleted";
const juce::String Learning::tableReloadedText = "Learn cancelled: the table was loaded again";

Learning::Learning (Dispatcher& dispatcherToAsk, OscKeyTable& tableToFill)
    : dispatcher (dispatcherToAsk)
    , table (tableToFill)
{
    table.onRowDeleting = [this] (const juce::XmlElement& row)
    {
        // Compared by identity, so deleting another row leaves Learn running.
        if (&row == learningRow)
            stop (rowDeletedText);
    };

    table.onReloading = [this]
    {
        if (isLearning())
            stop (tableReloadedText);
    };
}

Learning::~Learning()
{
    // Both callbacks capture this and must not outlive it.
    table.onRowDeleting = nullptr;
    table.onReloading = nullptr;
}

void Learning::toggle()
{
    if (isLearning())
    {
        cancel();
        return;
    }

    if (table.table.getNumSelectedRows() != 1)
    {
        setStatus (needsOneRowText);
        return;
    }

    learningRow = table.getRow (table.table.getSelectedRow());

    if (learningRow == nullptr)
    {
        setStatus (needsOneRowText);
        return;
    }

    // Armed only after a row has been found, so a kept message has somewhere to go.
    dispatcher.startLearning();
    setStatus (learningText);
}

void Learning::cancel()
{
    stop ({});
}

void Learning::stop (const juce::String& text)
{
    dispatcher.stopLearning();
    learningRow = nullptr;
    setStatus (text);
}

void Learning::poll()
{
    if (! isLearning())
        return;

    if (const auto message = dispatcher.takeLearnedMessage())
    {
        auto* row = learningRow;
        // Cleared before the status callback runs, so a listener that asks isLearning already gets
        // false; the local pointer keeps the row for filling.
        learningRow = nullptr;
        setStatus ({});
        fillRow (*row, *message);
    }
}

void Learning::addRowFrom (const OscMessage& message)
{
    table.addRow();
    // The new row is taken to be the last one, so its number is the count minus one.
    const int rowNumber = table.getNumRows() - 1;

    if (auto* row = table.getRow (rowNumber))
    {
        fillRow (*row, message);
        table.table.selectRow (rowNumber);
    }
}

void Learning::setStatus (const juce::String& text)
{
    status = text;

    if (onStatusChanged != nullptr)
        onStatusChanged();
}

void Learning::fillRow (juce::XmlElement& row, const OscMessage& message)
{
    LearnedRow::fromMessage (message).writeTo (row);
    table.table.updateContent();
    table.table.repaint();
}
