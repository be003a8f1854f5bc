/*
 * Matches OSC patterns against addresses without backtracking. Address and Pattern each split
 * their text once into parts that point into that text; Pattern::matches then compares part counts
 * and fixed beginnings and endings before it runs the wildcards. partMatches walks a pattern part
 * once and carries the set of address positions reachable so far, so different ways to reach one
 * position merge into one. That set is a single 64-bit word for short address parts and a vector
 * of flags for longer ones, both with the same interface so that one template serves them.
 */
#include "engine/OscAddressMatch.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace OscAddressMatch
{
namespace
{
/** The positions 0 to n of an address part that n < 64 allows: one bit each. */
class FewPositions
{
public:
    // Takes the length only to be constructed like ManyPositions; the word has room for every
    // position.
    explicit FewPositions (size_t) {}

    void add (size_t position) { bits |= std::uint64_t (1) << position; }
    // Covers from up to but not including to: for 2 and 5, 31 & ~3 is 28, which is positions 2, 3
    // and 4. When from is not below to, nothing is added.
    void addRange (size_t from, size_t to) { bits |= below (to) & ~below (from); }
    void clear() { bits = 0; }
    bool isEmpty() const { return bits == 0; }
    bool has (size_t position) const { return ((bits >> position) & 1) != 0; }
    // Must not be called on an empty set, as __builtin_ctzll is undefined for 0.
    size_t first() const { return (size_t) __builtin_ctzll (bits); }

    template <typename Visit>
    void forEach (Visit&& visit) const
    {
        // rest & (rest - 1) clears the lowest set bit, so bits 1010 give position 1, then 3.
        for (auto rest = bits; rest != 0; rest &= rest - 1)
            visit ((size_t) __builtin_ctzll (rest));
    }

private:
    // The position must stay below 64, since a shift by the full width is undefined.
    static std::uint64_t below (size_t position) { return (std::uint64_t (1) << position) - 1; }

    std::uint64_t bits = 0;
};

/** The positions 0 to n of an address part of any length: one flag each. */
class ManyPositions
{
public:
    explicit ManyPositions (size_t n)
        : flags (n + 1, 0)
        , lowest (flags.size())
    {
    }

    void add (size_t position)
    {
        flags[position] = 1;
        lowest = std::min (lowest, position);
    }

    void addRange (size_t from, size_t to)
    {
        if (from < to)
        {
            std::fill (flags.begin() + (std::ptrdiff_t) from, flags.begin() + (std::ptrdiff_t) to, 1);
            lowest = std::min (lowest, from);
        }
    }

    void clear()
    {
        std::fill (flags.begin(), flags.end(), 0);
        lowest = flags.size();
    }

    bool isEmpty() const { return lowest == flags.size(); }
    bool has (size_t position) const { return flags[position] != 0; }
    size_t first() const { return lowest; }

    template <typename Visit>
    void forEach (Visit&& visit) const
    {
        for (size_t position = lowest; position < flags.size(); ++position)
            if (flags[position] != 0)
                visit (position);
    }

private:
    std::vector<std::uint8_t> flags;
    size_t lowest;
};

/** The characters of a "[...]", read as the framework reads them from just after the "[".
    A range reads the character after its "-" without consuming it, so that character is
    then read again as a member of its own. */
struct CharacterSet
{
    bool valid = false; // false: unclosed, or a "-" that makes the part match nothing
    bool negated = false;
    bool empty = true;
    std::bitset<128> members;
    const char* end = nullptr; // just after the "]"

    CharacterSet (const char* p, const char* patternEnd)
    {
        // The member added most recently, which is where a range begins.
        int last = 0;

        while (p < patternEnd)
        {
            const char c = *p++;

            if (c == ']')
            {
                valid = true;
                end = p;
                return;
            }

            if (c == '-')
            {
                // Only looked at, not consumed. At the end of the pattern it is 0, so no range is
                // added and the set stays invalid for want of a "]".
                const int rangeEnd = p < patternEnd ? (unsigned char) *p : 0;

                if (rangeEnd == ']')
                {
                    add ('-', last);
                    continue;
                }

                if (rangeEnd == ',' || rangeEnd == '{' || rangeEnd == '}' || empty)
                    return;

                // For "a-c" last is 97, so this adds 98 and 99. A backward range such as "c-a"
                // adds nothing here, though its "a" is still read next as a member.
                for (int member = last + 1; member <= rangeEnd; ++member)
                    add (member, last);
            }
            else if (c == '!' && empty && ! negated)
            {
                // empty stays true, so a "-" straight after the "!" is still refused, while a
                // second "!" is an ordinary member.
                negated = true;
            }
            else
            {
                add ((unsigned char) c, last);
            }
        }
    }

    bool accepts (char c) const
    {
        const auto code = (unsigned char) c;
        // Bytes from 128 up are never members, so a plain set refuses them and a negated one
        // accepts them.
        return (code < 128 && members[code]) != negated;
    }

private:
    void add (int member, int& last)
    {
        if (member < 128)
            members.set ((size_t) member);

        empty = false;
        last = member;
    }
};

/** One part of the pattern against one part of the address. */
template <typename Positions>
bool partMatches (const char* p, const char* patternEnd, const char* target, size_t length)
{
    // reached holds each count of address bytes that the pattern read so far can have taken; next
    // collects the same for the current step.
    Positions reached (length), next (length);
    reached.add (0);

    while (p < patternEnd)
    {
        const char c = *p++;
        next.clear();

        if (c == '*')
        {
            if (p == patternEnd)
                return true; // a last "*" takes whatever is left, even nothing

            // Otherwise the rest must start before the end of the address part.
            next.addRange (reached.first(), length);
        }
        else if (c == '?')
        {
            reached.forEach (
                [&] (size_t t)
                {
                    if (t < length)
                        next.add (t + 1);
                });
        }
        else if (c == '{')
        {
            // Texts up to the first "}", split at ",", taken literally.
            const auto* close = std::find (p, patternEnd, '}');

            if (close == patternEnd)
                return false;

            reached.forEach (
                [&] (size_t t)
                {
                    for (const auto* text = p;;)
                    {
                        const auto* textEnd = std::find (text, close, ',');
                        const auto size = (size_t) (textEnd - text);

                        // The size is checked first, so memcmp stays inside the address part. An
                        // empty text adds t itself, which lets the step take nothing.
                        if (size <= length - t && std::memcmp (text, target + t, size) == 0)
                            next.add (t + size);

                        if (textEnd == close)
                            break;

                        text = textEnd + 1;
                    }
                });

            p = close + 1;
        }
        else if (c == '[')
        {
            const CharacterSet set (p, patternEnd);

            if (! set.valid)
                return false;

            p = set.end;

            // Skipping the swap leaves reached as it was, so "a[]b" matches "ab".
            if (set.empty)
                continue; // takes no character

            reached.forEach (
                [&] (size_t t)
                {
                    if (t < length && set.accepts (target[t]))
                        next.add (t + 1);
                });
        }
        else
        {
            reached.forEach (
                [&] (size_t t)
                {
                    if (t < length && target[t] == c)
                        next.add (t + 1);
                });
        }

        // Besides ending early, this keeps reached non-empty, which first() relies on in the next
        // step.
        if (next.isEmpty())
            return false;

        std::swap (reached, next);
    }

    // The pattern is used up, so it matches only if some path took the whole address part.
    return reached.has (length);
}

bool partMatches (const char* p, const char* patternEnd, const char* target, const char* targetEnd)
{
    const auto length = (size_t) (targetEnd - target);

    // Positions run from 0 to length inclusive, so 63 is the longest part that fits in 64 bits.
    if (length < 64)
        return partMatches<FewPositions> (p, patternEnd, target, length);

    return partMatches<ManyPositions> (p, patternEnd, target, length);
}

const char* withoutTrailingSlashes (const char* begin, const char* end)
{
    while (end > begin && end[-1] == '/')
        --end;

    return end;
}

/** The next non-empty "/"-separated part from text on: its start, and its end in partEnd;
    end when there is none. */
const char* nextPart (const char* text, const char* end, const char*& partEnd)
{
    while (text < end && *text == '/')
        ++text;

    partEnd = std::find (text, end, '/');
    return text;
}

/** A juce::String's bytes without its trailing slashes. */
std::pair<const char*, const char*> bytesOf (const juce::String& text)
{
    // The pointers refer to the string's own storage, so the string must outlive them.
    const auto* begin = text.toRawUTF8();
    return {begin, withoutTrailingSlashes (begin, begin + text.getNumBytesAsUTF8())};
}

/** The non-empty "/"-separated parts of the bytes, in order. */
template <typename Visit>
void forEachPart (const char* text, const char* end, Visit&& visit)
{
    for (const char* partEnd = nullptr;; text = partEnd)
    {
        text = nextPart (text, end, partEnd);

        if (text == end)
            return;

        visit (text, partEnd);
    }
}
} // namespace

Address::Address (const juce::String& address)
    : text (address)
{
    // Reads the member rather than the argument, because begin, end and parts keep pointing into
    // it.
    std::tie (begin, end) = bytesOf (text);
    forEachPart (begin, end,
                 [this] (const char* part, const char* partEnd) { parts.emplace_back (part, partEnd); });
}

Pattern::Pattern (const juce::String& pattern)
    : text (pattern)
{
    std::tie (begin, end) = bytesOf (text);

    static const std::string wildcards = "*?{}[]";
    hasWildcards = std::find_first_of (begin, end, wildcards.begin(), wildcards.end()) != end;

    // Before the first "*", "?", "[" or "{" every character stands for itself; after the last
    // of these or of "]" and "}" too, unless an unclosed "[" or "{" makes the part match nothing.
    static const std::string openers = "*?[{";

    forEachPart (begin, end,
                 [this] (const char* part, const char* partEnd)
                 {
                     const auto* first = std::find_first_of (part, partEnd, openers.begin(), openers.end());
                     auto last = partEnd;

                     // Backs up to just after the last wildcard character: "ab*c?de" gets prefix 2
                     // from "ab" and suffix 2 from "de".
                     while (last > part && wildcards.find (last[-1]) == std::string::npos)
                         --last;

                     parts.push_back ({part, partEnd, first == partEnd, (size_t) (first - part),
                                       (size_t) (partEnd - last)});
                 });
}

std::string_view Address::getLastPart() const noexcept
{
    return parts.empty()
               ? std::string_view()
               : std::string_view (parts.back().first, (size_t) (parts.back().second - parts.back().first));
}

std::string_view Pattern::getLastPartEnding() const noexcept
{
    if (parts.empty())
        return {};

    const auto& last = parts.back();
    // A literal part may still hold a "]" or "}", which cuts its suffix short: "a]b" has suffix 1,
    // yet the address must end with all 3 bytes.
    const auto length = last.literal ? (size_t) (last.end - last.begin) : last.suffix;
    return std::string_view (last.end - length, length);
}

bool Pattern::matches (const Address& address) const
{
    if (! hasWildcards)
        return end - begin == address.end - address.begin &&
               std::memcmp (begin, address.begin, (size_t) (end - begin)) == 0;

    if (parts.size() != address.parts.size())
        return false;

    // The texts every part must have first, then the wildcards.
    for (size_t i = 0; i < parts.size(); ++i)
    {
        const auto& part = parts[i];
        const auto [target, targetEnd] = address.parts[i];
        const auto length = (size_t) (targetEnd - target);

        if (part.literal)
        {
            if (length != (size_t) (part.end - part.begin) || std::memcmp (part.begin, target, length) != 0)
                return false;
        }
        else if (length < part.prefix + part.suffix || std::memcmp (part.begin, target, part.prefix) != 0 ||
                 std::memcmp (part.end - part.suffix, targetEnd - part.suffix, part.suffix) != 0)
        {
            return false;
        }
    }

    // Runs after every part has passed the cheap test, so a mismatch in a late part spares the
    // position sets of the earlier ones.
    for (size_t i = 0; i < parts.size(); ++i)
        if (! parts[i].literal &&
            ! partMatches (parts[i].begin, parts[i].end, address.parts[i].first, address.parts[i].second))
            return false;

    return true;
}

bool matches (const juce::String& pattern, const juce::String& address)
{
    // Reads both texts anew on each call; for repeated matching, keep a Pattern and an Address
    // instead.
    return Pattern (pattern).matches (Address (address));
}
} // namespace OscAddressMatch
