#pragma once

#include "ReferenceTable.h"
#include "StressOptions.h"
#include "support/KeyRecorderWindow.h"
#include "support/OscWire.h"
#include "support/ProgramSandbox.h"

#include <memory>
#include <netinet/in.h>
#include <string>
#include <vector>

/** The program running on our table, the window it types into and a socket to send from. */
class Session
{
public:
    using Events = std::vector<KeyRecorderWindow::Event>;

    explicit Session (const Options& o, std::string table = ReferenceTable::fileText());
    ~Session();

    /** Moves into a network and display of our own, writes the program's files and starts it. */
    bool start();

    /** Starts the program (again) and waits until a probe types into our window. */
    bool launch();

    /** Sends one datagram; with pacing, first waits until the socket has room for it, so
        that the kernel drops nothing. */
    bool send (const OscWire::Bytes& bytes, bool paced = false);

    /** Collects key events until a probe's press and release have arrived; false when they
        did not come within the time (the program hangs, has died or lost its socket). */
    bool collectUntilProbe (Events& events, int timeoutMilliseconds);

    /** What one datagram typed, sent alone and followed by a probe. */
    struct Answer
    {
        bool probed = false;            // the probe came within the time
        std::vector<std::string> typed; // the keys pressed, the probe's last when it came
    };

    Answer sendWithProbe (const OscWire::Bytes& datagram, int timeoutMilliseconds);

    /** Takes the key events that have arrived so far. */
    void collect (Events& events) { window->collect (events, 20); }

    bool isProgramRunning() { return sandbox.process().isRunning(); }

    /** The last lines the program wrote to its standard output and error. */
    std::string programOutput() const { return sandbox.lastLogLines(); }
    std::string howProgramEnded() const { return sandbox.process().describeEnd(); }
    long residentKilobytes() const { return SystemProbe::residentKilobytes (sandbox.pid()); }
    SystemProbe::SocketState socketState() const { return SystemProbe::udpSocket (port); }
    bool hasPrivateNetwork() const { return sandbox.hasPrivateNetwork(); }

    long baselineKilobytes = 0;

private:
    void waitForRoom (size_t size);
    bool fail (const std::string& why);

    const Options& options;
    const std::string tableText;
    ProgramSandbox sandbox;
    std::unique_ptr<KeyRecorderWindow> window;
    int port = 0;
    int sender = -1;
    sockaddr_in target{};
};
