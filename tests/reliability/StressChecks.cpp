#include "StressChecks.h"

#include <cstdio>

namespace StressChecks
{
std::string joined (const std::vector<std::string>& keys, size_t from, size_t count)
{
    std::string text;

    for (size_t i = from; i < keys.size() && i < from + count; ++i)
        text += keys[i] + " ";

    if (keys.size() > from + count)
        text += "... (" + std::to_string (keys.size()) + " in all)";

    return text;
}

std::string hexOf (const OscWire::Bytes& bytes, size_t limit)
{
    std::string text;
    char buffer[4];

    for (size_t i = 0; i < bytes.size() && i < limit; ++i)
    {
        std::snprintf (buffer, sizeof (buffer), "%02x", bytes[i]);
        text += buffer;
        text += (i % 4 == 3) ? " " : "";
    }

    if (bytes.size() > limit)
        text += "... (" + std::to_string (bytes.size()) + " bytes)";

    return text;
}

bool pressesOf (const std::vector<KeyRecorderWindow::Event>& events, std::vector<std::string>& presses,
                std::string& problem)
{
    for (size_t i = 0; i < events.size(); i += 2)
    {
        if (i + 1 >= events.size() || ! events[i].press || events[i + 1].press ||
            events[i].keysym != events[i + 1].keysym)
        {
            problem = "key event " + std::to_string (i) + " is not a press followed by its release";
            return false;
        }

        presses.push_back (events[i].keysym);
    }

    return true;
}

BatchVerdict checkTyped (const std::vector<std::string>& expected,
                         const std::vector<KeyRecorderWindow::Event>& events, long dropsDuringBatch)
{
    std::vector<std::string> typed;
    std::string problem;

    if (! pressesOf (events, typed, problem))
        return {false, problem};

    if (dropsDuringBatch == 0)
    {
        if (typed == expected)
            return {};

        size_t first = 0;

        while (first < typed.size() && first < expected.size() && typed[first] == expected[first])
            ++first;

        const size_t from = first > 5 ? first - 5 : 0;
        return {false, "typed keys differ from position " + std::to_string (first) + "\n  expected: " +
                           joined (expected, from) + "\n  typed:    " + joined (typed, from)};
    }

    // The kernel dropped datagrams: every key typed must still be one that was due, in order.
    size_t e = 0;

    for (const auto& key : typed)
    {
        while (e < expected.size() && expected[e] != key)
            ++e;

        if (e == expected.size())
            return {false, "typed a key that no valid message asked for: " + key};

        ++e;
    }

    return {};
}

} // namespace StressChecks
