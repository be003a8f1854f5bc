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

    bool readPacket (std::vector<juce::OSCMessage>& messages)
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
                           std::vector<juce::OSCMessage>& messages)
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

    bool readMessage (size_t position, size_t end, std::vector<juce::OSCMessage>& messages)
    {
        const char* address = nullptr;
        const char* tags = nullptr;
        size_t addressLength = 0, numTags = 0;

        if (! readString (position, end, address, addressLength) || ! isAddress (address, addressLength))
            return false;

        if (! readString (position, end, tags, numTags) || numTags == 0 || tags[0] != ',')
            return false;

        try
        {
            juce::OSCMessage message{juce::OSCAddressPattern (juce::String (address, addressLength))};

            for (size_t i = 1; i < numTags; ++i)
            {
                std::uint32_t raw = 0;

                switch (tags[i])
                {
                    case 'i':
                        if (! readUint32 (position, end, raw))
                            return false;
                        message.addInt32 ((juce::int32) raw);
                        break;

                    case 'f':
                    {
                        if (! readUint32 (position, end, raw))
                            return false;
                        float value = 0.0f;
                        std::memcpy (&value, &raw, sizeof (value));
                        message.addFloat32 (value);
                        break;
                    }

                    case 'r':
                        if (! readUint32 (position, end, raw))
                            return false;
                        message.addColour (juce::OSCColour::fromInt32 (raw));
                        break;

                    case 's':
                    {
                        const char* text = nullptr;
                        size_t length = 0;

                        if (! readString (position, end, text, length) ||
                            ! juce::CharPointer_UTF8::isValidString (text, (int) length))
                            return false;

                        message.addString (juce::String::fromUTF8 (text, (int) length));
                        break;
                    }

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

                        message.addBlob (juce::MemoryBlock (data + position, raw));
                        position += padded;
                        break;
                    }

                    default:
                        return false;
                }
            }

            if (position != end)
                return false;

            messages.push_back (std::move (message));
            return true;
        }
        catch (const juce::OSCException&)
        {
            return false;
        }
    }

    const std::uint8_t* data;
    size_t size;
};
} // namespace

std::optional<std::vector<juce::OSCMessage>> read (const void* data, size_t size)
{
    std::vector<juce::OSCMessage> messages;

    if (! Reader (static_cast<const std::uint8_t*> (data), size).readPacket (messages))
        return std::nullopt;

    return messages;
}
} // namespace OscDatagram
