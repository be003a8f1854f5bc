#pragma once

#include "engine/OscMessage.h"

#include <optional>
#include <vector>

/** Reading one received UDP datagram as OSC, strictly and without recursion.

    A datagram is taken only when every part of it is well formed, and its messages are
    handed over in order, bundles unpacked (their time tags are ignored) however deep they
    nest. Every argument type of OSC 1.1 is read, arrays included.
*/
namespace OscDatagram
{
/** The messages of the datagram, or nothing when any part of it is broken: sizes that are
    not multiples of four or do not add up, strings without their zero and zero padding,
    unknown type tags, arrays that do not close, addresses that are empty, lack the leading
    "/" or hold anything but printable ASCII other than space and "#", string arguments
    that are not UTF-8. */
std::optional<std::vector<OscMessage>> read (const void* data, size_t size);
} // namespace OscDatagram
