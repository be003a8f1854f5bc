// The status square's colour: the port, the key route and the datagrams that arrive.

#include "panel/ActivityLight.h"

#include <gtest/gtest.h>

namespace
{
const juce::Colour closed (ActivityLight::closedColour), open (ActivityLight::openColour),
    received (ActivityLight::receivedColour), amber (0xFFFFBF00);

DecisionCounters countersOf (juce::uint64 received, juce::uint64 malformed)
{
    DecisionCounters counters;
    counters.received = received;
    counters.malformed = malformed;
    return counters;
}
} // namespace

TEST (ActivityLightTest, ColourFollowsThePortTheRouteAndTheLastDatagram)
{
    struct Case
    {
        const char* what;
        bool isOpen;
        Delivery routeState;
        juce::uint64 received, malformed; // counted after the first look
        juce::Colour colour;
    };

    const Case cases[] = {
        {"closed", false, Delivery::sent, 0, 0, closed},
        {"closed, whatever the route", false, Delivery::routeLost, 0, 0, closed},
        {"open and idle", true, Delivery::sent, 0, 0, open},
        {"a datagram arrived", true, Delivery::sent, 1, 0, received},
        {"a malformed one arrived", true, Delivery::sent, 1, 1, amber},
        {"the route is paused", true, Delivery::routePaused, 0, 0, amber},
        {"the route is lost", true, Delivery::routeLost, 0, 0, amber},
        {"a datagram arrived while the route is lost", true, Delivery::routeLost, 1, 0, received},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ActivityLight light;
        light.setOpen (c.isOpen);
        light.setRouteState (c.routeState);
        light.update (countersOf (0, 0), 1000);
        light.update (countersOf (c.received, c.malformed), 1010);
        EXPECT_EQ (light.getColour(), c.colour);
    }
}

TEST (ActivityLightTest, AFlashEndsInTheColourOfTheRoute)
{
    ActivityLight light;
    light.setOpen (true);
    light.update (countersOf (0, 0), 1000);
    EXPECT_TRUE (light.update (countersOf (1, 0), 1010));
    light.setRouteState (Delivery::routePaused);
    EXPECT_EQ (light.getColour(), received);

    EXPECT_FALSE (light.update (countersOf (1, 0), 1010 + ActivityLight::flashMilliseconds - 1));
    EXPECT_TRUE (light.update (countersOf (1, 0), 1010 + ActivityLight::flashMilliseconds));
    EXPECT_EQ (light.getColour(), amber);

    light.setRouteState (Delivery::sent);
    EXPECT_EQ (light.getColour(), open);
}
