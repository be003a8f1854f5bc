#pragma once

#include "Clock.h"
#include "DriverOptions.h"
#include "support/ProgramSandbox.h"

#include <memory>
#include <string>

namespace Bench
{
/** A receiver process in a folder of its own under the work folder (its configuration and
    log), started in a process group of its own so all of it can be stopped. */
class Receiver
{
public:
    ~Receiver() { stop(); }

    bool start (const ReceiverSpec& spec, const std::string& work, int port);

    /** Waits until the port shows up as bound; returns the time from the start, or -1. */
    Nanos waitForBoundPort (int port, Nanos timeout);

    /** CPU time of all the receiver process's threads so far, in ns, from /proc. */
    Nanos cpuNanoseconds() const;

    /** The receiver's process. */
    long processId() const;

    /** Resident memory of the receiver process in kB, from /proc. */
    long residentKilobytes() const;

    void stop();

private:
    std::unique_ptr<ProgramSandbox> sandbox;
};
} // namespace Bench
