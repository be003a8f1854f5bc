#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** Where and how the settings file is kept. */
namespace SettingsFile
{
/** The storage options of the settings: "Mirvane.stgs" beside the table file, XML form. */
juce::PropertiesFile::Options options();

/** True when the framework may open the file: it is missing, in the framework's binary
    form, or text its XML parser can take safely. */
bool canBeOpenedSafely (const juce::File& file);
/** Writes the settings in the framework's XML form, replacing the file only when the whole
    text was written (the framework's own save can leave a short file on a full disk). */
bool save (juce::PropertiesFile& settings);
} // namespace SettingsFile
