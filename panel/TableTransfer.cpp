#include "panel/TableTransfer.h"

#include "system/Files.h"
#include "table/TableDocument.h"

namespace TableTransfer
{
namespace
{
bool isSameFile (const juce::File& a, const juce::File& b)
{
    return a.getFullPathName().equalsIgnoreCase (b.getFullPathName());
}

void copyReplacing (const juce::File& source, const juce::File& target)
{
    if (isSameFile (source, target) || ! source.existsAsFile())
        return;

    // Written beside the target, then swapped in: a copy that fails half-way, on a full disk
    // too, leaves the target as it was.
    juce::MemoryBlock content;

    if (source.loadFileAsData (content))
        Files::replaceFileContent (target, content);
}
} // namespace

ImportCheck checkImportSource (const juce::File& source)
{
    if (! source.existsAsFile())
        return ImportCheck::notAFile;

    return TableDocument::isValidTableFile (source) ? ImportCheck::accepted : ImportCheck::invalidTable;
}

void copyOverTableFile (const juce::File& source)
{
    copyReplacing (source, TableDocument::getTableFile());
}

bool canExportTo (const juce::File& target)
{
    return target.getParentDirectory().exists();
}

void copyTableFileTo (const juce::File& target)
{
    copyReplacing (TableDocument::getTableFile(), target);
}
} // namespace TableTransfer
