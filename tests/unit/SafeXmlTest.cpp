#include "table/SafeXml.h"
#include "engine/OscKeyTranslator.h"
#include "panel/TableLoading.h"
#include "support/AlertAnswerer.h"
#include "support/TestConfig.h"

#include <gtest/gtest.h>

namespace
{
std::string nested (int depth)
{
    std::string text;

    for (int i = 0; i < depth; ++i)
        text += "<a>";

    for (int i = 0; i < depth; ++i)
        text += "</a>";

    return text;
}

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
    for (const auto& content :
         {std::string ("<OSC_KEY_TRANSLATION><OSC_TO_KEY><HEADER/><DATA/></OSC_TO_KEY>\xFF"),
          "<OSC_KEY_TRANSLATION>" + nested (5000) + "</OSC_KEY_TRANSLATION>"})
    {
        TestConfig::getTableFile().getParentDirectory().createDirectory();
        TestConfig::getTableFile().replaceWithData (content.data(), content.size());

        AlertAnswerer answerer;
        answerer.answerWith ("OK");
        OscKeyTranslator translator;
        TableLoading::offerReset (translator);

        ASSERT_EQ (answerer.getSeenAlerts().size(), 1u);
        EXPECT_EQ (answerer.getSeenAlerts()[0].message,
                   "OSC/Key translation file invalid! Try to reset file.");
        EXPECT_EQ (translator.getLoadError(), OscKeyTranslator::invalidFile);

        juce::MemoryBlock kept;
        TestConfig::getTableFile().loadFileAsData (kept);
        EXPECT_EQ (kept, juce::MemoryBlock (content.data(), content.size()))
            << "OK leaves the file as it was";
    }
}
