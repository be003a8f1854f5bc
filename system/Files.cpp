#include "system/Files.h"

namespace Files
{
bool replaceFileContent (const juce::File& file, const juce::MemoryBlock& content)
{
    // A folder in the file's place is never replaced (some systems would delete it whole).
    if (file.isDirectory())
        return false;

    juce::TemporaryFile temporary (file);

    {
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk() || ! out.write (content.getData(), content.getSize()))
            return false;

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    // A full disk can take part of the text and report no error: swap in complete files only.
    if (temporary.getFile().getSize() != (juce::int64) content.getSize())
        return false;

    return temporary.overwriteTargetFileWithTemporary();
}

juce::File getFreeBackupName (const juce::File& file)
{
    auto backup = file.getSiblingFile (file.getFileName() + ".bak");

    for (int number = 1; backup.exists(); ++number)
        backup = file.getSiblingFile (file.getFileName() + "." + juce::String (number) + ".bak");

    return backup;
}

bool keepBackupCopy (const juce::File& file)
{
    if (! file.existsAsFile())
        return true;

    juce::MemoryBlock content;

    if (! file.loadFileAsData (content) || (juce::int64) content.getSize() != file.getSize())
        return false;

    return replaceFileContent (getFreeBackupName (file), content);
}
} // namespace Files
