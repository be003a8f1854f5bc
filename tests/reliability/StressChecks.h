#pragma once

#include "support/KeyRecorderWindow.h"
#include "support/OscWire.h"

#include <string>
#include <vector>

/** How the stress tool judges and reports what the program typed. */
namespace StressChecks
{
/** Up to count keys from this index, separated by spaces. */
std::string joined (const std::vector<std::string>& keys, size_t from = 0, size_t count = 40);

/** The first bytes of a datagram in hex, four to a group. */
std::string hexOf (const OscWire::Bytes& bytes, size_t limit = 96);

/** The key presses, checking that every press is released before the next one. */
bool pressesOf (const std::vector<KeyRecorderWindow::Event>& events, std::vector<std::string>& presses,
                std::string& problem);

/** Checks after a batch: the program typed what it should. */
struct BatchVerdict
{
    bool passed = true;
    std::string problem;
};

/** The keys typed against those due; with datagrams dropped by the kernel, every key typed
    must still be one that was due, in order. */
BatchVerdict checkTyped (const std::vector<std::string>& expected,
                         const std::vector<KeyRecorderWindow::Event>& events, long dropsDuringBatch);
} // namespace StressChecks
