// The window-title filter: which part of the foreground window's title is searched.

#include "engine/KeySending.h"
#include "support/LongTitles.h"

#include <gtest/gtest.h>

namespace
{
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

const char* const grinningFace = "\xf0\x9f\x98\x80"; // U+1F600, two UTF-16 units
} // namespace

TEST (TitleFilterTest, ContainmentIsCaseSensitive)
{
    EXPECT_TRUE (KeySending::titleContains ("Microsoft PowerPoint", "Power"));
    EXPECT_TRUE (KeySending::titleContains ("Microsoft PowerPoint", "Microsoft PowerPoint"));
    EXPECT_TRUE (KeySending::titleContains ("Microsoft PowerPoint", "t P"));
    EXPECT_FALSE (KeySending::titleContains ("Microsoft PowerPoint", "powerpoint"));
    EXPECT_FALSE (KeySending::titleContains ("Microsoft PowerPoint", "Microsoft PowerPoint 2"));
    EXPECT_FALSE (KeySending::titleContains ("", "Power"));
}

TEST (TitleFilterTest, OnlyTheFirst511UnitsOfALongTitleAreSearched)
{
    for (const auto& c : LongTitles::cases())
    {
        const auto title = LongTitles::withFilterAt (c.position);
        ASSERT_EQ (title.length(), LongTitles::length);
        EXPECT_EQ (KeySending::titleContains (title, LongTitles::filter()), c.found)
            << "filter at " << c.position;
    }
}

TEST (TitleFilterTest, LengthIsCountedInUtf16Units)
{
    // 300 characters outside the basic plane take 600 units: a filter after them is cut off.
    const auto faces = juce::String::repeatedString (utf8 (grinningFace), 300);
    EXPECT_EQ (faces.length(), 300);
    EXPECT_FALSE (KeySending::titleContains (faces + "Power", "Power"));
    EXPECT_TRUE (KeySending::titleContains (juce::String::repeatedString (utf8 (grinningFace), 250) + "Power",
                                            "Power"));

    // A pair that would straddle the 511th unit is dropped whole.
    const auto x510 = juce::String::repeatedString ("x", 510);
    EXPECT_FALSE (KeySending::titleContains (x510 + utf8 (grinningFace), utf8 (grinningFace)));
    EXPECT_TRUE (
        KeySending::titleContains (x510.dropLastCharacters (1) + utf8 (grinningFace), utf8 (grinningFace)));
}

TEST (TitleFilterTest, FirstUnitsNeverSplitASurrogatePair)
{
    const auto text = "ab" + utf8 (grinningFace) + "c"; // units: a b hi lo c

    struct Case
    {
        int maxUnits;
        juce::String expected;
    };

    const Case cases[] = {
        {0, ""}, {1, "a"}, {2, "ab"}, {3, "ab"}, {4, "ab" + utf8 (grinningFace)}, {5, text}, {100, text},
    };

    for (const auto& c : cases)
    {
        const auto cut = KeySending::firstUtf16Units (text, c.maxUnits);
        EXPECT_EQ (cut, c.expected) << "max " << c.maxUnits;
        EXPECT_LE (juce::CharPointer_UTF16::getBytesRequiredFor (cut.getCharPointer()) / 2,
                   (size_t) c.maxUnits)
            << "max " << c.maxUnits;
    }

    // Only pairs: every odd limit falls in the middle of one.
    const auto pairs = juce::String::repeatedString (utf8 (grinningFace), 4);
    EXPECT_EQ (KeySending::firstUtf16Units (pairs, 7), juce::String::repeatedString (utf8 (grinningFace), 3));
    EXPECT_EQ (KeySending::firstUtf16Units (pairs, 1), juce::String());
}
