// The data folder on Windows: in the user's roaming application data (%APPDATA%).

#include "system/Files.h"

namespace Files
{
juce::File getDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Mirvane");
}
} // namespace Files
