// The tests' own writer of the table and settings files: what it writes, the program reads as
// the rows and values it was given, under the header a first run writes.

#include "support/TableFixture.h"
#include "panel/SettingsFile.h"
#include "support/TestConfig.h"
#include "system/SafeXml.h"
#include "table/TableDocument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using TableFixture::Row;
namespace Attribute = TableFormat::Attribute;

juce::String utf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

std::unique_ptr<juce::XmlElement> parse (const std::string& text)
{
    return SafeXml::parse (text.data(), text.size());
}
} // namespace

TEST (TableFixtureTest, TheProgramReadsEachRowAsGiven)
{
    using namespace TableFormat;
    const std::vector<Row> rows = {
        Row ("/go", 'x'),
        Row ("/fader", 'f')
            .withData (DataType::integer, Compare::greater, "5")
            .withModifiers (Modifier::ctrl | Modifier::shift)
            .withDescription ("a \"fader\" & <more>\n\tand 'quotes'"),
        Row ("/pr\xC3\xA4s", Key::arrowLeft)
            .withData (DataType::noData)
            .withDescription ("\xE2\x99\xAA")
            .disabled(),
        Row(),
    };

    TestConfig::writeText (TestConfig::getTableFile(), utf8 (TableFixture::tableText (rows)));

    TableDocument::TableCopy copy;
    ASSERT_EQ (copy.load(), TableDocument::TableCopy::LoadResult::valid);
    ASSERT_EQ (copy.getNumRows(), (int) rows.size());

    for (int i = 0; i < copy.getNumRows(); ++i)
    {
        SCOPED_TRACE (i);
        const auto& row = rows[(size_t) i];
        const auto* read = copy.getRow (i);

        EXPECT_EQ (read->getTagName(), Element::row);
        EXPECT_EQ (read->getNumAttributes(), 8);
        EXPECT_EQ (read->getBoolAttribute (Attribute::enable), row.enabled);
        EXPECT_EQ (read->getStringAttribute (Attribute::address), utf8 (row.address));
        EXPECT_EQ (read->getIntAttribute (Attribute::dataType, -1), row.dataType);
        EXPECT_EQ (read->getIntAttribute (Attribute::compare, -1), row.compare);
        EXPECT_EQ (read->getStringAttribute (Attribute::data), utf8 (row.data));
        EXPECT_EQ (read->getIntAttribute (Attribute::modifiers, -1), row.modifiers);
        EXPECT_EQ (read->getStringAttribute (Attribute::key), utf8 (row.key));
        EXPECT_EQ (read->getStringAttribute (Attribute::description), utf8 (row.description));
    }
}

TEST (TableFixtureTest, WritesTheHeaderAFirstRunWrites)
{
    const auto written = parse (TableFixture::tableText ({}));
    const auto byProgram = TableDocument::createDefaultDocument();
    ASSERT_NE (written, nullptr);

    EXPECT_EQ (written->getTagName(), byProgram->getTagName());

    const auto header = TableDocument::findSections (written.get()).header;
    const auto programHeader = TableDocument::findSections (byProgram.get()).header;
    ASSERT_NE (header, nullptr);
    EXPECT_TRUE (header->isEquivalentTo (programHeader, false)) << header->toString();
}

TEST (TableFixtureTest, TheProgramReadsTheSettingsAsGiven)
{
    const std::vector<std::pair<std::string, std::string>> values = {
        {"osc_in_port", "9123"},
        {"window_title", "Pr\xC3\xA4sentation \"1\" & <2>\t'3'"},
        {"monitor_bounds", "40 625 1180 330"},
        {"empty", ""},
    };

    const auto text = TableFixture::settingsText (values);
    const auto read = SettingsFile::read (text.data(), text.size());
    ASSERT_TRUE (read.has_value());
    ASSERT_EQ (read->size(), (int) values.size());

    for (int i = 0; i < read->size(); ++i)
    {
        EXPECT_EQ (read->getAllKeys()[i], utf8 (values[(size_t) i].first));
        EXPECT_EQ (read->getAllValues()[i], utf8 (values[(size_t) i].second));
    }

    EXPECT_EQ (TableFixture::settingsText (8001, "Deck"),
               TableFixture::settingsText ({{"osc_in_port", "8001"}, {"window_title", "Deck"}}));
}
