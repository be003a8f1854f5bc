#include "panel/SettingsFile.h"

#include "table/SafeXml.h"
#include "table/TableDocument.h"

namespace SettingsFile
{
juce::PropertiesFile::Options options()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Mirvane";
    options.filenameSuffix = ".stgs";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;

    // Windows keeps the settings in the data folder already; elsewhere the framework would
    // choose a folder in the home directory, so name the data folder outright.
    if ((juce::SystemStats::getOperatingSystemType() & juce::SystemStats::Windows) == 0)
        options.folderName = TableDocument::getDataFolder().getFullPathName();

    return options;
}

bool canBeOpenedSafely (const juce::File& file)
{
    juce::FileInputStream stream (file);

    if (stream.openedOk() && stream.getTotalLength() >= 4)
    {
        char magic[4] = {};
        stream.read (magic, 4);

        if (std::memcmp (magic, "PROP", 4) == 0 || std::memcmp (magic, "CPRP", 4) == 0)
            return true; // the framework's binary form, read by its own reader
    }

    return SafeXml::isSafeToParse (file);
}
bool save (juce::PropertiesFile& settings)
{
    juce::XmlElement document ("PROPERTIES");
    const auto& values = settings.getAllProperties();

    for (int i = 0; i < values.size(); ++i)
    {
        auto* value = document.createNewChildElement ("VALUE");
        value->setAttribute ("name", values.getAllKeys()[i]);
        value->setAttribute ("val", values.getAllValues()[i]);
    }

    juce::MemoryOutputStream text;
    document.writeTo (text);

    const auto file = settings.getFile();
    file.getParentDirectory().createDirectory();

    if (! TableDocument::replaceFileContent (file, text.getMemoryBlock()))
        return false;

    settings.setNeedsToBeSaved (false);
    return true;
}
} // namespace SettingsFile
