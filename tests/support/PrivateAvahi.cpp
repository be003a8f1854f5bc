#include "support/PrivateAvahi.h"

#include "support/ChildProcessLines.h"

#include <algorithm>
#include <ostream>

#include <signal.h>

namespace
{
using ChildProcessLines::readLine;

/** avahi-browse -p writes a name's spaces and punctuation as \DDD (decimal). */
juce::String unescape (const juce::String& text)
{
    juce::MemoryOutputStream bytes;
    const auto* raw = text.toRawUTF8();

    for (size_t i = 0; raw[i] != 0; ++i)
    {
        if (raw[i] == '\\' && juce::CharacterFunctions::isDigit (raw[i + 1]) &&
            juce::CharacterFunctions::isDigit (raw[i + 2]) && juce::CharacterFunctions::isDigit (raw[i + 3]))
        {
            bytes.writeByte (
                (char) ((raw[i + 1] - '0') * 100 + (raw[i + 2] - '0') * 10 + (raw[i + 3] - '0')));
            i += 3;
        }
        else
        {
            bytes.writeByte (raw[i]);
        }
    }

    return bytes.toUTF8();
}

bool runs (const char* command)
{
    juce::ChildProcess which;
    return which.start (juce::StringArray{"sh", "-c", juce::String ("command -v ") + command}) &&
           which.waitForProcessToFinish (5000) && which.getExitCode() == 0;
}
} // namespace

PrivateAvahi::PrivateAvahi()
{
    for (const auto* tool : {"dbus-daemon", "avahi-daemon", "avahi-browse", "avahi-publish", "unshare"})
    {
        if (! runs (tool))
        {
            problem =
                juce::String (tool) + " is not installed (Debian packages dbus, avahi-daemon, avahi-utils)";
            return;
        }
    }

    folder.createDirectory();
    folder.getChildFile ("avahi-daemon.conf")
        .replaceWithText ("[server]\n"
                          "allow-interfaces=lo\n"
                          "use-ipv4=yes\n"
                          "use-ipv6=no\n"
                          "enable-dbus=yes\n"
                          "ratelimit-burst=1000\n"
                          "[wide-area]\n"
                          "enable-wide-area=no\n"
                          "[publish]\n"
                          "publish-workstation=no\n"
                          "publish-hinfo=no\n");

    bus = std::make_unique<PrivateBus> (PrivateBus::Kind::system, folder);

    if (bus->getAddress().isEmpty())
    {
        problem = "dbus-daemon did not start a system bus of the test's own";
        return;
    }

    if (! startDaemon())
        problem = "avahi-daemon did not start in a mount namespace of its own (it needs root): " +
                  folder.getChildFile ("avahi-daemon.log").loadFileAsString().trim();
}

PrivateAvahi::~PrivateAvahi()
{
    for (auto& other : others)
        other->kill();

    daemon.kill();
    daemon.waitForProcessToFinish (5000);
    bus = nullptr;
    folder.deleteRecursively();
}

bool PrivateAvahi::startDaemon()
{
    const auto log = folder.getChildFile ("avahi-daemon.log");
    log.deleteFile();

    // /run is a fresh tmpfs in the daemon's own mount namespace, gone with it.
    const auto script =
        "echo $$ >'" + folder.getChildFile ("avahi-daemon.pid").getFullPathName() +
        "' && mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && exec avahi-daemon -f '" +
        folder.getChildFile ("avahi-daemon.conf").getFullPathName() +
        "' --no-drop-root --no-chroot --no-rlimits >'" + log.getFullPathName() + "' 2>&1";

    if (! daemon.start (juce::StringArray{"unshare", "-m", "--propagation", "private", "sh", "-c", script},
                        0))
        return false;

    const auto deadline = juce::Time::getMillisecondCounter() + 10000;

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        if (log.loadFileAsString().contains ("Server startup complete"))
            return true;

        if (! daemon.isRunning())
            return false;

        juce::Thread::sleep (20);
    }

    return false;
}

void PrivateAvahi::stopDaemon()
{
    daemon.kill();
    daemon.waitForProcessToFinish (5000);
}

void PrivateAvahi::freezeDaemon()
{
    if (const int pid = folder.getChildFile ("avahi-daemon.pid").loadFileAsString().getIntValue(); pid > 0)
        ::kill (pid, SIGSTOP);
}

void PrivateAvahi::thawDaemon()
{
    if (const int pid = folder.getChildFile ("avahi-daemon.pid").loadFileAsString().getIntValue(); pid > 0)
        ::kill (pid, SIGCONT);
}

std::vector<PrivateAvahi::Found> PrivateAvahi::browse (const juce::String& type) const
{
    juce::ChildProcess browser;
    std::vector<Found> found;

    if (! browser.start (juce::StringArray{"avahi-browse", "-rpt", type}))
        return found;

    const auto output = browser.readAllProcessOutput();
    juce::StringArray lines;
    lines.addLines (output);

    for (const auto& line : lines)
    {
        // =;interface;protocol;name;type;domain;host;address;port;txt
        juce::StringArray fields;
        fields.addTokens (line, ";", "");

        if (fields.size() < 9 || fields[0] != "=" || fields[2] != "IPv4")
            continue;

        const Found service{unescape (fields[3]), fields[8].getIntValue()};

        if (std::find (found.begin(), found.end(), service) == found.end())
            found.push_back (service);
    }

    std::sort (found.begin(), found.end(),
               [] (const Found& a, const Found& b)
               { return a.name < b.name || (a.name == b.name && a.port < b.port); });
    return found;
}

std::vector<PrivateAvahi::Found> PrivateAvahi::browseUntil (const juce::String& type,
                                                            const std::vector<Found>& expected,
                                                            int timeoutMilliseconds) const
{
    auto sorted = expected;
    std::sort (sorted.begin(), sorted.end(),
               [] (const Found& a, const Found& b)
               { return a.name < b.name || (a.name == b.name && a.port < b.port); });

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
    auto found = browse (type);

    while (found != sorted && juce::Time::getMillisecondCounter() < deadline)
    {
        juce::Thread::sleep (100);
        found = browse (type);
    }

    return found;
}

bool PrivateAvahi::publishOther (const juce::String& name, const juce::String& type, int port)
{
    auto publisher = std::make_unique<juce::ChildProcess>();

    if (! publisher->start (juce::StringArray{"avahi-publish", "-s", name, type, juce::String (port)},
                            juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return false;

    const bool established = readLine (*publisher).startsWith ("Established");
    others.push_back (std::move (publisher));
    return established;
}

std::ostream& operator<< (std::ostream& stream, const PrivateAvahi::Found& found)
{
    return stream << '"' << found.name << "\" port " << found.port;
}
