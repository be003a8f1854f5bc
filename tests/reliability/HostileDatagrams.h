#pragma once

#include "support/OscWire.h"

#include <cstdint>
#include <random>

/** Datagrams that a careless or hostile sender could put on the program's port, built with
    knowledge of the OSC layout: broken strings and padding, bad or unknown type tags, element
    and blob sizes that are negative, huge or unaligned, bundles nested as deep as a datagram
    allows, addresses a concrete address may not hold, blobs and colours where a row expects
    data, empty and maximum-size datagrams, random bytes and flipped bits — mixed with valid
    messages. The same seed gives the same sequence. */
namespace HostileDatagrams
{
struct Datagram
{
    OscWire::Bytes bytes;
    const char* kind = "";
};

class Generator
{
public:
    explicit Generator (std::uint64_t seed);

    Datagram next();

    /** Only kinds that are cheap to send and handle (no maximum-size datagrams). */
    void leaveOutLargeDatagrams() { withLargeDatagrams = false; }

private:
    OscWire::Bytes validDatagram();
    OscWire::Bytes validBundle (int depthLeft);
    OscWire::Bytes truncated();
    OscWire::Bytes brokenPadding();
    OscWire::Bytes badTypeTags();
    OscWire::Bytes badElementSize();
    OscWire::Bytes badBlobSize();
    OscWire::Bytes deepNesting();
    OscWire::Bytes badAddress();
    OscWire::Bytes blobOrColourFirst();
    OscWire::Bytes tiny();
    OscWire::Bytes maximumSize();
    OscWire::Bytes randomBytes();
    OscWire::Bytes flippedBytes();
    OscWire::Bytes manyMessages();

    int below (int limit);
    std::int32_t strangeSize (std::int32_t honest);
    std::string rowAddress();

    std::mt19937_64 random;
    bool withLargeDatagrams = true;
};
} // namespace HostileDatagrams
