#pragma once

#include "engine/platform/Platform.h"
#include "panel/SettingsFile.h"

#include <juce_core/juce_core.h>

/** The program's settings, "Mirvane.stgs", held by their one owner: read once at start, kept
    here, and written from here. What another layer must remember between starts (the
    platform layer's approval token) is set here too, so no write is lost to a stale copy,
    whatever the order of the writes.

    Any thread may call it (the platform layer remembers from its own threads). */
class Settings final
{
public:
    /** The user's file, and the all-users file whose values stand in for names the user's
        file lacks (never written). */
    explicit Settings (juce::File fileToUse = SettingsFile::getFile(),
                       juce::File allUsersFileToUse = SettingsFile::getAllUsersFile());

    /** Reads the files. False when the user's file exists but cannot be read: the values are
        then empty, and the file is kept as it is until resetFile or save. */
    bool load();
    bool isFileUnreadable() const;

    /** "Reset File" for an unreadable file: copies it to a free backup name, removes it and
        loads again, so the values start empty. False when the file is still unreadable (the
        copy could not be made, and the file stays). */
    bool resetFile();

    /** The user's value, else the all-users value, else the default. */
    juce::String get (const juce::String& name, const juce::String& defaultValue = {}) const;
    void set (const juce::String& name, const juce::String& value);

    /** Writes every value, names this version does not use included. A file that could not be
        read is kept under a backup name first; when that copy or the write fails, the old
        file stays as it was and the result is false. */
    bool save();

    /** What the platform layer keeps between starts: values of this store, written to the
        file at once (while the file can be read; otherwise with the next save). */
    PlatformMemory getPlatformMemory();

    const juce::File& getFile() const noexcept { return file; }

private:
    bool saveLocked();

    const juce::File file, allUsersFile;
    mutable juce::CriticalSection lock;
    SettingsFile::Values values{false}, allUsersValues{false};
    bool unreadable = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Settings)
};
