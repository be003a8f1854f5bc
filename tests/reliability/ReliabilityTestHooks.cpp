// What the reliability tests add to the shared test entry: before the tests the process
// enters a mount namespace of its own (as root), where tests can put a tiny or read-only file
// system under the program's data folder without touching the machine's.
//
// Started with --apply-loop, the process is instead the program under test for the kill
// tests: it edits and applies the table over and over until it is killed.

#include "ApplyLoop.h"
#include "support/TestMain.h"

#include <cstring>

namespace ScopedMount
{
bool enterOwnMountNamespace();
}

namespace
{
bool hasArgument (int argc, char** argv, const char* wanted)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], wanted, std::strlen (wanted)) == 0)
            return true;

    return false;
}

[[maybe_unused]] const bool hooked = TestMain::setHooks ({
    [] (int argc, char** argv) -> std::optional<int>
    {
        if (hasArgument (argc, argv, ApplyLoop::argument))
            return TestMain::withGuiSupport (&ApplyLoop::run);

        return std::nullopt;
    },
    []
    {
        // Before any thread exists: a mount namespace cannot be entered by one thread alone.
        ScopedMount::enterOwnMountNamespace();
        return true;
    },
});
} // namespace
