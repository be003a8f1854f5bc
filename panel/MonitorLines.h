#pragma once

#include "panel/MonitorText.h"

#include <juce_core/juce_core.h>

#include <deque>
#include <vector>

/** The monitor's lines, without a window: the last maxLines lines made from the decision
    records, the ones the filter lets through (the shown lines, which the list draws, oldest
    first), Pause, and the selection among the shown lines. */
class MonitorLines final
{
public:
    static constexpr int maxLines = 1000;

    /** What the list has to do after lines came or the filter changed. */
    struct Change
    {
        bool changed = false; // the shown lines changed; the selection may have moved with them
        bool showEnd = false; // scroll so that the last shown line is in view
    };

    MonitorLines() = default;

    /** Adds the lines of the records (oldest first) unless paused. Beyond maxLines the oldest
        lines go, and the selection stays on the lines it was on. viewShowsEnd: the list showed
        its last line before, so it follows the new end. */
    Change add (const std::vector<DecisionRecord>& records, bool viewShowsEnd);

    /** Shows only the lines that contain the text, ignoring case, in any column (every line
        for an empty text). Nothing stays selected, and the list goes to the end. */
    Change setFilter (const juce::String& text);
    const juce::String& getFilter() const noexcept { return filter; }

    /** While paused, records add no lines. */
    void setPaused (bool shouldPause) noexcept { paused = shouldPause; }
    bool isPaused() const noexcept { return paused; }

    /** Removes every line. */
    void clear();

    int getNumLines() const noexcept { return (int) lines.size(); }
    int getNumShown() const noexcept { return (int) shown.size(); }
    /** A shown line: row 0 is the oldest shown. */
    const MonitorText::Line& getShownLine (int row) const;

    /** The selected rows of the shown lines. */
    const juce::SparseSet<int>& getSelection() const noexcept { return selection; }
    /** Rows past the shown lines are left out. */
    void setSelection (const juce::SparseSet<int>& rows);
    void selectAll();
    /** The selected lines as copied: one a line, columns separated by tabs. */
    juce::String getSelectedText() const;

private:
    void dropOldest (size_t count);

    std::deque<MonitorText::Line> lines;
    juce::uint64 firstNumber = 0;   // every line has a number, counted since the start: the first kept
    std::deque<juce::uint64> shown; // the numbers of the lines that pass the filter
    juce::String filter;
    juce::SparseSet<int> selection;
    bool paused = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MonitorLines)
};
