#include "StressOptions.h"

bool parseOptions (int argc, char** argv, Options& options)
{
    if (argc < 2)
        return false;

    options.mode = argv[1];

    for (int i = 2; i < argc; ++i)
    {
        const std::string name = argv[i];

        if (name == "--keep-going")
        {
            options.keepGoing = true;
            continue;
        }

        if (i + 1 >= argc)
            return false;

        const std::string value = argv[++i];

        if (name == "--program")
            options.program = value;
        else if (name == "--datagrams")
            options.datagrams = std::stol (value);
        else if (name == "--messages")
            options.messages = std::stol (value);
        else if (name == "--seed")
            options.seed = std::stoull (value);
        else if (name == "--batch")
            options.batch = std::stoi (value);
        else if (name == "--stack-kb")
            options.stackKilobytes = std::stol (value);
        else if (name == "--minutes")
            options.minutes = std::stod (value);
        else if (name == "--rss-growth-mb")
            options.rssGrowthKilobytes = std::stol (value) * 1024;
        else
            return false;
    }

    return ! options.program.empty() && (options.mode == "hostile" || options.mode == "flood" ||
                                         options.mode == "nesting" || options.mode == "wildcards");
}
