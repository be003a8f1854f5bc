// The address test of a row: a row's pattern against a received address, with the
// framework's answers (juce::OSCAddressPattern::matches) in time that stays short for any
// pattern.

#include "engine/OscAddressMatch.h"

#include <juce_osc/juce_osc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{
/** The text of a row's pattern as the program keeps it; none when the framework refuses it. */
std::optional<juce::String> rowText (const juce::String& written)
{
    try
    {
        return juce::OSCAddressPattern (written).toString();
    }
    catch (const juce::OSCFormatError&)
    {
        return std::nullopt;
    }
}

bool frameworkMatches (const juce::String& pattern, const juce::String& address)
{
    return juce::OSCAddressPattern (pattern).matches (juce::OSCAddress (address));
}

juce::String longPart (int length, const char* ending = "")
{
    return "/" + juce::String::repeatedString ("a", length) + ending;
}

struct Case
{
    const char* what;
    juce::String pattern; // as a user writes it in the table
    juce::String address; // as it arrives
    bool expected;
    bool askFramework = true; // false where the framework would take hours
};
} // namespace

//==============================================================================
TEST (OscAddressMatchTest, AnswersAsTheFrameworkDoes)
{
    const std::vector<Case> cases{
        // Without wildcards the texts are compared, trailing slashes left out.
        {"same text", "/mixer/fader1", "/mixer/fader1", true},
        {"other text", "/mixer/fader1", "/mixer/fader2", false},
        {"address with a trailing slash", "/mixer/fader1", "/mixer/fader1/", true},
        {"row with trailing slashes", "/mixer/fader1//", "/mixer/fader1", true},
        {"repeated slash in a plain row counts", "/mixer//fader1", "/mixer/fader1", false},
        {"repeated slash in a plain address counts", "/mixer/fader1", "/mixer//fader1", false},
        {"'!' and '-' alone are plain characters", "/a!b-c", "/a!b-c", true},
        {"a lone slash matches only slashes", "/", "//", true},
        {"a lone slash matches no part", "/", "/a", false},

        // With wildcards the parts are compared, empty parts left out, their counts equal.
        {"repeated slashes in a wildcard row", "/mixer//fader*", "/mixer/fader1", true},
        {"repeated slashes in the address", "/mixer/fader*", "//mixer///fader1", true},
        {"fewer parts in the row", "/*", "/a/b", false},
        {"more parts in the row", "/a/*", "/a", false},
        {"one star per part", "/*/*", "/a/b", true},

        {"'?' is one character", "/flo?d", "/flood", true},
        {"'?' is not none", "/flo?d", "/flod", false},
        {"'?' is not two", "/flo?d", "/floood", false},

        {"'*' is any run", "/mixer/*", "/mixer/fader1", true},
        {"'*' in the middle", "/f*r1", "/fader1", true},
        {"'*' may be empty at the end", "/a*", "/a", true},
        {"'*' may be empty in the middle", "/a*b", "/ab", true},
        {"two stars at the end of the address", "/a**", "/a", false},
        {"two stars with a character left", "/a**", "/ab", true},
        {"star before an empty set at the end", "/a*[]", "/a", false},
        {"star before an empty set", "/a*[]", "/ab", false},
        {"star before empty braces", "/*{}", "/a", false},
        {"several stars in one part", "/*a*a*b", "/xaxaxb", true},
        {"several stars, too few of a character", "/*a*a*b", "/xaxb", false},
        {"several stars, wrong last character", "/*a*a*b", "/aaba", false},

        {"set member", "/[abc]", "/b", true},
        {"not a set member", "/[abc]", "/d", false},
        {"range", "/[a-c]x", "/bx", true},
        {"outside the range", "/[a-c]", "/d", false},
        {"two ranges joined", "/[a-c-e]", "/d", true},
        {"backward range keeps its ends", "/[c-a]", "/a", true},
        {"backward range has no middle", "/[c-a]", "/b", false},
        {"negated set", "/[!abc]", "/d", true},
        {"negated set member", "/[!abc]", "/a", false},
        {"'-' last is itself", "/[a-]", "/-", true},
        {"'-' last is not a range", "/[a-]", "/b", false},
        {"'-' first matches nothing", "/[-a]", "/a", false},
        {"negated '-'", "/[!-]", "/a", true},
        {"negated '-' itself", "/[!-]", "/-", false},
        {"'!' not first is itself", "/[a!]", "/!", true},
        {"second '!' is itself", "/[!!]", "/!", false},
        {"range to a brace matches nothing", "/[a-{]", "/a", false},
        {"range to a comma matches nothing", "/[a-,]", "/a", false},
        {"empty set takes no character", "/[]a", "/a", true},
        {"empty negated set takes no character", "/[!]a", "/a", true},
        {"unclosed set", "/[abc", "/a", false},
        {"set at the end of the part", "/a[", "/a", false},
        {"set holds wildcard characters literally", "/[*?]", "/a", false},

        {"one of two texts", "/deck/{left,right}/play", "/deck/right/play", true},
        {"none of the texts", "/deck/{left,right}/play", "/deck/middle/play", false},
        {"the longer text when the shorter fails", "/{a,ab}c", "/abc", true},
        {"empty braces are empty text", "/x{}y", "/xy", true},
        {"an empty text among others", "/x{,a}y", "/xy", true},
        {"the other text", "/x{,a}y", "/xay", true},
        {"unclosed braces", "/{ab", "/ab", false},
        {"braces at the end of the part", "/a{", "/a", false},
        {"a brace inside braces is a character", "/{a{b,c}", "/c", true},
        {"texts are taken literally", "/{a?,b}", "/ax", false},

        // The text before a part's first wildcard and after its last one turns addresses away
        // before the wildcards are tried.
        {"texts before and after a star, too long", "/a*a", "/a", false},
        {"texts before and after a star meet", "/a*a", "/aa", true},
        {"the text, a star, then a set", "/ab*[cd]", "/abxc", true},
        {"the text after a set", "/[ab]cd", "/acd", true},
        {"the wrong text after a set", "/[ab]cd", "/acx", false},
        {"an unclosed set before the last text", "/*[ab", "/xab", false},
        {"the first part's text, then the second's", "/mix*/fader?", "/mixer/fader1", true},
        {"the second part's text differs", "/mix*/fader?", "/mixer/mute1", false},

        // One long part against rows with several stars: answered at once.
        {"long part, no final character", "/*a*a*a*a*c", longPart (20000), false, false},
        {"long part ending well", "/*a*a*b", longPart (20000, "b"), true, false},
        {"long part, several parts", "/*a*a*b/*", longPart (20000, "b/x"), true, false},
    };

    for (const auto& c : cases)
    {
        const auto text = rowText (c.pattern);
        ASSERT_TRUE (text.has_value()) << c.what;
        EXPECT_EQ (OscAddressMatch::matches (*text, c.address), c.expected)
            << c.what << ": " << c.pattern << " against " << c.address.substring (0, 40);

        if (c.askFramework)
        {
            EXPECT_EQ (frameworkMatches (c.pattern, c.address), c.expected) << c.what << " (framework)";
        }
    }
}

//==============================================================================
namespace
{
/** Random rows and addresses from a few characters, so that matches are common, compared
    with the framework. Lengths stay short so the framework's backtracking stays quick. */
class Differential
{
public:
    explicit Differential (unsigned seed)
        : random (seed)
    {
    }

    struct Counts
    {
        long compared = 0, matched = 0, refused = 0;
        long longParts = 0, longPartsMatched = 0; // among those compared
    };

    Counts run (long cases)
    {
        Counts counts;

        while (counts.compared < cases)
        {
            const juce::String written = drawRow();
            const auto text = rowText (written);

            if (! text)
            {
                ++counts.refused;
                continue;
            }

            for (int i = 0; i < 8; ++i)
            {
                auto drawn = drawAddress (written.toStdString(), i % 3);

                // Now and then one part longer than 63 characters, against rows with few stars.
                const bool longPart =
                    i == 7 && written.removeCharacters ("*").length() + 2 >= written.length();

                if (longPart)
                    drawn.insert (drawn.find ('/') + 1,
                                  std::string ((size_t) (64 + roll (16)), "ab-"[roll (3)]));

                const juce::String address = drawn;
                const bool expected = frameworkMatches (written, address);
                ++counts.compared;
                counts.matched += expected ? 1 : 0;
                counts.longParts += longPart ? 1 : 0;
                counts.longPartsMatched += longPart && expected ? 1 : 0;

                if (OscAddressMatch::matches (*text, address) != expected)
                {
                    ADD_FAILURE() << "row \"" << written << "\" against \"" << address
                                  << "\": the framework says " << (expected ? "match" : "no match");
                    return counts;
                }
            }
        }

        return counts;
    }

private:
    int roll (int below) { return std::uniform_int_distribution<int> (0, below - 1) (random); }

    std::string draw (const std::string& alphabet, int shortest, int longest)
    {
        const int length = shortest + roll (longest - shortest + 1);
        std::string text;

        for (int i = 0; i < length; ++i)
            text += alphabet[(size_t) roll ((int) alphabet.size())];

        return text;
    }

    /** Either any characters of the row alphabet, or pieces that are often well formed:
        characters, "?", "*", sets and braces (now and then unclosed), slashes. Now and then a
        character the framework refuses in a row. */
    std::string drawRow()
    {
        std::string row = "/";

        if (roll (2) == 0)
        {
            row += draw ("abc/*?[]-!{},", 0, 9);
        }
        else
        {
            for (int pieces = 1 + roll (4); --pieces >= 0;)
            {
                switch (roll (8))
                {
                    case 0:
                        row += "?";
                        break;
                    case 1:
                        row += "*";
                        break;
                    case 2:
                        row += "[" + draw ("abc-!]", 0, 4) + (roll (10) == 0 ? "" : "]");
                        break;
                    case 3:
                        row += "{" + draw ("abc,", 0, 4) + (roll (10) == 0 ? "" : "}");
                        break;
                    case 4:
                        row += "/";
                        break;
                    default:
                        row += draw ("abc-!", 1, 2);
                        break;
                }
            }
        }

        if (roll (50) == 0)
            row.insert ((size_t) roll ((int) row.size() + 1), 1, roll (2) == 0 ? '#' : ' ');

        return row;
    }

    /** Kind 0: any characters an address may hold. Kind 1: the row with its wildcard
        characters replaced by address characters or left out, some characters added. Kind 2:
        as many short parts as the row has. */
    std::string drawAddress (const std::string& row, int kind)
    {
        if (kind == 0)
            return "/" + draw ("abc/-!", 0, 9);

        std::string address;

        if (kind == 1)
        {
            for (const char c : row)
            {
                const int r = roll (10);

                if (std::string ("*?[]{},").find (c) != std::string::npos)
                    address += r < 4 ? std::string() : draw ("abc-!", 1, r < 8 ? 1 : 3);
                else
                    address += c + (r == 0 ? draw ("abc", 1, 1) : std::string());
            }

            return address;
        }

        for (size_t i = 0; i < row.size(); ++i)
            if (row[i] == '/' && (i + 1 == row.size() || row[i + 1] != '/'))
                address += "/" + draw ("abc-!", 0, 3);

        return address;
    }

    std::mt19937 random;
};
} // namespace

TEST (OscAddressMatchTest, AgreesWithTheFrameworkOnRandomRows)
{
    // MIRVANE_LONG_DIFFERENTIAL=1 runs ten million cases instead (ten seconds or so); another
    // number is taken as the seed of the long run.
    const auto* longRun = std::getenv ("MIRVANE_LONG_DIFFERENTIAL");
    const long cases = longRun != nullptr ? 10000000 : 500000;
    const auto seed = longRun != nullptr ? (unsigned) std::max (2, std::atoi (longRun)) : 1u;

    const auto counts = Differential (seed).run (cases);

    if (HasFailure())
        return;

    EXPECT_EQ (counts.compared, cases);
    EXPECT_GT (counts.matched, cases / 20) << "too few matches to say much";
    EXPECT_GT (counts.longPartsMatched, counts.longParts / 50) << "too few matches of long parts";
    std::printf ("%ld cases compared, %ld matched, %ld rows refused by the framework; %ld with a part "
                 "longer than 63 characters, %ld of them matched\n",
                 counts.compared, counts.matched, counts.refused, counts.longParts, counts.longPartsMatched);
}
