#pragma once

#include <juce_core/juce_core.h>

#include <string_view>
#include <utility>
#include <vector>

/** Matching of a row's OSC address pattern against a received address, with the same
    answers as juce::OSCAddressPattern::matches, quirks included, in time that grows at most
    with (pattern length x address length) whatever the pattern.

    The framework matches each part by backtracking, so a part with several "*" takes time
    that grows with a high power of the address part's length: one long address against a row
    part like "*a*a*b" would keep the program busy for hours. Here each part of the pattern is
    read once, step by step, and each step walks the address part once, keeping the set of
    positions the steps so far can reach.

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
/** A received address (as juce::OSCAddress accepts it) read once, to be matched against many
    patterns: its text without trailing slashes, and its "/"-separated parts. */
class Address
{
public:
    explicit Address (const juce::String& address);

    size_t getNumParts() const noexcept { return parts.size(); }

    /** The last part's bytes; empty without parts. */
    std::string_view getLastPart() const noexcept;

private:
    friend class Pattern;

    juce::String text;
    const char* begin = nullptr;
    const char* end = nullptr;
    std::vector<std::pair<const char*, const char*>> parts; // each part's first and past-the-end byte
};

/** A row's pattern (as juce::OSCAddressPattern::toString gives it) read once, to be matched
    against many addresses. Each part that has wildcards keeps the text it must begin and end
    with (what comes before its first wildcard and after its last one), so most addresses are
    turned away by comparing a few bytes. */
class Pattern
{
public:
    explicit Pattern (const juce::String& pattern);

    /** The answer of juce::OSCAddressPattern (pattern).matches (juce::OSCAddress (address)). */
    bool matches (const Address& address) const;

    /** What any address this pattern matches has: as many parts, and a last part that ends
        with these bytes (the text after the last part's last wildcard). */
    size_t getNumParts() const noexcept { return parts.size(); }
    std::string_view getLastPartEnding() const noexcept;

private:
    struct Part
    {
        const char* begin;
        const char* end;
        bool literal;  // no wildcard: the address part has exactly this text
        size_t prefix; // bytes before the first wildcard
        size_t suffix; // bytes after the last one
    };

    juce::String text;
    const char* begin = nullptr;
    const char* end = nullptr;
    bool hasWildcards = false;
    std::vector<Part> parts;
};

/** True when the address (as juce::OSCAddress accepts it) matches the pattern (as
    juce::OSCAddressPattern::toString gives it; trailing slashes are ignored either way):
    the answer of juce::OSCAddressPattern (pattern).matches (juce::OSCAddress (address)). */
bool matches (const juce::String& pattern, const juce::String& address);
} // namespace OscAddressMatch
