#include "engine/Decisions.h"

juce::String SenderAddress::toString() const
{
    return juce::String ((ipv4 >> 24) & 0xff) + "." + juce::String ((ipv4 >> 16) & 0xff) + "." +
           juce::String ((ipv4 >> 8) & 0xff) + "." + juce::String (ipv4 & 0xff) + ":" + juce::String (port);
}

juce::uint32 SenderAddress::parseIpv4 (juce::StringRef text)
{
    juce::uint32 address = 0;
    int parts = 0;
    auto p = text.text;

    while (parts < 4)
    {
        int digits = 0;
        juce::uint32 value = 0;

        while (p.isDigit() && digits < 3)
        {
            value = value * 10 + (juce::uint32) (*p - '0');
            ++p;
            ++digits;
        }

        if (digits == 0 || value > 255)
            return 0;

        address = (address << 8) | value;

        if (++parts < 4)
        {
            if (*p != '.')
                return 0;

            ++p;
        }
    }

    return p.isEmpty() ? address : 0;
}

//==============================================================================
DecisionLog::DecisionLog()
    : slots ((size_t) capacity)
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
