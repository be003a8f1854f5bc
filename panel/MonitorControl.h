#pragma once

#include "engine/Dispatcher.h"
#include "panel/Learning.h"
#include "panel/MonitorWindow.h"

#include <memory>

/** The monitor window, made the first time it is asked for: it reads the dispatcher's records
    while it is open, its Learn button and "Add row" go to Learn, and its place is kept for
    the settings. */
class MonitorControl final
{
public:
    MonitorControl (Dispatcher& dispatcherToRead, Learning& learningToUse,
                    juce::ApplicationCommandManager& commands);

    /** Shows the window (making it the first time) and brings it to the front. */
    void open();
    MonitorWindow* getWindow() const { return window.get(); }

    /** Learn's status, shown in the window too. */
    void setLearnStatus (const juce::String& text);

    /** How keys leave the program, as the window's header says it. */
    void setKeyRouteText (const juce::String& text);

    /** The window's place as the settings keep it ("x y width height"; empty for the default). */
    juce::String getBoundsText() const;
    void setBoundsText (const juce::String& text);

    /** True when the focus is in the window, where Delete means nothing to the table. */
    bool hasFocus() const;

private:
    Dispatcher& dispatcher;
    juce::String keyRoute; // as the window's header says it
    Learning& learning;
    juce::ApplicationCommandManager& commandManager;
    std::unique_ptr<MonitorWindow> window;
    juce::String bounds; // from the settings, until the window exists

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MonitorControl)
};
