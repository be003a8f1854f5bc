/*
 * Turns batches of decision records into a bounded queue of text lines, and keeps a second queue
 * with the numbers of the lines that pass the filter. Because shown holds running numbers and not
 * indexes, lines can leave the front without renumbering the rest: a line's index is its number
 * minus firstNumber. Code that changes lines, shown, firstNumber or selection has to keep the
 * others in step.
 */
#include "panel/MonitorLines.h"

#include <limits>

MonitorLines::Change MonitorLines::add (const std::vector<DecisionRecord>& records, bool viewShowsEnd)
{
    if (paused)
        return {};

    // Only the newest lines can stay: records older than the last maxLines lines are skipped
    // without being turned into text.
    size_t first = records.size();
    size_t numLines = 0;

    while (first > 0 && numLines < (size_t) maxLines)
    {
        --first;
        const auto kind = records[first].kind;
        // Counts a record's lines by the same rule as MonitorText::linesFor. If the last two
        // records hold 600 and 700 messages, both are taken (1300 lines) and dropOldest removes
        // 300 afterwards.
        numLines += kind == DecisionRecord::Kind::messages || kind == DecisionRecord::Kind::keysReleased
                        ? records[first].messages.size()
                        : 1;
    }

    const auto numBefore = lines.size();

    for (auto i = first; i < records.size(); ++i)
    {
        for (auto& line : MonitorText::linesFor (records[i]))
        {
            // The number is worked out before push_back, so it belongs to the line about to be
            // added.
            if (MonitorText::matchesFilter (line, filter))
                shown.push_back (firstNumber + lines.size());

            lines.push_back (std::move (line));
        }
    }

    if (lines.size() == numBefore)
        return {};

    if (lines.size() > (size_t) maxLines)
        dropOldest (lines.size() - (size_t) maxLines);

    return {true, viewShowsEnd && ! shown.empty()};
}

void MonitorLines::dropOldest (size_t count)
{
    lines.erase (lines.begin(), lines.begin() + (std::ptrdiff_t) count);
    firstNumber += count;

    int droppedRows = 0;

    while (! shown.empty() && shown.front() < firstNumber)
    {
        shown.pop_front();
        ++droppedRows;
    }

    // The selection stays on the same lines while older ones go above it.
    if (droppedRows == 0 || selection.isEmpty())
        return;

    juce::SparseSet<int> moved;

    for (int i = 0; i < selection.getNumRanges(); ++i)
    {
        // With 3 rows dropped, a selected range from 2 up to 6 (end not included) becomes -1 to 3
        // and is cut to 0 to 3.
        const auto kept = (selection.getRange (i) - droppedRows).getIntersectionWith ({0, getNumShown()});

        if (! kept.isEmpty())
            moved.addRange (kept);
    }

    selection = moved;
}

MonitorLines::Change MonitorLines::setFilter (const juce::String& text)
{
    filter = text;
    selection.clear();
    shown.clear();

    for (size_t i = 0; i < lines.size(); ++i)
        if (MonitorText::matchesFilter (lines[i], filter))
            shown.push_back (firstNumber + i);

    return {true, ! shown.empty()};
}

void MonitorLines::clear()
{
    // Numbering goes on after a clear, so the size has to be read before the lines are gone.
    firstNumber += lines.size();
    lines.clear();
    shown.clear();
    selection.clear();
}

const MonitorText::Line& MonitorLines::getShownLine (int row) const
{
    jassert (row >= 0 && row < getNumShown());
    return lines[(size_t) (shown[(size_t) row] - firstNumber)];
}

void MonitorLines::setSelection (const juce::SparseSet<int>& rows)
{
    selection = rows;
    selection.removeRange ({std::numeric_limits<int>::min(), 0});
    selection.removeRange ({getNumShown(), std::numeric_limits<int>::max()});
}

void MonitorLines::selectAll()
{
    selection.clear();

    if (! shown.empty())
        selection.addRange ({0, getNumShown()});
}

juce::String MonitorLines::getSelectedText() const
{
    std::vector<const MonitorText::Line*> selected;

    for (int i = 0; i < selection.getNumRanges(); ++i)
    {
        const auto range = selection.getRange (i);

        for (int row = range.getStart(); row < range.getEnd(); ++row)
            selected.push_back (&getShownLine (row));
    }

    return MonitorText::copiedText (selected);
}
