#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

/** The program's icon in the system tray. Releasing any mouse button on it announces a
    change, which the main window answers by showing itself. No menu. */
class TrayComponent final : public juce::SystemTrayIconComponent, public juce::ChangeBroadcaster
{
public:
    TrayComponent() = default;
    ~TrayComponent() override;

    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrayComponent)
};
