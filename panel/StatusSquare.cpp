/*
 * Passes news of the port, the key route and the counters to the activity light and asks for a
 * repaint; paint then fetches the light's current colour, so none is stored here.
 */
#include "panel/StatusSquare.h"

StatusSquare::StatusSquare()
{
    setComponentID ("statusTip");
    setInterceptsMouseClicks (false, false);
}

void StatusSquare::setOpen (bool isOpen)
{
    light.setOpen (isOpen);
    repaint();
}

void StatusSquare::setRouteState (Delivery state)
{
    const auto before = light.getColour();
    light.setRouteState (state);

    if (light.getColour() != before)
        repaint();
}

void StatusSquare::update (const DecisionCounters& counters)
{
    if (light.update (counters, juce::Time::getMillisecondCounter()))
        repaint();
}

void StatusSquare::paint (juce::Graphics& g)
{
    g.fillAll (light.getColour());
}
