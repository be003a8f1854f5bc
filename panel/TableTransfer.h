#pragma once

#include <juce_core/juce_core.h>

/** The file side of Import and Export, after the user has chosen a file. */
namespace TableTransfer
{
enum class ImportCheck
{
    notAFile,     // missing, or a folder
    invalidTable, // does not parse, or lacks the sections a table needs
    accepted
};

ImportCheck checkImportSource (const juce::File& source);

/** Copies the chosen file over the table file (nothing when both are the same file). A
    failure says why the table file was not written; it is left as it was. */
juce::Result copyOverTableFile (const juce::File& source);

/** True when the export target's folder exists. */
bool canExportTo (const juce::File& target);

/** Copies the table file to the chosen place (nothing when both are the same file). A failure
    says why the target was not written; it is left as it was. */
juce::Result copyTableFileTo (const juce::File& target);
} // namespace TableTransfer
