#include "app/CommandLine.h"

namespace CommandLine
{
bool Options::operator== (const Options& other) const
{
    return showHelp == other.showHelp && showVersion == other.showVersion &&
           startHidden == other.startHidden && newInstance == other.newInstance && unknown == other.unknown;
}

Options parse (const juce::StringArray& arguments)
{
    Options options;

    for (const auto& argument : arguments)
    {
        if (argument.isEmpty())
            continue;

        if (argument == "--help" || argument == "-h")
            options.showHelp = true;
        else if (argument == "--version")
            options.showVersion = true;
        else if (argument == "--hidden")
            options.startHidden = true;
        else if (argument == "--new-instance")
            options.newInstance = true;
        else
            options.unknown.addIfNotAlreadyThere (argument);
    }

    return options;
}

juce::String versionText (const juce::String& version)
{
    return "Mirvane " + version;
}

juce::String helpText (const juce::String& programName)
{
    return "Usage: " + programName +
           " [options]\n"
           "Turns OSC messages into keystrokes.\n"
           "\n"
           "Options:\n"
           "  --hidden        start with the window hidden in the tray (minimised where there is no tray)\n"
           "  --new-instance  start another copy even while one runs with the same settings (without\n"
           "                  it, a start while Mirvane runs shows the running copy's window and ends)\n"
           "  --version       show the version and end\n"
           "  --help          show this help and end\n";
}

juce::String runningCopyDidNotAnswerText()
{
    return "Mirvane is already running with the same settings, but it does not answer. "
           "Close it and start Mirvane again, or start a copy of its own with --new-instance.";
}

juce::String unknownArgumentsText (const juce::StringArray& unknown)
{
    if (unknown.isEmpty())
        return {};

    juce::StringArray quoted;

    for (const auto& argument : unknown)
        quoted.add (argument.quoted());

    return juce::String (unknown.size() == 1 ? "Unknown option " : "Unknown options ") +
           quoted.joinIntoString (", ") + " (ignored; --help lists the options). Mirvane starts as usual.";
}
} // namespace CommandLine
