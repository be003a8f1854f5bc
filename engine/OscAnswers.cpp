#include "engine/OscAnswers.h"

#include <cstring>
#include <utility>

namespace OscAnswers
{
namespace
{
constexpr size_t bundleHeaderSize = 16; // "#bundle", its zero and the time tag

void appendString (Bytes& out, const char* text, size_t length)
{
    out.insert (out.end(), text, text + length);
    out.insert (out.end(), 4 - length % 4, 0);
}

std::uint32_t readUint32 (const std::uint8_t* at)
{
    return (std::uint32_t (at[0]) << 24) | (std::uint32_t (at[1]) << 16) | (std::uint32_t (at[2]) << 8) |
           at[3];
}

bool isBundle (const std::uint8_t* data, size_t size)
{
    return size >= bundleHeaderSize && std::memcmp (data, "#bundle", 8) == 0;
}

/** The pong for the message between start and end, when it is a ping. */
void answerMessage (const std::uint8_t* data, size_t start, size_t end, std::vector<Bytes>& answers)
{
    const size_t pingLength = std::strlen (pingAddress);
    const size_t paddedAddress = pingLength / 4 * 4 + 4;

    if (end - start < paddedAddress || std::memcmp (data + start, pingAddress, pingLength + 1) != 0)
        return;

    Bytes pong;
    pong.reserve (end - start);
    appendString (pong, pongAddress, std::strlen (pongAddress));
    pong.insert (pong.end(), data + start + paddedAddress, data + end);
    answers.push_back (std::move (pong));
}
} // namespace

std::vector<Bytes> pongs (const void* data, size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    std::vector<Bytes> answers;

    if (! isBundle (bytes, size))
    {
        answerMessage (bytes, 0, size, answers);
        return answers;
    }

    // The elements still to read of each bundle that is open, the innermost last: no recursion.
    std::vector<std::pair<size_t, size_t>> open{{bundleHeaderSize, size}};

    while (! open.empty())
    {
        auto& [position, end] = open.back();

        if (end - position < 4)
        {
            open.pop_back();
            continue;
        }

        const size_t elementSize = readUint32 (bytes + position);
        const size_t start = position + 4;

        if (elementSize > end - start)
        {
            open.pop_back();
            continue;
        }

        position = start + elementSize;

        if (isBundle (bytes + start, elementSize))
            open.push_back ({start + bundleHeaderSize, start + elementSize});
        else
            answerMessage (bytes, start, start + elementSize, answers);
    }

    return answers;
}

Bytes sent (int rowNumber, const juce::String& description)
{
    Bytes message;
    appendString (message, sentAddress, std::strlen (sentAddress));
    appendString (message, ",is", 3);

    const auto number = (std::uint32_t) rowNumber;
    message.insert (message.end(), {std::uint8_t (number >> 24), std::uint8_t (number >> 16),
                                    std::uint8_t (number >> 8), std::uint8_t (number)});

    const auto text = description.toRawUTF8();
    appendString (message, text, std::strlen (text));
    return message;
}
} // namespace OscAnswers
