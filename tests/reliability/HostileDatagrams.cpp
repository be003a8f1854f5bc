#include "HostileDatagrams.h"

#include "ReferenceTable.h"

#include <algorithm>
#include <limits>

namespace HostileDatagrams
{
namespace
{
using OscWire::Bytes;

void setInt32At (Bytes& bytes, size_t position, std::int32_t value)
{
    Bytes encoded;
    OscWire::appendInt32 (encoded, value);
    std::copy (encoded.begin(), encoded.end(), bytes.begin() + (std::ptrdiff_t) position);
}

Bytes concat (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}
} // namespace

Generator::Generator (std::uint64_t seed)
    : random (seed)
{
}

int Generator::below (int limit)
{
    return std::uniform_int_distribution<int> (0, limit - 1) (random);
}

std::string Generator::rowAddress()
{
    static const char* const addresses[] = {"/valid/int",  "/valid/float",  "/valid/string",
                                            "/valid/none", "/mixer/fader1", "/deck/left/play",
                                            "/probe",      "/flood"};
    return addresses[below ((int) std::size (addresses))];
}

std::int32_t Generator::strangeSize (std::int32_t honest)
{
    switch (below (9))
    {
        case 0:
            return -1;
        case 1:
            return std::numeric_limits<std::int32_t>::min();
        case 2:
            return std::numeric_limits<std::int32_t>::max();
        case 3:
            return honest + 1 + below (3); // unaligned, past the end
        case 4:
            return honest - 1 - below (3); // unaligned, short
        case 5:
            return 0;
        case 6:
            return honest + 4; // one word too many
        case 7:
            return honest - 4; // one word too few
        default:
            return -honest;
    }
}

Datagram Generator::next()
{
    for (;;)
    {
        Datagram d;
        const int pick = below (100);

        if (pick < 14)
            d = {validDatagram(), "valid message"};
        else if (pick < 18)
            d = {validBundle (3), "valid bundle"};
        else if (pick < 27)
            d = {truncated(), "truncated"};
        else if (pick < 32)
            d = {brokenPadding(), "broken padding"};
        else if (pick < 41)
            d = {badTypeTags(), "bad type tags"};
        else if (pick < 50)
            d = {badElementSize(), "bad element size"};
        else if (pick < 58)
            d = {badBlobSize(), "bad blob size"};
        else if (pick < 61)
            d = {deepNesting(), "deep nesting"};
        else if (pick < 72)
            d = {badAddress(), "bad address"};
        else if (pick < 77)
            d = {blobOrColourFirst(), "blob or colour first"};
        else if (pick < 80)
            d = {tiny(), "empty or tiny"};
        else if (pick < 82)
            d = {maximumSize(), "maximum size"};
        else if (pick < 87)
            d = {randomBytes(), "random bytes"};
        else if (pick < 97)
            d = {flippedBytes(), "flipped bytes"};
        else
            d = {manyMessages(), "many messages"};

        if (d.bytes.size() > OscWire::maxDatagramSize)
            continue;

        if (! withLargeDatagrams && d.bytes.size() > 2048)
            continue;

        // A first string argument that is not plain ASCII is left out: how the program
        // orders such text against a row's value is the framework's business.
        const auto keys = ReferenceTable::keysFor (d.bytes);

        if (std::find (keys.begin(), keys.end(), "?") != keys.end())
            continue;

        return d;
    }
}

Bytes Generator::validDatagram()
{
    const auto messages = ReferenceTable::validMessages();
    auto chosen = messages[(size_t) below ((int) messages.size())];

    if (below (4) == 0)
    {
        // Another value for the same address, so that comparisons both hold and fail.
        switch (below (4))
        {
            case 0:
                return OscWire::message ("/valid/int", ",i",
                                         OscWire::int32 (below (3) == 0 ? 42 : below (100) - 50));
            case 1:
                return OscWire::message ("/valid/float", ",f",
                                         OscWire::float32 ((float) below (100) / 100.0f));
            case 2:
                return OscWire::message ("/valid/string", ",s",
                                         OscWire::string (below (2) == 0 ? "go" : "stop"));
            default:
                return OscWire::message ("/mixer/ch" + std::to_string (below (64)), ",ii",
                                         concat (OscWire::int32 (1), OscWire::int32 (2)));
        }
    }

    return chosen;
}

Bytes Generator::validBundle (int depthLeft)
{
    std::vector<Bytes> elements;
    const int count = 1 + below (4);

    for (int i = 0; i < count; ++i)
        elements.push_back (depthLeft > 0 && below (3) == 0 ? validBundle (depthLeft - 1) : validDatagram());

    return OscWire::bundle (elements, random());
}

Bytes Generator::truncated()
{
    auto bytes = below (3) == 0 ? validBundle (2) : validDatagram();
    bytes.resize ((size_t) below ((int) bytes.size()));
    return bytes;
}

Bytes Generator::brokenPadding()
{
    // An address and a string argument whose lengths leave padding to break.
    auto bytes =
        OscWire::message (below (2) == 0 ? "/valid/string" : "/mixer/x1", ",s", OscWire::string ("go"));

    std::vector<size_t> zeros;

    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == 0)
            zeros.push_back (i);

    bytes[zeros[(size_t) below ((int) zeros.size())]] = (std::uint8_t) (1 + below (255));
    return bytes;
}

Bytes Generator::badTypeTags()
{
    static const std::string unknown = "TFNIhdtcmS[]$ \x01\x7f\xff";
    const auto address = rowAddress();

    switch (below (6))
    {
        case 0: // no type tag string at all (pre-1.0 senders)
            return concat (OscWire::string (address), OscWire::int32 (42));
        case 1: // missing comma
            return OscWire::message (address, "i", OscWire::int32 (42));
        case 2: // an unknown tag, or one of OSC 1.1 that the data may not fit, among known ones
        {
            std::string tags = ",i";
            tags.insert (tags.begin() + 1 + below (2), unknown[(size_t) below ((int) unknown.size())]);
            return OscWire::message (address, tags, concat (OscWire::int32 (42), OscWire::int32 (7)));
        }
        case 3: // more tags than data
            return OscWire::message (address, ",iiii", OscWire::int32 (42));
        case 4: // fewer tags than data
            return OscWire::message (address, ",", OscWire::int32 (42));
        default: // a type tag string without its terminating zero
        {
            Bytes bytes;
            OscWire::appendString (bytes, address);
            bytes.push_back (',');
            bytes.push_back ('i');
            bytes.push_back ('i');
            bytes.push_back ('i');
            return bytes;
        }
    }
}

Bytes Generator::badElementSize()
{
    std::vector<Bytes> elements;
    const int count = 1 + below (3);

    for (int i = 0; i < count; ++i)
        elements.push_back (below (4) == 0 ? OscWire::bundle ({validDatagram()}) : validDatagram());

    auto bytes = OscWire::bundle (elements);

    // Find the size fields and change one of them.
    std::vector<std::pair<size_t, std::int32_t>> sizeFields;
    size_t position = 16;

    for (const auto& element : elements)
    {
        sizeFields.emplace_back (position, (std::int32_t) element.size());
        position += 4 + element.size();
    }

    const auto [at, honest] = sizeFields[(size_t) below ((int) sizeFields.size())];
    auto strange = strangeSize (honest);

    if (strange == honest)
        strange = -1;

    setInt32At (bytes, at, strange);

    if (below (5) == 0) // and sometimes a stray word after the last element
        bytes = concat (bytes, OscWire::int32 (below (2) == 0 ? 0 : 12));

    return bytes;
}

Bytes Generator::badBlobSize()
{
    Bytes blob (1 + (size_t) below (12), 0xAB);
    Bytes arguments;
    std::string tags;

    // The blob first, or behind an argument a row would accept.
    if (below (2) == 0)
    {
        tags = ",ib";
        arguments = OscWire::int32 (42);
    }
    else
    {
        tags = ",b";
    }

    const size_t sizeAt = arguments.size();
    OscWire::appendBlob (arguments, blob);
    setInt32At (arguments, sizeAt, strangeSize ((std::int32_t) blob.size()));

    if (below (3) == 0) // the bytes after the blob cut off
        arguments.resize (sizeAt + 4 + (size_t) below ((int) blob.size()));

    const auto address = below (2) == 0 ? std::string ("/mixer/blob") : rowAddress();
    return OscWire::message (address, tags, arguments);
}

Bytes Generator::deepNesting()
{
    const auto innermost = below (2) == 0 ? OscWire::message ("/mixer/deep") : validDatagram();
    const int deepest = OscWire::deepestNestingThatFits (innermost);
    const int depth = below (3) == 0 ? deepest : 1 + below (deepest);
    auto bytes = OscWire::nestedBundle (innermost, depth);

    switch (below (4))
    {
        case 0: // one level's size field wrong
            if (depth > 1)
            {
                const size_t level = 1 + (size_t) below (depth - 1);
                const size_t at = level * 20 - 4;
                Bytes honest (bytes.begin() + (std::ptrdiff_t) at, bytes.begin() + (std::ptrdiff_t) at + 4);
                const auto value =
                    (std::int32_t) ((std::uint32_t (honest[0]) << 24) | (std::uint32_t (honest[1]) << 16) |
                                    (std::uint32_t (honest[2]) << 8) | honest[3]);
                setInt32At (bytes, at, strangeSize (value));
            }
            break;
        case 1: // the innermost message broken
            bytes[bytes.size() - 1 - (size_t) below (4)] ^= 0x5A;
            break;
        default:
            break;
    }

    return bytes;
}

Bytes Generator::badAddress()
{
    static const char* const addresses[] = {
        "/valid/*",
        "/mixer/?",
        "/deck/{left}/play",
        "/mixer/[a-z]",
        "/valid/int,x",
        "/valid/#int",
        "#bundle",
        "/valid/ int",
        "/mixer/fader 1",
        "/",
        "//",
        "///////",
        "",
        "valid/int",
        "/valid//int",
        "/mixer/\xc3\xa9",
        "/mixer/\xff\xfe",
        "/mixer/\x80",
        "/mixer/\xe4\xb8\xad",
        "/valid/none\x01",
        "/valid/none\t",
        "/mixer/\x7f",
        "/\xc0\xaf",
        "/mixer/x\xc2\xa0",
    };

    std::string address = addresses[below ((int) std::size (addresses))];

    if (below (6) == 0)
        address = "/mixer/" + std::string ((size_t) 1 + (size_t) below (below (2) == 0 ? 200 : 60000), 'a');

    switch (below (3))
    {
        case 0:
            return OscWire::message (address);
        case 1:
            return OscWire::message (address, ",i", OscWire::int32 (42));
        default:
            return OscWire::bundle ({OscWire::message (address, ",s", OscWire::string ("go"))});
    }
}

Bytes Generator::blobOrColourFirst()
{
    const auto address = rowAddress();
    Bytes arguments;

    if (below (2) == 0)
    {
        OscWire::appendBlob (arguments, Bytes ((size_t) below (9), 0x42));
        OscWire::appendInt32 (arguments, 42);
        return OscWire::message (address, ",bi", arguments);
    }

    OscWire::appendInt32 (arguments, (std::int32_t) random());
    OscWire::appendInt32 (arguments, 42);
    return OscWire::message (address, ",ri", arguments);
}

Bytes Generator::tiny()
{
    Bytes bytes ((size_t) below (4));

    for (auto& b : bytes)
        b = (std::uint8_t) (below (2) == 0 ? '/' : below (256));

    return bytes;
}

Bytes Generator::maximumSize()
{
    switch (below (3))
    {
        case 0: // valid: a string argument filling the datagram
        {
            const size_t header = 12 + 4; // "/mixer/big\0\0" and ",s\0\0"
            const std::string text (OscWire::maxDatagramSize - header - 4 - (size_t) below (3), 'z');
            return OscWire::message ("/mixer/big", ",s", OscWire::string (text));
        }
        case 1: // a string without its terminating zero, filling the datagram
        {
            Bytes bytes = OscWire::message ("/mixer/big", ",s");
            bytes.resize (OscWire::maxDatagramSize - (size_t) below (4), 'z');
            return bytes;
        }
        default: // a bundle of the largest size whose last element overruns it
        {
            auto bytes = OscWire::bundle ({OscWire::message ("/mixer/x")});
            bytes.resize (OscWire::maxDatagramSize - 1, 0);
            return bytes;
        }
    }
}

Bytes Generator::randomBytes()
{
    Bytes bytes ((size_t) below (below (8) == 0 ? 4096 : 64));

    for (auto& b : bytes)
        b = (std::uint8_t) below (256);

    if (! bytes.empty() && below (2) == 0)
        bytes[0] = below (2) == 0 ? '/' : '#';

    return bytes;
}

Bytes Generator::flippedBytes()
{
    auto bytes = below (3) == 0 ? validBundle (2) : validDatagram();
    const int flips = 1 + below (4);

    for (int i = 0; i < flips; ++i)
        bytes[(size_t) below ((int) bytes.size())] ^= (std::uint8_t) (1 << below (8));

    return bytes;
}

Bytes Generator::manyMessages()
{
    // Up to a hundred messages in one datagram: each one is typed.
    std::vector<Bytes> elements;
    const int count = 1 + below (100);

    for (int i = 0; i < count; ++i)
        elements.push_back (OscWire::message ("/mixer/m" + std::to_string (i)));

    return OscWire::bundle (elements);
}
} // namespace HostileDatagrams
