#pragma once

#include "engine/AppliedTable.h"

#include <juce_osc/juce_osc.h>

#include <vector>

/** Matching as a caller on one thread sees it, for tests, tools and benchmarks: the key presses
    that messages find in the applied table, collected in order instead of sent. */
class MatchedKeys
{
public:
    explicit MatchedKeys (const AppliedTable& tableToMatch)
        : table (tableToMatch)
    {
    }

    /** Adds a key press for every enabled row that matches the message; nothing while the
        applied copy is unusable. */
    void translate (const OscMessage& message);
    void translate (const juce::OSCMessage& message);

    bool hasPending() const { return next < keys.size(); }
    juce::KeyPress takeNext() { return keys[next++]; }

    /** The same message in the program's form (tests build messages with the framework). */
    static OscMessage fromJuce (const juce::OSCMessage& message);

    /** The data test of one row of a table: type of the first argument, then its comparison. */
    static bool rowDataMatches (const OscMessage& message, const juce::XmlElement& row);
    static bool rowDataMatches (const juce::OSCMessage& message, const juce::XmlElement& row);

private:
    const AppliedTable& table;
    std::vector<juce::KeyPress> keys;
    size_t next = 0;
};
