#pragma once

#include "support/TableFixture.h"

#include <juce_core/juce_core.h>

/** Each test process works in folders of its own: configuration, desktop and scratch. */
namespace TestConfig
{
/** Points XDG_CONFIG_HOME and HOME at new empty folders. */
void useFreshFolders();
void removeFolders();

juce::File getDataFolder(); // where the program keeps its files
juce::File getTableFile();
juce::File getSettingsFile();
juce::File getScratchFolder(); // for files a test makes for itself

/** Writes text to a file, creating its folder. */
void writeText (const juce::File& file, const juce::String& text);

/** A valid table file holding the given ITEM elements (as XML text; TableFixture builds them
    from fields). */
juce::String makeTable (const juce::String& items);

/** A valid table file holding these rows. */
juce::String makeTable (const std::vector<TableFixture::Row>& rows);

/** Writes the settings file with these names and values, in this order. */
void writeSettings (const std::vector<std::pair<std::string, std::string>>& values);
} // namespace TestConfig
