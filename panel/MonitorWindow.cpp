#include "panel/MonitorWindow.h"

#include <limits>

namespace
{
enum ColumnId
{
    timeColumn = 1,
    senderColumn,
    addressColumn,
    argumentsColumn,
    outcomeColumn
};

constexpr int defaultWidth = 1000;
constexpr int defaultHeight = 420;
constexpr int minimumWidth = 400;
constexpr int minimumHeight = 200;

constexpr juce::uint32 selectedRowColour = 0xff2f4f4f;

const juce::String& columnText (const MonitorText::Line& line, int columnId)
{
    switch (columnId)
    {
        case timeColumn:
            return line.time;
        case senderColumn:
            return line.sender;
        case addressColumn:
            return line.address;
        case argumentsColumn:
            return line.arguments;
        default:
            return line.outcome;
    }
}
} // namespace

//==============================================================================
MonitorComponent::MonitorComponent (DecisionSource& decisionsToRead, const juce::String& keyRoute)
    : decisions (decisionsToRead)
{
    keyRouteLabel.setComponentID ("monitorKeyRoute");
    keyRouteLabel.setText (keyRoute.upToFirstOccurrenceOf ("\n", false, false), juce::dontSendNotification);
    keyRouteLabel.setTooltip (keyRoute);
    addAndMakeVisible (keyRouteLabel);

    auto& header = list.getHeader();
    const int flags = juce::TableHeaderComponent::visible | juce::TableHeaderComponent::resizable;
    header.addColumn ("Time", timeColumn, 95, 50, 400, flags);
    header.addColumn ("Sender", senderColumn, 140, 50, 400, flags);
    header.addColumn ("OSC Address", addressColumn, 180, 50, 800, flags);
    header.addColumn ("Arguments", argumentsColumn, 220, 50, 1200, flags);
    header.addColumn ("Outcome", outcomeColumn, 330, 50, 1600, flags);
    list.setMultipleSelectionEnabled (true);
    list.setComponentID ("monitorList");
    addAndMakeVisible (list);

    countersLabel.setComponentID ("monitorCounters");
    countersLabel.setText (MonitorText::describeCounters (decisions.getCounters()),
                           juce::dontSendNotification);
    addAndMakeVisible (countersLabel);

    learnStatusLabel.setComponentID ("monitorLearnStatus");
    learnStatusLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (learnStatusLabel);

    pauseButton.setComponentID ("monitorPause");
    pauseButton.setButtonText ("Pause");
    pauseButton.setTooltip ("Stop adding lines; the counters go on");
    pauseButton.setClickingTogglesState (true);
    addAndMakeVisible (pauseButton);

    clearButton.setComponentID ("monitorClear");
    clearButton.setButtonText ("Clear");
    clearButton.setTooltip ("Remove every line");
    clearButton.onClick = [this] { clear(); };
    addAndMakeVisible (clearButton);

    learnButton.setComponentID ("monitorLearn");
    learnButton.setButtonText ("Learn");
    learnButton.setTooltip ("Fill the selected table row from the next message received (Ctrl+L)");
    learnButton.onClick = [this]
    {
        if (onLearn != nullptr)
            onLearn();
    };
    addAndMakeVisible (learnButton);

    filterLabel.setText ("Filter", juce::dontSendNotification);
    filterLabel.attachToComponent (&filterField, true);
    addAndMakeVisible (filterLabel);

    filterField.setComponentID ("monitorFilter");
    filterField.setTooltip ("Show only the lines that contain this text");
    filterField.onTextChange = [this] { setFilterText (filterField.getText()); };
    addAndMakeVisible (filterField);

    setWantsKeyboardFocus (true);
    setSize (defaultWidth, defaultHeight);
}

MonitorComponent::~MonitorComponent()
{
    setActive (false);
}

void MonitorComponent::setActive (bool shouldBeActive)
{
    if (onActiveChanged != nullptr)
        onActiveChanged (shouldBeActive);

    if (shouldBeActive)
        startTimerHz (refreshesPerSecond);
    else
        stopTimer();
}

void MonitorComponent::update()
{
    auto records = decisions.takeRecords();
    const auto countersText = MonitorText::describeCounters (decisions.getCounters());

    if (countersText != countersLabel.getText())
        countersLabel.setText (countersText, juce::dontSendNotification);

    if (records.empty() || isPaused())
        return;

    // Only the newest lines can stay: records older than the last maxLines lines are skipped
    // without being turned into text.
    size_t first = records.size();
    size_t numLines = 0;

    while (first > 0 && numLines < (size_t) maxLines)
    {
        --first;
        numLines +=
            records[first].kind == DecisionRecord::Kind::messages ? records[first].messages.size() : 1;
    }

    std::vector<MonitorText::Line> newLines;
    newLines.reserve (numLines);

    for (auto i = first; i < records.size(); ++i)
        for (auto& line : MonitorText::linesFor (records[i]))
            newLines.push_back (std::move (line));

    addLines (std::move (newLines));
}

void MonitorComponent::addLines (std::vector<MonitorText::Line>&& newLines)
{
    if (newLines.empty())
        return;

    const bool follow = isScrolledToEnd();
    const auto selectionBefore = list.getSelectedRows();
    const auto shownBefore = shown;

    for (auto& line : newLines)
        lines.push_back (std::move (line));

    const int removed = juce::jmax (0, (int) lines.size() - maxLines);
    lines.erase (lines.begin(), lines.begin() + removed);

    // The selection stays on the same lines while older ones are dropped above it.
    int removedShown = 0;

    while (removedShown < (int) shownBefore.size() && shownBefore[(size_t) removedShown] < removed)
        ++removedShown;

    rebuildShown();
    list.updateContent();

    if (removedShown > 0 && ! selectionBefore.isEmpty())
    {
        juce::SparseSet<int> moved;

        for (int i = 0; i < selectionBefore.getNumRanges(); ++i)
        {
            const auto range = selectionBefore.getRange (i) - removedShown;
            const auto kept = range.getIntersectionWith ({0, (int) shown.size()});

            if (! kept.isEmpty())
                moved.addRange (kept);
        }

        list.setSelectedRows (moved, juce::dontSendNotification);
    }

    if (follow && ! shown.empty())
        list.scrollToEnsureRowIsOnscreen ((int) shown.size() - 1);

    list.repaint();
}

void MonitorComponent::rebuildShown()
{
    shown.clear();

    for (size_t i = 0; i < lines.size(); ++i)
        if (MonitorText::matchesFilter (lines[i], filter))
            shown.push_back ((int) i);
}

bool MonitorComponent::isScrolledToEnd() const
{
    auto* viewport = list.getViewport();

    if (viewport == nullptr || viewport->getViewedComponent() == nullptr)
        return true;

    return viewport->getViewPositionY() + viewport->getViewHeight() >=
           viewport->getViewedComponent()->getHeight() - list.getRowHeight();
}

void MonitorComponent::setPaused (bool shouldPause)
{
    pauseButton.setToggleState (shouldPause, juce::dontSendNotification);
}

void MonitorComponent::clear()
{
    lines.clear();
    shown.clear();
    list.deselectAllRows();
    list.updateContent();
    list.repaint();
}

void MonitorComponent::setFilterText (const juce::String& text)
{
    if (filterField.getText() != text)
        filterField.setText (text, false);

    filter = text;
    list.deselectAllRows();
    rebuildShown();
    list.updateContent();

    if (! shown.empty())
        list.scrollToEnsureRowIsOnscreen ((int) shown.size() - 1);

    list.repaint();
}

void MonitorComponent::setLearnStatus (const juce::String& text)
{
    learnStatusLabel.setText (text, juce::dontSendNotification);
}

void MonitorComponent::selectAll()
{
    if (! shown.empty())
        list.selectRangeOfRows (0, (int) shown.size() - 1, true);
}

juce::String MonitorComponent::getSelectedText() const
{
    std::vector<const MonitorText::Line*> selected;
    const auto rows = list.getSelectedRows();

    for (int i = 0; i < rows.size(); ++i)
        if (rows[i] >= 0 && rows[i] < (int) shown.size())
            selected.push_back (&getShownLine (rows[i]));

    return MonitorText::copiedText (selected);
}

void MonitorComponent::copySelection() const
{
    const auto text = getSelectedText();

    if (text.isNotEmpty())
        juce::SystemClipboard::copyTextToClipboard (text);
}

void MonitorComponent::addRowFrom (int shownRow)
{
    if (shownRow < 0 || shownRow >= (int) shown.size())
        return;

    const auto& line = getShownLine (shownRow);

    if (line.isMessage && onAddRow != nullptr)
        onAddRow (line.message);
}

//==============================================================================
void MonitorComponent::resized()
{
    auto area = getLocalBounds().reduced (8);
    keyRouteLabel.setBounds (area.removeFromTop (20));
    auto top = area.removeFromTop (28);

    pauseButton.setBounds (top.removeFromLeft (80));
    top.removeFromLeft (8);
    clearButton.setBounds (top.removeFromLeft (80));
    top.removeFromLeft (8);
    learnButton.setBounds (top.removeFromLeft (80));
    top.removeFromLeft (60);
    filterField.setBounds (top.removeFromLeft (220));
    top.removeFromLeft (8);
    learnStatusLabel.setBounds (top);

    area.removeFromTop (6);
    countersLabel.setBounds (area.removeFromBottom (22));
    list.setBounds (area);
}

bool MonitorComponent::keyPressed (const juce::KeyPress& key)
{
    const auto command = juce::ModifierKeys::commandModifier;

    if (key == juce::KeyPress ('a', command, 0))
    {
        selectAll();
        return true;
    }

    if (key == juce::KeyPress ('c', command, 0))
    {
        copySelection();
        return true;
    }

    return false;
}

int MonitorComponent::getNumRows()
{
    return (int) shown.size();
}

void MonitorComponent::paintRowBackground (juce::Graphics& g, int rowNumber, int, int, bool rowIsSelected)
{
    if (rowIsSelected)
        g.fillAll (juce::Colour (selectedRowColour));
    else if (rowNumber % 2 != 0)
        g.fillAll (getLookAndFeel()
                       .findColour (juce::ListBox::backgroundColourId)
                       .interpolatedWith (getLookAndFeel().findColour (juce::ListBox::textColourId), 0.03f));
}

void MonitorComponent::paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool)
{
    if (rowNumber < 0 || rowNumber >= (int) shown.size())
        return;

    g.setColour (getLookAndFeel().findColour (juce::ListBox::textColourId));
    g.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 13.0f, juce::Font::plain));
    g.drawText (columnText (getShownLine (rowNumber), columnId), 4, 0, width - 8, height,
                juce::Justification::centredLeft, true);
}

void MonitorComponent::cellClicked (int rowNumber, int, const juce::MouseEvent& event)
{
    if (! event.mods.isPopupMenu())
        return;

    juce::PopupMenu menu;
    const bool isMessage =
        rowNumber >= 0 && rowNumber < (int) shown.size() && getShownLine (rowNumber).isMessage;
    menu.addItem ("Add row", isMessage, false, [this, rowNumber] { addRowFrom (rowNumber); });
    menu.addItem ("Copy", list.getNumSelectedRows() > 0, false, [this] { copySelection(); });
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&list));
}

void MonitorComponent::cellDoubleClicked (int rowNumber, int, const juce::MouseEvent&)
{
    addRowFrom (rowNumber);
}

//==============================================================================
MonitorWindow::MonitorWindow (DecisionSource& decisionsToRead, const juce::String& keyRoute)
    : juce::DocumentWindow ("Mirvane - Monitor",
                            juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (
                                juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::allButtons, true)
    , monitor (decisionsToRead, keyRoute)
{
    setUsingNativeTitleBar (true);
    setContentNonOwned (&monitor, true);
    setResizable (true, false);
    setResizeLimits (minimumWidth, minimumHeight, std::numeric_limits<int>::max(),
                     std::numeric_limits<int>::max());
    centreWithSize (defaultWidth, defaultHeight);
}

MonitorWindow::~MonitorWindow()
{
    monitor.setActive (false);
    clearContentComponent();
}

void MonitorWindow::open()
{
    setVisible (true);
    setMinimised (false);
    toFront (true);
}

void MonitorWindow::closeButtonPressed()
{
    setVisible (false);
}

void MonitorWindow::visibilityChanged()
{
    juce::DocumentWindow::visibilityChanged();
    monitor.setActive (isVisible());
}

juce::String MonitorWindow::getBoundsText() const
{
    return getBounds().toString();
}

void MonitorWindow::setBoundsText (const juce::String& text)
{
    juce::StringArray numbers;
    numbers.addTokens (text, " ,", {});
    numbers.removeEmptyStrings();

    if (numbers.size() != 4 || ! numbers.joinIntoString ("").containsOnly ("-0123456789"))
        return;

    const juce::Rectangle<int> bounds (numbers[0].getIntValue(), numbers[1].getIntValue(),
                                       numbers[2].getIntValue(), numbers[3].getIntValue());
    const auto desktop = juce::Desktop::getInstance().getDisplays().getTotalBounds (true);

    // A place on a screen that is gone (or nonsense) keeps the default place.
    if (bounds.getWidth() < minimumWidth || bounds.getHeight() < minimumHeight ||
        ! desktop.intersects (bounds.withSizeKeepingCentre (40, 40)))
        return;

    setBounds (bounds);
}
