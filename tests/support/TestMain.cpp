// Test entry: every test process gets its own configuration folder and JUCE's GUI support,
// set up the way a running application has it.

#include "support/TestConfig.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
/** JUCE installs its forgiving X error handler and calls XInitThreads only when an
    application object can be created; a test process must look like one. */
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
} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    if (isListingTests (argc, argv))
        return RUN_ALL_TESTS();

    TestConfig::useFreshFolders();
    testing::UnitTest::GetInstance()->listeners().Append (new FreshFilesForEachTest());

    juce::JUCEApplicationBase::createInstance = &createNoApplication;
    juce::ScopedJuceInitialiser_GUI gui;

    const int result = RUN_ALL_TESTS();

    juce::JUCEApplicationBase::createInstance = nullptr;
    TestConfig::removeFolders();
    return result;
}
