#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

/** The messages the program answers with, byte by byte: a pong for every ping, and, when the
    user asks for it, a note of each row that sent its keys. Built on the input thread, only
    when there is something to answer. */
namespace OscAnswers
{
using Bytes = std::vector<std::uint8_t>;

constexpr const char* pingAddress = "/mirvane/ping";
constexpr const char* pongAddress = "/mirvane/pong";
constexpr const char* sentAddress = "/mirvane/sent";

/** A pong for every /mirvane/ping of a well-formed datagram (bundles unpacked, in order): the
    ping's type tags and arguments byte for byte, under /mirvane/pong. */
std::vector<Bytes> pongs (const void* data, size_t size);

/** /mirvane/sent with the row's number (int32) and description (string). */
Bytes sent (int rowNumber, const juce::String& description);
} // namespace OscAnswers
