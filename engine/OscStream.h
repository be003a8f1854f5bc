#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

/** OSC packets over a byte stream (a TCP connection): the two framings, read and written.

    The size prefix of OSC 1.0 puts each packet's size, as a 32-bit big-endian integer, before
    its bytes. SLIP (RFC 1055), as OSC 1.1 uses it, puts an END byte before and after each
    packet and escapes END and ESC inside it. A connection's framing may be recognised from its
    first byte: END means SLIP, anything else the size prefix. */
namespace OscStream
{
enum class Framing
{
    recognise,  // from the first byte
    sizePrefix, // OSC 1.0
    slip        // OSC 1.1
};

/** The largest packet read or written: the most a UDP datagram carries over IPv4. */
constexpr size_t maxPacketSize = 65507;

constexpr std::uint8_t slipEnd = 0xc0;
constexpr std::uint8_t slipEsc = 0xdb;
constexpr std::uint8_t slipEscEnd = 0xdc;
constexpr std::uint8_t slipEscEsc = 0xdd;

using Bytes = std::vector<std::uint8_t>;

/** One packet, framed for sending: sizePrefix or slip (recognise is read as the size prefix). */
Bytes encode (Framing framing, const void* data, size_t size);

/** Reads the packets of one connection from its bytes as they arrive, in any pieces: a frame
    split across reads, several in one. Empty SLIP frames (END after END) are skipped, and so
    are packets of size 0. A frame larger than maxPacketSize, or a SLIP escape that is neither
    ESC_END nor ESC_ESC, makes the stream malformed: nothing more is read from it. */
class Decoder final
{
public:
    /** Called with each whole packet, in order; the bytes are valid during the call only. */
    using PacketCallback = std::function<void (const std::uint8_t* data, size_t size)>;

    explicit Decoder (Framing framingToUse = Framing::recognise) noexcept
        : framing (framingToUse)
    {
    }

    /** Reads these bytes, handing on each packet they complete. False once the stream is
        malformed (the packets before the fault were handed on). */
    bool feed (const std::uint8_t* data, size_t size, const PacketCallback& onPacket);

    /** The framing in use: recognise until the first byte came. */
    Framing getFraming() const noexcept { return framing; }
    bool isMalformed() const noexcept { return malformed; }

    /** Whether part of a frame has arrived and waits for the rest. */
    bool isInsideFrame() const noexcept;

private:
    bool feedSizePrefixed (const std::uint8_t* data, size_t size, const PacketCallback& onPacket);
    bool feedSlip (const std::uint8_t* data, size_t size, const PacketCallback& onPacket);
    bool fail() noexcept;

    Framing framing;
    bool malformed = false;
    Bytes frame; // the frame's bytes so far (SLIP: unescaped)

    // The size prefix: the bytes of the size read so far, and the size once whole.
    std::uint8_t sizeBytes[4] = {};
    size_t sizeBytesRead = 0;
    size_t frameSize = 0;

    bool escaped = false; // SLIP: the last byte was ESC
};
} // namespace OscStream
