// mirvane_bench_driver: measures receivers of OSC messages that type keys, end to end.
//
// It owns the focused window on the X display (a thread of its own timestamps every
// KeyPress with CLOCK_MONOTONIC as soon as the X connection has data) and sends the
// benchmark's datagram to 127.0.0.1, timestamping every send on the same clock. Each
// receiver types a letter of its own, so several are measured side by side: the latency
// run sends to them in turn, one message every interval, and every receiver sees the same
// load on the machine. It starts the receivers itself, so it can time their start-up to a
// bound port and read their resident memory.
//
//   --receiver floor:PATH | mirvane:PATH:ROWS | mirvane-monitor:PATH:ROWS | shell
//                      (repeatable) the floor program; Mirvane with a table of ROWS rows (the
//                      matching row last), also with its monitor window open (opened with
//                      Ctrl+M through XTest: measure it alone, its window is found by name);
//                      or oscdump piped into a shell loop running xdotool
//   --work DIR         a scratch folder for configurations and logs
//   --messages N       the latency run: N messages for each receiver ...
//   --interval-us U    ... one message every U microseconds, to the receivers in turn
//   --rate-start R --rate-max R --rate-seconds S --refine K
//                      the rate ladder, for each receiver alone: doubling from R while no
//                      key press is lost and the receiver keeps up, then K bisection steps;
//                      a rate counts as sustained when one of two tries passes (the machine
//                      is shared, and one stall of another program can drop a datagram)
//   --memory-messages N   Mirvane: resident memory after this many more messages
//   --cpu-messages N   the receiver's CPU time per message over N messages at 5,000/s
//   --burst-messages N the key presses that arrive of N messages sent back to back, as fast as
//                      the sender can, to each receiver alone (not to the shell loop)
//
// Results go to stdout as "LABEL NAME VALUE" lines (LABEL: floor, mirvane-ROWS,
// mirvane-monitor-ROWS, shell);
// progress goes to stderr. The exit code is non-zero when a receiver did not start or
// never typed its key.

#include "DriverOptions.h"
#include "Run.h"

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>

int main (int argc, char** argv)
{
    Bench::Options options;

    if (! Bench::parseOptions (argc, argv, options))
    {
        std::fprintf (stderr, "usage: see the comment at the top of bench/Driver.cpp\n");
        return 2;
    }

    std::signal (SIGPIPE, SIG_IGN);
    prctl (PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); // wake-ups on time, for pacing

    return Bench::runBenchmark (options);
}
