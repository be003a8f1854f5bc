// Start at login on Linux: the XDG autostart entry is written, read back from the disk and
// removed, in the test's own configuration folder.

#include "support/TestConfig.h"
#include "system/StartAtLogin.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
juce::File autostartFile()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}))
        .getChildFile ("autostart/mirvane.desktop");
}

/** desktop-file-validate's complaints about the file; empty when it is valid. */
juce::String validationProblems (const juce::File& file)
{
    juce::ChildProcess validator;

    if (! validator.start (juce::StringArray{"desktop-file-validate", file.getFullPathName()}))
        return "desktop-file-validate did not start (is desktop-file-utils installed?)";

    const auto output = validator.readAllProcessOutput();
    return validator.getExitCode() == 0 && output.trim().isEmpty() ? juce::String() : output;
}
} // namespace

TEST (StartAtLoginXdgTest, TurningOnWritesAValidEntryThatStartsThisProgramHidden)
{
    const auto file = autostartFile();
    ASSERT_FALSE (StartAtLogin::isEnabled());

    ASSERT_TRUE (StartAtLogin::setEnabled (true));

    ASSERT_TRUE (file.existsAsFile());
    EXPECT_TRUE (StartAtLogin::isEnabled());
    EXPECT_EQ (validationProblems (file), "");

    const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    EXPECT_TRUE (
        juce::StringArray::fromLines (file.loadFileAsString()).contains ("Exec=\"" + program + "\" --hidden"))
        << file.loadFileAsString();

    // Turning on again rewrites the same entry.
    ASSERT_TRUE (StartAtLogin::setEnabled (true));
    EXPECT_TRUE (StartAtLogin::isEnabled());
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    ASSERT_TRUE (StartAtLogin::setEnabled (false));
    EXPECT_FALSE (file.exists());
    EXPECT_FALSE (StartAtLogin::isEnabled());

    // Turning off what is off succeeds.
    EXPECT_TRUE (StartAtLogin::setEnabled (false));
}

TEST (StartAtLoginXdgTest, TheStateIsReadFromTheDisk)
{
    const auto file = autostartFile();
    ASSERT_TRUE (StartAtLogin::setEnabled (true));

    ASSERT_TRUE (file.deleteFile()); // removed by hand
    EXPECT_FALSE (StartAtLogin::isEnabled());

    TestConfig::writeText (file, "[Desktop Entry]\nType=Application\nName=Mirvane\nExec=mirvane --hidden\n");
    EXPECT_TRUE (StartAtLogin::isEnabled()); // written by hand, or by another copy of the program

    TestConfig::writeText (file, file.loadFileAsString() + "Hidden=true\n");
    EXPECT_FALSE (StartAtLogin::isEnabled()); // the desktop's way of turning an entry off
}

TEST (StartAtLoginXdgTest, WithoutXdgConfigHomeTheEntryGoesIntoTheHomeFolder)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto file = home.getChildFile (".config/autostart/mirvane.desktop");
    unsetenv ("XDG_CONFIG_HOME");

    ASSERT_TRUE (StartAtLogin::setEnabled (true));
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_TRUE (StartAtLogin::isEnabled());

    ASSERT_TRUE (StartAtLogin::setEnabled (false));
    EXPECT_FALSE (file.exists());
}

TEST (StartAtLoginXdgTest, AnUnwritableFolderIsReportedAsAFailure)
{
    const auto configFolder = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}));
    TestConfig::writeText (configFolder.getChildFile ("autostart"), "a file where the folder should be");

    EXPECT_FALSE (StartAtLogin::setEnabled (true));
    EXPECT_FALSE (StartAtLogin::isEnabled());
}
