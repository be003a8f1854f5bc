#include "FuzzFolders.h"

#include "system/Files.h"

#include <cstdlib>
#include <unistd.h>

namespace FuzzFolders
{
namespace
{
juce::File& root()
{
    static juce::File folder;
    return folder;
}

void removeOwnFolders()
{
    root().deleteRecursively();
}
} // namespace

void useOwnFolders (const char* name)
{
    const juce::File shm ("/dev/shm");
    const auto base = shm.isDirectory() ? shm : juce::File::getSpecialLocation (juce::File::tempDirectory);
    root() = base.getChildFile (juce::String ("mirvane-fuzz-") + name + "-" + juce::String (getpid()));
    root().getChildFile ("config").createDirectory();
    root().getChildFile ("home").createDirectory();
    std::atexit (removeOwnFolders);

    setenv ("XDG_CONFIG_HOME", root().getChildFile ("config").getFullPathName().toRawUTF8(), 1);
    setenv ("HOME", root().getChildFile ("home").getFullPathName().toRawUTF8(), 1);
    Files::getDataFolder().createDirectory();
}
} // namespace FuzzFolders
