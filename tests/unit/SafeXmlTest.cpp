/*
 * Checks which bytes may be handed to the XML parser and what becomes of a table file that holds
 * them. The first and third tests put texts straight to the safety check, with accepted and
 * refused neighbours on either side of a limit. The other two write a real table file and go
 * through the table classes: a refused file must raise one alert and stay untouched, and a file in
 * another encoding must yield the right text. These two overwrite the same table file, so each
 * writes its content before it makes the object that reads it.
 */
#include "system/SafeXml.h"
#include "engine/AppliedTable.h"
#include "panel/TableLoading.h"
#include "support/AlertAnswerer.h"
#include "support/TestConfig.h"
#include "table/TableDocument.h"

#include <gtest/gtest.h>

namespace
{
// Gives exactly depth elements, one inside the other, with no root around them; a depth of 0 gives
// an empty text.
std::string nested (int depth)
{
    std::string text;

    for (int i = 0; i < depth; ++i)
        text += "<a>";

    for (int i = 0; i < depth; ++i)
        text += "</a>";

    return text;
}

// The length comes from the string and not from a terminator, so zero bytes inside a text reach
// the check. The UTF-16 cases depend on that.
bool safe (const std::string& text)
{
    return SafeXml::isSafeToParse (text.data(), text.size());
}
} // namespace

TEST (SafeXml, TakesWhatTheProgramWritesAndRefusesWhatTheParserCannotTake)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool expected;
    };

    // Tags within comments, CDATA and attribute values do not count as elements. The refused bytes
    // each break UTF-8 differently: C0 AF spends two bytes on a slash, ED A0 80 is U+D800, F4 90
    // 80 80 is U+110000, one past the last code point, and the Latin-1 E4 announces two
    // continuation bytes but is followed by an "s".
    const Case cases[] = {
        {"a table",
         TestConfig::makeTable (R"(<ITEM enable="1" osc_address="/a&gt;b" description="x/>y"/>)")
             .toStdString(),
         true},
        {"UTF-8 text", "<a b=\"Pr\xC3\xA4sentation \xE2\x80\x93 \xF0\x9F\x8E\xB9\"/>", true},
        {"comments and CDATA", "<a><!-- <b><c> --><![CDATA[<d><e>]]></a>", true},
        {"deep but allowed", nested (SafeXml::maxNesting), true},
        {"empty", "", true},
        {"too deep", nested (SafeXml::maxNesting + 1), false},
        {"a lone continuation byte", "<a b=\"\x80\"/>", false},
        {"a truncated sequence at the end", "<a/>\xE2\x80", false},
        {"an overlong slash", "<a b=\"\xC0\xAF\"/>", false},
        {"a surrogate", "<a b=\"\xED\xA0\x80\"/>", false},
        {"beyond U+10FFFF", "<a b=\"\xF4\x90\x80\x80\"/>", false},
        {"Latin-1 text", "<a b=\"Pr\xE4sentation\"/>", false},
    };

    for (const auto& c : cases)
        EXPECT_EQ (safe (c.text), c.expected) << c.name;
}

TEST (SafeXml, ATableFileTheParserCannotTakeIsReportedAsInvalid)
{
    // The first content carries the byte FF, which does not occur in UTF-8; the second puts 5000
    // nested elements inside the root.
    for (const auto& content :
         {std::string ("<OSC_KEY_TRANSLATION><OSC_TO_KEY><HEADER/><DATA/></OSC_TO_KEY>\xFF"),
          "<OSC_KEY_TRANSLATION>" + nested (5000) + "</OSC_KEY_TRANSLATION>"})
    {
        TestConfig::getTableFile().getParentDirectory().createDirectory();
        TestConfig::getTableFile().replaceWithData (content.data(), content.size());

        AlertAnswerer answerer;
        // The answer is set up before offerReset() raises the alert, so that there is a reply
        // ready for it.
        answerer.answerWith ("OK");
        AppliedTable translator;
        TableLoading::offerReset (translator);

        ASSERT_EQ (answerer.getSeenAlerts().size(), 1u);
        EXPECT_EQ (answerer.getSeenAlerts()[0].message,
                   "OSC/Key translation file invalid! Try to reset file.");
        EXPECT_EQ (translator.getLoadError(), AppliedTable::invalidFile);

        juce::MemoryBlock kept;
        TestConfig::getTableFile().loadFileAsData (kept);
        // All bytes are compared, so a file that was rewritten with the same meaning would fail
        // too.
        EXPECT_EQ (kept, juce::MemoryBlock (content.data(), content.size()))
            << "OK leaves the file as it was";
    }
}

TEST (SafeXml, TakesWhatTheStandardAllowsAndTheParserReadsSafely)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool expected;
    };

    // References are judged by form as well as value: seven hex digits for 41 pass, nine are
    // refused though the value is the same. An unknown entity passes, but one declared in the
    // DOCTYPE is refused once it is used. Texts with zero bytes need an explicit length, because a
    // plain literal would end at the first. In UTF-8 text the check stops at a NUL, so the FF
    // bytes after it do no harm. The UTF-16 text of 9 bytes ends halfway through its last unit.
    const Case cases[] = {
        {"'&' in a comment", "<a><!-- Tom & Jerry --></a>", true},
        {"'&' in CDATA", "<a><![CDATA[Tom & Jerry; &#x;]]></a>", true},
        {"an unknown entity", "<a b=\"&nbsp;\">&eacute;</a>", true},
        {"built-in entities in any case", "<a b=\"&AMP;&Quot;\">&LT;</a>", true},
        {"a character reference with leading zeros", "<a>&#x0000041;&#000065;</a>", true},
        {"an instruction before the root", "<?xml version=\"1.0\"?><?xml-stylesheet href=\"a\"?><a/>", true},
        {"an instruction in content before text", "<a>x<?p?>y</a>", true},
        {"an instruction after the root", "<a/><?p?>", true},
        {"a declaration after white space", "\r\n <?xml version=\"1.0\"?><a/>", true},
        {"a DOCTYPE with built-in references", "<!DOCTYPE a [<!ENTITY b \"c\">]><a>&amp;&#65;</a>", true},
        {"text after a NUL", std::string ("<a/>\0\xFF\xFF", 7), true},

        {"a bare '&'", "<a>Tom & Jerry</a>", false},
        {"a '&' without its ';'", "<a b=\"&amp\"/>", false},
        {"a reference reaching over markup", "<r>&x<!--;<a><a>--></r>", false},
        {"an empty character reference", "<a>&#x;</a>", false},
        {"a character reference to NUL", "<a>&#0;</a>", false},
        {"a character reference past U+10FFFF", "<a>&#x110000;</a>", false},
        {"a character reference of nine hex digits", "<a>&#x000000041;</a>", false},
        {"a declaration inside the document", "<a>x<?xml version=\"1.0\"?>y</a>", false},
        {"a second declaration", "<?xml version=\"1.0\"?><?XML version=\"1.0\"?><a/>", false},
        {"a tag holding an instruction", "<a b=\"<?x?>\"/>", false},
        {"a DOCTYPE with a declared entity in use", "<!DOCTYPE a [<!ENTITY b \"&b;\">]><a>&b;</a>", false},
        {"UTF-16 with a byte-order mark and a lone surrogate",
         std::string ("\xFF\xFE<\0a\0\x00\xD8/\0>\0", 12), false},
        {"UTF-16 cut within a unit", std::string ("\xFF\xFE<\0a\0/\0>", 9), false},
    };

    for (const auto& c : cases)
        EXPECT_EQ (safe (c.text), c.expected) << c.name;

    // What the parser then reads: the instruction is gone, the text around it kept.
    const std::string text = "<a>x<?p?>y<!-- & --></a>";
    const auto parsed = SafeXml::parse (text.data(), text.size());
    // Ends the test on a null result, since the next line reads through the pointer.
    ASSERT_NE (parsed, nullptr);
    EXPECT_EQ (parsed->getAllSubText(), "xy");
}

TEST (SafeXml, TablesInUtf16AndIso88591AreReadAsTheirText)
{
    // The address spells its umlaut as a character reference, which must come out the same in any
    // encoding, while the description carries the real characters.
    const auto table = TestConfig::makeTable (
        juce::CharPointer_UTF8 ("<ITEM enable=\"1\" osc_address=\"/pr&#xE4;s\" "
                                "description=\"Pr\xC3\xA4sentation \xE2\x80\x93 \xE2\x99\xAA\"/>"));

    const auto utf16 = [&table] (bool bigEndian)
    {
        juce::MemoryOutputStream out;
        const auto write = [&] (juce::uint16 unit)
        { bigEndian ? out.writeShortBigEndian ((short) unit) : out.writeShort ((short) unit); };

        // The byte-order mark goes first, through the same writer, so it comes out as FF FE or FE
        // FF to match the units after it.
        write (0xFEFF);

        // The declaration is changed to name the encoding in use. One unit per character is enough
        // because the highest character here is U+266A; one above U+FFFF would need a surrogate
        // pair.
        for (const auto c : table.replace ("UTF-8", "UTF-16"))
            write ((juce::uint16) c);

        return out.getMemoryBlock();
    };

    // Writes one byte per character, which is right up to U+00FF. Higher characters would be cut
    // off.
    const auto latin1 = [] (const juce::String& text)
    {
        juce::MemoryOutputStream out;

        for (const auto c : text)
            out.writeByte ((char) (juce::uint8) c);

        return out.getMemoryBlock();
    };

    // This table leaves out the dash and the note, U+2013 and U+266A, because ISO-8859-1 has no
    // place for them.
    const auto latin1Table = TestConfig::makeTable (juce::CharPointer_UTF8 (
        "<ITEM enable=\"1\" osc_address=\"/pr&#xE4;s\" description=\"Pr\xC3\xA4sentation\"/>"));

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        juce::String description;
    };

    const Case cases[] = {
        {"UTF-16, little-endian", utf16 (false),
         juce::CharPointer_UTF8 ("Pr\xC3\xA4sentation \xE2\x80\x93 \xE2\x99\xAA")},
        {"UTF-16, big-endian", utf16 (true),
         juce::CharPointer_UTF8 ("Pr\xC3\xA4sentation \xE2\x80\x93 \xE2\x99\xAA")},
        {"ISO-8859-1", latin1 (latin1Table.replace ("UTF-8", "ISO-8859-1")),
         juce::CharPointer_UTF8 ("Pr\xC3\xA4sentation")},
        {"latin1, in single quotes", latin1 (latin1Table.replace ("encoding=\"UTF-8\"", "encoding='latin1'")),
         juce::CharPointer_UTF8 ("Pr\xC3\xA4sentation")},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TestConfig::getTableFile().getParentDirectory().createDirectory();
        // A failed write would leave the previous case's file in place and make the checks below
        // meaningless, so the test stops here.
        ASSERT_TRUE (TestConfig::getTableFile().replaceWithData (c.bytes.getData(), c.bytes.getSize()));

        EXPECT_TRUE (TableDocument::isValidTableFile (TestConfig::getTableFile()));
        TableDocument::TableCopy copy;
        ASSERT_EQ (copy.load(), TableDocument::TableCopy::LoadResult::valid);
        // Exactly one row must be there before getRow (0) is used.
        ASSERT_EQ (copy.getNumRows(), 1);
        EXPECT_EQ (copy.getRow (0)->getStringAttribute ("description"), c.description);
        // The reference E4 has become the character itself, which is C3 A4 in UTF-8.
        EXPECT_EQ (copy.getRow (0)->getStringAttribute ("osc_address"),
                   juce::CharPointer_UTF8 ("/pr\xC3\xA4s"));
    }
}
