#pragma once

#include <juce_core/juce_core.h>

/** The program side of the kill tests: the main panel on the table file, its rows edited
    and applied over and over, each time with a new generation number in every row's
    description. Prints "applied N" after each Apply returns. Never returns by itself. */
namespace ApplyLoop
{
constexpr const char* argument = "--apply-loop";
constexpr int numRows = 2000;

int run();

/** A table of numRows enabled rows whose descriptions hold the generation number. */
juce::String makeTable (int generation);

/** The generation a table file holds: the same number in every row, or -1 when the rows
    disagree, are missing or the file does not parse as a complete table. */
int generationOf (const juce::File& tableFile);
} // namespace ApplyLoop
