#pragma once

#include <juce_core/juce_core.h>

/** The program's command line: what the arguments ask for, and the texts it answers with.
    Pure functions; the application decides how to show the texts on each platform. */
namespace CommandLine
{
/** What a start with the given arguments does. */
struct Options
{
    /** "--help": show the help and end. Wins over everything else. */
    bool showHelp = false;
    /** "--version": show the version and end. */
    bool showVersion = false;
    /** "--hidden": start with the window hidden in the tray (minimised where there is no tray). */
    bool startHidden = false;
    /** "--new-instance": run a copy of its own even while one runs with the same configuration
        (without it, such a start hands over to the running copy and ends). */
    bool newInstance = false;
    /** Every argument that is no option of the program, in order, each once. */
    juce::StringArray unknown;

    bool operator== (const Options& other) const;
};

/** Reads the arguments (without the program's own name). Options are exact and case
    sensitive; empty arguments are skipped. Unknown arguments do not stop the start. */
Options parse (const juce::StringArray& arguments);

/** "Mirvane <version>". */
juce::String versionText (const juce::String& version);

/** The usage and the options, for the program started as programName. */
juce::String helpText (const juce::String& programName);

/** The message of a start that found a copy running with the same configuration, which did
    not answer. */
juce::String runningCopyDidNotAnswerText();

/** The message for arguments that are not options of the program (none: empty). */
juce::String unknownArgumentsText (const juce::StringArray& unknown);
} // namespace CommandLine
