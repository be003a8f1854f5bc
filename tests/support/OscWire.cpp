#include "support/OscWire.h"

#include <cstring>

namespace OscWire
{
namespace
{
void appendPadding (Bytes& out)
{
    while (out.size() % 4 != 0)
        out.push_back (0);
}

std::uint32_t readBigEndian32 (const std::uint8_t* p)
{
    return (std::uint32_t (p[0]) << 24) | (std::uint32_t (p[1]) << 16) | (std::uint32_t (p[2]) << 8) | p[3];
}

class StrictReader
{
public:
    StrictReader (const std::uint8_t* d, size_t s)
        : data (d)
        , size (s)
    {
    }

    bool readPacket (std::vector<Message>& messages)
    {
        if (size == 0 || size % 4 != 0)
            return false;

        return readElementContent (0, size, messages);
    }

private:
    /** A string that ends inside [position, end), with zero padding; moves past it. */
    bool readString (size_t& position, size_t end, std::string& text)
    {
        const auto* start = data + position;
        const auto* zero = static_cast<const std::uint8_t*> (std::memchr (start, 0, end - position));

        if (zero == nullptr)
            return false;

        text.assign (reinterpret_cast<const char*> (start), (size_t) (zero - start));
        size_t next = (size_t) (zero - data) + 1;

        while (next % 4 != 0)
        {
            if (next >= end || data[next] != 0)
                return false;

            ++next;
        }

        position = next;
        return true;
    }

    bool readInt32 (size_t& position, size_t end, std::uint32_t& value)
    {
        if (end - position < 4)
            return false;

        value = readBigEndian32 (data + position);
        position += 4;
        return true;
    }

    static bool isValidAddress (const std::string& address)
    {
        if (address.empty() || address[0] != '/')
            return false;

        for (const auto c : address)
            if (c < ' ' || c > '~' || c == ' ' || c == '#')
                return false;

        return true;
    }

    bool readMessage (size_t position, size_t end, std::vector<Message>& messages)
    {
        Message message;
        std::string typeTags;

        if (! readString (position, end, message.address) || ! isValidAddress (message.address))
            return false;

        if (! readString (position, end, typeTags) || typeTags.empty() || typeTags[0] != ',')
            return false;

        int openArrays = 0;

        for (size_t i = 1; i < typeTags.size(); ++i)
        {
            Argument argument;
            argument.type = typeTags[i];
            std::uint32_t raw = 0, low = 0;

            switch (argument.type)
            {
                case 'i':
                case 'r':
                case 'c':
                case 'm':
                    if (! readInt32 (position, end, raw))
                        return false;
                    argument.intValue = (std::int32_t) raw;
                    break;

                case 'h':
                case 't':
                case 'd':
                {
                    if (! readInt32 (position, end, raw) || ! readInt32 (position, end, low))
                        return false;
                    const auto bits = (std::uint64_t (raw) << 32) | low;
                    argument.int64Value = (std::int64_t) bits;
                    std::memcpy (&argument.doubleValue, &bits, sizeof (bits));
                    break;
                }

                case 'T':
                case 'F':
                case 'N':
                case 'I':
                    break;

                case '[':
                    ++openArrays;
                    break;

                case ']':
                    if (--openArrays < 0)
                        return false;
                    break;

                case 'f':
                    if (! readInt32 (position, end, raw))
                        return false;
                    std::memcpy (&argument.floatValue, &raw, sizeof (raw));
                    break;

                case 's':
                case 'S':
                    if (! readString (position, end, argument.text))
                        return false;
                    break;

                case 'b':
                {
                    if (! readInt32 (position, end, raw) || (std::int32_t) raw < 0)
                        return false;

                    const size_t padded = ((size_t) raw + 3) / 4 * 4;

                    if (end - position < padded)
                        return false;

                    argument.text.assign (reinterpret_cast<const char*> (data + position), raw);

                    for (size_t p = position + raw; p < position + padded; ++p)
                        if (data[p] != 0)
                            return false;

                    position += padded;
                    break;
                }

                default:
                    return false;
            }

            message.arguments.push_back (argument);
        }

        if (position != end || openArrays != 0)
            return false;

        messages.push_back (message);
        return true;
    }

    bool readBundle (size_t position, size_t end, std::vector<Message>& messages)
    {
        std::string tag;

        if (! readString (position, end, tag) || tag != "#bundle" || end - position < 8)
            return false;

        position += 8; // the time tag: any value is accepted, and ignored

        while (position < end)
        {
            std::uint32_t elementSize = 0;

            if (! readInt32 (position, end, elementSize))
                return false;

            if (elementSize == 0 || elementSize % 4 != 0 || elementSize > end - position)
                return false;

            if (! readElementContent (position, position + elementSize, messages))
                return false;

            position += elementSize;
        }

        return true;
    }

    bool readElementContent (size_t position, size_t end, std::vector<Message>& messages)
    {
        if (data[position] == '/')
            return readMessage (position, end, messages);

        if (data[position] == '#')
            return readBundle (position, end, messages);

        return false;
    }

    const std::uint8_t* data;
    size_t size;
};
} // namespace

void appendInt32 (Bytes& out, std::int32_t value)
{
    const auto raw = (std::uint32_t) value;

    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back ((std::uint8_t) (raw >> shift));
}

void appendUint64 (Bytes& out, std::uint64_t value)
{
    appendInt32 (out, (std::int32_t) (std::uint32_t) (value >> 32));
    appendInt32 (out, (std::int32_t) (std::uint32_t) value);
}

void appendFloat32 (Bytes& out, float value)
{
    std::uint32_t raw = 0;
    std::memcpy (&raw, &value, sizeof (raw));
    appendInt32 (out, (std::int32_t) raw);
}

void appendString (Bytes& out, const std::string& text)
{
    out.insert (out.end(), text.begin(), text.end());
    out.push_back (0);
    appendPadding (out);
}

void appendBlob (Bytes& out, const Bytes& blob)
{
    appendInt32 (out, (std::int32_t) blob.size());
    out.insert (out.end(), blob.begin(), blob.end());
    appendPadding (out);
}

Bytes int32 (std::int32_t value)
{
    Bytes bytes;
    appendInt32 (bytes, value);
    return bytes;
}

Bytes float32 (float value)
{
    Bytes bytes;
    appendFloat32 (bytes, value);
    return bytes;
}

Bytes int64 (std::int64_t value)
{
    Bytes bytes;
    appendUint64 (bytes, (std::uint64_t) value);
    return bytes;
}

Bytes float64 (double value)
{
    std::uint64_t raw = 0;
    std::memcpy (&raw, &value, sizeof (raw));
    Bytes bytes;
    appendUint64 (bytes, raw);
    return bytes;
}

Bytes string (const std::string& text)
{
    Bytes bytes;
    appendString (bytes, text);
    return bytes;
}

Bytes concat (std::initializer_list<Bytes> parts)
{
    Bytes bytes;

    for (const auto& part : parts)
        bytes.insert (bytes.end(), part.begin(), part.end());

    return bytes;
}

Bytes message (const std::string& address, const std::string& typeTags, const Bytes& arguments)
{
    Bytes out;
    appendString (out, address);
    appendString (out, typeTags);
    out.insert (out.end(), arguments.begin(), arguments.end());
    return out;
}

Bytes bundle (const std::vector<Bytes>& elements, std::uint64_t timeTag)
{
    Bytes out;
    appendString (out, "#bundle");
    appendUint64 (out, timeTag);

    for (const auto& element : elements)
    {
        appendInt32 (out, (std::int32_t) element.size());
        out.insert (out.end(), element.begin(), element.end());
    }

    return out;
}

Bytes nestedBundle (const Bytes& innermost, int depth)
{
    // Every level is a 16-byte header and the size field of its one element; built from the
    // outside in, without copying the datagram once per level.
    constexpr size_t levelSize = 20;

    Bytes out;
    out.reserve (innermost.size() + (size_t) depth * levelSize);

    for (int level = 0; level < depth; ++level)
    {
        if (level > 0)
            appendInt32 (out, (std::int32_t) (innermost.size() + (size_t) (depth - level) * levelSize));

        appendString (out, "#bundle");
        appendUint64 (out, 1);
    }

    appendInt32 (out, (std::int32_t) innermost.size());
    out.insert (out.end(), innermost.begin(), innermost.end());
    return out;
}

int deepestNestingThatFits (const Bytes& innermost)
{
    return (int) ((maxDatagramSize - innermost.size()) / 20);
}

std::optional<std::vector<Message>> readStrictly (const std::uint8_t* data, size_t size)
{
    std::vector<Message> messages;

    if (! StrictReader (data, size).readPacket (messages))
        return std::nullopt;

    return messages;
}
} // namespace OscWire
