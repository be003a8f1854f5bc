#include "app/CommandLineOutput.h"

#include <iostream>

namespace CommandLineOutput
{
void show (const juce::String& text, Kind kind, std::function<void()> whenShown)
{
    auto& stream = kind == Kind::problem ? std::cerr : std::cout;
    stream << text.trimEnd() << std::endl;

    if (whenShown != nullptr)
        whenShown();
}
} // namespace CommandLineOutput
