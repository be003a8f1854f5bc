/*
 * Builds a warning box from the caption and result pairs, blocks in its modal loop and returns the
 * loop's result.
 */
#include "table/Alerts.h"

namespace Alerts
{
int runWarning (const juce::String& title, const juce::String& message, const std::vector<Button>& buttons)
{
    auto alert = std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::WarningIcon);

    for (const auto& [caption, result] : buttons)
        alert->addButton (caption, result);

    return alert->runModalLoop();
}
} // namespace Alerts
