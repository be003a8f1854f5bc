#pragma once

#include "DriverOptions.h"

namespace Bench
{
/** Starts the receivers, measures them as the options say and prints the results; returns
    the driver's exit status. */
int runBenchmark (const Options& options);
} // namespace Bench
