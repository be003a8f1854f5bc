#pragma once

#include <cstddef>
#include <cstdint>

/** Inputs that reach framework bugs already reported (see the notes in scripts/fuzz): text
    that is not valid UTF-8 (JUCE's XML reader overruns its buffer on it), elements nested
    deeper than the parser's recursion can take, and "<?" after the first tag (the parser
    never returns from a processing instruction followed by text inside an element). With MIRVANE_FUZZ_PAST_KNOWN_BUGS=1
    in the environment a target passes over such inputs, so that a long run can look for
    other faults; without it, as in CI, they are reported like any other crash. */
namespace KnownBugs
{
bool shouldPassOver (const std::uint8_t* data, size_t size);
} // namespace KnownBugs
