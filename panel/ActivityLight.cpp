/*
 * Turns counter changes into a timed colour. Each update compares the totals with those of the
 * previous call, so the size of a jump does not matter. A closed port hides a flash without ending
 * it.
 */
#include "panel/ActivityLight.h"

bool ActivityLight::update (const DecisionCounters& counters, juce::uint32 now)
{
    const auto before = getColour();

    if (counters.malformed != lastMalformed)
    {
        activity = Activity::malformed;
        flashEnd = now + flashMilliseconds;
    }
    else if (counters.received != lastReceived)
    {
        activity = Activity::message;
        flashEnd = now + flashMilliseconds;
    }
    else if (activity != Activity::idle && (juce::int32) (now - flashEnd) >= 0)
    {
        // The signed difference survives the counter's wrap: flashEnd 10 and now 0xFFFFFFF0 give
        // -26, so the flash continues.
        activity = Activity::idle;
    }

    lastMalformed = counters.malformed;
    lastReceived = counters.received;
    return getColour() != before;
}

juce::Colour ActivityLight::getColour() const
{
    if (! open)
        return juce::Colour (closedColour);

    switch (activity)
    {
        case Activity::message:
            return juce::Colour (receivedColour);
        case Activity::malformed:
            return juce::Colour (malformedColour);
        case Activity::idle:
            break;
    }

    return juce::Colour (routeCanDeliver ? openColour : cannotDeliverColour);
}
