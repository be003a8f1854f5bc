#pragma once

#include <juce_core/juce_core.h>

/** The program's folder and the safe ways to write and keep files in it, shared by the table
    file and the settings file.

    getDataFolder lives in system/Files<Platform>.cpp; the rest is the same everywhere. */
namespace Files
{
/** The folder "Mirvane" in the user's application-data folder, built anew on every call:
    %APPDATA%\Mirvane on Windows; on Linux $XDG_CONFIG_HOME/Mirvane when that variable holds an
    absolute path, else ~/.config/Mirvane. */
juce::File getDataFolder();

/** Replaces a file's content through a temporary file beside it. The file is replaced only
    when every byte reached the disk; otherwise it is left as it was. A folder in the file's
    place is never replaced.

    A failure says why in words for the user, to follow the file's name: "the disk is full",
    "the folder is read-only", "its folder does not exist", "a folder has its name", ... */
juce::Result replaceFileContent (const juce::File& file, const juce::MemoryBlock& content);

/** The name a copy of the file is kept under before the file is replaced by a default:
    "<name>.bak", or "<name>.1.bak", "<name>.2.bak" and so on when that exists already. */
juce::File getFreeBackupName (const juce::File& file);

/** Copies an existing file to its free backup name. Ok when the whole file was copied, or
    when there is no file to keep (missing, or a folder); a failure says why, as
    replaceFileContent does. */
juce::Result keepBackupCopy (const juce::File& file);
} // namespace Files
