#include "DriverOptions.h"

#include <cstdlib>
#include <sstream>

namespace Bench
{
namespace
{
bool parseReceiver (const std::string& text, ReceiverSpec& spec)
{
    std::vector<std::string> fields;
    std::stringstream stream (text);

    for (std::string field; std::getline (stream, field, ':');)
        fields.push_back (field);

    if (fields.empty())
        return false;

    spec.kind = fields[0];

    if (spec.kind == "mirvane-monitor")
    {
        spec.kind = "mirvane";
        spec.monitorOpen = true;
    }

    if (spec.kind == "shell")
        return fields.size() == 1;

    if (spec.kind == "floor" && fields.size() == 2)
    {
        spec.binary = fields[1];
        return true;
    }

    if (spec.kind == "mirvane" && fields.size() == 3)
    {
        spec.binary = fields[1];
        spec.rows = std::atoi (fields[2].c_str());
        return spec.rows > 0;
    }

    return false;
}

} // namespace

bool parseOptions (int argc, char** argv, Options& options)
{
    static const char letters[] = "xcvbnmqwertyuiop";

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];

        if (name == "--receiver")
        {
            ReceiverSpec spec;

            if (! parseReceiver (value, spec) || options.receivers.size() + 1 >= sizeof (letters))
                return false;

            spec.letter = letters[options.receivers.size()];
            options.receivers.push_back (spec);
        }
        else if (name == "--work")
            options.work = value;
        else if (name == "--messages")
            options.messages = std::atoi (value.c_str());
        else if (name == "--interval-us")
            options.intervalMicroseconds = std::atoi (value.c_str());
        else if (name == "--rate-start")
            options.rateStart = std::atof (value.c_str());
        else if (name == "--rate-max")
            options.rateMax = std::atof (value.c_str());
        else if (name == "--rate-seconds")
            options.rateSeconds = std::atof (value.c_str());
        else if (name == "--refine")
            options.refineSteps = std::atoi (value.c_str());
        else if (name == "--memory-messages")
            options.memoryMessages = std::atoi (value.c_str());
        else if (name == "--cpu-messages")
            options.cpuMessages = std::atoi (value.c_str());
        else if (name == "--burst-messages")
            options.burstMessages = std::atoi (value.c_str());
        else
            return false;
    }

    return (argc % 2) == 1 && ! options.receivers.empty() && options.messages > 0 &&
           options.intervalMicroseconds > 0;
}

} // namespace Bench
