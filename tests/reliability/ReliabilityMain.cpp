// Entry of the reliability tests: as the panel tests' entry does, every test process gets
// its own configuration folders and JUCE's GUI support; besides, it enters a mount namespace
// of its own (as root), where tests can put a tiny or read-only file system under the
// program's data folder without touching the machine's.
//
// Started with --apply-loop, the process is instead the program under test for the kill
// tests: it edits and applies the table over and over until it is killed.

#include "ApplyLoop.h"
#include "support/TestConfig.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace ScopedMount
{
bool enterOwnMountNamespace();
}

namespace
{
juce::JUCEApplicationBase* createNoApplication()
{
    return nullptr;
}

class FreshFilesForEachTest final : public testing::EmptyTestEventListener
{
    void OnTestStart (const testing::TestInfo&) override { TestConfig::getDataFolder().deleteRecursively(); }
};

bool hasArgument (int argc, char** argv, const char* wanted)
{
    for (int i = 1; i < argc; ++i)
        if (juce::String (argv[i]).startsWith (wanted))
            return true;

    return false;
}
} // namespace

int main (int argc, char** argv)
{
    if (hasArgument (argc, argv, ApplyLoop::argument))
    {
        juce::JUCEApplicationBase::createInstance = &createNoApplication;
        juce::ScopedJuceInitialiser_GUI gui;
        return ApplyLoop::run();
    }

    testing::InitGoogleTest (&argc, argv);

    if (hasArgument (argc, argv, "--gtest_list_tests"))
        return RUN_ALL_TESTS();

    // Before any thread exists: a mount namespace cannot be entered by one thread alone.
    ScopedMount::enterOwnMountNamespace();

    TestConfig::useFreshFolders();
    testing::UnitTest::GetInstance()->listeners().Append (new FreshFilesForEachTest());

    juce::JUCEApplicationBase::createInstance = &createNoApplication;
    int result = 0;

    {
        juce::ScopedJuceInitialiser_GUI gui;
        result = RUN_ALL_TESTS();
    }

    juce::JUCEApplicationBase::createInstance = nullptr;
    TestConfig::removeFolders();
    return result;
}
