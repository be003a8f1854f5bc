// The data folder on Linux and the other XDG desktops: in the user's configuration folder.

#include "system/Files.h"

namespace Files
{
juce::File getDataFolder()
{
    // The framework only ever looks in ~/.config, so XDG_CONFIG_HOME is honoured here, as
    // every desktop program does.
    const auto xdgConfigHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const auto configFolder = juce::File::isAbsolutePath (xdgConfigHome)
                                  ? juce::File (xdgConfigHome)
                                  : juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);

    return configFolder.getChildFile ("Mirvane");
}
} // namespace Files
