// The settings file as a user, another tool or a crash leaves it.
//
// Input: the bytes of the settings file. It is checked and read the way the program reads it (a
// properties file in XML form with the program's options), its two values are taken as the
// panel takes them, and, when it was readable, it is written back and read again as the
// program does at its next start. Besides crashes and sanitizer reports, it stops when a
// value the program saved does not come back unchanged.

#include "FuzzFolders.h"
#include "KnownBugs.h"

#include "panel/PortText.h"
#include "panel/SettingsFile.h"
#include "table/TableDocument.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void check (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "fuzz_settings_file: %s\n", what);
        std::abort();
    }
}

/** The panel's own options, except that nothing is saved by a timer (a fuzz process has no
    message loop); the panel saves explicitly at exit, as here. */
juce::PropertiesFile::Options programOptions()
{
    auto options = SettingsFile::options();
    options.millisecondsBeforeSaving = -1;
    return options;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    FuzzFolders::useOwnFolders ("settings");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (KnownBugs::shouldPassOver (data, size))
        return 0;

    const auto options = programOptions();
    const auto file = options.getDefaultFile();
    check (file.replaceWithData (data, size), "cannot write the settings file");

    // The panel lets the framework open only files that pass its safety check.
    if (! SettingsFile::canBeOpenedSafely (file))
        return 0;

    juce::PropertiesFile settings (options);

    if (! settings.reload())
        return 0; // the program shows its alert here; the file stays as it is

    const int port = settings.getIntValue ("osc_in_port", 8001);
    const auto portText = juce::String (port);
    const auto title = settings.getValue ("window_title", {});
    PortText::parse (portText);

    // What the panel does at exit: store the field texts and write the file.
    settings.setValue ("osc_in_port", portText.getIntValue());
    settings.setValue ("window_title", title);
    check (SettingsFile::save (settings), "a readable settings file could not be written back");

    juce::PropertiesFile nextStart (options);
    check (nextStart.reload(), "the settings written at exit are unreadable at the next start");
    check (nextStart.getIntValue ("osc_in_port", 8001) == port, "the port changed between runs");
    check (nextStart.getValue ("window_title", {}) == title, "the window title changed between runs");
    return 0;
}
