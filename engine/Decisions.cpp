#include "engine/Decisions.h"

#include "engine/Ipv4.h"

juce::String SenderAddress::toString() const
{
    return Ipv4::toString (ipv4) + ":" + juce::String (port);
}

//==============================================================================
DecisionLog::DecisionLog (int numSlots)
    : fifo (numSlots)
    , slots ((size_t) numSlots)
{
}

void DecisionLog::setReading (bool shouldRead)
{
    reading.store (shouldRead);

    if (! shouldRead)
        takeAll();
}

bool DecisionLog::add (DecisionRecord&& record)
{
    if (! isReading())
        return false;

    const auto scope = fifo.write (1);

    if (scope.blockSize1 + scope.blockSize2 == 0)
    {
        ++dropped;
        return false;
    }

    slots[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = std::move (record);
    return true;
}

std::vector<DecisionRecord> DecisionLog::takeAll()
{
    std::vector<DecisionRecord> taken;
    const auto scope = fifo.read (fifo.getNumReady());
    taken.reserve ((size_t) (scope.blockSize1 + scope.blockSize2));

    scope.forEach ([&] (int index) { taken.push_back (std::move (slots[(size_t) index])); });
    return taken;
}
