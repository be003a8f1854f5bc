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

juce::Result copyReplacing (const juce::File& source, const juce::File& target)
{
    if (isSameFile (source, target))
        return juce::Result::ok();

    // Written beside the target, then swapped in: a copy that fails half-way, on a full disk
    // too, leaves the target as it was.
    juce::MemoryBlock content;

    if (! source.existsAsFile() || ! source.loadFileAsData (content))
        return juce::Result::fail ("\"" + source.getFullPathName() + "\" could not be read");

    return Files::replaceFileContent (target, content);
}
} // namespace

ImportCheck checkImportSource (const juce::File& source)
{
    if (! source.existsAsFile())
        return ImportCheck::notAFile;

    return TableDocument::isValidTableFile (source) ? ImportCheck::accepted : ImportCheck::invalidTable;
}

juce::Result copyOverTableFile (const juce::File& source)
{
    return copyReplacing (source, TableDocument::getTableFile());
}

bool canExportTo (const juce::File& target)
{
    return target.getParentDirectory().exists();
}

juce::Result copyTableFileTo (const juce::File& target)
{
    return copyReplacing (TableDocument::getTableFile(), target);
}
} // namespace TableTransfer
