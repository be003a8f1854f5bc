#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Titles of 600 characters with a filter text at several places, and whether the first 511
    UTF-16 units (all the title filter looks at) hold the whole filter. */
namespace LongTitles
{
constexpr int length = 600;

inline juce::String filter()
{
    return "PowerPoint!"; // 11 characters
}

struct Case
{
    int position;
    bool found;
};

inline std::vector<Case> cases()
{
    return {
        {0, true},    // at the start
        {300, true},  // in the middle
        {500, true},  // its last character is the 511th
        {501, false}, // its last character is the 512th
        {505, false}, // characters 505 to 515
        {589, false}, // at the end of the 600 characters
    };
}

/** A title of 'x' characters with the filter at the position. */
inline juce::String withFilterAt (int position)
{
    return juce::String::repeatedString ("x", position) + filter() +
           juce::String::repeatedString ("x", length - position - filter().length());
}
} // namespace LongTitles
