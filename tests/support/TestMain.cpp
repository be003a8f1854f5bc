// Test entry: every test process gets its own configuration folder and JUCE's GUI support,
// set up the way a running application has it. Test programs of other platforms and needs
// change it through TestMain::Hooks.

#include "support/TestMain.h"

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

TestMain::Hooks& hooks()
{
    static TestMain::Hooks installed;
    return installed;
}
} // namespace

bool TestMain::setHooks (Hooks newHooks)
{
    hooks() = std::move (newHooks);
    return true;
}

int TestMain::withGuiSupport (const std::function<int()>& body)
{
    juce::JUCEApplicationBase::createInstance = &createNoApplication;
    int result = 0;

    {
        juce::ScopedJuceInitialiser_GUI gui;
        result = body();
    }

    juce::JUCEApplicationBase::createInstance = nullptr;
    return result;
}

int main (int argc, char** argv)
{
    if (hooks().runInstead)
        if (const auto status = hooks().runInstead (argc, argv))
            return *status;

    testing::InitGoogleTest (&argc, argv);

    if (isListingTests (argc, argv))
        return RUN_ALL_TESTS();

    if (hooks().prepare && ! hooks().prepare())
        return 2;

    TestConfig::useFreshFolders();
    testing::UnitTest::GetInstance()->listeners().Append (new FreshFilesForEachTest());

    const int result = TestMain::withGuiSupport ([] { return RUN_ALL_TESTS(); });

    TestConfig::removeFolders();
    return result;
}
