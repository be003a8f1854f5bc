#include "system/Files.h"

namespace Files
{
namespace
{
/** Why a file that could not be created or filled was not written: a volume without room for
    it is full; a file that could not even be created where there is room is the folder's
    doing. The system's own words are the last resort. */
juce::String whyNotWritten (const juce::File& folder, juce::int64 bytesNeeded, bool created,
                            const juce::String& systemMessage)
{
    const auto bytesFree = folder.getBytesFreeOnVolume();

    if (bytesFree < bytesNeeded || bytesFree == 0)
        return "the disk is full";

    if (! created)
        return "the folder is read-only";

    return systemMessage.isNotEmpty() ? systemMessage : juce::String ("only part of it could be written");
}
} // namespace

juce::Result replaceFileContent (const juce::File& file, const juce::MemoryBlock& content)
{
    // A folder in the file's place is never replaced (some systems would delete it whole).
    if (file.isDirectory())
        return juce::Result::fail ("a folder has its name");

    const auto folder = file.getParentDirectory();

    if (! folder.isDirectory())
        return juce::Result::fail ("its folder does not exist");

    const auto size = (juce::int64) content.getSize();
    juce::TemporaryFile temporary (file);
    bool written = false;
    juce::String systemMessage;

    {
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk())
            return juce::Result::fail (
                whyNotWritten (folder, size, false, out.getStatus().getErrorMessage()));

        written = out.write (content.getData(), content.getSize());
        out.flush();
        systemMessage = out.getStatus().getErrorMessage();
    }

    // A full disk can take part of the text and report no error: swap in complete files only.
    if (! written || systemMessage.isNotEmpty() || temporary.getFile().getSize() != size)
        return juce::Result::fail (whyNotWritten (folder, size, true, systemMessage));

    if (! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("the file there could not be replaced");

    return juce::Result::ok();
}

juce::File getFreeBackupName (const juce::File& file)
{
    auto backup = file.getSiblingFile (file.getFileName() + ".bak");

    for (int number = 1; backup.exists(); ++number)
        backup = file.getSiblingFile (file.getFileName() + "." + juce::String (number) + ".bak");

    return backup;
}

juce::Result keepBackupCopy (const juce::File& file)
{
    if (! file.existsAsFile())
        return juce::Result::ok();

    juce::MemoryBlock content;

    if (! file.loadFileAsData (content) || (juce::int64) content.getSize() != file.getSize())
        return juce::Result::fail ("it could not be read for its backup copy");

    const auto backup = replaceFileContent (getFreeBackupName (file), content);
    return backup
               ? backup
               : juce::Result::fail ("its backup copy could not be made (" + backup.getErrorMessage() + ")");
}
} // namespace Files
