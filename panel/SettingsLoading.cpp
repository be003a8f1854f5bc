#include "panel/SettingsLoading.h"

#include "table/Alerts.h"

namespace SettingsLoading
{
void offerReset (Settings& settings)
{
    // The alert comes back for as long as "Reset File" cannot move the file out of the way.
    while (settings.isFileUnreadable())
    {
        const auto result =
            Alerts::runWarning ("Error", "Invalid settings file. Try to import or reset the file.",
                                {{"Reset File", 1}, {"OK", 0}});

        if (result != 1)
            return;

        settings.resetFile();
    }
}
} // namespace SettingsLoading
