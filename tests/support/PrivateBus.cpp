#include "support/PrivateBus.h"

#include "support/ChildProcessLines.h"

PrivateBus::PrivateBus (Kind kind, const juce::File& folder)
{
    const juce::String type = kind == Kind::session ? "session" : "system";
    const auto config = folder.getChildFile (type + "-bus.conf");
    config.replaceWithText (
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>" +
        type +
        "</type>\n"
        "  <listen>unix:dir=" +
        folder.getFullPathName() +
        "</listen>\n"
        "  <auth>EXTERNAL</auth>\n"
        "  <policy context=\"default\">\n"
        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        "    <allow eavesdrop=\"true\"/>\n"
        "    <allow own=\"*\"/>\n"
        "  </policy>\n"
        "</busconfig>\n");

    if (daemon.start (juce::StringArray{"dbus-daemon", "--config-file=" + config.getFullPathName(),
                                        "--nofork", "--print-address"},
                      juce::ChildProcess::wantStdOut))
        address = ChildProcessLines::readLine (daemon).trim();

    if (address.isNotEmpty())
        environment = std::make_unique<ScopedEnvironment> (kind == Kind::session ? "DBUS_SESSION_BUS_ADDRESS"
                                                                                 : "DBUS_SYSTEM_BUS_ADDRESS",
                                                           address.toStdString());
}

PrivateBus::~PrivateBus()
{
    environment = nullptr;
    daemon.kill();
    daemon.waitForProcessToFinish (5000);
}
