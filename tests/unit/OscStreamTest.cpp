// OSC packets over a byte stream: both framings read as the bytes arrive in any pieces, the
// framing recognised from the first byte, the limits that make a stream malformed, and what the
// encoder writes reading back as the same packets.

#include "engine/OscStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using OscStream::Framing;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t END = OscStream::slipEnd, ESC = OscStream::slipEsc, ESC_END = OscStream::slipEscEnd,
                       ESC_ESC = OscStream::slipEscEsc;

// Builds the size-prefix frame by hand, without OscStream::encode, so that the encoder can be
// compared with it.
Bytes sizePrefixed (const Bytes& packet)
{
    const auto size = packet.size();
    Bytes framed (packet.size() + 4);

    // The size goes out high byte first: the shifts are 24, 16, 8 and 0, and the cast keeps the
    // low eight bits. A packet of 12 bytes gets 0, 0, 0, 12.
    for (size_t i = 0; i < 4; ++i)
        framed[i] = (std::uint8_t) (size >> (24 - 8 * i));

    std::copy (packet.begin(), packet.end(), framed.begin() + 4);
    return framed;
}

Bytes join (std::initializer_list<Bytes> parts)
{
    // The sizes are added up first so that the vector never grows while it is filled; growing
    // would invalidate the iterator into it.
    size_t size = 0;

    for (const auto& part : parts)
        size += part.size();

    Bytes joined (size);
    auto at = joined.begin();

    // std::copy returns the place after the last byte written, which is where the next part
    // begins. An empty part leaves it unmoved.
    for (const auto& part : parts)
        at = std::copy (part.begin(), part.end(), at);

    return joined;
}

// OSC pads each string with zeros to a multiple of four, so "/a" and the type tags of a message
// without arguments take four bytes each.
const Bytes packetA{'/', 'a', 0, 0, ',', 0, 0, 0};
// The address "/bc", the type tag for one int32 and the value 7, high byte first: 4 + 4 + 4 = 12
// bytes.
const Bytes packetB{'/', 'b', 'c', 0, ',', 'i', 0, 0, 0, 0, 0, 7};
// Holds both bytes SLIP escapes.
const Bytes packetWithSpecials{'/', 'x', 0, 0, ',', 'b', 0, 0, 0, 0, 0, 2, END, ESC, 0, 0};
// The 16 bytes of the packet become 20: an END on either side, and two bytes in place of each of
// the two special ones.
const Bytes slipOfSpecials{END, '/', 'x', 0,   0,       ',', 'b',     0, 0, 0,
                           0,   0,   2,   ESC, ESC_END, ESC, ESC_ESC, 0, 0, END};

struct Outcome
{
    std::vector<Bytes> packets;
    // Starts true because decode only joins results to it with "and": one failed feed leaves it
    // false for good.
    bool wellFormed = true;
    Framing framing = Framing::recognise;
};

/** Feeds the stream in pieces of these sizes (the rest in one piece). */
Outcome decode (Framing framing, const Bytes& stream, std::vector<size_t> pieces = {})
{
    OscStream::Decoder decoder (framing);
    Outcome outcome;
    size_t at = 0;
    // The added size covers whatever is left, since each piece is cut to the bytes remaining. With
    // no pieces given the whole stream is one read; with {2, 5, 7} and 28 bytes the last read has
    // 14.
    pieces.push_back (stream.size());

    for (const auto piece : pieces)
    {
        const auto size = std::min (piece, stream.size() - at);
        // The feed stands left of the "and", so the decoder goes on being fed after a failure.
        // That is how the cases can show that nothing more is read from a malformed stream. Each
        // packet is copied, so the outcome does not depend on the decoder's buffer.
        outcome.wellFormed = decoder.feed (stream.data() + at, size,
                                           [&] (const std::uint8_t* data, size_t packetSize)
                                           { outcome.packets.emplace_back (data, data + packetSize); }) &&
                             outcome.wellFormed;
        at += size;
    }

    // Asked after the last byte, because a decoder started with recognise reports another framing
    // once it has seen a first byte.
    outcome.framing = decoder.getFraming();
    return outcome;
}

std::vector<size_t> bytesOneByOne (size_t count)
{
    return std::vector<size_t> (count, 1);
}

// The filler 'x' is not a byte that SLIP escapes, so a frame can be made by putting an END on
// either side.
Bytes bigPacket (size_t size)
{
    Bytes packet (size, 'x');
    return packet;
}

// The cases fill these members by position, so their order here must match the order in the table.
struct Case
{
    const char* name;
    Framing framing;
    Bytes stream;
    std::vector<size_t> pieces;
    std::vector<Bytes> expected;
    bool wellFormed;
    Framing recognised;
};
} // namespace

TEST (OscStream, ReadsPacketsAsTheCasesSay)
{
    // One byte over the limit and exactly at it: together they pin the limit from both sides.
    const auto overLimit = bigPacket (OscStream::maxPacketSize + 1);
    const auto atLimit = bigPacket (OscStream::maxPacketSize);
    Bytes slipOverLimit{END};
    slipOverLimit.insert (slipOverLimit.end(), overLimit.begin(), overLimit.end());
    slipOverLimit.push_back (END);
    Bytes slipAtLimit{END};
    slipAtLimit.insert (slipAtLimit.end(), atLimit.begin(), atLimit.end());
    slipAtLimit.push_back (END);

    const auto prefixed = join ({sizePrefixed (packetA), sizePrefixed (packetB)});
    // The two ENDs in the middle enclose an empty frame, which must not come out as a packet.
    // Neither packet holds a special byte, so both stand here unescaped.
    const auto slip = join ({{END}, packetA, {END, END}, packetB, {END}});

    // An incomplete frame at the end is still well formed; it only yields no packet. In a
    // malformed stream the packets completed before the fault are still expected. The pieces {2,
    // 5, 7} end after 2, 7 and 14 bytes: in the first size, in the first packet and in the second
    // size. The piece of 14 ends on the first ESC, so the byte that completes the escape comes
    // with the next read.
    const std::vector<Case> cases{
        {"size prefix, two in one read",
         Framing::sizePrefix,
         prefixed,
         {},
         {packetA, packetB},
         true,
         Framing::sizePrefix},
        {"size prefix, byte by byte",
         Framing::sizePrefix,
         prefixed,
         bytesOneByOne (prefixed.size()),
         {packetA, packetB},
         true,
         Framing::sizePrefix},
        {"size prefix, split inside the size and inside the packet",
         Framing::sizePrefix,
         prefixed,
         {2, 5, 7},
         {packetA, packetB},
         true,
         Framing::sizePrefix},
        {"size prefix, half a frame waits for the rest",
         Framing::sizePrefix,
         join ({sizePrefixed (packetA), {0, 0, 0, 12, '/', 'b'}}),
         {},
         {packetA},
         true,
         Framing::sizePrefix},
        {"size prefix, a packet of size 0 is skipped",
         Framing::sizePrefix,
         join ({{0, 0, 0, 0}, sizePrefixed (packetA)}),
         {},
         {packetA},
         true,
         Framing::sizePrefix},
        {"size prefix, the largest packet",
         Framing::sizePrefix,
         sizePrefixed (atLimit),
         {1000},
         {atLimit},
         true,
         Framing::sizePrefix},
        {"size prefix, over the limit",
         Framing::sizePrefix,
         join ({sizePrefixed (packetA), sizePrefixed (overLimit)}),
         {},
         {packetA},
         false,
         Framing::sizePrefix},
        {"size prefix, a size of 4 GB",
         Framing::sizePrefix,
         {0xff, 0xff, 0xff, 0xff, 1, 2},
         {},
         {},
         false,
         Framing::sizePrefix},
        {"SLIP, two frames with an empty one between",
         Framing::slip,
         slip,
         {},
         {packetA, packetB},
         true,
         Framing::slip},
        {"SLIP, byte by byte",
         Framing::slip,
         slip,
         bytesOneByOne (slip.size()),
         {packetA, packetB},
         true,
         Framing::slip},
        {"SLIP, escapes read back",
         Framing::slip,
         slipOfSpecials,
         {},
         {packetWithSpecials},
         true,
         Framing::slip},
        {"SLIP, an escape split across reads",
         Framing::slip,
         slipOfSpecials,
         {14},
         {packetWithSpecials},
         true,
         Framing::slip},
        {"SLIP, only ENDs", Framing::slip, {END, END, END, END}, {}, {}, true, Framing::slip},
        {"SLIP, a frame without an END before it (RFC 1055)",
         Framing::slip,
         join ({packetA, {END}}),
         {},
         {packetA},
         true,
         Framing::slip},
        {"SLIP, an unfinished frame waits",
         Framing::slip,
         join ({{END}, packetA}),
         {},
         {},
         true,
         Framing::slip},
        {"SLIP, the largest packet", Framing::slip, slipAtLimit, {}, {atLimit}, true, Framing::slip},
        {"SLIP, over the limit", Framing::slip, slipOverLimit, {}, {}, false, Framing::slip},
        {"SLIP, a bad escape",
         Framing::slip,
         join ({{END}, packetA, {END, END, '/', ESC, 'x', END}}),
         {},
         {packetA},
         false,
         Framing::slip},
        {"SLIP, nothing is read after a bad escape",
         Framing::slip,
         join ({{END, ESC, END}, packetA, {END}}),
         {},
         {},
         false,
         Framing::slip},
        {"recognised: END is SLIP", Framing::recognise, slip, {1}, {packetA, packetB}, true, Framing::slip},
        {"recognised: anything else is the size prefix",
         Framing::recognise,
         prefixed,
         {1},
         {packetA, packetB},
         true,
         Framing::sizePrefix},
        {"recognised once: a later END is a size byte",
         Framing::recognise,
         join ({sizePrefixed (packetA), {0, 0, 0, 8, END, 0, 0, 0, ',', 0, 0, 0}}),
         {},
         {packetA, {END, 0, 0, 0, ',', 0, 0, 0}},
         true,
         Framing::sizePrefix},
        {"nothing yet: not recognised", Framing::recognise, {}, {}, {}, true, Framing::recognise},
    };

    for (const auto& each : cases)
    {
        // Adds the case's name to a failure message, which would otherwise show only the line
        // shared by all cases.
        SCOPED_TRACE (each.name);
        const auto outcome = decode (each.framing, each.stream, each.pieces);
        EXPECT_EQ (outcome.packets, each.expected);
        EXPECT_EQ (outcome.wellFormed, each.wellFormed);
        EXPECT_EQ (outcome.framing, each.recognised);
    }
}

TEST (OscStream, WhatIsEncodedReadsBackAsTheSamePackets)
{
    // Compared with bytes written by hand first, since a round trip alone would also pass if
    // encoder and decoder shared a mistake.
    EXPECT_EQ (OscStream::encode (Framing::sizePrefix, packetA.data(), packetA.size()),
               sizePrefixed (packetA));
    EXPECT_EQ (OscStream::encode (Framing::slip, packetWithSpecials.data(), packetWithSpecials.size()),
               slipOfSpecials);

    for (const auto framing : {Framing::sizePrefix, Framing::slip})
    {
        const auto stream =
            join ({OscStream::encode (framing, packetWithSpecials.data(), packetWithSpecials.size()),
                   OscStream::encode (framing, packetB.data(), packetB.size())});
        // The decoder is not told the framing, so the encoder's first byte has to give it away. A
        // first read of 3 bytes ends inside the size in one framing and inside the packet in the
        // other.
        const auto outcome = decode (Framing::recognise, stream, {3});
        EXPECT_EQ (outcome.framing, framing);
        EXPECT_EQ (outcome.packets, (std::vector<Bytes>{packetWithSpecials, packetB}));
    }
}
