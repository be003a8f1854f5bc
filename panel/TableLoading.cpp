/*
 * Repeats alert, default file and load until the applied copy is no longer invalid, the user
 * declines or the write fails, and returns which of these happened so the caller can refresh what
 * it shows.
 */
#include "panel/TableLoading.h"

#include "table/Alerts.h"

namespace TableLoading
{
namespace
{
juce::String describeFailedWrite (const juce::File& file, const juce::Result& failure,
                                  const juce::String& consequence)
{
    // The failure's message comes without a full stop and the consequence is a whole sentence:
    // "...: the disk is full. Nothing was exported."
    return "Could not write \"" + file.getFullPathName() + "\": " + failure.getErrorMessage() + ". " +
           consequence;
}
} // namespace

Outcome offerReset (AppliedTable& table)
{
    bool wasReset = false;

    while (table.getLoadError() == AppliedTable::invalidFile)
    {
        const auto result = Alerts::runWarning (
            "Error", "OSC/Key translation file invalid! Try to reset file.", {{"Reset File", 1}, {"OK", 0}});

        if (result != 1)
            return Outcome::keptInvalid;

        if (const auto written = TableDocument::writeDefaultFile(); written.failed())
        {
            reportFailedWrite (TableDocument::getTableFile(), written, "The file was left as it is.");
            return Outcome::resetFailed;
        }

        wasReset = true;
        // This load renews the error the loop tests; without it the alert would return after a
        // successful reset.
        table.load();
    }

    if (table.getLoadError() != AppliedTable::noError)
        return Outcome::notWritten;

    return wasReset ? Outcome::reset : Outcome::usable;
}

Outcome reload (AppliedTable& table)
{
    table.load();
    return offerReset (table);
}

void reportFailedWrite (const juce::File& file, const juce::Result& failure, const juce::String& consequence)
{
    Alerts::runWarning ("Error", describeFailedWrite (file, failure, consequence), {{"OK", 0}});
}
} // namespace TableLoading
