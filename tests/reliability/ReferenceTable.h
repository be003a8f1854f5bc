#pragma once

#include "support/OscWire.h"

#include <string>
#include <vector>

/** The translation table the socket tests give the program, and what it must type for a
    message: the key names (X keysyms) of the matching rows, in row order.

    Every row types its own letter, so a key that appears where it should not tells which
    row fired. The rows cover each data type and comparison kind, wildcards, a disabled row,
    a row with a malformed address and the lone "/", which must never type anything.
*/
namespace ReferenceTable
{
/** The table file's text. */
std::string fileText();

/** Another table, of rows with several stars in their one part: "*a*a*b" types "q" and
    "*a*a*a*a*c" types "r"; then "/normal", which types "n", and the probe row. */
std::string wildcardFileText();

/** The keys the program must type for one received message. */
std::vector<std::string> keysFor (const OscWire::Message& message);

/** The keys for every message of a datagram, in order; none when it is malformed. */
std::vector<std::string> keysFor (const OscWire::Bytes& datagram);

/** A message that types exactly one "p", used to learn that everything sent before it has
    been handled. */
OscWire::Bytes probe();
constexpr const char* probeKey = "p";

/** Valid messages that reach each row, for mixing between broken datagrams. */
std::vector<OscWire::Bytes> validMessages();
} // namespace ReferenceTable
