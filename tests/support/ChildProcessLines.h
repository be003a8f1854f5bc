#pragma once

#include <juce_core/juce_core.h>

namespace ChildProcessLines
{
/** Reads one line a child process prints, without its newline; empty when it ends first. */
inline juce::String readLine (juce::ChildProcess& process)
{
    juce::MemoryOutputStream line;
    char c = 0;

    while (process.readProcessOutput (&c, 1) == 1 && c != '\n')
        line.writeByte (c);

    return line.toString();
}
} // namespace ChildProcessLines
