#pragma once

#include "engine/Decisions.h"
#include "panel/MonitorLines.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The monitor's content: every message received and what became of it, newest at the
    bottom, with the counters, Pause, Clear, Learn and a filter.

    While active it reads the dispatcher's decision records on a timer (about 30 times a
    second), so a flood of messages costs at most that many repaints. The lines, the filter,
    Pause and the selection are a MonitorLines, which the list draws. */
class MonitorComponent final : public juce::Component, public juce::TableListBoxModel, private juce::Timer
{
public:
    static constexpr int refreshesPerSecond = 30;

    /** keyRoute: how keys leave the program, shown above the lines (setKeyRoute()). */
    MonitorComponent (DecisionSource& decisionsToRead, const juce::String& keyRoute);
    ~MonitorComponent() override;

    /** Starts or stops reading the records (the window is open or closed). */
    void setActive (bool shouldBeActive);

    /** The monitor starts or stops reading: records need to be kept only while it reads. */
    std::function<void (bool isActive)> onActiveChanged;

    /** Takes the waiting records now, as the timer does. */
    void update();

    void clear();
    void setFilterText (const juce::String& text);

    /** What the panel says about Learn (empty when it is not learning). */
    void setLearnStatus (const juce::String& text);

    /** How keys leave the program: its first line above the lines, the whole as their tooltip. */
    void setKeyRoute (const juce::String& keyRoute);

    void selectAll();
    void copySelection() const;

    /** The lines the list shows, and which of them are selected. */
    const MonitorLines& getLines() const noexcept { return lines; }
    juce::String getCountersText() const { return countersLabel.getText(); }
    juce::String getKeyRouteText() const { return keyRouteLabel.getText(); }

    /** Learn was asked for (the button). */
    std::function<void()> onLearn;
    /** "Add row" was asked for, with the line's message. */
    std::function<void (const OscMessage&)> onAddRow;

    //==============================================================================
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;

    int getNumRows() override;
    void paintRowBackground (juce::Graphics&, int rowNumber, int width, int height,
                             bool rowIsSelected) override;
    void paintCell (juce::Graphics&, int rowNumber, int columnId, int width, int height,
                    bool rowIsSelected) override;
    void cellClicked (int rowNumber, int columnId, const juce::MouseEvent&) override;
    void cellDoubleClicked (int rowNumber, int columnId, const juce::MouseEvent&) override;
    void selectedRowsChanged (int lastRowSelected) override;

    juce::TableListBox list{{}, this};

private:
    void timerCallback() override { update(); }
    /** The list takes the lines' change: their selection, their number, and the end in view. */
    void showChange (MonitorLines::Change change);
    bool isScrolledToEnd() const;
    void addRowFrom (int shownRow);

    DecisionSource& decisions;
    MonitorLines lines;

    juce::Label countersLabel, filterLabel, learnStatusLabel, keyRouteLabel;
    juce::TextButton pauseButton, clearButton, learnButton;
    juce::TextEditor filterField;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MonitorComponent)
};

/** The window "Mirvane - Monitor". Closing it hides it; the records are read only while it
    is open. */
class MonitorWindow final : public juce::DocumentWindow
{
public:
    MonitorWindow (DecisionSource& decisionsToRead, const juce::String& keyRoute);
    ~MonitorWindow() override;

    /** Shows the window and brings it to the front. */
    void open();

    void closeButtonPressed() override;
    void visibilityChanged() override;

    MonitorComponent& getMonitor() { return monitor; }

    /** The window's bounds as kept in the settings ("x y width height"). */
    juce::String getBoundsText() const;
    /** Places the window where the text says; an empty or broken text leaves the default. */
    void setBoundsText (const juce::String& text);

private:
    MonitorComponent monitor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MonitorWindow)
};
