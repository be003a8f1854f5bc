// PNG and JPEG image formats of the Windows build. cmake/Windows.cmake compiles this file into
// JUCE's graphics module in place of the framework's own loaders, which need libpng and
// libjpeg. PNG is read and written here with zlib alone and gives the images the framework's
// own loader gives (8 bits a channel, palette and grey expanded, transparency as alpha, no
// gamma correction); JPEG is not available in this build.

#include <zlib.h>

#include <vector>

namespace juce
{
namespace PngCodec
{
constexpr uint8 signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr uint32 maxSide = 1 << 16;
constexpr uint64 maxPixels = (uint64) 1 << 26;

enum ColourType
{
    grey = 0,
    rgb = 2,
    palette = 3,
    greyAlpha = 4,
    rgbAlpha = 6
};

uint32 readUint32 (const uint8* bytes)
{
    return ((uint32) bytes[0] << 24) | ((uint32) bytes[1] << 16) | ((uint32) bytes[2] << 8) |
           (uint32) bytes[3];
}

uint32 readUint16 (const uint8* bytes)
{
    return ((uint32) bytes[0] << 8) | (uint32) bytes[1];
}

struct Header
{
    uint32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    bool interlaced = false;

    int getChannels() const
    {
        switch (colourType)
        {
            case grey:
            case palette:
                return 1;
            case greyAlpha:
                return 2;
            case rgb:
                return 3;
            case rgbAlpha:
                return 4;
            default:
                return 0;
        }
    }

    bool isValid() const
    {
        if (width == 0 || height == 0 || width > maxSide || height > maxSide ||
            (uint64) width * (uint64) height > maxPixels)
            return false;

        switch (colourType)
        {
            case grey:
                return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
            case palette:
                return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
            case rgb:
            case greyAlpha:
            case rgbAlpha:
                return bitDepth == 8 || bitDepth == 16;
            default:
                return false;
        }
    }

    size_t getBytesPerRow (uint32 pixels) const
    {
        return ((size_t) pixels * (size_t) (getChannels() * bitDepth) + 7) / 8;
    }

    /** The distance to the corresponding byte of the pixel before, for the filters. */
    size_t getFilterDistance() const { return (size_t) jmax (1, getChannels() * bitDepth / 8); }
};

struct Pass
{
    uint32 x0, y0, dx, dy;
};

constexpr Pass wholeImage[] = {{0, 0, 1, 1}};
constexpr Pass adam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

uint32 passSize (uint32 size, uint32 start, uint32 step)
{
    return size > start ? (size - start + step - 1) / step : 0;
}

struct Contents
{
    Header header;
    std::vector<uint8> compressed;
    uint8 paletteColours[256][4] = {};
    int paletteSize = 0;
    bool hasTransparentColour = false; // a tRNS chunk of a grey or RGB image
    uint32 transparentColour[3] = {};
    bool hasPaletteAlpha = false;
};

bool parseChunks (const uint8* data, size_t size, Contents& file)
{
    if (size < 8 || memcmp (data, signature, 8) != 0)
        return false;

    bool seenHeader = false, seenEnd = false;
    size_t position = 8;

    while (! seenEnd && size - position >= 12)
    {
        const auto length = (size_t) readUint32 (data + position);

        if (length > size - position - 12)
            return false;

        const auto* type = data + position + 4;
        const auto* body = type + 4;
        const bool isCritical = (type[0] & 0x20) == 0;
        const auto crc = crc32 (0, type, (uInt) (length + 4));
        position += length + 12;

        if (crc != readUint32 (body + length))
        {
            if (isCritical)
                return false;

            continue;
        }

        const auto is = [type] (const char* name) { return memcmp (type, name, 4) == 0; };

        if (! seenHeader && ! is ("IHDR"))
            return false;

        if (is ("IHDR"))
        {
            if (seenHeader || length != 13 || body[10] != 0 || body[11] != 0 || body[12] > 1)
                return false;

            auto& h = file.header;
            h.width = readUint32 (body);
            h.height = readUint32 (body + 4);
            h.bitDepth = body[8];
            h.colourType = body[9];
            h.interlaced = body[12] == 1;

            if (! h.isValid())
                return false;

            seenHeader = true;
        }
        else if (is ("PLTE"))
        {
            if (length % 3 != 0 || length == 0 || length > 3 * 256)
                return false;

            file.paletteSize = (int) length / 3;

            for (int i = 0; i < file.paletteSize; ++i)
            {
                for (int c = 0; c < 3; ++c)
                    file.paletteColours[i][c] = body[3 * i + c];

                file.paletteColours[i][3] = 255;
            }
        }
        else if (is ("tRNS"))
        {
            switch (file.header.colourType)
            {
                case palette:
                    for (size_t i = 0; i < length && i < 256; ++i)
                        file.paletteColours[i][3] = body[i];

                    file.hasPaletteAlpha = length > 0;
                    break;
                case grey:
                    if (length == 2)
                    {
                        file.hasTransparentColour = true;
                        file.transparentColour[0] = readUint16 (body);
                    }
                    break;
                case rgb:
                    if (length == 6)
                    {
                        file.hasTransparentColour = true;

                        for (int c = 0; c < 3; ++c)
                            file.transparentColour[c] = readUint16 (body + 2 * c);
                    }
                    break;
                default:
                    break;
            }
        }
        else if (is ("IDAT"))
        {
            file.compressed.insert (file.compressed.end(), body, body + length);
        }
        else if (is ("IEND"))
        {
            seenEnd = true;
        }
        else if (isCritical)
        {
            return false;
        }
    }

    return seenEnd && ! file.compressed.empty() &&
           (file.header.colourType != palette || file.paletteSize > 0);
}

bool inflateAll (const std::vector<uint8>& compressed, std::vector<uint8>& output)
{
    z_stream stream{};

    if (inflateInit (&stream) != Z_OK)
        return false;

    stream.next_in = const_cast<Bytef*> (compressed.data());
    stream.avail_in = (uInt) compressed.size();
    stream.next_out = output.data();
    stream.avail_out = (uInt) output.size();

    const auto result = inflate (&stream, Z_FINISH);
    const bool filled = stream.avail_out == 0;
    inflateEnd (&stream);

    // Data beyond the image is ignored, as libpng does.
    return filled && (result == Z_STREAM_END || result == Z_OK || result == Z_BUF_ERROR);
}

int paeth (int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs (p - a), pb = std::abs (p - b), pc = std::abs (p - c);
    return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

/** Undoes the row filters in place. The rows start with their filter type byte. */
bool unfilter (uint8* rows, uint32 numRows, size_t bytesPerRow, size_t distance)
{
    const uint8* previous = nullptr;

    for (uint32 y = 0; y < numRows; ++y)
    {
        const int filter = rows[0];
        auto* row = rows + 1;

        for (size_t i = 0; i < bytesPerRow; ++i)
        {
            const int a = i >= distance ? row[i - distance] : 0;
            const int b = previous != nullptr ? previous[i] : 0;
            const int c = previous != nullptr && i >= distance ? previous[i - distance] : 0;

            switch (filter)
            {
                case 0:
                    break;
                case 1:
                    row[i] = (uint8) (row[i] + a);
                    break;
                case 2:
                    row[i] = (uint8) (row[i] + b);
                    break;
                case 3:
                    row[i] = (uint8) (row[i] + (a + b) / 2);
                    break;
                case 4:
                    row[i] = (uint8) (row[i] + paeth (a, b, c));
                    break;
                default:
                    return false;
            }
        }

        previous = row;
        rows += bytesPerRow + 1;
    }

    return true;
}

uint32 readSample (const uint8* row, size_t index, int bitDepth)
{
    if (bitDepth == 8)
        return row[index];

    if (bitDepth == 16)
        return readUint16 (row + 2 * index);

    const auto bit = index * (size_t) bitDepth;
    const auto shift = 8 - bitDepth - (int) (bit % 8);
    return ((uint32) row[bit / 8] >> shift) & ((1u << bitDepth) - 1);
}

uint8 toEightBits (uint32 sample, int bitDepth)
{
    if (bitDepth == 16)
        return (uint8) (sample >> 8);

    return (uint8) (sample * 255 / ((1u << bitDepth) - 1));
}

Colour pixelColour (const Contents& file, const uint8* row, uint32 x)
{
    const auto& h = file.header;
    const auto channels = (size_t) h.getChannels();
    uint32 s[4] = {};

    for (size_t c = 0; c < channels; ++c)
        s[c] = readSample (row, x * channels + c, h.bitDepth);

    const auto eight = [&h] (uint32 sample) { return toEightBits (sample, h.bitDepth); };

    switch (h.colourType)
    {
        case grey:
        {
            const bool clear = file.hasTransparentColour && s[0] == file.transparentColour[0];
            return Colour (eight (s[0]), eight (s[0]), eight (s[0]), (uint8) (clear ? 0 : 255));
        }
        case rgb:
        {
            const bool clear = file.hasTransparentColour && s[0] == file.transparentColour[0] &&
                               s[1] == file.transparentColour[1] && s[2] == file.transparentColour[2];
            return Colour (eight (s[0]), eight (s[1]), eight (s[2]), (uint8) (clear ? 0 : 255));
        }
        case palette:
        {
            if ((int) s[0] >= file.paletteSize)
                return Colour ((uint8) 0, (uint8) 0, (uint8) 0, (uint8) 255);

            const auto* entry = file.paletteColours[s[0]];
            return Colour (entry[0], entry[1], entry[2], entry[3]);
        }
        case greyAlpha:
            return Colour (eight (s[0]), eight (s[0]), eight (s[0]), eight (s[1]));
        default:
            return Colour (eight (s[0]), eight (s[1]), eight (s[2]), eight (s[3]));
    }
}

Image decode (InputStream& in)
{
    MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes);

    Contents file;

    if (! parseChunks (static_cast<const uint8*> (bytes.getData()), bytes.getSize(), file))
        return {};

    const auto& h = file.header;
    const auto* passes = h.interlaced ? adam7 : wholeImage;
    const int numPasses = h.interlaced ? 7 : 1;

    size_t rawSize = 0;

    for (int p = 0; p < numPasses; ++p)
    {
        const auto w = passSize (h.width, passes[p].x0, passes[p].dx);
        const auto rows = passSize (h.height, passes[p].y0, passes[p].dy);

        if (w > 0 && rows > 0)
            rawSize += (size_t) rows * (h.getBytesPerRow (w) + 1);
    }

    std::vector<uint8> raw (rawSize);

    if (! inflateAll (file.compressed, raw))
        return {};

    const bool hasAlpha = h.colourType == greyAlpha || h.colourType == rgbAlpha ||
                          file.hasTransparentColour || file.hasPaletteAlpha;
    Image image (hasAlpha ? Image::ARGB : Image::RGB, (int) h.width, (int) h.height, hasAlpha);
    image.getProperties()->set ("originalImageHadAlpha", image.hasAlphaChannel());

    Image::BitmapData pixels (image, Image::BitmapData::writeOnly);
    auto* passData = raw.data();

    for (int p = 0; p < numPasses; ++p)
    {
        const auto& pass = passes[p];
        const auto w = passSize (h.width, pass.x0, pass.dx);
        const auto rows = passSize (h.height, pass.y0, pass.dy);

        if (w == 0 || rows == 0)
            continue;

        const auto bytesPerRow = h.getBytesPerRow (w);

        if (! unfilter (passData, rows, bytesPerRow, h.getFilterDistance()))
            return {};

        for (uint32 y = 0; y < rows; ++y)
        {
            const auto* row = passData + (size_t) y * (bytesPerRow + 1) + 1;

            for (uint32 x = 0; x < w; ++x)
                pixels.setPixelColour ((int) (pass.x0 + x * pass.dx), (int) (pass.y0 + y * pass.dy),
                                       pixelColour (file, row, x));
        }

        passData += (size_t) rows * (bytesPerRow + 1);
    }

    return image;
}

void writeChunk (OutputStream& out, const char* type, const uint8* body, size_t length)
{
    std::vector<uint8> chunk (length + 4);
    memcpy (chunk.data(), type, 4);

    if (length > 0)
        memcpy (chunk.data() + 4, body, length);

    out.writeIntBigEndian ((int) length);
    out.write (chunk.data(), chunk.size());
    out.writeIntBigEndian ((int) crc32 (0, chunk.data(), (uInt) chunk.size()));
}

/** Writes 8-bit RGB, or RGBA when the image has an alpha channel, without filters. */
bool encode (const Image& image, OutputStream& out)
{
    if (! image.isValid())
        return false;

    const auto width = (uint32) image.getWidth(), height = (uint32) image.getHeight();
    const bool hasAlpha = image.hasAlphaChannel();
    const size_t channels = hasAlpha ? 4 : 3;

    std::vector<uint8> raw;
    raw.reserve ((size_t) height * (1 + width * channels));
    const Image::BitmapData pixels (image, Image::BitmapData::readOnly);

    for (uint32 y = 0; y < height; ++y)
    {
        raw.push_back (0);

        for (uint32 x = 0; x < width; ++x)
        {
            const auto colour = pixels.getPixelColour ((int) x, (int) y);
            raw.push_back (colour.getRed());
            raw.push_back (colour.getGreen());
            raw.push_back (colour.getBlue());

            if (hasAlpha)
                raw.push_back (colour.getAlpha());
        }
    }

    auto compressedSize = compressBound ((uLong) raw.size());
    std::vector<uint8> compressed ((size_t) compressedSize);

    if (compress2 (compressed.data(), &compressedSize, raw.data(), (uLong) raw.size(), Z_BEST_COMPRESSION) !=
        Z_OK)
        return false;

    const uint8 header[13] = {(uint8) (width >> 24),
                              (uint8) (width >> 16),
                              (uint8) (width >> 8),
                              (uint8) width,
                              (uint8) (height >> 24),
                              (uint8) (height >> 16),
                              (uint8) (height >> 8),
                              (uint8) height,
                              8,
                              (uint8) (hasAlpha ? rgbAlpha : rgb),
                              0,
                              0,
                              0};

    out.write (signature, sizeof (signature));
    writeChunk (out, "IHDR", header, sizeof (header));
    writeChunk (out, "IDAT", compressed.data(), (size_t) compressedSize);
    writeChunk (out, "IEND", nullptr, 0);
    return true;
}
} // namespace PngCodec

//==============================================================================
PNGImageFormat::PNGImageFormat() {}
PNGImageFormat::~PNGImageFormat() {}

String PNGImageFormat::getFormatName()
{
    return "PNG";
}

bool PNGImageFormat::usesFileExtension (const File& f)
{
    return f.hasFileExtension ("png");
}

bool PNGImageFormat::canUnderstand (InputStream& in)
{
    uint8 header[8] = {};
    return in.read (header, 8) == 8 && memcmp (header, PngCodec::signature, 8) == 0;
}

Image PNGImageFormat::decodeImage (InputStream& in)
{
    return PngCodec::decode (in);
}

bool PNGImageFormat::writeImageToStream (const Image& image, OutputStream& out)
{
    return PngCodec::encode (image, out);
}

//==============================================================================
JPEGImageFormat::JPEGImageFormat()
    : quality (-1.0f)
{
}

JPEGImageFormat::~JPEGImageFormat() {}

void JPEGImageFormat::setQuality (float newQuality)
{
    quality = newQuality;
}

String JPEGImageFormat::getFormatName()
{
    return "JPEG";
}

bool JPEGImageFormat::usesFileExtension (const File& f)
{
    return f.hasFileExtension ("jpeg;jpg");
}

bool JPEGImageFormat::canUnderstand (InputStream&)
{
    return false; // JPEG is not available in this build
}

Image JPEGImageFormat::decodeImage (InputStream&)
{
    return {};
}

bool JPEGImageFormat::writeImageToStream (const Image&, OutputStream&)
{
    return false;
}
} // namespace juce
