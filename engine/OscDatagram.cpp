#include "engine/OscDatagram.h"

#include <cstring>

namespace OscDatagram
{
namespace
{
class Reader
{
public:
    Reader (const std::uint8_t* d, size_t s)
        : data (d)
        , size (s)
    {
    }

    bool readPacket (std::vector<OscMessage>& messages)
    {
        if (size == 0 || size % 4 != 0)
            return false;

        // Bundles are walked with a list of the ends of the open ones instead of recursion.
        std::vector<size_t> bundleEnds;
        size_t position = 0;

        if (! readElementStart (position, size, bundleEnds, messages))
            return false;

        if (data[0] == '#')
            position = 16; // past "#bundle" and the time tag

        while (! bundleEnds.empty())
        {
            const auto end = bundleEnds.back();

            if (position == end)
            {
                bundleEnds.pop_back();
                continue;
            }

            std::uint32_t elementSize = 0;

            if (! readUint32 (position, end, elementSize) || elementSize == 0 || elementSize % 4 != 0 ||
                elementSize > end - position)
                return false;

            const auto elementStart = position;
            position += elementSize;

            if (! readElementStart (elementStart, position, bundleEnds, messages))
                return false;

            if (data[elementStart] == '#')
                position = elementStart + 16; // continue inside the new bundle
        }

        return true;
    }

private:
    /** A message is read at once; a bundle's header is checked and its end pushed. */
    bool readElementStart (size_t position, size_t end, std::vector<size_t>& bundleEnds,
                           std::vector<OscMessage>& messages)
    {
        if (data[position] == '/')
            return readMessage (position, end, messages);

        if (data[position] != '#' || end - position < 16 || std::memcmp (data + position, "#bundle", 8) != 0)
            return false;

        bundleEnds.push_back (end);
        return true;
    }

    bool readUint32 (size_t& position, size_t end, std::uint32_t& value)
    {
        if (end - position < 4)
            return false;

        const auto* p = data + position;
        value =
            (std::uint32_t (p[0]) << 24) | (std::uint32_t (p[1]) << 16) | (std::uint32_t (p[2]) << 8) | p[3];
        position += 4;
        return true;
    }

    bool readString (size_t& position, size_t end, const char*& text, size_t& length)
    {
        const auto* start = data + position;
        const auto* zero = static_cast<const std::uint8_t*> (std::memchr (start, 0, end - position));

        if (zero == nullptr)
            return false;

        text = reinterpret_cast<const char*> (start);
        length = (size_t) (zero - start);
        size_t next = (size_t) (zero - data) + 1;

        for (; next % 4 != 0; ++next)
            if (next >= end || data[next] != 0)
                return false;

        position = next;
        return true;
    }

    static bool isAddress (const char* text, size_t length)
    {
        if (length == 0 || text[0] != '/')
            return false;

        for (size_t i = 0; i < length; ++i)
            if (text[i] <= ' ' || text[i] > '~' || text[i] == '#')
                return false;

        return true;
    }

    bool readUint64 (size_t& position, size_t end, std::uint64_t& value)
    {
        std::uint32_t high = 0, low = 0;

        if (! readUint32 (position, end, high) || ! readUint32 (position, end, low))
            return false;

        value = (std::uint64_t (high) << 32) | low;
        return true;
    }

    bool readText (size_t& position, size_t end, juce::String& text)
    {
        const char* start = nullptr;
        size_t length = 0;

        if (! readString (position, end, start, length) ||
            ! juce::CharPointer_UTF8::isValidString (start, (int) length))
            return false;

        text = juce::String::fromUTF8 (start, (int) length);
        return true;
    }

    /** One argument of the type tag; false when its bytes are missing or broken. */
    bool readArgument (char type, size_t& position, size_t end, OscArgument& argument)
    {
        argument.type = type;
        std::uint32_t raw = 0;
        std::uint64_t raw64 = 0;

        switch (type)
        {
            case 'i':
            case 'c':
                if (! readUint32 (position, end, raw))
                    return false;
                argument.integer = (juce::int32) raw;
                return true;

            case 'r':
            case 'm':
                if (! readUint32 (position, end, raw))
                    return false;
                argument.integer = (juce::int64) raw;
                return true;

            case 'f':
            {
                if (! readUint32 (position, end, raw))
                    return false;
                float value = 0.0f;
                std::memcpy (&value, &raw, sizeof (value));
                argument.number = value;
                return true;
            }

            case 'h':
            case 't':
                if (! readUint64 (position, end, raw64))
                    return false;
                argument.integer = (juce::int64) raw64;
                return true;

            case 'd':
            {
                if (! readUint64 (position, end, raw64))
                    return false;
                double value = 0.0;
                std::memcpy (&value, &raw64, sizeof (value));
                argument.number = value;
                return true;
            }

            case 's':
            case 'S':
                return readText (position, end, argument.text);

            case 'b':
            {
                if (! readUint32 (position, end, raw) || raw > end - position)
                    return false;

                const size_t padded = ((size_t) raw + 3) / 4 * 4;

                if (padded > end - position)
                    return false;

                for (size_t p = position + raw; p < position + padded; ++p)
                    if (data[p] != 0)
                        return false;

                argument.blobSize = raw;
                position += padded;
                return true;
            }

            case 'T':
            case 'F':
            case 'N':
            case 'I':
                return true;

            default:
                return false;
        }
    }

    bool readMessage (size_t position, size_t end, std::vector<OscMessage>& messages)
    {
        const char* address = nullptr;
        const char* tags = nullptr;
        size_t addressLength = 0, numTags = 0;

        if (! readString (position, end, address, addressLength) || ! isAddress (address, addressLength))
            return false;

        if (! readString (position, end, tags, numTags) || numTags == 0 || tags[0] != ',')
            return false;

        OscMessage message;
        message.address = juce::String (address, addressLength);
        message.arguments.reserve (numTags - 1);
        int openArrays = 0; // arrays nest by counting, never by recursion

        for (size_t i = 1; i < numTags; ++i)
        {
            if (tags[i] == '[' || tags[i] == ']')
            {
                openArrays += tags[i] == '[' ? 1 : -1;

                if (openArrays < 0)
                    return false;

                message.arguments.push_back (OscArgument::ofType (tags[i]));
                continue;
            }

            OscArgument argument;

            if (! readArgument (tags[i], position, end, argument))
                return false;

            message.arguments.push_back (std::move (argument));
        }

        if (position != end || openArrays != 0)
            return false;

        messages.push_back (std::move (message));
        return true;
    }

    const std::uint8_t* data;
    size_t size;
};
} // namespace

std::optional<std::vector<OscMessage>> read (const void* data, size_t size)
{
    std::vector<OscMessage> messages;

    if (! Reader (static_cast<const std::uint8_t*> (data), size).readPacket (messages))
        return std::nullopt;

    return messages;
}
} // namespace OscDatagram
