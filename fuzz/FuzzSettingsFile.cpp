// The settings file as a user, another tool or a crash leaves it.
//
// Input: the bytes of the settings file. It is read the way the program reads it, its two
// values are taken as the panel takes them, and, when it was readable, it is written back
// (unknown names included) and read again as the program does at its next start. Besides
// crashes and sanitizer reports, it stops when a value the program saved does not come back
// unchanged, or when the port in effect would change between runs.

#include "FuzzFolders.h"
#include "KnownBugs.h"

#include "panel/PortText.h"
#include "panel/SettingsFile.h"
#include "panel/SettingsFormat.h"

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

    const auto file = SettingsFile::getFile();
    file.getParentDirectory().createDirectory();
    check (file.replaceWithData (data, size), "cannot write the settings file");

    const auto values = SettingsFile::read (file);

    if (! values)
        return 0; // the program shows its alert here; the file stays as it is

    // The fields as the panel fills them, then what it stores at exit.
    const auto portText = PortText::toStored (values->getValue (SettingsFormat::Name::port, "8001"));
    const auto title = values->getValue (SettingsFormat::Name::windowTitle, {});

    auto written = *values;
    written.set (SettingsFormat::Name::port, PortText::toStored (portText));
    written.set (SettingsFormat::Name::windowTitle, title);
    check (SettingsFile::write (file, written), "a readable settings file could not be written back");

    const auto nextStart = SettingsFile::read (file);
    check (nextStart.has_value(), "the settings written at exit are unreadable at the next start");
    check (*nextStart == written, "a value changed between runs");
    check (PortText::parse (nextStart->getValue (SettingsFormat::Name::port, {})) ==
               PortText::parse (portText),
           "the port in effect changed between runs");
    check (nextStart->getValue (SettingsFormat::Name::windowTitle, {}) == title,
           "the window title changed between runs");
    return 0;
}
