#pragma once

#include "panel/ActivityLight.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The square beside the port field: its colour is the activity light's, its tooltip says
    where the program listens and how keys leave it. */
class StatusSquare final : public juce::Component, public juce::SettableTooltipClient
{
public:
    StatusSquare();

    void setOpen (bool isOpen);

    /** Amber while the key route cannot deliver keys. */
    void setRouteState (Delivery state);

    /** Takes the counters as they are now; repaints when the colour changed. */
    void update (const DecisionCounters& counters);

    juce::Colour getColour() const { return light.getColour(); }

    void paint (juce::Graphics& g) override;

private:
    ActivityLight light;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusSquare)
};
