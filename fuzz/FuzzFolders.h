#pragma once

#include <juce_core/juce_core.h>

/** Each fuzz process keeps the program's files in a folder of its own in memory (/dev/shm
    when there is one), so a run never touches the user's configuration. */
namespace FuzzFolders
{
/** Points XDG_CONFIG_HOME and HOME at a new folder and creates the program's data folder. */
void useOwnFolders (const char* name);
} // namespace FuzzFolders
