#include "system/StartAtLogin.h"

namespace StartAtLogin
{
namespace
{
/** One argument of a desktop entry's Exec key: in double quotes, with the characters the
    quoting reserves escaped, then with the backslashes and percent signs of the value itself
    escaped. Line breaks cannot be written and become spaces. */
juce::String quoteExecArgument (const juce::String& argument)
{
    juce::String quoted;

    for (auto character : argument)
    {
        if (character == '"' || character == '`' || character == '$' || character == '\\')
            quoted << '\\';

        quoted << juce::String::charToString (character == '\n' || character == '\r' ? ' ' : character);
    }

    return ("\"" + quoted + "\"").replace ("\\", "\\\\").replace ("%", "%%");
}
} // namespace

juce::String runCommand (const juce::String& executablePath)
{
    return executablePath.quoted() + " --hidden";
}

juce::String autostartPath (const juce::String& xdgConfigHome, const juce::String& home)
{
    const auto configHome =
        xdgConfigHome.startsWithChar ('/') ? xdgConfigHome : home.trimCharactersAtEnd ("/") + "/.config";

    return configHome.trimCharactersAtEnd ("/") + "/autostart/mirvane.desktop";
}

juce::String autostartEntry (const juce::String& executablePath)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Mirvane\n"
           "Comment=Turn incoming OSC messages into keystrokes in the focused window\n"
           "Exec=" +
           quoteExecArgument (executablePath) +
           " --hidden\n"
           "Icon=mirvane\n"
           "Terminal=false\n"
           "StartupNotify=false\n";
}

bool isAutostartEntryHidden (const juce::String& entryText)
{
    bool inMainGroup = false;

    for (const auto& rawLine : juce::StringArray::fromLines (entryText))
    {
        const auto line = rawLine.trim();

        if (line.startsWithChar ('['))
            inMainGroup = (line == "[Desktop Entry]");
        else if (inMainGroup && line.upToFirstOccurrenceOf ("=", false, false).trim() == "Hidden")
            return line.fromFirstOccurrenceOf ("=", false, false).trim() == "true";
    }

    return false;
}
} // namespace StartAtLogin
