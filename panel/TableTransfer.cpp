#include "panel/TableTransfer.h"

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

    // Copy beside the target, then swap it in: a copy that fails half-way leaves the target as it was.
    juce::TemporaryFile temporary (target);

    if (source.copyFileTo (temporary.getFile()))
        temporary.overwriteTargetFileWithTemporary();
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
