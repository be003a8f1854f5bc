#include "panel/Learning.h"

#include "panel/LearnedRow.h"

const juce::String Learning::learningText = juce::CharPointer_UTF8 ("Learning: send a message\xe2\x80\xa6");
const juce::String Learning::needsOneRowText = "Learn: select one row of the table first";

Learning::Learning (Dispatcher& dispatcherToAsk, OscKeyTable& tableToFill)
    : dispatcher (dispatcherToAsk)
    , table (tableToFill)
{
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

    learningRow = table.table.getSelectedRow();
    dispatcher.startLearning();
    setStatus (learningText);
}

void Learning::cancel()
{
    dispatcher.stopLearning();
    learningRow = -1;
    setStatus ({});
}

void Learning::poll()
{
    if (! isLearning())
        return;

    if (const auto message = dispatcher.takeLearnedMessage())
    {
        const int row = learningRow;
        learningRow = -1;
        setStatus ({});
        fillRow (row, *message);
    }
}

void Learning::addRowFrom (const OscMessage& message)
{
    table.addRow();
    const int row = table.getNumRows() - 1;
    fillRow (row, message);
    table.table.selectRow (row);
}

void Learning::setStatus (const juce::String& text)
{
    status = text;

    if (onStatusChanged != nullptr)
        onStatusChanged();
}

void Learning::fillRow (int rowNumber, const OscMessage& message)
{
    if (auto* row = table.getRow (rowNumber))
    {
        LearnedRow::fromMessage (message).writeTo (*row);
        table.table.updateContent();
        table.table.repaint();
    }
}
