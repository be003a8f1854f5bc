/*
 * Launches one receiver, in one of three forms chosen by the spec's kind, and answers questions
 * about its process through the sandbox. start() has to come first because it creates that
 * sandbox.
 */
#include "Receiver.h"

#include "BenchTable.h"

#include <fstream>
#include <vector>

namespace Bench
{
bool Receiver::start (const ReceiverSpec& spec, const std::string& work, int port)
{
    sandbox = std::make_unique<ProgramSandbox> (work + "/" + spec.label());
    const std::string letter (1, spec.letter);

    if (spec.kind == "floor")
        return sandbox->startProcess ({spec.binary, std::to_string (port), letter}, "output.log");

    if (spec.kind == "mirvane")
    {
        const auto config = sandbox->makeConfigFolder();
        // Each temporary stream closes at the end of its statement, so both files are written out
        // before the program starts.
        std::ofstream (config + "/OscKeyTable.xml") << BenchTable::makeDocument (spec.rows, spec.letter);
        std::ofstream (config + "/Mirvane.stgs") << BenchTable::makeSettings (port);
        return sandbox->startProgram ({spec.binary}, "output.log");
    }

    // Every other kind becomes a shell pipeline: each line from oscdump is split into fields, and
    // xdotool runs once for each line whose address and value both match.
    const auto script = "exec oscdump -L " + std::to_string (port) +
                        " | while read -r stamp path types value; do"
                        " if [ \"$path\" = " +
                        BenchTable::messageAddress +
                        " ] && [ \"$value\" = " + std::to_string (BenchTable::messageValue) +
                        " ]; then xdotool key " + letter + "; fi; done";
    return sandbox->startProcess ({"/bin/sh", "-c", script}, "output.log");
}

Nanos Receiver::waitForBoundPort (int port, Nanos timeout)
{
    // The sandbox counts in milliseconds: 30 * seconds becomes 30000.
    return sandbox->waitForBoundPort (port, (int) (timeout / millis));
}

long Receiver::processId() const
{
    return (long) sandbox->pid();
}

Nanos Receiver::cpuNanoseconds() const
{
    return sandbox->process().cpuNanoseconds();
}

long Receiver::residentKilobytes() const
{
    return SystemProbe::residentKilobytes (sandbox->pid());
}

void Receiver::stop()
{
    // Null if start() was never called; the destructor also comes through here.
    if (sandbox != nullptr)
        sandbox->stop();
}
} // namespace Bench
