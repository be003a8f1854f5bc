#pragma once

#include <juce_core/juce_core.h>

#include <bitset>
#include <string>
#include <vector>

/** Matching of a row's OSC address pattern against a received address, with the same
    answers as juce::OSCAddressPattern::matches, quirks included, in time that grows at most
    with (pattern length x address length) whatever the pattern.

    The framework matches each part by backtracking, so a part with several "*" takes time
    that grows with a high power of the address part's length: one long address against a row
    part like "*a*a*b" would keep the program busy for hours. Here each part is read once into
    a list of steps, and the address part is walked once per step, keeping every position the
    steps so far can reach.

    What the framework does, and so what this does:
    - A pattern without any of "*?{}[]" matches only the address with the same text, both
      taken without their trailing slashes (repeated slashes count).
    - Otherwise both are split at "/", empty parts dropped; the part counts must be equal and
      each part must match.
    - In a part: "?" is any one character; "*" is any run, but when the address part is used
      up it matches only if it is the pattern part's last character ("a*" matches "a", "a**"
      and "a*[]" do not); "[...]" is one character of a set, "!" first negates it, "a-c" is a
      range, "-" just before "]" is itself, a "-" first or before ",", "{" or "}" makes the
      part match nothing; an empty set ("[]", "[!]") matches no character at all; "{a,b}" is
      one of the texts, taken literally, "{}" the empty text; an unclosed "[" or "{" makes the
      part match nothing; any other character is itself.
*/
namespace OscAddressMatch
{
/** A row's pattern, read once, for matching many addresses. */
class Pattern
{
public:
    /** The pattern as juce::OSCAddressPattern::toString gives it (trailing slashes are
        ignored either way). */
    explicit Pattern (const juce::String& pattern);

    /** The address as juce::OSCAddress accepts it. */
    bool matches (const juce::String& address) const;

private:
    struct Step
    {
        enum class Kind
        {
            character,    // the character itself
            anyCharacter, // "?"
            anyRun,       // "*"
            characterSet, // "[...]" with at least one character
            nothing,      // "[]" or "[!]": no character at all
            oneOfTexts    // "{...}"
        };

        Kind kind = Kind::character;
        char character = 0;
        bool negated = false;
        std::bitset<128> set;
        std::vector<std::string> texts;
    };

    struct Part
    {
        std::vector<Step> steps;
        bool matchesNothing = false;
        bool isPlainText = false; // only characters: compared as text
        std::string text;         // the part's own text
    };

    static Part readPart (const char* begin, const char* end);
    static bool partMatches (const Part& part, const char* begin, const char* end);

    juce::String text; // without trailing slashes
    bool hasWildcards = false;
    std::vector<Part> parts;
};

/** True when the address (as juce::OSCAddress accepts it) matches the pattern (as
    juce::OSCAddressPattern::toString gives it): the answer of
    juce::OSCAddressPattern (pattern).matches (juce::OSCAddress (address)). */
bool matches (const juce::String& pattern, const juce::String& address);
} // namespace OscAddressMatch
