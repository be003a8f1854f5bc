#include "engine/OscAddressMatch.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace OscAddressMatch
{
namespace
{
const char* withoutTrailingSlashes (const char* begin, const char* end)
{
    while (end > begin && end[-1] == '/')
        --end;

    return end;
}

/** Calls visit (begin, end) for each non-empty "/"-separated part, in order, until it
    returns false; false then. */
template <typename Visit>
bool forEachPart (const char* text, const char* end, Visit&& visit)
{
    while (text < end)
    {
        const auto* partEnd = std::find (text, end, '/');

        if (partEnd > text && ! visit (text, partEnd))
            return false;

        text = partEnd + (partEnd < end ? 1 : 0);
    }

    return true;
}

int countParts (const char* text, const char* end)
{
    int count = 0;
    forEachPart (text, end,
                 [&] (const char*, const char*)
                 {
                     ++count;
                     return true;
                 });
    return count;
}

/** The positions of an address part that the steps so far can reach: one flag for each
    position from 0 to the part's length. Short parts use a buffer on the stack. */
class Positions
{
public:
    explicit Positions (size_t count)
    {
        if (count > inPlace.size() / 2)
            onHeap.resize (2 * count);

        current = onHeap.empty() ? inPlace.data() : onHeap.data();
        next = current + count;
    }

    uint8_t* current;
    uint8_t* next;

private:
    std::array<uint8_t, 512> inPlace;
    std::vector<uint8_t> onHeap;
};

bool isIn (const std::bitset<128>& set, char c)
{
    const auto code = (unsigned char) c;
    return code < 128 && set[code];
}
} // namespace

Pattern::Pattern (const juce::String& pattern)
{
    const auto* begin = pattern.toRawUTF8();
    const auto* end = withoutTrailingSlashes (begin, begin + pattern.getNumBytesAsUTF8());
    text = juce::String::fromUTF8 (begin, (int) (end - begin));
    hasWildcards = text.containsAnyOf ("*?{}[]");

    if (hasWildcards)
        forEachPart (begin, end,
                     [this] (const char* partBegin, const char* partEnd)
                     {
                         parts.push_back (readPart (partBegin, partEnd));
                         return true;
                     });
}

Pattern::Part Pattern::readPart (const char* p, const char* end)
{
    Part part;
    part.text.assign (p, end);
    part.isPlainText = part.text.find_first_of ("?*[{") == std::string::npos;

    auto nothing = [&part]
    {
        part.matchesNothing = true;
        part.steps.clear();
        return part;
    };

    while (p < end)
    {
        const char c = *p++;
        Step step;

        if (c == '?')
        {
            step.kind = Step::Kind::anyCharacter;
        }
        else if (c == '*')
        {
            step.kind = Step::Kind::anyRun;
        }
        else if (c == '{')
        {
            // Texts up to the first "}", split at ",", taken literally.
            step.kind = Step::Kind::oneOfTexts;
            std::string current;
            bool closed = false;

            while (p < end && ! closed)
            {
                const char t = *p++;

                if (t == '}' || t == ',')
                {
                    step.texts.push_back (current);
                    current.clear();
                    closed = t == '}';
                }
                else
                {
                    current += t;
                }
            }

            if (! closed)
                return nothing();
        }
        else if (c == '[')
        {
            // A range reads the character after "-" without consuming it: that character is
            // then read again as a member of its own.
            bool closed = false, empty = true;
            int last = 0;

            auto add = [&] (int member)
            {
                if (member >= 0 && member < 128)
                    step.set.set ((size_t) member);

                empty = false;
                last = member;
            };

            while (p < end && ! closed)
            {
                const char s = *p++;

                if (s == ']')
                {
                    closed = true;
                }
                else if (s == '-')
                {
                    const int rangeEnd = p < end ? (unsigned char) *p : 0;

                    if (rangeEnd == ']')
                    {
                        add ('-');
                        continue;
                    }

                    if (rangeEnd == ',' || rangeEnd == '{' || rangeEnd == '}' || empty)
                        return nothing();

                    for (int member = last + 1; member <= rangeEnd; ++member)
                        add (member);
                }
                else if (s == '!' && empty && ! step.negated)
                {
                    step.negated = true;
                }
                else
                {
                    add ((unsigned char) s);
                }
            }

            if (! closed)
                return nothing();

            step.kind = empty ? Step::Kind::nothing : Step::Kind::characterSet;
        }
        else
        {
            step.kind = Step::Kind::character;
            step.character = c;
        }

        part.steps.push_back (std::move (step));
    }

    return part;
}

bool Pattern::partMatches (const Part& part, const char* target, const char* targetEnd)
{
    if (part.matchesNothing)
        return false;

    const auto length = (size_t) (targetEnd - target);

    if (part.isPlainText)
        return part.text.size() == length && std::memcmp (part.text.data(), target, length) == 0;

    Positions positions (length + 1);
    auto* reached = positions.current;
    std::fill (reached, reached + length + 1, 0);
    reached[0] = 1;
    size_t first = 0; // the first reached position; everything before it is unreached

    for (size_t i = 0; i < part.steps.size(); ++i)
    {
        const auto& step = part.steps[i];

        if (step.kind == Step::Kind::nothing)
            continue;

        if (step.kind == Step::Kind::anyRun && i + 1 == part.steps.size())
            return true; // a last "*" takes whatever is left, even nothing

        auto* next = positions.next;
        std::fill (next, next + length + 1, 0);
        size_t nextFirst = length + 1;

        auto reach = [&] (size_t position)
        {
            next[position] = 1;
            nextFirst = std::min (nextFirst, position);
        };

        switch (step.kind)
        {
            case Step::Kind::character:
                for (size_t t = first; t < length; ++t)
                    if (reached[t] && target[t] == step.character)
                        reach (t + 1);
                break;

            case Step::Kind::anyCharacter:
                for (size_t t = first; t < length; ++t)
                    if (reached[t])
                        reach (t + 1);
                break;

            case Step::Kind::characterSet:
                for (size_t t = first; t < length; ++t)
                    if (reached[t] && isIn (step.set, target[t]) != step.negated)
                        reach (t + 1);
                break;

            case Step::Kind::anyRun:
                // Not the last step: the rest must start before the end of the address part.
                for (size_t t = first; t < length; ++t)
                    reach (t);
                break;

            case Step::Kind::oneOfTexts:
                for (size_t t = first; t <= length; ++t)
                    if (reached[t])
                        for (const auto& option : step.texts)
                            if (option.size() <= length - t &&
                                std::memcmp (option.data(), target + t, option.size()) == 0)
                                reach (t + option.size());
                break;

            case Step::Kind::nothing:
                break;
        }

        if (nextFirst > length)
            return false;

        std::swap (positions.current, positions.next);
        reached = positions.current;
        first = nextFirst;
    }

    return reached[length] != 0;
}

bool Pattern::matches (const juce::String& address) const
{
    const auto* begin = address.toRawUTF8();
    const auto* end = withoutTrailingSlashes (begin, begin + address.getNumBytesAsUTF8());

    if (! hasWildcards)
    {
        const auto* own = text.toRawUTF8();
        const auto length = (size_t) text.getNumBytesAsUTF8();
        return length == (size_t) (end - begin) && std::memcmp (own, begin, length) == 0;
    }

    if (countParts (begin, end) != (int) parts.size())
        return false;

    size_t index = 0;
    return forEachPart (begin, end,
                        [&] (const char* partBegin, const char* partEnd)
                        { return partMatches (parts[index++], partBegin, partEnd); });
}

bool matches (const juce::String& pattern, const juce::String& address)
{
    return Pattern (pattern).matches (address);
}
} // namespace OscAddressMatch
