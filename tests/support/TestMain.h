#pragma once

#include <functional>
#include <optional>

/** The entry every test program shares (TestMain.cpp): a fresh configuration folder for the
    process and for every test, and JUCE's GUI support set up the way a running application
    has it. A test program changes what happens around its tests with hooks it sets from a
    static initialiser of its own:

        namespace { const bool hooked = TestMain::setHooks ({...}); }
*/
namespace TestMain
{
struct Hooks
{
    /** Sees the command line first. A status ends the process with it instead of running the
        tests: a test program that is also the child process its tests start. */
    std::function<std::optional<int> (int argc, char** argv)> runInstead;

    /** Runs before the tests and before any thread exists; false ends the process with
        status 2 (the hook says why). Not called when the tests are only listed. */
    std::function<bool()> prepare;
};

/** Sets this test program's hooks; returns true. */
bool setHooks (Hooks hooks);

/** Runs the body with JUCE's GUI support as a running application has it. */
int withGuiSupport (const std::function<int()>& body);
} // namespace TestMain
