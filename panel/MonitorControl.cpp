/*
 * Makes the monitor window when it is first opened and stands in for it until then. Bounds and key
 * route text are stored and also passed to a window that exists; open hands the stored ones to a
 * new window.
 */
#include "panel/MonitorControl.h"

MonitorControl::MonitorControl (Dispatcher& dispatcherToRead, Learning& learningToUse,
                                juce::ApplicationCommandManager& commands)
    : dispatcher (dispatcherToRead)
    , learning (learningToUse)
    , commandManager (commands)
{
}

void MonitorControl::open()
{
    if (window == nullptr)
    {
        window = std::make_unique<MonitorWindow> (dispatcher, keyRoute);
        window->setBoundsText (bounds);
        // Makes the panel's shortcuts work while the monitor has the focus.
        window->addKeyListener (commandManager.getKeyMappings());

        auto& monitor = window->getMonitor();
        // The callbacks are set before the window opens below, so that the first activation
        // already switches recording on.
        monitor.onActiveChanged = [this] (bool isActive) { dispatcher.setRecording (isActive); };
        monitor.onLearn = [this] { learning.toggle(); };
        monitor.onAddRow = [this] (const OscMessage& message) { learning.addRowFrom (message); };
        // setLearnStatus stores nothing while there is no window, so a new one asks Learning
        // directly.
        monitor.setLearnStatus (learning.getStatus());
    }

    window->open();
}

void MonitorControl::setLearnStatus (const juce::String& text)
{
    if (window != nullptr)
        window->getMonitor().setLearnStatus (text);
}

void MonitorControl::setKeyRouteText (const juce::String& text)
{
    keyRoute = text;

    if (window != nullptr)
        window->getMonitor().setKeyRoute (text);
}

juce::String MonitorControl::getBoundsText() const
{
    // If the monitor was never opened, the text last set is returned unchanged and the stored
    // position survives.
    return window != nullptr ? window->getBoundsText() : bounds;
}

void MonitorControl::setBoundsText (const juce::String& text)
{
    bounds = text;

    if (window != nullptr)
        window->setBoundsText (text);
}

bool MonitorControl::hasFocus() const
{
    if (window == nullptr)
        return false;

    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // With no component focused, an active monitor window still counts as having the focus.
    return window->isParentOf (focused) || focused == window.get() ||
           (focused == nullptr && window->isActiveWindow());
}
