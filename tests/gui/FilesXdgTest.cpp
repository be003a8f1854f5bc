// The program's folder on Linux: in $XDG_CONFIG_HOME when it names one, else in ~/.config; the
// table file and the settings file both live there.

#include "panel/SettingsFile.h"
#include "support/ScopedEnvironment.h"
#include "system/Files.h"
#include "table/TableDocument.h"

#include <gtest/gtest.h>

TEST (FilesXdgTest, TheDataFolderFollowsXdgConfigHomeOnlyWhenItIsAnAbsolutePath)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto elsewhere = home.getSiblingFile ("elsewhere");
    const auto elsewherePath = elsewhere.getFullPathName();

    struct Case
    {
        const char* name;
        const char* xdgConfigHome; // null: not set
        juce::File folder;
    };

    const Case cases[] = {
        {"absolute path", elsewherePath.toRawUTF8(), elsewhere.getChildFile ("Mirvane")},
        {"not set", nullptr, home.getChildFile (".config/Mirvane")},
        {"empty", "", home.getChildFile (".config/Mirvane")},
        {"relative path", "my-config", home.getChildFile (".config/Mirvane")},
    };

    for (const auto& c : cases)
    {
        const ScopedEnvironment xdgConfigHome ("XDG_CONFIG_HOME", c.xdgConfigHome);

        EXPECT_EQ (Files::getDataFolder(), c.folder) << c.name;
        EXPECT_EQ (TableDocument::getTableFile(), c.folder.getChildFile ("OscKeyTable.xml")) << c.name;
        EXPECT_EQ (SettingsFile::getFile(), c.folder.getChildFile ("Mirvane.stgs")) << c.name;
    }
}
