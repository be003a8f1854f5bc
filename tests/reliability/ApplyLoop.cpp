/*
 * Runs the real panel in an endless edit-and-apply loop, and builds and checks the tables it works
 * on. The loop, makeTable and generationOf share one description text, so a file mixing two
 * generations shows up as a string mismatch.
 */
#include "ApplyLoop.h"

#include "panel/MainComponent.h"
#include "support/RecordingAdvertiser.h"
#include "support/RecordingPlatform.h"
#include "support/TestConfig.h"
#include "table/TableDocument.h"

#include <cstdio>

namespace ApplyLoop
{
namespace
{
constexpr int descriptionColumn = TableFormat::ColumnId::description;

// generationOf reads the number back out of this text, so the wording must change in both places.
juce::String descriptionFor (int generation, int row)
{
    return "generation " + juce::String (generation) + " row " + juce::String (row);
}
} // namespace

juce::String makeTable (int generation)
{
    std::vector<TableFixture::Row> rows;

    for (int row = 0; row < numRows; ++row)
        rows.push_back (TableFixture::Row ("/row/" + std::to_string (row), 'a')
                            .withDescription (descriptionFor (generation, row).toStdString()));

    return TestConfig::makeTable (rows);
}

int generationOf (const juce::File& tableFile)
{
    auto root = juce::XmlDocument::parse (tableFile);
    const auto sections = TableDocument::findSections (root.get());

    // With the count equal to numRows, the first child below cannot be null.
    if (! sections.isValid() || sections.data->getNumChildElements() != numRows)
        return -1;

    const auto first = sections.data->getFirstChildElement()->getStringAttribute ("description");
    // "generation 7 row 0" leaves "7 row 0", which parses as 7; without the marker the result is 0
    // and row 0 fails the comparison.
    const int generation = first.fromFirstOccurrenceOf ("generation ", false, false).getIntValue();
    int row = 0;

    // Rows must also be in order, since the expected row number advances with each item.
    for (auto* item : sections.data->getChildIterator())
        if (item->getStringAttribute ("description") != descriptionFor (generation, row++))
            return -1;

    return generation;
}

int run()
{
    auto shared = std::make_shared<RecordingPlatform::Shared>();
    Settings settings;
    settings.load();
    Session session (std::make_unique<RecordingPlatform> (shared));
    RecordingAdvertiser advertiser;
    MainComponent panel (session, settings, advertiser);
    auto& table = panel.getTable();

    for (int generation = 1;; ++generation)
    {
        for (int row = 0; row < numRows; ++row)
            table.setCellText (descriptionColumn, row, descriptionFor (generation, row));

        panel.getTableActions().apply();
        std::printf ("applied %d\n", generation);
        // Piped output is buffered, so a kill could otherwise lose lines for applies that had
        // returned.
        std::fflush (stdout);
    }
}
} // namespace ApplyLoop
