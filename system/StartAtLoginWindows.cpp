// Start at login on Windows: the per-user Run value of the registry.

#include "system/StartAtLogin.h"

namespace StartAtLogin
{
namespace
{
const juce::String runValue = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Mirvane";
}

bool isEnabled()
{
    return juce::WindowsRegistry::valueExists (runValue);
}

bool setEnabled (bool enabled)
{
    if (! enabled)
        return ! isEnabled() || juce::WindowsRegistry::deleteValue (runValue);

    const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    return juce::WindowsRegistry::setValue (runValue, runCommand (program.getFullPathName()));
}
} // namespace StartAtLogin
