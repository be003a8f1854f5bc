#include "panel/Settings.h"

#include "system/Files.h"

Settings::Settings (juce::File fileToUse, juce::File allUsersFileToUse)
    : file (std::move (fileToUse))
    , allUsersFile (std::move (allUsersFileToUse))
{
}

bool Settings::load()
{
    const auto read = SettingsFile::read (file);
    const auto allUsers = allUsersFile == juce::File() ? std::nullopt : SettingsFile::read (allUsersFile);

    const juce::ScopedLock scope (lock);
    unreadable = ! read.has_value();
    values = read.value_or (SettingsFile::Values (false));
    allUsersValues = allUsers.value_or (SettingsFile::Values (false));
    return ! unreadable;
}

bool Settings::isFileUnreadable() const
{
    const juce::ScopedLock scope (lock);
    return unreadable;
}

bool Settings::resetFile()
{
    // Without the copy the file stays, and reads as unreadable again.
    if (Files::keepBackupCopy (file))
        file.deleteFile();

    return load();
}

juce::String Settings::get (const juce::String& name, const juce::String& defaultValue) const
{
    const juce::ScopedLock scope (lock);

    for (const auto* source : {&values, &allUsersValues})
        if (source->containsKey (name))
            return (*source)[name];

    return defaultValue;
}

void Settings::set (const juce::String& name, const juce::String& value)
{
    const juce::ScopedLock scope (lock);
    values.set (name, value);
}

bool Settings::save()
{
    const juce::ScopedLock scope (lock);
    return saveLocked();
}

bool Settings::saveLocked()
{
    // Read again: a file that became readable meanwhile is written over without a copy.
    if (! SettingsFile::read (file) && ! Files::keepBackupCopy (file))
        return false;

    return SettingsFile::write (file, values);
}

PlatformMemory Settings::getPlatformMemory()
{
    return {[this] (const juce::String& name) { return get (name); },
            [this] (const juce::String& name, const juce::String& value)
            {
                const juce::ScopedLock scope (lock);
                values.set (name, value);

                // A file the user has not decided about yet is not touched: the value goes
                // out with the next save.
                if (! unreadable)
                    saveLocked();
            }};
}
