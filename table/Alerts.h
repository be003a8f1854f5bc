#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>
#include <vector>

/** The program's modal alerts: warning icon, no associated component, buttons without
    shortcut keys. Each button is a caption and the result it returns. */
namespace Alerts
{
using Button = std::pair<juce::String, int>;

int runWarning (const juce::String& title, const juce::String& message, const std::vector<Button>& buttons);
} // namespace Alerts
