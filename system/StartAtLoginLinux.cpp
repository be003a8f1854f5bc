// Start at login on Linux and the other XDG desktops: an autostart desktop entry.

#include "system/StartAtLogin.h"

namespace StartAtLogin
{
namespace
{
juce::File autostartFile()
{
    return juce::File (
        autostartPath (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}),
                       juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName()));
}
} // namespace

bool isEnabled()
{
    const auto file = autostartFile();
    return file.existsAsFile() && ! isAutostartEntryHidden (file.loadFileAsString());
}

bool setEnabled (bool enabled)
{
    const auto file = autostartFile();

    if (! enabled)
        return ! file.exists() || file.deleteFile();

    const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile);

    return file.getParentDirectory().createDirectory().wasOk() &&
           file.replaceWithText (autostartEntry (program.getFullPathName()), false, false, "\n");
}
} // namespace StartAtLogin
