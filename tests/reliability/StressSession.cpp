#include "StressSession.h"

#include "StressChecks.h"
#include "support/Network.h"
#include "support/TableFixture.h"

#include <chrono>
#include <cstdio>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

template <typename Condition>
bool waitUntil (Condition condition, int timeoutMilliseconds)
{
    const auto end = Clock::now() + std::chrono::milliseconds (timeoutMilliseconds);

    while (! condition())
    {
        if (Clock::now() > end)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    return true;
}
} // namespace

Session::Session (const Options& o, std::string table)
    : options (o)
    , tableText (std::move (table))
{
}

Session::~Session()
{
    sandbox.process().killAndWait();

    if (sender >= 0)
        close (sender);
}

bool Session::start()
{
    const bool privateNetwork = sandbox.enterPrivateNetwork();
    std::printf ("network: %s\n", privateNetwork ? "a namespace of our own" : "the shared loopback");

    if (! sandbox.startDisplay())
        return fail ("could not start Xvfb");

    window = std::make_unique<KeyRecorderWindow> ("Mirvane key sink",
                                                  KeyRecorderWindow::Placement{200, 200, 300, 100});
    const auto config = sandbox.makeConfigFolder();
    port = privateNetwork ? 9000 : Network::findFreePort();
    SystemProbe::writeFile (config + "/OscKeyTable.xml", tableText);
    SystemProbe::writeFile (config + "/Mirvane.stgs", TableFixture::settingsText (port));

    sender = socket (AF_INET, SOCK_DGRAM, 0);
    target.sin_family = AF_INET;
    target.sin_port = htons ((uint16_t) port);
    target.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    return launch();
}

bool Session::launch()
{
    if (! sandbox.startProgram ({options.program}, "program.log", options.stackKilobytes))
        return fail ("could not start " + options.program);

    if (sandbox.waitForBoundPort (port, 30000) < 0)
        return fail ("the program did not open its port " + std::to_string (port));

    if (! waitUntil ([&] { return window->isReady() && window->isWindowShown ("Mirvane", true); }, 30000))
        return fail ("the program's window did not appear");

    // The program's window may take the focus as it appears: focus ours until a probe
    // is typed into it.
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        window->focus();
        Events events;
        send (ReferenceTable::probe());

        if (collectUntilProbe (events, 3000))
        {
            baselineKilobytes = SystemProbe::residentKilobytes (sandbox.pid());
            std::printf ("program started: pid %d, port %d, %ld KiB resident\n", (int) sandbox.pid(), port,
                         baselineKilobytes);
            return true;
        }
    }

    return fail ("no probe reached the key window");
}

bool Session::send (const OscWire::Bytes& bytes, bool paced)
{
    if (paced)
        waitForRoom (bytes.size());

    const auto sent = sendto (sender, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*> (&target),
                              sizeof (target));
    return sent == (ssize_t) bytes.size();
}

bool Session::collectUntilProbe (Events& events, int timeoutMilliseconds)
{
    const auto end = Clock::now() + std::chrono::milliseconds (timeoutMilliseconds);

    while (Clock::now() < end && isProgramRunning())
    {
        window->collect (events, 50);

        if (events.size() >= 2 && events[events.size() - 2].press && events.back().keysym == "p" &&
            ! events.back().press && events[events.size() - 2].keysym == "p")
            return true;
    }

    return false;
}

Session::Answer Session::sendWithProbe (const OscWire::Bytes& datagram, int timeoutMilliseconds)
{
    send (datagram, true);
    send (ReferenceTable::probe(), true);

    Answer answer;
    Events events;
    answer.probed = collectUntilProbe (events, timeoutMilliseconds);
    std::string problem;
    StressChecks::pressesOf (events, answer.typed, problem);
    return answer;
}

void Session::waitForRoom (size_t size)
{
    static const long buffer = SystemProbe::defaultReceiveBufferBytes();
    const long limit = size > 1024 ? 0 : buffer / 4;
    const auto end = Clock::now() + std::chrono::seconds (30);

    while (SystemProbe::udpSocket (port).receiveQueueBytes > limit && Clock::now() < end)
        std::this_thread::sleep_for (std::chrono::microseconds (200));
}

bool Session::fail (const std::string& why)
{
    std::printf ("FAILED to set up: %s\n", why.c_str());
    return false;
}
