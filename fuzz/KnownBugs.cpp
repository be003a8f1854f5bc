/*
 * Judges raw bytes with quick scans instead of parsing them, since parsing is what the skipped
 * inputs would break. The environment switch comes first: while it is unset nothing is scanned and
 * no input is passed over. Once it is set, one failed test out of three is enough to skip.
 */
#include "KnownBugs.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdlib>

namespace KnownBugs
{
namespace
{
bool isEnabled()
{
    static const bool enabled = std::getenv ("MIRVANE_FUZZ_PAST_KNOWN_BUGS") != nullptr;
    return enabled;
}

/** The deepest element nesting of XML-like text, counted roughly: "<name" opens, "</" and
    "/>" close. */
int roughNestingDepth (const std::uint8_t* data, size_t size)
{
    // For "<a><b/>" the depth runs 1, 2, 1 and the result is 2.
    int depth = 0, deepest = 0;

    for (size_t i = 0; i + 1 < size; ++i)
    {
        if (data[i] == '<' && data[i + 1] != '/' && data[i + 1] != '?' && data[i + 1] != '!')
            deepest = std::max (deepest, ++depth);
        else if ((data[i] == '<' && data[i + 1] == '/') || (data[i] == '/' && data[i + 1] == '>'))
            --depth;
    }

    return deepest;
}
} // namespace

bool shouldPassOver (const std::uint8_t* data, size_t size)
{
    if (! isEnabled())
        return false;

    const auto* text = reinterpret_cast<const char*> (data);
    const auto* end = text + size;
    const char instruction[] = {'<', '?'};
    const auto* firstTag = std::find_if (text, end, [] (char c) { return c == '<'; });
    // The search starts after the first "<", so a leading "<?xml" does not count.
    const bool instructionLater =
        firstTag != end && std::search (firstTag + 1, end, instruction, instruction + 2) != end;

    return ! juce::CharPointer_UTF8::isValidString (text, (int) size) ||
           roughNestingDepth (data, size) > 500 || instructionLater;
}
} // namespace KnownBugs
