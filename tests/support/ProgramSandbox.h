#pragma once

#include "support/SystemProbe.h"

#include <memory>
#include <string>
#include <vector>

/** The real program (or another receiver) started the way the tools that drive it need:
    optionally in a network namespace and on a virtual X display of this process's own, with
    a configuration folder of its own, its output in a log file, its start timed to a bound
    UDP port, and stopped with everything it started. Linux only; no JUCE. */
class ProgramSandbox
{
public:
    /** Works in this folder (made when missing and kept afterwards, for its logs), or in a
        new temporary folder that is removed with everything in it at the end. */
    explicit ProgramSandbox (const std::string& folder = {});
    ~ProgramSandbox();

    ProgramSandbox (const ProgramSandbox&) = delete;
    ProgramSandbox& operator= (const ProgramSandbox&) = delete;

    /** Moves this process into a network namespace of its own with the loopback up (see
        SystemProbe::enterPrivateNetwork: before any thread starts). False when not allowed. */
    bool enterPrivateNetwork();
    bool hasPrivateNetwork() const { return privateNetwork; }

    /** Starts an Xvfb of this process's own and sets DISPLAY. */
    bool startDisplay();

    const std::string& folder() const { return root; }

    /** Makes the program's configuration folder (XDG_CONFIG_HOME/Mirvane) and its home, and
        returns the first: the program's table and settings go there. */
    std::string makeConfigFolder();

    /** Starts the program with the configuration folder and home of this sandbox, its output
        going to the log file of this name in the folder. */
    bool startProgram (const std::vector<std::string>& arguments, const std::string& logName = "program.log",
                       long stackKilobytes = 0);

    /** Starts any process (in this environment) with its output in the named log file. */
    bool startProcess (const std::vector<std::string>& arguments, const std::string& logName);

    /** Waits until a UDP socket is bound to the port; returns the time from the start in ns,
        or -1 when the process ended or the time ran out first. */
    long long waitForBoundPort (int port, int timeoutMilliseconds);

    /** The last lines the process wrote to its log. */
    std::string lastLogLines (size_t count = 20) const;

    SystemProbe::Child& process() { return child; }
    const SystemProbe::Child& process() const { return child; }
    pid_t pid() const { return child.getPid(); }

    /** Asks the process (and all it started) to end, and kills what does not. */
    void stop() { child.stop(); }

private:
    std::string root;
    std::unique_ptr<SystemProbe::ScratchFolder> scratch;
    bool privateNetwork = false;
    std::unique_ptr<SystemProbe::VirtualDisplay> display;
    SystemProbe::Child child;
    long long started = 0;
    std::string logFile;
};
