/*
 * Shows the decision records as a table with Pause, Clear, Learn and a filter, inside a desktop
 * window. The window's visibility drives the component: showing or hiding it calls setActive,
 * which tells the listener and starts or stops a timer. update fetches records and counters and
 * hands the records to a MonitorLines object, which owns the rows and the selection while the
 * table draws them. A change to the shown lines has to go through showChange, or the table keeps
 * its old row count and selection.
 */
#include "panel/MonitorWindow.h"

#include <limits>

namespace
{
enum ColumnId
{
    // Starts at 1 because the table header doesn't accept 0 as a column id.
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

// Returns a reference into the line, good only while that line is kept. The default case serves
// outcomeColumn.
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
    setKeyRoute (keyRoute);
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
    // Filled in here so that the label isn't blank until the first update.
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
    // JUCE has already toggled the button when onClick runs, so the state read here is the new
    // one.
    pauseButton.onClick = [this] { lines.setPaused (pauseButton.getToggleState()); };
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
    // Attached on the left, the label takes its place from the filter field; resized only leaves a
    // gap for it.
    filterLabel.attachToComponent (&filterField, true);
    addAndMakeVisible (filterLabel);

    filterField.setComponentID ("monitorFilter");
    filterField.setTooltip ("Show only the lines that contain this text");
    filterField.onTextChange = [this] { setFilterText (filterField.getText()); };
    addAndMakeVisible (filterField);

    setWantsKeyboardFocus (true);
    // Comes last because setSize leads to resized, which places the children set up above.
    setSize (defaultWidth, defaultHeight);
}

MonitorComponent::~MonitorComponent()
{
    setActive (false);
}

void MonitorComponent::setActive (bool shouldBeActive)
{
    // May be called with the state it already has: the window's destructor and the component's own
    // both pass false, so the listener can hear false twice.
    if (onActiveChanged != nullptr)
        onActiveChanged (shouldBeActive);

    if (shouldBeActive)
        startTimerHz (refreshesPerSecond);
    else
        stopTimer();
}

void MonitorComponent::update()
{
    // Records are taken while paused too, and MonitorLines::add discards them, so what came in
    // during a pause doesn't appear afterwards.
    const auto records = decisions.takeRecords();
    const auto countersText = MonitorText::describeCounters (decisions.getCounters());

    if (countersText != countersLabel.getText())
        countersLabel.setText (countersText, juce::dontSendNotification);

    // The scroll position has to be read before showChange updates the list: once the list has
    // grown, the old end is no longer the end and the view would stop following.
    if (! records.empty())
        showChange (lines.add (records, isScrolledToEnd()));
}

void MonitorComponent::showChange (MonitorLines::Change change)
{
    if (! change.changed)
        return;

    // The selection first: the lines moved it already, and the list must not trim the old one
    // to its new number of rows and hand that back.
    list.setSelectedRows (lines.getSelection(), juce::dontSendNotification);
    // Makes the list ask for the number of rows again, so it has to come before the scroll to a
    // new last row.
    list.updateContent();

    if (change.showEnd)
        list.scrollToEnsureRowIsOnscreen (lines.getNumShown() - 1);

    // Needed even when the number of rows is unchanged: at maxLines each new line pushes an old
    // one out, and the same rows then show other text.
    list.repaint();
}

bool MonitorComponent::isScrolledToEnd() const
{
    auto* viewport = list.getViewport();

    if (viewport == nullptr || viewport->getViewedComponent() == nullptr)
        return true;

    // Being within one row of the end counts as the end. With 100 rows of 22 pixels and a view 400
    // high, position 1778 is enough (1778 + 400 = 2200 - 22), though the real end is at 1800.
    return viewport->getViewPositionY() + viewport->getViewHeight() >=
           viewport->getViewedComponent()->getHeight() - list.getRowHeight();
}

void MonitorComponent::clear()
{
    lines.clear();
    showChange ({true, false});
}

void MonitorComponent::setFilterText (const juce::String& text)
{
    // Typing arrives here with the field already up to date. A text set from code is written
    // without a change message, which would otherwise call this method a second time.
    if (filterField.getText() != text)
        filterField.setText (text, false);

    showChange (lines.setFilter (text));
}

void MonitorComponent::setLearnStatus (const juce::String& text)
{
    learnStatusLabel.setText (text, juce::dontSendNotification);
}

void MonitorComponent::setKeyRoute (const juce::String& keyRoute)
{
    // The label shows the text up to the first line break, and the tooltip holds all of it.
    keyRouteLabel.setText (keyRoute.upToFirstOccurrenceOf ("\n", false, false), juce::dontSendNotification);
    keyRouteLabel.setTooltip (keyRoute);
}

void MonitorComponent::selectAll()
{
    lines.selectAll();
    // No notification is sent, as it would only hand back through selectedRowsChanged what the
    // lines already have.
    list.setSelectedRows (lines.getSelection(), juce::dontSendNotification);
}

void MonitorComponent::copySelection() const
{
    const auto text = lines.getSelectedText();

    // With nothing selected, the clipboard keeps what it had.
    if (text.isNotEmpty())
        juce::SystemClipboard::copyTextToClipboard (text);
}

void MonitorComponent::addRowFrom (int shownRow)
{
    if (shownRow < 0 || shownRow >= lines.getNumShown())
        return;

    const auto& line = lines.getShownLine (shownRow);

    // Lines without a message, such as a malformed datagram or keys the program released by
    // itself, are ignored.
    if (line.isMessage && onAddRow != nullptr)
        onAddRow (line.message);
}

//==============================================================================
void MonitorComponent::resized()
{
    // Each call takes a strip off what is left, so the order of calls is the layout. At 1000 by
    // 420 the list gets 404 - 20 - 28 - 6 - 22 = 328 pixels of height.
    auto area = getLocalBounds().reduced (8);
    keyRouteLabel.setBounds (area.removeFromTop (20));
    auto top = area.removeFromTop (28);

    pauseButton.setBounds (top.removeFromLeft (80));
    top.removeFromLeft (8);
    clearButton.setBounds (top.removeFromLeft (80));
    top.removeFromLeft (8);
    learnButton.setBounds (top.removeFromLeft (80));
    // Room for the attached filter label. In a component 400 wide, the filter field gets the
    // remaining 384 - 316 = 68 pixels instead of 220, and the learn status none.
    top.removeFromLeft (60);
    filterField.setBounds (top.removeFromLeft (220));
    top.removeFromLeft (8);
    learnStatusLabel.setBounds (top);

    area.removeFromTop (6);
    countersLabel.setBounds (area.removeFromBottom (22));
    list.setBounds (area);
}

// JUCE offers a key press to the focused child first, so the filter field can use these keys for
// its own text. Returning false passes other keys on to the parent.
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
    return lines.getNumShown();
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
    // The table may also paint rows past the last one to fill its view, and getShownLine must not
    // be asked for those.
    if (rowNumber < 0 || rowNumber >= lines.getNumShown())
        return;

    g.setColour (getLookAndFeel().findColour (juce::ListBox::textColourId));
    g.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 13.0f, juce::Font::plain));
    g.drawText (columnText (lines.getShownLine (rowNumber), columnId), 4, 0, width - 8, height,
                juce::Justification::centredLeft, true);
}

void MonitorComponent::cellClicked (int rowNumber, int, const juce::MouseEvent& event)
{
    if (! event.mods.isPopupMenu())
        return;

    juce::PopupMenu menu;
    const bool isMessage =
        rowNumber >= 0 && rowNumber < lines.getNumShown() && lines.getShownLine (rowNumber).isMessage;
    // Greyed out under the same condition that makes addRowFrom do nothing.
    menu.addItem ("Add row", isMessage, false, [this, rowNumber] { addRowFrom (rowNumber); });
    menu.addItem ("Copy", list.getNumSelectedRows() > 0, false, [this] { copySelection(); });
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&list));
}

void MonitorComponent::cellDoubleClicked (int rowNumber, int, const juce::MouseEvent&)
{
    addRowFrom (rowNumber);
}

void MonitorComponent::selectedRowsChanged (int)
{
    // Selections made in the list are copied to the lines, which shift them when old lines are
    // dropped.
    lines.setSelection (list.getSelectedRows());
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
    // The monitor is a member of the window, so it is handed over as content the window must not
    // delete.
    setContentNonOwned (&monitor, true);
    setResizable (true, false);
    setResizeLimits (minimumWidth, minimumHeight, std::numeric_limits<int>::max(),
                     std::numeric_limits<int>::max());
    centreWithSize (defaultWidth, defaultHeight);
}

MonitorWindow::~MonitorWindow()
{
    monitor.setActive (false);
    // Members are destroyed before the base class, so the content is detached here while both
    // still exist.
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
    // Only hides the window, so its lines, filter and place are still there at the next open.
    // visibilityChanged then stops the timer.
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

    // Text that isn't four parts made of digits and minus signs leaves the window where it is.
    if (numbers.size() != 4 || ! numbers.joinIntoString ("").containsOnly ("-0123456789"))
        return;

    const juce::Rectangle<int> bounds (numbers[0].getIntValue(), numbers[1].getIntValue(),
                                       numbers[2].getIntValue(), numbers[3].getIntValue());
    // The middle of the window has to be on the desktop. "3000 100 1000 420" has its centre at
    // 3500, 310, and on a single 1920 by 1080 screen the 40 by 40 square around that point touches
    // nothing, so the place is refused.
    const auto desktop = juce::Desktop::getInstance().getDisplays().getTotalBounds (true);

    // A place on a screen that is gone (or nonsense) keeps the default place.
    if (bounds.getWidth() < minimumWidth || bounds.getHeight() < minimumHeight ||
        ! desktop.intersects (bounds.withSizeKeepingCentre (40, 40)))
        return;

    setBounds (bounds);
}
