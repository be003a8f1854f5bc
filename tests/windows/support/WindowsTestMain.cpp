// Test entry of the Windows tests: JUCE's GUI support as a running application has it, and
// a fresh program data folder for every test.

#include "engine/platform/WineSupport.h"
#include "support/TestConfig.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>

namespace
{
juce::JUCEApplicationBase* createNoApplication()
{
    return nullptr;
}

/** Every test starts without the program's files, also when several run in one process. */
class FreshFilesForEachTest final : public testing::EmptyTestEventListener
{
    void OnTestStart (const testing::TestInfo&) override { TestConfig::getDataFolder().deleteRecursively(); }
};

bool isListingTests (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (juce::String (argv[i]).startsWith ("--gtest_list_tests"))
            return true;

    return false;
}

/** The tests empty the program's folder in the user's roaming AppData. That is the point of
    a throw-away Wine prefix; on a real Windows account it must be asked for. */
bool mayUseTheDataFolder()
{
    if (WineSupport::isRunningUnderWine())
        return true;

    const auto* allowed = std::getenv ("MIRVANE_TESTS_MAY_CLEAR_APPDATA");
    return allowed != nullptr && juce::String (allowed) == "1";
}
} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    if (isListingTests (argc, argv))
        return RUN_ALL_TESTS();

    if (! mayUseTheDataFolder())
    {
        std::fprintf (stderr,
                      "These tests delete %s before every test. Run them under Wine, or set "
                      "MIRVANE_TESTS_MAY_CLEAR_APPDATA=1 on an account whose Mirvane files may go.\n",
                      TestConfig::getDataFolder().getFullPathName().toRawUTF8());
        return 2;
    }

    TestConfig::useFreshFolders();
    testing::UnitTest::GetInstance()->listeners().Append (new FreshFilesForEachTest());

    juce::JUCEApplicationBase::createInstance = &createNoApplication;
    juce::ScopedJuceInitialiser_GUI gui;

    const int result = RUN_ALL_TESTS();

    juce::JUCEApplicationBase::createInstance = nullptr;
    TestConfig::removeFolders();
    return result;
}
