#include "support/SystemProbe.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <net/if.h>
#include <sched.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace SystemProbe
{
bool enterPrivateNetwork()
{
    if (unshare (CLONE_NEWNET) != 0)
        return false;

    const int handle = socket (AF_INET, SOCK_DGRAM, 0);

    if (handle < 0)
        return false;

    ifreq request{};
    std::strncpy (request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl (handle, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl (handle, SIOCSIFFLAGS, &request) == 0;
    close (handle);
    return up;
}

long residentKilobytes (pid_t pid)
{
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::strtol (line.c_str() + 6, nullptr, 10);

    return -1;
}

SocketState udpSocket (int port)
{
    SocketState state;
    char wanted[8];
    std::snprintf (wanted, sizeof (wanted), ":%04X", port);

    for (const char* path : {"/proc/net/udp", "/proc/net/udp6"})
    {
        std::ifstream table (path);
        std::string line;
        std::getline (table, line); // the column titles

        while (std::getline (table, line))
        {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout
            // inode ref pointer drops
            std::istringstream fields (line);
            std::string slot, local, remote, st, queues, timer, retransmits, uid, timeout, inode, ref,
                pointer;
            long drops = 0;
            fields >> slot >> local >> remote >> st >> queues >> timer >> retransmits >> uid >> timeout >>
                inode >> ref >> pointer >> drops;

            if (local.size() < 5 || local.compare (local.size() - 5, 5, wanted) != 0)
                continue;

            state.found = true;
            const auto colon = queues.find (':');
            state.receiveQueueBytes = std::strtol (queues.c_str() + colon + 1, nullptr, 16);
            state.drops = drops;
            return state;
        }
    }

    return state;
}

UdpCounters udpCounters()
{
    UdpCounters counters;
    std::ifstream snmp ("/proc/net/snmp");
    std::string names, values, line;

    while (std::getline (snmp, line))
    {
        if (line.rfind ("Udp:", 0) != 0)
            continue;

        if (names.empty())
        {
            names = line;
            continue;
        }

        values = line;
        break;
    }

    std::istringstream nameFields (names), valueFields (values);
    std::string name, value;

    while (nameFields >> name && valueFields >> value)
    {
        if (name == "InDatagrams")
            counters.inDatagrams = std::stol (value);
        else if (name == "InErrors")
            counters.inErrors = std::stol (value);
        else if (name == "RcvbufErrors")
            counters.receiveBufferErrors = std::stol (value);
    }

    return counters;
}

long defaultReceiveBufferBytes()
{
    std::ifstream file ("/proc/sys/net/core/rmem_default");
    long value = 212992;
    file >> value;
    return value;
}

//==============================================================================
Child::~Child()
{
    killAndWait();
}

bool Child::start (const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                   long stackKilobytes, const std::string& logFile)
{
    std::vector<std::string> entries;

    for (char** e = environ; *e != nullptr; ++e)
        entries.emplace_back (*e);

    for (const auto& extra : environment)
    {
        const auto name = extra.substr (0, extra.find ('=') + 1);
        entries.erase (std::remove_if (entries.begin(), entries.end(),
                                       [&] (const std::string& e) { return e.rfind (name, 0) == 0; }),
                       entries.end());
        entries.push_back (extra);
    }

    std::vector<char*> argv, envp;

    for (const auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));

    for (const auto& e : entries)
        envp.push_back (const_cast<char*> (e.c_str()));

    argv.push_back (nullptr);
    envp.push_back (nullptr);

    pid = fork();

    if (pid < 0)
        return false;

    if (pid == 0)
    {
        // A child never outlives the tool, however the tool ends; its group goes with it.
        prctl (PR_SET_PDEATHSIG, SIGKILL);
        setpgid (0, 0);

        if (stackKilobytes > 0)
        {
            rlimit limit{(rlim_t) stackKilobytes * 1024, (rlim_t) stackKilobytes * 1024};
            setrlimit (RLIMIT_STACK, &limit);
        }

        const int output =
            open (logFile.empty() ? "/dev/null" : logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        if (output >= 0)
        {
            dup2 (output, STDOUT_FILENO);
            dup2 (output, STDERR_FILENO);
        }

        execve (argv[0], argv.data(), envp.data());
        _exit (127);
    }

    setpgid (pid, pid);
    endDescription.clear();
    return true;
}

bool Child::isRunning()
{
    if (pid <= 0)
        return false;

    int status = 0;
    const auto result = waitpid (pid, &status, WNOHANG);

    if (result == 0)
        return true;

    if (result == pid)
    {
        if (WIFSIGNALED (status))
            endDescription = std::string ("killed by signal ") + strsignal (WTERMSIG (status));
        else
            endDescription = "exited with status " + std::to_string (WEXITSTATUS (status));
    }

    pid = -1;
    return false;
}

void Child::kill (int signal)
{
    if (pid > 0)
        ::kill (pid, signal);
}

void Child::killAndWait()
{
    if (pid <= 0)
        return;

    ::kill (-pid, SIGKILL);
    ::kill (pid, SIGKILL);
    int status = 0;
    waitpid (pid, &status, 0);
    pid = -1;
}

void Child::stop()
{
    if (pid <= 0)
        return;

    const auto group = pid;
    ::kill (-group, SIGTERM);

    for (int i = 0; i < 200 && isRunning(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    killAndWait();
    ::kill (-group, SIGKILL); // whatever else the group held (a shell pipeline's other processes)
}

long long Child::cpuNanoseconds() const
{
    long long total = 0;
    const auto tasks = "/proc/" + std::to_string (pid) + "/task";

    if (auto* folder = opendir (tasks.c_str()))
    {
        while (auto* entry = readdir (folder))
        {
            if (entry->d_name[0] == '.')
                continue;

            std::ifstream stat (tasks + "/" + entry->d_name + "/schedstat");
            long long onCpu = 0;

            if (stat >> onCpu)
                total += onCpu;
        }

        closedir (folder);
    }

    return total;
}

//==============================================================================
namespace
{
/** Whether an X server's lock file names a process that is no longer there: a server that was
    killed leaves its lock and socket files behind. */
bool namesAServerThatIsGone (const std::string& lockFile)
{
    std::ifstream lock (lockFile);
    long pid = 0;
    return (lock >> pid) && pid > 0 && ::kill ((pid_t) pid, 0) != 0 && errno == ESRCH;
}
} // namespace

VirtualDisplay::~VirtualDisplay()
{
    if (server.isRunning())
        kill();
}

bool VirtualDisplay::start (const std::vector<std::string>& extraArguments)
{
    arguments = extraArguments;

    for (int number = 140; number < 400; ++number)
    {
        const auto socketFile = socketFileOf (number), lockFile = lockFileOf (number);

        if (namesAServerThatIsGone (lockFile))
        {
            unlink (socketFile.c_str());
            unlink (lockFile.c_str());
        }

        if (access (socketFile.c_str(), F_OK) == 0 || access (lockFile.c_str(), F_OK) == 0)
            continue;

        if (startOn (number))
            return true;

        // Another server may have taken the number meanwhile: try the next one.
    }

    return false;
}

void VirtualDisplay::kill()
{
    server.killAndWait();

    // What a server that was killed leaves behind would keep the number taken.
    const auto number = std::stoi (displayName.substr (1));
    unlink (socketFileOf (number).c_str());
    unlink (lockFileOf (number).c_str());
}

bool VirtualDisplay::startAgain()
{
    return ! displayName.empty() && startOn (std::stoi (displayName.substr (1)));
}

bool VirtualDisplay::startOn (int number)
{
    const auto socketPath = socketFileOf (number);
    displayName = ":" + std::to_string (number);

    std::vector<std::string> command{"/usr/bin/Xvfb", displayName, "-screen", "0",
                                     "1280x1024x24",  "-nolisten", "tcp"};
    command.insert (command.end(), arguments.begin(), arguments.end());

    if (! server.start (command, {}))
        return false;

    for (int i = 0; i < 200 && server.isRunning(); ++i)
    {
        if (access (socketPath.c_str(), F_OK) == 0)
        {
            setenv ("DISPLAY", displayName.c_str(), 1);
            return true;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }

    return false;
}

//==============================================================================
ScratchFolder::ScratchFolder()
{
    const char* base = std::getenv ("TMPDIR");
    std::string pattern = std::string (base != nullptr ? base : "/tmp") + "/mirvane-reliability-XXXXXX";
    std::vector<char> buffer (pattern.begin(), pattern.end());
    buffer.push_back (0);

    if (mkdtemp (buffer.data()) != nullptr)
        folder = buffer.data();
}

ScratchFolder::~ScratchFolder()
{
    if (folder.empty())
        return;

    nftw (
        folder.c_str(), [] (const char* path, const struct stat*, int, FTW*) { return ::remove (path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

bool writeFile (const std::string& path, const std::string& text)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool> (out);
}

bool makeFolders (const std::string& path)
{
    for (size_t slash = path.find ('/', 1);; slash = path.find ('/', slash + 1))
    {
        const auto part = path.substr (0, slash);

        if (mkdir (part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;

        if (slash == std::string::npos)
            return true;
    }
}
} // namespace SystemProbe
