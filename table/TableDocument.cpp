/*
 * Builds, checks, loads and saves the table as an XML tree. Loading parses the file through
 * SafeXml, finds the header and data elements in the tree and completes the header in memory;
 * saving turns the whole tree back into text for Files::replaceFileContent. The section pointers
 * in Sections and TableCopy own nothing and point into the tree, so they are valid only while it
 * lives.
 */
#include "table/TableDocument.h"

#include "system/Files.h"
#include "system/SafeXml.h"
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

    // A row from createNewRow has neither attribute, so readers must allow for key_mod and
    // key_data being absent.
    if (withModifierAndKey)
    {
        item->setAttribute (Attribute::modifiers, Modifier::shift);
        item->setAttribute (Attribute::key, "");
    }

    item->setAttribute (Attribute::compare, Compare::ignore);
    return item;
}
} // namespace

juce::File getTableFile()
{
    return Files::getDataFolder().getChildFile ("OscKeyTable.xml");
}

std::unique_ptr<juce::XmlElement> createDefaultDocument()
{
    auto root = std::make_unique<juce::XmlElement> (TableFormat::Element::root);
    // addChildElement makes the parent the owner, so each of these is added exactly once and the
    // root then frees the whole tree.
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

juce::Result writeDocument (const juce::XmlElement& document, const juce::File& file)
{
    juce::XmlElement::TextFormat format;
    format.customEncoding = "UTF-8";

    juce::MemoryOutputStream text;
    document.writeTo (text, format);
    return Files::replaceFileContent (file, text.getMemoryBlock());
}

juce::Result writeDefaultFile()
{
    auto folder = Files::getDataFolder();

    if (! folder.exists())
        folder.createDirectory();

    const auto file = getTableFile();

    if (const auto kept = Files::keepBackupCopy (file); kept.failed())
        return kept;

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

// Null passes through: a null root, or one without OSC_TO_KEY, gives null sections, so a failed
// parse can be handed over unchecked. The root's own tag name is not compared.
Sections findSections (juce::XmlElement* root)
{
    auto* oscToKey = findChildIgnoringCase (root, TableFormat::Element::table);

    if (oscToKey == nullptr)
        return {};

    return {findChildIgnoringCase (oscToKey, TableFormat::Element::header),
            findChildIgnoringCase (oscToKey, TableFormat::Element::data)};
}

void addMissingColumns (juce::XmlElement& header)
{
    namespace ColumnAttribute = TableFormat::ColumnAttribute;

    auto findColumn = [&header] (const char* name) -> juce::XmlElement*
    {
        for (auto* column : header.getChildIterator())
            if (column->getStringAttribute (ColumnAttribute::name) == name)
                return column;

        return nullptr;
    };

    if (findColumn (TableFormat::Attribute::key) == nullptr)
        return;

    // A column without an id reads as 0, which is no default id, so it never blocks one.
    auto idIsTaken = [&header] (int id)
    {
        for (auto* column : header.getChildIterator())
            if (column->getIntAttribute (ColumnAttribute::id) == id)
                return true;

        return false;
    };

    // The last default column found or added so far. The key stands before every addedWhenMissing
    // column and was found above, so this is set before the first insertion.
    juce::XmlElement* previous = nullptr;

    for (const auto& column : TableFormat::columns)
    {
        if (auto* present = findColumn (column.name))
        {
            previous = present;
            continue;
        }

        if (! column.addedWhenMissing)
            continue;

        int id = column.id;

        // Columns added earlier in the loop count too: if a foreign column holds id 9, the action
        // gets 10, and press_ms, whose default is 10, moves on to 11.
        while (idIsTaken (id))
            ++id;

        auto* added = new juce::XmlElement (TableFormat::Element::column);
        added->setAttribute (ColumnAttribute::id, juce::String (id));
        added->setAttribute (ColumnAttribute::name, column.name);
        added->setAttribute (ColumnAttribute::friendlyName, column.friendlyName);
        added->setAttribute (ColumnAttribute::width, juce::String (column.width));
        // Counting up to and including previous gives the index just behind it. With the first
        // seven default columns followed by the description, the key is the seventh child, so
        // place is 7 and the action lands between the two.
        int place = 0;

        for (auto* child : header.getChildIterator())
        {
            ++place;

            if (child == previous)
                break;
        }

        header.insertChildElement (added, previous != nullptr ? place : 0);
        previous = added;
    }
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

    // Only a missing file is replaced by the default; one that exists but does not parse is
    // reported as invalid below.
    if (! file.existsAsFile() && ! writeDefaultFile())
        return LoadResult::defaultFileNotWritten;

    // The assignment frees the old tree, so both pointers into it are cleared at once. After an
    // invalid load they stay null, and the copy reports no rows.
    tableDocument = SafeXml::parseFile (file);
    columnList = nullptr;
    dataList = nullptr;

    const auto sections = findSections (tableDocument.get());

    if (! sections.isValid())
        return LoadResult::invalid;

    columnList = sections.header;
    dataList = sections.data;
    addMissingColumns (*columnList);
    return LoadResult::valid;
}

juce::Result TableCopy::save() const
{
    if (tableDocument == nullptr)
        return juce::Result::ok();

    return writeDocument (*tableDocument, getTableFile());
}

juce::XmlElement* TableCopy::getRow (int rowNumber) const
{
    // A number past the last row gives null as well.
    return dataList != nullptr ? dataList->getChildElement (rowNumber) : nullptr;
}
} // namespace TableDocument
