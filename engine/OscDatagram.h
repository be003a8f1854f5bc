#pragma once

#include <juce_osc/juce_osc.h>

#include <optional>
#include <vector>

/** Reading one received UDP datagram as OSC, strictly and without recursion.

    The framework's own reader accepts blobs whose size field lies, recurses once per bundle
    level (a single datagram can nest over 3000 bundles), and builds its strings from bytes
    that are not UTF-8, which overruns its string buffers. This reader takes a datagram only
    when every part of it is well formed, and hands its messages over in order, bundles
    unpacked (their time tags are ignored, as they always were).
*/
namespace OscDatagram
{
/** The messages of the datagram, or nothing when any part of it is broken: sizes that are
    not multiples of four or do not add up, strings without their zero and zero padding,
    type tags other than i, f, s, b and r, addresses that are empty, lack the leading "/" or
    hold anything but printable ASCII other than space and "#", string arguments that are not
    UTF-8. */
std::optional<std::vector<juce::OSCMessage>> read (const void* data, size_t size);
} // namespace OscDatagram
