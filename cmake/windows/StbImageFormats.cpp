// The PNG and JPEG image formats of the Windows build. cmake/Windows.cmake compiles this file
// into JUCE's graphics module in place of the framework's own loaders, which need libpng and
// libjpeg (MinGW has neither). PNG is read with stb_image and written with stb_image_write,
// both from Debian's libstb-dev, into the images the framework's own loader makes: 8 bits a
// channel, ARGB (premultiplied) when the file has transparency, RGB otherwise. JPEG is not
// available in this build.

#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <limits>
#include <memory>
#include <vector>

namespace juce
{
namespace StbImageFormats
{
Image decodePng (InputStream& in)
{
    MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes);

    if (bytes.getSize() > (size_t) std::numeric_limits<int>::max())
        return {};

    int width = 0, height = 0, channelsInFile = 0;
    const std::unique_ptr<stbi_uc, void (*) (void*)> rgba (
        stbi_load_from_memory (static_cast<const stbi_uc*> (bytes.getData()), (int) bytes.getSize(), &width,
                               &height, &channelsInFile, 4),
        stbi_image_free);

    if (rgba == nullptr)
        return {};

    // An alpha channel (a palette's included), or a transparent colour that the image uses.
    bool hasAlpha = channelsInFile == 2 || channelsInFile == 4;
    const auto numPixels = (size_t) width * (size_t) height;

    for (size_t i = 0; i < numPixels && ! hasAlpha; ++i)
        hasAlpha = rgba.get()[i * 4 + 3] != 255;

    Image image (hasAlpha ? Image::ARGB : Image::RGB, width, height, hasAlpha);
    image.getProperties()->set ("originalImageHadAlpha", image.hasAlphaChannel());
    hasAlpha = image.hasAlphaChannel();

    const Image::BitmapData pixels (image, Image::BitmapData::writeOnly);

    for (int y = 0; y < height; ++y)
    {
        const auto* src = rgba.get() + (size_t) y * (size_t) width * 4;
        auto* dest = pixels.getLinePointer (y);

        for (int x = 0; x < width; ++x, src += 4, dest += pixels.pixelStride)
        {
            if (hasAlpha)
            {
                reinterpret_cast<PixelARGB*> (dest)->setARGB (src[3], src[0], src[1], src[2]);
                reinterpret_cast<PixelARGB*> (dest)->premultiply();
            }
            else
            {
                reinterpret_cast<PixelRGB*> (dest)->setARGB (0, src[0], src[1], src[2]);
            }
        }
    }

    return image;
}

/** Writes 8-bit RGB, or RGBA when the image has an alpha channel. */
bool encodePng (const Image& image, OutputStream& out)
{
    if (! image.isValid())
        return false;

    const auto width = image.getWidth(), height = image.getHeight();
    const int channels = image.hasAlphaChannel() ? 4 : 3;

    std::vector<uint8> rows;
    rows.reserve ((size_t) width * (size_t) height * (size_t) channels);
    const Image::BitmapData pixels (image, Image::BitmapData::readOnly);

    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            const auto colour = pixels.getPixelColour (x, y);
            rows.push_back (colour.getRed());
            rows.push_back (colour.getGreen());
            rows.push_back (colour.getBlue());

            if (channels == 4)
                rows.push_back (colour.getAlpha());
        }
    }

    struct Writing
    {
        OutputStream& out;
        bool ok;
    } writing{out, true};

    const auto write = [] (void* context, void* data, int size)
    {
        auto& w = *static_cast<Writing*> (context);
        w.ok = w.out.write (data, (size_t) size) && w.ok;
    };

    return stbi_write_png_to_func (write, &writing, width, height, channels, rows.data(), width * channels) !=
               0 &&
           writing.ok;
}
} // namespace StbImageFormats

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
    const uint8 signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    uint8 header[8] = {};
    return in.read (header, 8) == 8 && memcmp (header, signature, 8) == 0;
}

Image PNGImageFormat::decodeImage (InputStream& in)
{
    return StbImageFormats::decodePng (in);
}

bool PNGImageFormat::writeImageToStream (const Image& image, OutputStream& out)
{
    return StbImageFormats::encodePng (image, out);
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
