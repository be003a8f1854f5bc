#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** Answers the modal alerts that code under test opens, as a user would: it waits for the
    alert, records what it says, and clicks one of its buttons.

    Queue the answers before calling the code; each alert that opens takes the next answer.
*/
class AlertAnswerer final : private juce::Timer
{
public:
    struct SeenAlert
    {
        juce::String title;
        juce::String message;
        juce::StringArray buttons;
        bool isWarning = false;
    };

    /** The result an alert returns when it was closed without a queued answer. */
    static constexpr int unexpectedAlertResult = -999;

    AlertAnswerer();
    ~AlertAnswerer() override;

    /** The next alert is answered by clicking the button with this caption. */
    void answerWith (const juce::String& buttonCaption);

    const std::vector<SeenAlert>& getSeenAlerts() const { return seen; }
    int getNumUnusedAnswers() const { return answers.size(); }

private:
    void timerCallback() override;

    juce::StringArray answers;
    std::vector<SeenAlert> seen;
    juce::Component::SafePointer<juce::Component> lastAnswered;
};
