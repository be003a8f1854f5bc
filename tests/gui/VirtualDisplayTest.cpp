// The virtual X servers the suites start: they leave nothing behind that would keep a display
// number taken, and they take the number of one that was killed without cleaning up.

#include "support/SystemProbe.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
std::string lockFileOf (const std::string& displayName)
{
    return SystemProbe::VirtualDisplay::lockFileOf (std::stoi (displayName.substr (1)));
}

std::string socketFileOf (const std::string& displayName)
{
    return SystemProbe::VirtualDisplay::socketFileOf (std::stoi (displayName.substr (1)));
}

bool exists (const std::string& path)
{
    return access (path.c_str(), F_OK) == 0;
}

/** The id of a process that has ended. */
pid_t endedProcess()
{
    const auto child = fork();

    if (child == 0)
        _exit (0);

    int status = 0;
    waitpid (child, &status, 0);
    return child;
}
} // namespace

TEST (VirtualDisplayTest, LeavesNoFilesBehindAndTakesTheNumberOfOneThatWasKilled)
{
    std::string name;

    {
        SystemProbe::VirtualDisplay display;
        ASSERT_TRUE (display.start());
        name = display.name();
        EXPECT_TRUE (exists (lockFileOf (name)));
    }

    EXPECT_FALSE (exists (lockFileOf (name))) << "the lock file of " << name << " was left behind";
    EXPECT_FALSE (exists (socketFileOf (name)));

    // What a server killed outright leaves: its lock file, with its process id, and its socket.
    std::ofstream (lockFileOf (name)) << "     " << endedProcess() << "\n";
    std::ofstream (socketFileOf (name)) << "";

    SystemProbe::VirtualDisplay next;
    ASSERT_TRUE (next.start());
    EXPECT_EQ (next.name(), name) << "the lowest number, which the killed server's files held";
}
