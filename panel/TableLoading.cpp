#include "panel/TableLoading.h"

#include "table/Alerts.h"

namespace TableLoading
{
Outcome offerReset (AppliedTable& table)
{
    while (table.getLoadError() == AppliedTable::invalidFile)
    {
        const auto result = Alerts::runWarning (
            "Error", "OSC/Key translation file invalid! Try to reset file.", {{"Reset File", 1}, {"OK", 0}});

        if (result != 1)
            return Outcome::keptInvalid;

        if (! TableDocument::writeDefaultFile())
            return Outcome::resetFailed;

        table.load();
    }

    return table.getLoadError() == AppliedTable::noError ? Outcome::usable : Outcome::notWritten;
}

Outcome reload (AppliedTable& table)
{
    table.load();
    return offerReset (table);
}
} // namespace TableLoading
