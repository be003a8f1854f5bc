#include "app/CommandLineOutput.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace CommandLineOutput
{
void show (const juce::String& text, Kind kind, std::function<void()> whenShown)
{
    const auto icon =
        kind == Kind::problem ? juce::MessageBoxIconType::WarningIcon : juce::MessageBoxIconType::InfoIcon;

    juce::AlertWindow::showMessageBoxAsync (icon, "Mirvane", text.trimEnd(), "OK", nullptr,
                                            juce::ModalCallbackFunction::create (
                                                [whenShown] (int)
                                                {
                                                    if (whenShown != nullptr)
                                                        whenShown();
                                                }));
}
} // namespace CommandLineOutput
