#include "support/HeadlessSway.h"

#include "engine/platform/WaylandConnection.h"

#include <wayland-client.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr const char* swayPath = "/usr/bin/sway";

const char* const swayConfig = "xwayland disable\n"
                               "output HEADLESS-1 resolution 1024x768\n";

/** The names of the Wayland sockets in a folder (not their lock files). */
std::vector<std::string> socketsIn (const std::string& folder)
{
    std::vector<std::string> names;

    if (auto* listing = opendir (folder.c_str()))
    {
        while (auto* entry = readdir (listing))
        {
            const std::string name = entry->d_name;

            if (name.rfind ("wayland-", 0) == 0 && name.find (".lock") == std::string::npos)
                names.push_back (name);
        }

        closedir (listing);
    }

    return names;
}

/** True once a client connected to the socket has its round trip answered. */
bool answers (const std::string& socketPath)
{
    auto* display = wl_display_connect (socketPath.c_str());

    if (display == nullptr)
        return false;

    const bool answered =
        WaylandConnection::roundtrip (*display, WaylandConnection::Wait (std::chrono::seconds (10)));
    wl_display_disconnect (display);
    return answered;
}
} // namespace

HeadlessSway::HeadlessSway()
    : runtime (std::make_unique<SystemProbe::ScratchFolder>())
{
    chmod (runtime->path().c_str(), 0700);
    SystemProbe::writeFile (runtime->path() + "/config", swayConfig);
}

HeadlessSway::~HeadlessSway()
{
    resume();
    sway.stop();
}

bool HeadlessSway::start (std::string& whyNot)
{
    if (access (swayPath, X_OK) != 0)
    {
        whyNot = "sway is not installed";
        return false;
    }

    std::vector<std::string> arguments;

    // sway refuses root: it runs as an unprivileged user, who owns its runtime folder.
    if (geteuid() == 0)
    {
        const auto* userName = std::getenv ("MIRVANE_WAYLAND_TEST_USER");
        const auto* user = getpwnam (userName != nullptr ? userName : "nobody");

        if (user == nullptr)
        {
            whyNot = "there is no user to run sway as (sway refuses root)";
            return false;
        }

        if (chown (runtime->path().c_str(), user->pw_uid, user->pw_gid) != 0 ||
            chown ((runtime->path() + "/config").c_str(), user->pw_uid, user->pw_gid) != 0)
        {
            whyNot = "the runtime folder cannot be given to the user sway runs as";
            return false;
        }

        arguments = {"/usr/bin/setpriv", "--reuid=" + std::to_string (user->pw_uid),
                     "--regid=" + std::to_string (user->pw_gid), "--clear-groups"};
    }

    // A socket left by a sway that was killed is taken again by the next one.
    for (const auto& name : socketsIn (runtime->path()))
        unlink ((runtime->path() + "/" + name).c_str());

    const auto& folder = runtime->path();
    arguments.insert (arguments.end(), {swayPath, "-c", folder + "/config"});

    if (! sway.start (arguments,
                      {"HOME=" + folder, "XDG_RUNTIME_DIR=" + folder, "LANG=C.UTF-8", "WLR_BACKENDS=headless",
                       "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman", "WAYLAND_DISPLAY=", "DISPLAY="},
                      0, folder + "/sway.log"))
    {
        whyNot = "sway could not be started";
        return false;
    }

    std::string found;

    for (int i = 0; i < 200 && found.empty() && sway.isRunning(); ++i)
    {
        if (const auto names = socketsIn (folder); ! names.empty())
            found = folder + "/" + names.front();
        else
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }

    if (found.empty() || ! answers (found))
    {
        whyNot = "sway did not start (see " + folder + "/sway.log)";
        return false;
    }

    if (! socketPath.empty() && found != socketPath)
    {
        whyNot = "sway took another socket: " + found;
        return false;
    }

    socketPath = found;
    return true;
}

void HeadlessSway::kill()
{
    resume();
    sway.killAndWait();
}

void HeadlessSway::pause()
{
    sway.kill (SIGSTOP);
    paused = true;
}

void HeadlessSway::resume()
{
    if (paused)
        sway.kill (SIGCONT);

    paused = false;
}

//==============================================================================================
void OnHeadlessSway::SetUp()
{
    std::string whyNot;

    if (! sway.start (whyNot))
        GTEST_SKIP() << "skipped: " << whyNot;

    waylandDisplay = std::make_unique<ScopedEnvironment> ("WAYLAND_DISPLAY", sway.getSocketPath());
}
