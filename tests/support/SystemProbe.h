#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

/** What the kernel knows about a process and a UDP socket, read from /proc, and the
    processes a socket test needs around the program: its own network and X display. */
namespace SystemProbe
{
/** Moves this process (and the children it starts later) into a network namespace of its
    own with the loopback up, so that counters and ports are ours alone. Must be called
    before any thread is started. False when the system does not allow it. */
bool enterPrivateNetwork();

/** VmRSS of a process in KiB; -1 when it has gone. */
long residentKilobytes (pid_t pid);

struct SocketState
{
    bool found = false;
    long receiveQueueBytes = 0; // what the socket holds that the program has not read yet
    long drops = 0;             // datagrams the kernel threw away because the socket was full
};

/** The UDP socket bound to this port, from /proc/net/udp (IPv4) or else /proc/net/udp6. */
SocketState udpSocket (int port);

struct UdpCounters
{
    long inDatagrams = 0;
    long inErrors = 0;
    long receiveBufferErrors = 0;
};

/** The namespace's UDP counters, from /proc/net/snmp. */
UdpCounters udpCounters();

/** net.core.rmem_default: the receive buffer a socket gets unless it asks for another. */
long defaultReceiveBufferBytes();

/** A child process in a process group of its own, killed (SIGKILL) with all its group and
    reaped when this goes away. */
class Child
{
public:
    Child() = default;
    ~Child();
    Child (const Child&) = delete;
    Child& operator= (const Child&) = delete;

    /** Starts the program with extra environment entries ("NAME=value"); with a stack limit
        (KiB, 0 for none) the child runs with that RLIMIT_STACK, which also sets the size
        of the stacks of the threads it starts. Output goes to logFile when given. */
    bool start (const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                long stackKilobytes = 0, const std::string& logFile = {});

    pid_t getPid() const { return pid; }

    /** True while it runs; once it has ended, describes how. */
    bool isRunning();
    std::string describeEnd() const { return endDescription; }

    void kill (int signal);
    void killAndWait();

    /** Asks the whole group to end (SIGTERM), kills it after two seconds, and reaps the child. */
    void stop();

    /** CPU time of all the child's threads so far, in ns. */
    long long cpuNanoseconds() const;

private:
    pid_t pid = -1;
    std::string endDescription;
};

/** An Xvfb of our own on a free display number; sets DISPLAY for this process. */
class VirtualDisplay
{
public:
    /** Ends the server, and takes away the lock and socket files it would leave. */
    ~VirtualDisplay();

    /** Starts the server, with extra arguments ("-extension", "XTEST" leaves that out), on the
        lowest free display number from 140. A number is free when no lock file claims it, or
        when the server its lock file names is gone (its files are taken away first). */
    bool start (const std::vector<std::string>& extraArguments = {});
    std::string name() const { return displayName; }

    /** The files an X server of this display number keeps while it runs. */
    static std::string socketFileOf (int number) { return "/tmp/.X11-unix/X" + std::to_string (number); }
    static std::string lockFileOf (int number) { return "/tmp/.X" + std::to_string (number) + "-lock"; }

    /** Ends the server at once, as a crash would (its clients' connections break). */
    void kill();

    /** Starts the server again on the number it had, with the arguments it had. */
    bool startAgain();

private:
    bool startOn (int number);

    Child server;
    std::string displayName;
    std::vector<std::string> arguments;
};

/** A new empty folder under the temporary folder, removed with everything in it at the end. */
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;

    const std::string& path() const { return folder; }

private:
    std::string folder;
};

bool writeFile (const std::string& path, const std::string& text);
bool makeFolders (const std::string& path);
} // namespace SystemProbe
