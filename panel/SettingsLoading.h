#pragma once

#include "panel/Settings.h"

/** What the user is told when the settings file cannot be read. */
namespace SettingsLoading
{
/** While the file cannot be read, shows the "Error" alert; its "Reset File" keeps the file
    under a backup name and starts with empty values, "OK" goes on with them and keeps the
    file until the settings are saved. */
void offerReset (Settings& settings);
} // namespace SettingsLoading
