// The settings file's reader and writer: the framework's properties format in each of its
// forms, names and values kept exactly and in order.

#include "panel/SettingsFile.h"
#include "panel/Settings.h"
#include "support/TestConfig.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace
{
/** "name=value;" for each pair in order, or "unreadable". */
juce::String describe (const std::optional<SettingsFile::Values>& values)
{
    // Keeps a file that cannot be read apart from one that holds no values, which gives an empty
    // text.
    if (! values)
        return "unreadable";

    juce::String text;

    // Goes by index because the keys and values are parallel arrays. The text therefore shows the
    // order of the pairs as well as their content.
    for (int i = 0; i < values->size(); ++i)
        text << values->getAllKeys()[i] << "=" << values->getAllValues()[i] << ";";

    return text;
}

// Builds the binary form: the magic text, a count of four bytes, then the pairs as zero-terminated
// names and values. The count is passed separately so that it can disagree with the pairs that
// follow.
std::string binary (int count, const std::string& pairs, const char* magic = "PROP")
{
    std::string bytes (magic);
    // The length is given because the count contains zero bytes: 2 is stored as 02 00 00 00, and
    // without a length the text would end after the first byte.
    bytes +=
        std::string (reinterpret_cast<const char*> (&count), 4); // little-endian, as the framework writes
    return bytes + pairs;
}
} // namespace

TEST (SettingsFileTest, ReadsWhatTheFrameworkReads)
{
    using namespace std::string_literals;

    struct Case
    {
        const char* what;
        // A std::string keeps its length, so the zero bytes of the binary form survive; a plain
        // pointer would end at the first of them.
        std::string bytes;
        const char* expected;
    };

    // In the binary rows the s suffix keeps the zeros inside the literals. Name and value are
    // separate literals because "a\01" would be read as one octal escape, not as a zero followed
    // by the digit 1. A count of 5 with one pair gives that pair, so the end of the data also ends
    // the reading.
    const Case cases[] = {
        {"an empty document", "<PROPERTIES/>", ""},
        {"values in order",
         R"(<?xml version="1.0"?><PROPERTIES><VALUE name="b" val="2"/><VALUE name="a" val="1"/></PROPERTIES>)",
         "b=2;a=1;"},
        {"tags in another case, other elements and empty names left out",
         R"(<properties><value name="a" val="1"/><VALUE name="" val="x"/><VALUE val="y"/><OTHER name="c" val="3"/></properties>)",
         "a=1;"},
        {"a name given twice keeps the last value",
         R"(<PROPERTIES><VALUE name="a" val="1"/><VALUE name="a" val="2"/></PROPERTIES>)", "a=2;"},
        {"names differing in case are two names",
         R"(<PROPERTIES><VALUE name="a" val="1"/><VALUE name="A" val="2"/></PROPERTIES>)", "a=1;A=2;"},
        {"a value stored as XML", R"(<PROPERTIES><VALUE name="t"><inner x="1"/></VALUE></PROPERTIES>)",
         R"(t=<inner x="1"/>;)"},
        {"the binary form",
         binary (2, "a\0"s
                    "1\0"s
                    "b\0"s
                    "\0"s),
         "a=1;b=;"},
        {"the binary form with fewer pairs than counted",
         binary (5, "a\0"s
                    "1\0"s),
         "a=1;"},
        {"the binary form with a negative count holds no values, as the framework reads it",
         binary (-1, "a\0"s
                     "1\0"s),
         ""},
        {"the binary form with the most negative count",
         binary (std::numeric_limits<int>::min(), "a\0"s
                                                  "1\0"s),
         ""},
        {"the binary form with text that is not UTF-8", binary (1, "a\0\xFF\0"s), "unreadable"},
        {"another root", R"(<?xml version="1.0"?><SETTINGS/>)", "unreadable"},
        {"text that is not XML", "osc_in_port=9000", "unreadable"},
        {"an empty file", "", "unreadable"},
    };

    for (const auto& c : cases)
        EXPECT_EQ (describe (SettingsFile::read (c.bytes.data(), c.bytes.size())), c.expected) << c.what;
}

TEST (SettingsFileTest, AValueStoredAsXmlIsReadAsOneLineOfXmlWhateverItHolds)
{
    struct Case
    {
        const char* what;
        const char* value;
        const char* expected;
        // Set where the expected text can also be compared with the framework's own writer; the
        // other rows must not be passed to it.
        bool frameworkWritesIt;
    };

    // The framework's own one-line writer gives the same text where it does not crash: it
    // writes the line breaks of its indented form for an element that follows text (and the
    // cases it writes are checked against it).
    const Case cases[] = {
        {"an element with children", "<a><b x=\"1\"/><c>text</c></a>", "<a><b x=\"1\"/><c>text</c></a>",
         true},
        {"text, then an element holding an element", "<a>t<b><c/></b></a>", "<a>t<b><c/></b></a>", false},
        {"text, then an element with attributes longer than a line",
         "<a>t<b x=\"0123456789012345678901234567890123456789012345678901234567890\" y=\"1\"/></a>",
         "<a>t<b x=\"0123456789012345678901234567890123456789012345678901234567890\" y=\"1\"/></a>", false},
        {"text around elements at every level", "<a>t<b>u<c>v<d/></c>w</b></a>",
         "<a>t<b>u<c>v<d/></c>w</b></a>", false},
        {"an attribute given twice", "<a x=\"1\" x=\"2\">t<b/></a>", "<a x=\"1\" x=\"2\">t<b/></a>", true},
        {"escaped as the framework escapes", "<a x='&quot;&lt;&#10;'>caf\xC3\xA9 &amp; &gt;<b/></a>",
         "<a x=\"&quot;&lt;&#10;\">caf&#233; &amp; &gt;<b/></a>", true},
    };

    for (const auto& c : cases)
    {
        // CharPointer_UTF8 makes the bytes C3 A9 one character, number 233, which the expected
        // text writes as &#233;. The VALUE has no val attribute, so its child element supplies the
        // value.
        const auto text = juce::String ("<PROPERTIES><VALUE name=\"t\">") +
                          juce::String (juce::CharPointer_UTF8 (c.value)) + "</VALUE></PROPERTIES>";
        // The size is in bytes, not characters: the accented letter counts as two.
        EXPECT_EQ (describe (SettingsFile::read (text.toRawUTF8(), text.getNumBytesAsUTF8())),
                   juce::String ("t=") + c.expected + ";")
            << c.what;

        if (c.frameworkWritesIt)
        {
            EXPECT_EQ (juce::parseXML (juce::String (juce::CharPointer_UTF8 (c.value)))
                           ->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
                       c.expected)
                << c.what;
        }
    }
}

TEST (SettingsFileTest, WhatIsWrittenIsReadBackExactlyByUsAndByTheFramework)
{
    // The false makes names compare with case. Otherwise setting "Window_Title" would overwrite
    // "window_title", and four pairs would be left instead of five.
    SettingsFile::Values values (false);
    values.set ("osc_in_port", "8001");
    // Spaces at both ends, quotes, markup characters, a line break and a tab: written raw into an
    // XML attribute, these would break the document or come back changed.
    values.set ("window_title", "  A \"quoted\" <title> & more\r\n\ttab ");
    values.set ("Window_Title", "case matters");
    // Holds one character of two UTF-8 bytes and one of four.
    values.set ("listen_address", juce::CharPointer_UTF8 ("caf\xC3\xA9 \xF0\x9F\x8E\xB9"));
    values.set ("empty", "");

    // The test does not create this folder itself, so write has to.
    const auto file =
        TestConfig::getScratchFolder().getChildFile ("new folder").getChildFile ("Mirvane.stgs");
    ASSERT_TRUE (SettingsFile::write (file, values));

    const auto read = SettingsFile::read (file);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->getAllKeys(), values.getAllKeys());
    EXPECT_EQ (read->getAllValues(), values.getAllValues());

    juce::PropertiesFile::Options options;
    // The framework's reader must tell names apart by case too, or the two titles would become
    // one.
    options.ignoreCaseOfKeyNames = false;
    juce::PropertiesFile framework (file, options);
    EXPECT_EQ (framework.getAllProperties().getAllKeys(), values.getAllKeys());
    EXPECT_EQ (framework.getAllProperties().getAllValues(), values.getAllValues());
}

TEST (SettingsFileTest, AMissingFileHoldsNoValuesAndAFolderIsLeftAlone)
{
    const auto file = TestConfig::getScratchFolder().getChildFile ("Mirvane.stgs");
    // A missing file is a valid state with no values, as on a first run, and not a failure to
    // read.
    EXPECT_EQ (describe (SettingsFile::read (file)), "");

    // Writing a file below this path turns the path itself into a folder.
    TestConfig::writeText (file.getChildFile ("keep.txt"), "mine");
    EXPECT_EQ (describe (SettingsFile::read (file)), "unreadable");
    // The write must fail without clearing the way first: deleting whatever stands at the path
    // would take keep.txt with it.
    EXPECT_FALSE (SettingsFile::write (file, {}));
    EXPECT_EQ (file.getChildFile ("keep.txt").loadFileAsString(), "mine");
}

TEST (SettingsFileTest, WhatThePlatformRemembersIsWrittenAtOnceAndTheOtherValuesAreKept)
{
    const auto file = TestConfig::getDataFolder().getChildFile ("One value.stgs");
    SettingsFile::Values values (false);
    values.set ("osc_in_port", "9000");
    values.set ("window_title", "Editor");
    ASSERT_TRUE (SettingsFile::write (file, values));

    Settings settings (file, {});
    ASSERT_TRUE (settings.load());
    const auto memory = settings.getPlatformMemory();

    // No save() follows, so the value is in the file only if this call wrote it.
    memory.write ("portal_restore_token", "approval-1");
    EXPECT_EQ (describe (SettingsFile::read (file)),
               "osc_in_port=9000;window_title=Editor;portal_restore_token=approval-1;");
    EXPECT_EQ (memory.read ("portal_restore_token"), "approval-1");

    // A second write replaces the value where it stands, so the name appears once and stays third.
    memory.write ("portal_restore_token", "approval-2");
    EXPECT_EQ (describe (SettingsFile::read (file)),
               "osc_in_port=9000;window_title=Editor;portal_restore_token=approval-2;");

    // What the panel writes at exit keeps the value: one owner holds them all.
    settings.set ("window_title", "Slides");
    ASSERT_TRUE (settings.save());
    EXPECT_EQ (describe (SettingsFile::read (file)),
               "osc_in_port=9000;window_title=Slides;portal_restore_token=approval-2;");

    // A missing file gets the one value; an unreadable one is left as it is until it is saved.
    const auto missing = TestConfig::getDataFolder().getChildFile ("Missing.stgs");
    Settings fresh (missing, {});
    // Loading succeeds without a file, which lets the write below create it.
    ASSERT_TRUE (fresh.load());
    EXPECT_EQ (fresh.getPlatformMemory().read ("portal_restore_token"), "");
    fresh.getPlatformMemory().write ("portal_restore_token", "approval-1");
    EXPECT_EQ (describe (SettingsFile::read (missing)), "portal_restore_token=approval-1;");

    const auto broken = TestConfig::getDataFolder().getChildFile ("Broken.stgs");
    ASSERT_TRUE (broken.replaceWithText ("not a settings file"));
    Settings unreadable (broken, {});
    EXPECT_FALSE (unreadable.load());
    EXPECT_EQ (unreadable.getPlatformMemory().read ("portal_restore_token"), "");
    unreadable.getPlatformMemory().write ("portal_restore_token", "approval-1");
    // Writing the one value here would replace the whole text, and whatever it held would be lost.
    EXPECT_EQ (broken.loadFileAsString(), "not a settings file");
}
