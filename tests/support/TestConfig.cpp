#include "support/TestConfig.h"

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
    return TableDocument::getDataFolder();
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

juce::String makeTable (const juce::String& items)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<OSC_KEY_TRANSLATION>
  <OSC_TO_KEY>
    <HEADER>
      <COLUMN columnId="1" name="enable" friendlyName="Enable" width="60"/>
      <COLUMN columnId="2" name="osc_address" friendlyName="OSC Address" width="200"/>
      <COLUMN columnId="3" name="osc_datatype" friendlyName="OSC Datatype" width="130"/>
      <COLUMN columnId="4" name="osc_data_compare" friendlyName="Compare Data" width="100"/>
      <COLUMN columnId="5" name="osc_data" friendlyName="OSC Data" width="80"/>
      <COLUMN columnId="6" name="key_mod" friendlyName="Key Modifier" width="120"/>
      <COLUMN columnId="7" name="key_data" friendlyName="Key" width="120"/>
      <COLUMN columnId="8" name="description" friendlyName="Description" width="200"/>
    </HEADER>
    <DATA>
)" + items +
           R"(
    </DATA>
  </OSC_TO_KEY>
</OSC_KEY_TRANSLATION>
)";
}
} // namespace TestConfig
