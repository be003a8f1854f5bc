#include "table/TableDocument.h"

#include "table/SafeXml.h"
#include "table/TableFormat.h"

namespace TableDocument
{
namespace
{
/** A disabled row for "/" and any data; the first row of a new file also holds Shift and no key. */
std::unique_ptr<juce::XmlElement> makeEmptyRow (bool withModifierAndKey)
{
    using namespace TableFormat;
    auto item = std::make_unique<juce::XmlElement> (Element::row);
    item->setAttribute (Attribute::enable, disabledText);
    item->setAttribute (Attribute::address, "/");
    item->setAttribute (Attribute::data, "");
    item->setAttribute (Attribute::description, "");
    item->setAttribute (Attribute::dataType, DataType::ignoreType);

    if (withModifierAndKey)
    {
        item->setAttribute (Attribute::modifiers, Modifier::shift);
        item->setAttribute (Attribute::key, "");
    }

    item->setAttribute (Attribute::compare, Compare::ignore);
    return item;
}

/** The user's configuration folder. On Linux the framework only ever looks in ~/.config, so
    XDG_CONFIG_HOME is honoured here, as every desktop program does. */
juce::File getUserConfigFolder()
{
    const bool isWindows = (juce::SystemStats::getOperatingSystemType() & juce::SystemStats::Windows) != 0;
    const auto xdgConfigHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});

    if (! isWindows && juce::File::isAbsolutePath (xdgConfigHome))
        return juce::File (xdgConfigHome);

    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}
} // namespace

juce::File getDataFolder()
{
    return getUserConfigFolder().getChildFile ("Mirvane");
}

juce::File getTableFile()
{
    return getDataFolder().getChildFile ("OscKeyTable.xml");
}

std::unique_ptr<juce::XmlElement> createDefaultDocument()
{
    auto root = std::make_unique<juce::XmlElement> (TableFormat::Element::root);
    auto* oscToKey = new juce::XmlElement (TableFormat::Element::table);
    auto* header = new juce::XmlElement (TableFormat::Element::header);
    auto* data = new juce::XmlElement (TableFormat::Element::data);

    for (const auto& column : TableFormat::columns)
    {
        auto* element = header->createNewChildElement (TableFormat::Element::column);
        element->setAttribute (TableFormat::ColumnAttribute::id, juce::String (column.id));
        element->setAttribute (TableFormat::ColumnAttribute::name, column.name);
        element->setAttribute (TableFormat::ColumnAttribute::friendlyName, column.friendlyName);
        element->setAttribute (TableFormat::ColumnAttribute::width, juce::String (column.width));
    }

    data->addChildElement (makeEmptyRow (true).release());
    oscToKey->addChildElement (header);
    oscToKey->addChildElement (data);
    root->addChildElement (oscToKey);
    return root;
}

std::unique_ptr<juce::XmlElement> createNewRow()
{
    return makeEmptyRow (false);
}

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

bool writeDocument (const juce::XmlElement& document, const juce::File& file)
{
    juce::XmlElement::TextFormat format;
    format.customEncoding = "UTF-8";

    juce::MemoryOutputStream text;
    document.writeTo (text, format);
    return replaceFileContent (file, text.getMemoryBlock());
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

bool writeDefaultFile()
{
    auto folder = getDataFolder();

    if (! folder.exists())
        folder.createDirectory();

    const auto file = getTableFile();

    if (! keepBackupCopy (file))
        return false;

    return writeDocument (*createDefaultDocument(), file);
}

juce::XmlElement* findChildIgnoringCase (const juce::XmlElement* parent, juce::StringRef tagName)
{
    if (parent == nullptr)
        return nullptr;

    for (auto* child : parent->getChildIterator())
        if (child->getTagName().equalsIgnoreCase (tagName))
            return child;

    return nullptr;
}

Sections findSections (juce::XmlElement* root)
{
    auto* oscToKey = findChildIgnoringCase (root, TableFormat::Element::table);

    if (oscToKey == nullptr)
        return {};

    return {findChildIgnoringCase (oscToKey, TableFormat::Element::header),
            findChildIgnoringCase (oscToKey, TableFormat::Element::data)};
}

bool isValidTableFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return false;

    auto root = SafeXml::parseFile (file);
    return findSections (root.get()).isValid();
}

TableCopy::LoadResult TableCopy::load()
{
    const auto file = getTableFile();

    if (! file.existsAsFile() && ! writeDefaultFile())
        return LoadResult::defaultFileNotWritten;

    tableDocument = SafeXml::parseFile (file);
    columnList = nullptr;
    dataList = nullptr;

    const auto sections = findSections (tableDocument.get());

    if (! sections.isValid())
        return LoadResult::invalid;

    columnList = sections.header;
    dataList = sections.data;
    return LoadResult::valid;
}

bool TableCopy::save() const
{
    return tableDocument != nullptr && writeDocument (*tableDocument, getTableFile());
}

juce::XmlElement* TableCopy::getRow (int rowNumber) const
{
    return dataList != nullptr ? dataList->getChildElement (rowNumber) : nullptr;
}
} // namespace TableDocument
