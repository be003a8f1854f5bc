#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** The settings file, "Mirvane.stgs" beside the table file: names and their values as text,
    in the framework's properties format (XML: a PROPERTIES root holding one VALUE element per
    name, with attributes name and val; files in the framework's binary form are read too).
    The file is read and written here; the framework's XML parser sees its text only after
    SafeXml has checked it. */
namespace SettingsFile
{
/** Names and values in the order of the file. Names are matched with case. */
using Values = juce::StringPairArray;

/** "Mirvane.stgs" in the data folder, built anew on every call. */
juce::File getFile();

/** The all-users file whose values stand in for names the user's file lacks (on Windows, in
    the all-users application-data folder); none on other systems. The program never writes it. */
juce::File getAllUsersFile();

/** The values a file holds: empty for a missing file, nothing for a file that cannot be read
    (a folder, text that is not a PROPERTIES document or that the parser cannot take safely,
    a broken binary form). */
std::optional<Values> read (const juce::File& file);

/** The values of bytes as read from a settings file. */
std::optional<Values> read (const void* data, size_t size);

/** Writes the values in XML form, creating the folder when missing. The file is replaced only
    when the whole text was written; otherwise it stays as it was and the result is false. */
bool write (const juce::File& file, const Values& values);

} // namespace SettingsFile
