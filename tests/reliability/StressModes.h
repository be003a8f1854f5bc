#pragma once

#include "StressOptions.h"

/** The runs of mirvane_osc_stress (see OscStress.cpp); each returns the exit status. */
int runHostile (const Options& options);
int runFlood (const Options& options);
int runNesting (const Options& options);
int runWildcards (const Options& options);
