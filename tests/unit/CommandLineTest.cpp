// What the program does with its command-line arguments, and what it answers.

#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace
{
// Builds the expected result of one case. The defaulted parameters let a row leave out unknown
// arguments and newInstance unless it expects them.
CommandLine::Options options (bool help, bool version, bool hidden,
                              std::initializer_list<const char*> unknown = {}, bool newInstance = false)
{
    CommandLine::Options result;
    result.showHelp = help;
    result.showVersion = version;
    result.startHidden = hidden;
    result.newInstance = newInstance;

    // StringArray::add appends without looking for duplicates, so a case has to list its expected
    // arguments already reduced: {"-x", "--y"} for the input -x --y -x.
    for (auto* argument : unknown)
        result.unknown.add (argument);

    return result;
}
} // namespace

TEST (CommandLineTest, ArgumentsChooseHowTheProgramStarts)
{
    struct Case
    {
        const char* description;
        juce::StringArray arguments;
        CommandLine::Options expected;
    };

    // Only the exact spelling of an option sets a flag. Anything else that is not empty, such as a
    // near miss, a value after an equals sign or a file name, ends up in unknown as it was written
    // and leaves the flags alone.
    const Case cases[] = {
        {"no arguments: a normal start", {}, options (false, false, false)},
        {"--hidden", {"--hidden"}, options (false, false, true)},
        {"--hidden twice", {"--hidden", "--hidden"}, options (false, false, true)},
        {"--version", {"--version"}, options (false, true, false)},
        {"--help", {"--help"}, options (true, false, false)},
        {"-h", {"-h"}, options (true, false, false)},
        {"everything at once", {"--hidden", "--version", "--help"}, options (true, true, true)},
        {"empty arguments are skipped", {"", "--hidden", ""}, options (false, false, true)},
        {"an unknown option", {"--bogus"}, options (false, false, false, {"--bogus"})},
        {"unknown next to known", {"--bogus", "--hidden"}, options (false, false, true, {"--bogus"})},
        {"options are case sensitive", {"--HIDDEN"}, options (false, false, false, {"--HIDDEN"})},
        {"no short form of --hidden", {"-hidden"}, options (false, false, false, {"-hidden"})},
        {"no values after an equals sign", {"--hidden=1"}, options (false, false, false, {"--hidden=1"})},
        {"a plain argument, say a file", {"table.xml"}, options (false, false, false, {"table.xml"})},
        {"an argument with a space", {"my table.xml"}, options (false, false, false, {"my table.xml"})},
        {"Windows' slash form is not an option", {"/hidden"}, options (false, false, false, {"/hidden"})},
        {"--new-instance", {"--new-instance"}, options (false, false, false, {}, true)},
        {"--new-instance hidden", {"--hidden", "--new-instance"}, options (false, false, true, {}, true)},
        {"no short or single-dash form of --new-instance",
         {"-new-instance", "--newinstance", "--new_instance"},
         options (false, false, false, {"-new-instance", "--newinstance", "--new_instance"})},
        {"each unknown argument once, in order",
         {"-x", "--y", "-x"},
         options (false, false, false, {"-x", "--y"})},
    };

    for (const auto& c : cases)
    {
        const auto parsed = CommandLine::parse (c.arguments);
        EXPECT_EQ (parsed.showHelp, c.expected.showHelp) << c.description;
        EXPECT_EQ (parsed.showVersion, c.expected.showVersion) << c.description;
        EXPECT_EQ (parsed.startHidden, c.expected.startHidden) << c.description;
        EXPECT_EQ (parsed.newInstance, c.expected.newInstance) << c.description;
        // Joining makes the order count and lets a failure print both lists in full: -x|--y is not
        // equal to --y|-x.
        EXPECT_EQ (parsed.unknown.joinIntoString ("|"), c.expected.unknown.joinIntoString ("|"))
            << c.description;
        // The checks above name the field that differs; this one also exercises the comparison
        // operator of Options itself.
        EXPECT_TRUE (parsed == c.expected) << c.description;
    }
}

TEST (CommandLineTest, VersionAndHelpTexts)
{
    EXPECT_EQ (CommandLine::versionText ("1.1.0"), "Mirvane 1.1.0");

    const auto help = CommandLine::helpText ("mirvane");
    // The line break is part of the expected text, so nothing may follow [options] on the first
    // line, and the name passed in has to appear there.
    EXPECT_TRUE (help.startsWith ("Usage: mirvane [options]\n")) << help;

    // The line break and two spaces in front, and the space behind, demand that each option opens
    // a line of its own. A mention inside another option's description would not pass.
    for (auto* option : {"--hidden", "--new-instance", "--version", "--help"})
        EXPECT_TRUE (help.contains (juce::String ("\n  ") + option + " ")) << option;

    EXPECT_TRUE (help.contains ("shows the running copy's window and ends")) << help;
}

TEST (CommandLineTest, UnknownArgumentsAreNamedAndTheStartGoesOn)
{
    // Without unknown arguments the text is empty, not a sentence around an empty list.
    EXPECT_EQ (CommandLine::unknownArgumentsText ({}), "");
    EXPECT_EQ (CommandLine::unknownArgumentsText ({"--bogus"}),
               "Unknown option \"--bogus\" (ignored; --help lists the options). Mirvane starts as usual.");
    // Two arguments switch the wording to the plural, and each keeps its own quotes, so my file
    // still reads as one argument despite its space.
    EXPECT_EQ (
        CommandLine::unknownArgumentsText ({"-x", "my file"}),
        "Unknown options \"-x\", \"my file\" (ignored; --help lists the options). Mirvane starts as usual.");
}
