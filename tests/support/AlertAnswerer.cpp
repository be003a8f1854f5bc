#include "support/AlertAnswerer.h"

AlertAnswerer::AlertAnswerer()
{
    startTimer (20);
}

AlertAnswerer::~AlertAnswerer()
{
    stopTimer();
}

void AlertAnswerer::answerWith (const juce::String& buttonCaption)
{
    answers.add (buttonCaption);
}

void AlertAnswerer::timerCallback()
{
    auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());

    if (alert == nullptr || alert == lastAnswered.getComponent())
        return;

    SeenAlert info;
    info.title = alert->getName();

    // The window describes itself to screen readers as "title. message".
    const auto description = alert->getDescription();
    info.message = description.startsWith (info.title + ". ")
                       ? description.substring (info.title.length() + 2)
                       : description;

    juce::TextButton* toClick = nullptr;
    const auto wanted = answers.isEmpty() ? juce::String() : answers[0];

    for (auto* child : alert->getChildren())
    {
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
        {
            info.buttons.add (button->getButtonText());

            if (button->getButtonText() == wanted && toClick == nullptr)
                toClick = button;
        }
    }

    info.isWarning = alert->getAlertType() == juce::MessageBoxIconType::WarningIcon;
    seen.push_back (info);

    lastAnswered = alert;

    if (toClick == nullptr)
    {
        // Not an alert the test expected: close it so the test fails on what it saw, not by hanging.
        alert->exitModalState (unexpectedAlertResult);
        return;
    }

    answers.remove (0);
    toClick->triggerClick();
}
