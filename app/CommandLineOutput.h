#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** How the program answers its command line (app/CommandLineOutput<Platform>.cpp, one per
    platform). Runs on the message thread. */
namespace CommandLineOutput
{
enum class Kind
{
    information, // --help, --version
    problem      // unknown arguments
};

/** Linux: prints the text (information to standard output, problems to standard error) and
    calls whenShown at once. Windows, where a GUI program has no console: shows the text in an
    alert titled "Mirvane" and calls whenShown once the alert is closed; the program goes on
    running meanwhile. */
void show (const juce::String& text, Kind kind, std::function<void()> whenShown);
} // namespace CommandLineOutput
