// What the Windows tests add to the shared test entry: the tests empty the program's folder
// in the user's roaming AppData. That is the point of a throw-away Wine prefix; on a real
// Windows account it must be asked for.

#include "engine/platform/WineSupport.h"
#include "support/TestConfig.h"
#include "support/TestMain.h"

#include <cstdio>
#include <cstdlib>

namespace
{
bool mayUseTheDataFolder()
{
    if (WineSupport::isRunningUnderWine())
        return true;

    const auto* allowed = std::getenv ("MIRVANE_TESTS_MAY_CLEAR_APPDATA");

    if (allowed != nullptr && juce::String (allowed) == "1")
        return true;

    std::fprintf (stderr,
                  "These tests delete %s before every test. Run them under Wine, or set "
                  "MIRVANE_TESTS_MAY_CLEAR_APPDATA=1 on an account whose Mirvane files may go.\n",
                  TestConfig::getDataFolder().getFullPathName().toRawUTF8());
    return false;
}

[[maybe_unused]] const bool hooked = TestMain::setHooks ({nullptr, &mayUseTheDataFolder});
} // namespace
