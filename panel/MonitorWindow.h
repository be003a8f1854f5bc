#pragma once

#include "engine/Decisions.h"
#include "panel/MonitorText.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>
#include <functional>

/** The monitor's content: every message received and what became of it, newest at the
    bottom, with the counters, Pause, Clear, Learn and a filter.

    While active it reads the dispatcher's decision records on a timer (about 30 times a
    second), so a flood of messages costs at most that many repaints, and it keeps the last
    maxLines lines. */
class MonitorComponent final : public juce::Component, public juce::TableListBoxModel, private juce::Timer
{
public:
    static constexpr int maxLines = 1000;
    static constexpr int refreshesPerSecond = 30;

    /** keyRoute: how keys leave the program, shown above the lines. */
    MonitorComponent (DecisionSource& decisionsToRead, const juce::String& keyRoute);
    ~MonitorComponent() override;

    /** Starts or stops reading the records (the window is open or closed). */
    void setActive (bool shouldBeActive);

    /** The monitor starts or stops reading: records need to be kept only while it reads. */
    std::function<void (bool isActive)> onActiveChanged;

    /** Takes the waiting records now, as the timer does. */
    void update();

    void setPaused (bool shouldPause);
    bool isPaused() const { return pauseButton.getToggleState(); }
    void clear();
    void setFilterText (const juce::String& text);

    /** What the panel says about Learn (empty when it is not learning). */
    void setLearnStatus (const juce::String& text);

    void selectAll();
    /** The selected lines as text, one a line, columns separated by tabs. */
    juce::String getSelectedText() const;
    void copySelection() const;

    int getNumLines() const { return (int) lines.size(); }
    int getNumShownLines() const { return (int) shown.size(); }
    const MonitorText::Line& getShownLine (int index) const { return lines[(size_t) shown[(size_t) index]]; }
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

    juce::TableListBox list{{}, this};

private:
    void timerCallback() override { update(); }
    void addLines (std::vector<MonitorText::Line>&& newLines);
    void rebuildShown();
    bool isScrolledToEnd() const;
    void addRowFrom (int shownRow);

    DecisionSource& decisions;
    std::deque<MonitorText::Line> lines;
    std::vector<int> shown; // indexes into lines that pass the filter
    juce::String filter;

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
