#include "support/TestConfig.h"

#include "system/Files.h"
#include "table/TableDocument.h"

#include <cstdlib>

namespace TestConfig
{
namespace
{
juce::File root;
}

void useFreshFolders()
{
    root = juce::File::getSpecialLocation (juce::File::tempDirectory)
               .getNonexistentChildFile ("mirvane-test-", "", false);
    root.getChildFile ("config").createDirectory();
    root.getChildFile ("home").createDirectory();
    root.getChildFile ("scratch").createDirectory();

    setenv ("XDG_CONFIG_HOME", root.getChildFile ("config").getFullPathName().toRawUTF8(), 1);
    setenv ("HOME", root.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_DESKTOP_DIR", root.getChildFile ("home/Desktop").getFullPathName().toRawUTF8(), 1);
}

void removeFolders()
{
    if (root != juce::File())
    {
        root.setReadOnly (false, true);
        root.deleteRecursively();
    }
}

juce::File getDataFolder()
{
    return Files::getDataFolder();
}

juce::File getTableFile()
{
    return TableDocument::getTableFile();
}

juce::File getSettingsFile()
{
    return getDataFolder().getChildFile ("Mirvane.stgs");
}

juce::File getScratchFolder()
{
    return root.getChildFile ("scratch");
}

void writeText (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText (text, false, false, nullptr);
}

namespace
{
juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
} // namespace

juce::String makeTable (const juce::String& items)
{
    return fromUtf8 (TableFixture::tableTextAround (items.toStdString() + "\n"));
}

juce::String makeTable (const std::vector<TableFixture::Row>& rows)
{
    return fromUtf8 (TableFixture::tableText (rows));
}

void writeSettings (const std::vector<std::pair<std::string, std::string>>& values)
{
    writeText (getSettingsFile(), fromUtf8 (TableFixture::settingsText (values)));
}
} // namespace TestConfig
