#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

/** OSC datagrams byte by byte, for tests that talk to the program over its socket:
    building messages and bundles (also broken ones), and a strict reader that says what a
    conforming receiver makes of a datagram. */
namespace OscWire
{
using Bytes = std::vector<std::uint8_t>;

/** The largest UDP payload over IPv4. */
constexpr size_t maxDatagramSize = 65507;

void appendInt32 (Bytes& out, std::int32_t value);
void appendUint64 (Bytes& out, std::uint64_t value);
void appendFloat32 (Bytes& out, float value);

/** The text, its terminating zero and the zeros that pad it to a multiple of four. */
void appendString (Bytes& out, const std::string& text);

/** The size, the bytes and the zeros that pad them to a multiple of four. */
void appendBlob (Bytes& out, const Bytes& blob);

/** The bytes of one argument, to put together the argument part of a message. */
Bytes int32 (std::int32_t value);
Bytes float32 (float value);
Bytes int64 (std::int64_t value);
Bytes float64 (double value);
Bytes string (const std::string& text);

/** The parts one after the other. */
Bytes concat (std::initializer_list<Bytes> parts);

Bytes message (const std::string& address, const std::string& typeTags = ",", const Bytes& arguments = {});
Bytes bundle (const std::vector<Bytes>& elements, std::uint64_t timeTag = 1);

/** A bundle holding a bundle holding ... the element, `depth` bundles in all. */
Bytes nestedBundle (const Bytes& innermost, int depth);

/** The deepest nesting of the element that still fits in one datagram. */
int deepestNestingThatFits (const Bytes& innermost);

/** One argument, any type of OSC 1.1; an array's brackets stand in the list as arguments. */
struct Argument
{
    char type = 0;
    std::int32_t intValue = 0;   // i, r, c, m
    std::int64_t int64Value = 0; // h, t
    float floatValue = 0.0f;     // f
    double doubleValue = 0.0;    // d
    std::string text;            // the bytes of s, S and b
};

struct Message
{
    std::string address;
    std::vector<Argument> arguments;
};

/** The messages of a datagram, bundles unpacked in order, when every part of it is well
    formed: padded strings, the type tags of OSC 1.1 with arrays that close, element sizes that are multiples of four and
    add up exactly, blobs that fit. Nothing when any part is broken. */
std::optional<std::vector<Message>> readStrictly (const std::uint8_t* data, size_t size);
} // namespace OscWire
