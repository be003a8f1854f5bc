#include "support/ProgramSandbox.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace
{
long long nanosecondsNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

ProgramSandbox::ProgramSandbox (const std::string& folder)
    : root (folder)
{
    if (root.empty())
    {
        scratch = std::make_unique<SystemProbe::ScratchFolder>();
        root = scratch->path();
    }
    else
    {
        SystemProbe::makeFolders (root);
    }
}

ProgramSandbox::~ProgramSandbox()
{
    child.killAndWait();
}

bool ProgramSandbox::enterPrivateNetwork()
{
    privateNetwork = SystemProbe::enterPrivateNetwork();
    return privateNetwork;
}

bool ProgramSandbox::startDisplay()
{
    display = std::make_unique<SystemProbe::VirtualDisplay>();
    return display->start();
}

std::string ProgramSandbox::makeConfigFolder()
{
    SystemProbe::makeFolders (root + "/config/Mirvane");
    SystemProbe::makeFolders (root + "/home");
    return root + "/config/Mirvane";
}

bool ProgramSandbox::startProgram (const std::vector<std::string>& arguments, const std::string& logName,
                                   long stackKilobytes)
{
    child.killAndWait();
    logFile = root + "/" + logName;
    started = nanosecondsNow();
    return child.start (arguments, {"XDG_CONFIG_HOME=" + root + "/config", "HOME=" + root + "/home"},
                        stackKilobytes, logFile);
}

bool ProgramSandbox::startProcess (const std::vector<std::string>& arguments, const std::string& logName)
{
    child.killAndWait();
    logFile = root + "/" + logName;
    started = nanosecondsNow();
    return child.start (arguments, {}, 0, logFile);
}

long long ProgramSandbox::waitForBoundPort (int port, int timeoutMilliseconds)
{
    const auto deadline = started + (long long) timeoutMilliseconds * 1000000;

    while (nanosecondsNow() < deadline)
    {
        if (SystemProbe::udpSocket (port).found)
            return nanosecondsNow() - started;

        if (! child.isRunning())
            return -1;

        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }

    return -1;
}

std::string ProgramSandbox::lastLogLines (size_t count) const
{
    std::ifstream log (logFile);
    std::vector<std::string> lines;

    for (std::string line; std::getline (log, line);)
        lines.push_back (line);

    std::string text;

    for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        text += "  | " + lines[i] + "\n";

    return text;
}
