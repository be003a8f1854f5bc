/*
 * Frames packets for a byte stream and takes them out again. encode keeps no state, while a
 * Decoder carries a half-read frame from one feed to the next. feed settles the framing on the
 * first byte, then passes the bytes to the reader for that framing, which calls back for each
 * completed packet; after fail, feed refuses further bytes.
 */
#include "engine/OscStream.h"

#include <algorithm>

namespace OscStream
{
Bytes encode (Framing framing, const void* data, size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    Bytes framed;

    if (framing != Framing::slip)
    {
        framed.reserve (size + 4);

        // Highest byte first: a size of 300 goes out as 00 00 01 2c.
        for (int shift = 24; shift >= 0; shift -= 8)
            framed.push_back ((std::uint8_t) ((size >> shift) & 0xff));

        framed.insert (framed.end(), bytes, bytes + size);
        return framed;
    }

    // Room for both END bytes and some escapes; a packet with more escapes just makes the vector
    // grow.
    framed.reserve (size + 2 + size / 16);
    framed.push_back (slipEnd);

    for (size_t i = 0; i < size; ++i)
    {
        if (bytes[i] == slipEnd)
            framed.insert (framed.end(), {slipEsc, slipEscEnd});
        else if (bytes[i] == slipEsc)
            framed.insert (framed.end(), {slipEsc, slipEscEsc});
        else
            framed.push_back (bytes[i]);
    }

    framed.push_back (slipEnd);
    return framed;
}

bool Decoder::feed (const std::uint8_t* data, size_t size, const PacketCallback& onPacket)
{
    if (malformed)
        return false;

    // Must come before data[0] is looked at: an empty read has no first byte to recognise.
    if (size == 0)
        return true;

    if (framing == Framing::recognise)
        framing = data[0] == slipEnd ? Framing::slip : Framing::sizePrefix;

    return framing == Framing::slip ? feedSlip (data, size, onPacket)
                                    : feedSizePrefixed (data, size, onPacket);
}

bool Decoder::isInsideFrame() const noexcept
{
    // sizeBytesRead stays at 4 while a body is awaited, and escaped covers a frame whose first
    // byte so far is ESC.
    return ! frame.empty() || sizeBytesRead > 0 || escaped;
}

bool Decoder::fail() noexcept
{
    malformed = true;
    frame.clear();
    return false;
}

bool Decoder::feedSizePrefixed (const std::uint8_t* data, size_t size, const PacketCallback& onPacket)
{
    const auto* end = data + size;

    while (data < end)
    {
        if (sizeBytesRead < 4)
        {
            sizeBytes[sizeBytesRead++] = *data++;

            if (sizeBytesRead < 4)
                continue;

            frameSize = ((size_t) sizeBytes[0] << 24) | ((size_t) sizeBytes[1] << 16) |
                        ((size_t) sizeBytes[2] << 8) | (size_t) sizeBytes[3];

            // Checked before the body is buffered, so a huge announced size takes up no memory.
            if (frameSize > maxPacketSize)
                return fail();

            // Without this, the whole-frame branch below would hand on an empty packet.
            if (frameSize == 0)
            {
                sizeBytesRead = 0;
                continue;
            }
        }

        // This is 0 when the read ended with the size; nothing is taken then, and the next feed
        // goes on with the body.
        const auto available = (size_t) (end - data);

        // A whole frame in this read, with nothing of it before: handed on where it lies.
        if (frame.empty() && available >= frameSize)
        {
            onPacket (data, frameSize);
            data += frameSize;
            sizeBytesRead = 0;
            continue;
        }

        // With 6 bytes of a 10-byte frame held and 9 available, 4 are taken and 5 are left for the
        // next frame.
        const auto taken = std::min (available, frameSize - frame.size());
        frame.insert (frame.end(), data, data + taken);
        data += taken;

        if (frame.size() == frameSize)
        {
            onPacket (frame.data(), frame.size());
            frame.clear();
            sizeBytesRead = 0;
        }
    }

    return true;
}

bool Decoder::feedSlip (const std::uint8_t* data, size_t size, const PacketCallback& onPacket)
{
    for (const auto* end = data + size; data < end; ++data)
    {
        auto byte = *data;

        // The flag outlives the call, so an escape pair may be split between two reads.
        if (escaped)
        {
            escaped = false;

            if (byte == slipEscEnd)
                byte = slipEnd;
            else if (byte == slipEscEsc)
                byte = slipEsc;
            else
                return fail();
        }
        else if (byte == slipEsc)
        {
            escaped = true;
            continue;
        }
        else if (byte == slipEnd)
        {
            // The end of a frame; an empty one (END after END) is only a separator.
            if (! frame.empty())
            {
                onPacket (frame.data(), frame.size());
                frame.clear();
            }

            continue;
        }

        // Tested before the byte is added: a frame of exactly 65507 unescaped bytes passes, and
        // one more byte fails.
        if (frame.size() == maxPacketSize)
            return fail();

        frame.push_back (byte);
    }

    return true;
}
} // namespace OscStream
