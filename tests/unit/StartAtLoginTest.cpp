// The texts and places of the start-at-login entries (the Windows Run value, the XDG
// autostart entry), which both platforms write.

#include "system/StartAtLogin.h"

#include <gtest/gtest.h>

TEST (StartAtLoginTest, TheRunValueQuotesTheProgramAndStartsItHidden)
{
    EXPECT_EQ (
        StartAtLogin::runCommand ("C:\\Users\\Ann Lee\\AppData\\Local\\Programs\\Mirvane\\Mirvane.exe"),
        "\"C:\\Users\\Ann Lee\\AppData\\Local\\Programs\\Mirvane\\Mirvane.exe\" --hidden");
}

TEST (StartAtLoginTest, TheAutostartEntryLivesInTheConfigurationFolder)
{
    struct Case
    {
        const char* xdgConfigHome;
        const char* home;
        const char* path;
    };

    const Case cases[] = {
        {"/home/ann/.config", "/home/ann", "/home/ann/.config/autostart/mirvane.desktop"},
        {"/srv/config/", "/home/ann", "/srv/config/autostart/mirvane.desktop"},
        {"", "/home/ann", "/home/ann/.config/autostart/mirvane.desktop"},
        {"", "/home/ann/", "/home/ann/.config/autostart/mirvane.desktop"},
        {"relative/config", "/home/ann",
         "/home/ann/.config/autostart/mirvane.desktop"}, // only absolute paths count
    };

    for (const auto& c : cases)
        EXPECT_EQ (StartAtLogin::autostartPath (c.xdgConfigHome, c.home), c.path)
            << "XDG_CONFIG_HOME \"" << c.xdgConfigHome << "\", home \"" << c.home << "\"";
}

TEST (StartAtLoginTest, TheAutostartEntryStartsTheProgramHidden)
{
    struct Case
    {
        const char* program;
        const char* exec;
    };

    // The Exec value as written in the file: the quoting of the Exec key, then the escapes
    // of a string value (a backslash doubles) and of field codes (a percent sign doubles).
    const Case cases[] = {
        {"/usr/bin/mirvane", "Exec=\"/usr/bin/mirvane\" --hidden"},
        {"/opt/My Tools/mirvane", "Exec=\"/opt/My Tools/mirvane\" --hidden"},
        {"/opt/100%/mirvane", "Exec=\"/opt/100%%/mirvane\" --hidden"},
        {"/opt/$HOME/mirvane", "Exec=\"/opt/\\\\$HOME/mirvane\" --hidden"},
        {"/opt/a\"b/mirvane", "Exec=\"/opt/a\\\\\"b/mirvane\" --hidden"},
        {"/opt/a\\b/mirvane", "Exec=\"/opt/a\\\\\\\\b/mirvane\" --hidden"},
    };

    for (const auto& c : cases)
    {
        const auto lines = juce::StringArray::fromLines (StartAtLogin::autostartEntry (c.program));
        EXPECT_EQ (lines[0], "[Desktop Entry]");
        EXPECT_TRUE (lines.contains ("Type=Application"));
        EXPECT_TRUE (lines.contains ("Name=Mirvane"));
        EXPECT_TRUE (lines.contains (c.exec)) << c.program << "\n" << lines.joinIntoString ("\n");
        EXPECT_FALSE (StartAtLogin::isAutostartEntryHidden (lines.joinIntoString ("\n")));
    }
}

TEST (StartAtLoginTest, AnEntryMarkedHiddenIsOff)
{
    struct Case
    {
        const char* text;
        bool hidden;
    };

    const Case cases[] = {
        {"[Desktop Entry]\nExec=mirvane\n", false},
        {"[Desktop Entry]\nExec=mirvane\nHidden=true\n", true},
        {"[Desktop Entry]\nHidden = true\n", true},
        {"[Desktop Entry]\nHidden=false\n", false},
        {"[Desktop Entry]\nX-Hidden=true\n", false},
        {"[Desktop Entry]\n[Desktop Action quit]\nHidden=true\n", false}, // another group's key
        {"", false},
    };

    for (const auto& c : cases)
        EXPECT_EQ (StartAtLogin::isAutostartEntryHidden (c.text), c.hidden) << c.text;
}
