#include "table/TableDocument.h"

#include "table/SafeXml.h"

namespace TableDocument
{
namespace
{
struct DefaultColumn
{
    const char* name;
    const char* friendlyName;
    const char* width;
};

constexpr DefaultColumn defaultColumns[] = {
    {"enable", "Enable", "60"},
    {"osc_address", "OSC Address", "200"},
    {"osc_datatype", "OSC Datatype", "130"},
    {"osc_data_compare", "Compare Data", "100"},
    {"osc_data", "OSC Data", "80"},
    {"key_mod", "Key Modifier", "120"},
    {"key_data", "Key", "120"},
    {"description", "Description", "200"},
};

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
    auto root = std::make_unique<juce::XmlElement> ("OSC_KEY_TRANSLATION");
    auto* oscToKey = new juce::XmlElement ("OSC_TO_KEY");
    auto* header = new juce::XmlElement ("HEADER");
    auto* data = new juce::XmlElement ("DATA");

    int columnId = 1;

    for (const auto& column : defaultColumns)
    {
        auto* element = header->createNewChildElement ("COLUMN");
        element->setAttribute ("columnId", juce::String (columnId++));
        element->setAttribute ("name", column.name);
        element->setAttribute ("friendlyName", column.friendlyName);
        element->setAttribute ("width", column.width);
    }

    auto* item = new juce::XmlElement ("ITEM");
    item->setAttribute ("enable", "0");
    item->setAttribute ("osc_address", "/");
    item->setAttribute ("osc_data", "");
    item->setAttribute ("description", "");
    item->setAttribute ("osc_datatype", "5");
    item->setAttribute ("key_mod", "1");
    item->setAttribute ("key_data", "");
    item->setAttribute ("osc_data_compare", "7");

    data->addChildElement (item);
    oscToKey->addChildElement (header);
    oscToKey->addChildElement (data);
    root->addChildElement (oscToKey);
    return root;
}

std::unique_ptr<juce::XmlElement> createNewRow()
{
    auto item = std::make_unique<juce::XmlElement> ("ITEM");
    item->setAttribute ("enable", "0");
    item->setAttribute ("osc_address", "/");
    item->setAttribute ("osc_data", "");
    item->setAttribute ("description", "");
    item->setAttribute ("osc_datatype", "5");
    item->setAttribute ("osc_data_compare", "7");
    return item;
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
    auto* oscToKey = findChildIgnoringCase (root, "OSC_TO_KEY");

    if (oscToKey == nullptr)
        return {};

    return {findChildIgnoringCase (oscToKey, "HEADER"), findChildIgnoringCase (oscToKey, "DATA")};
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
