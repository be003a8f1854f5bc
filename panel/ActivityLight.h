#pragma once

#include "engine/Decisions.h"
#include "engine/platform/Platform.h"

#include <juce_graphics/juce_graphics.h>

/** The status square beside the port field, as a colour: red while the port is closed, green
    while it is open and idle (amber instead while the key route cannot deliver keys), a short
    flash of lighter green when a datagram arrived and of amber when a malformed one did. It
    learns of datagrams from the counters and of the route from its state, both looked at a
    few times a second. */
class ActivityLight final
{
public:
    static constexpr juce::uint32 closedColour = 0xFFCD5C5C;
    static constexpr juce::uint32 openColour = 0xFF228B22;
    static constexpr juce::uint32 receivedColour = 0xFF90EE90;           // light green: a datagram arrived
    static constexpr juce::uint32 malformedColour = 0xFFFFBF00;          // amber: a malformed one arrived
    static constexpr juce::uint32 cannotDeliverColour = malformedColour; // amber: keys cannot leave
    static constexpr int flashMilliseconds = 150;

    void setOpen (bool isOpen) noexcept { open = isOpen; }

    /** What keys sent now would meet (Platform::getRouteState). */
    void setRouteState (Delivery state) noexcept { routeCanDeliver = state == Delivery::sent; }

    /** Takes the counters as they are now (at a time in milliseconds): a count that grew
        starts a flash. True when the colour changed. */
    bool update (const DecisionCounters& counters, juce::uint32 nowMilliseconds);

    juce::Colour getColour() const;

private:
    enum class Activity
    {
        idle,
        message,
        malformed
    };

    bool open = false, routeCanDeliver = true;
    Activity activity = Activity::idle;
    juce::uint32 flashEnd = 0;
    juce::uint64 lastReceived = 0, lastMalformed = 0;
};
