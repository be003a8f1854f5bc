// PNG in the Windows build, which decodes it with its own code (cmake/windows/ImageFormats.cpp):
// the program's icon and every kind of PNG give the pixels that libpng gives.

#include "app/MirvaneApplication.h"
#include "PngFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{
/** A netpbm PAM file as pngtopam writes it, the pixels libpng read from a PNG. */
struct Pam
{
    int width = 0, height = 0, depth = 0, maxval = 0;
    std::vector<juce::uint32> samples;

    static Pam parse (const void* data, size_t size)
    {
        Pam pam;
        const auto* bytes = static_cast<const juce::uint8*> (data);
        const juce::String text (juce::CharPointer_UTF8 (static_cast<const char*> (data)),
                                 juce::jmin (size, (size_t) 200));
        const auto headerEnd = text.indexOf ("ENDHDR\n");

        if (! text.startsWith ("P7\n") || headerEnd < 0)
            return pam;

        for (const auto& line : juce::StringArray::fromLines (text.substring (0, headerEnd)))
        {
            const auto value = line.fromFirstOccurrenceOf (" ", false, false).getIntValue();

            if (line.startsWith ("WIDTH "))
                pam.width = value;
            else if (line.startsWith ("HEIGHT "))
                pam.height = value;
            else if (line.startsWith ("DEPTH "))
                pam.depth = value;
            else if (line.startsWith ("MAXVAL "))
                pam.maxval = value;
        }

        const auto bytesPerSample = pam.maxval > 255 ? 2 : 1;
        const auto count = (size_t) (pam.width * pam.height * pam.depth);
        auto* sample = bytes + headerEnd + 7;

        if (size < (size_t) (headerEnd + 7) + count * (size_t) bytesPerSample)
            return {};

        for (size_t i = 0; i < count; ++i, sample += bytesPerSample)
            pam.samples.push_back (bytesPerSample == 2 ? (juce::uint32) ((sample[0] << 8) | sample[1])
                                                       : sample[0]);

        return pam;
    }

    /** The 8-bit value the framework keeps: 16-bit samples lose their low byte. */
    juce::uint8 eightBits (juce::uint32 sample) const
    {
        return (juce::uint8) (maxval == 65535 ? sample >> 8 : sample * 255 / (juce::uint32) maxval);
    }

    /** The pixel as the framework stores it in an ARGB image: premultiplied. */
    juce::uint32 storedPixel (int x, int y, bool withAlpha) const
    {
        const auto* s = samples.data() + (size_t) ((y * width + x) * depth);
        const bool grey = depth <= 2;
        const bool hasAlpha = depth == 2 || depth == 4;

        juce::PixelARGB pixel;
        pixel.setARGB (withAlpha && hasAlpha ? eightBits (s[depth - 1]) : 255, eightBits (s[0]),
                       eightBits (grey ? s[0] : s[1]), eightBits (grey ? s[0] : s[2]));
        pixel.premultiply();
        return pixel.getNativeARGB();
    }
};

juce::uint32 storedPixel (const juce::Image& image, int x, int y)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    const auto* pixel = data.getPixelPointer (x, y);

    if (image.getFormat() == juce::Image::ARGB)
        return reinterpret_cast<const juce::PixelARGB*> (pixel)->getNativeARGB();

    juce::PixelARGB opaque;
    opaque.set (*reinterpret_cast<const juce::PixelRGB*> (pixel));
    opaque.setAlpha (255);
    return opaque.getNativeARGB();
}

/** Whether the file has transparency: an alpha channel or a tRNS chunk. */
bool hasTransparency (const juce::MemoryBlock& png)
{
    const auto* bytes = static_cast<const char*> (png.getData());
    const auto colourType = (juce::uint8) bytes[25];
    const std::string chunk ("tRNS");
    return (colourType & 4) != 0 ||
           std::search (bytes, bytes + png.getSize(), chunk.begin(), chunk.end()) != bytes + png.getSize();
}

struct Fixture
{
    juce::String name;
    juce::MemoryBlock png;
    Pam expected;
};

std::vector<Fixture> allFixtures()
{
    std::vector<Fixture> fixtures;

    for (int i = 0; i < PngFixtures::namedResourceListSize; ++i)
    {
        const juce::String resource (PngFixtures::namedResourceList[i]);

        if (! resource.endsWith ("_png"))
            continue;

        const auto name = resource.dropLastCharacters (4);
        int pngSize = 0, pamSize = 0;
        const auto* png = PngFixtures::getNamedResource (resource.toRawUTF8(), pngSize);
        const auto* pam = PngFixtures::getNamedResource ((name + "_pam").toRawUTF8(), pamSize);

        if (png != nullptr && pam != nullptr)
            fixtures.push_back (
                {name, juce::MemoryBlock (png, (size_t) pngSize), Pam::parse (pam, (size_t) pamSize)});
    }

    return fixtures;
}

void expectSamePixels (const juce::Image& image, const Pam& expected, bool withAlpha,
                       const juce::String& name)
{
    ASSERT_TRUE (image.isValid()) << name;
    ASSERT_EQ (image.getWidth(), expected.width) << name;
    ASSERT_EQ (image.getHeight(), expected.height) << name;

    int wrong = 0;

    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x)
            if (storedPixel (image, x, y) != expected.storedPixel (x, y, withAlpha) && ++wrong <= 3)
                ADD_FAILURE() << name << ": pixel " << x << "," << y << " is " << std::hex
                              << storedPixel (image, x, y) << ", libpng reads "
                              << expected.storedPixel (x, y, withAlpha);

    EXPECT_EQ (wrong, 0) << name;
}
} // namespace

TEST (WindowsPngImages, TheProgramsIconDecodes)
{
    const auto icon = loadApplicationIcon();
    ASSERT_TRUE (icon.isValid());
    EXPECT_EQ (icon.getFormat(), juce::Image::ARGB);

    int size = 0;
    const auto* pam = PngFixtures::getNamedResource ("icon_pam", size);
    ASSERT_NE (pam, nullptr);
    expectSamePixels (icon, Pam::parse (pam, (size_t) size), true, "icon");
}

TEST (WindowsPngImages, EveryKindOfPngGivesThePixelsLibpngGives)
{
    const auto fixtures = allFixtures();
    ASSERT_GE (fixtures.size(), (size_t) 38); // as many as make-png-fixtures makes

    for (const auto& fixture : fixtures)
    {
        ASSERT_GT (fixture.expected.width, 0) << fixture.name;
        juce::MemoryInputStream in (fixture.png, false);
        const auto image = juce::ImageFileFormat::loadFrom (in);
        const bool withAlpha = hasTransparency (fixture.png);

        EXPECT_EQ (image.hasAlphaChannel(), withAlpha) << fixture.name;
        expectSamePixels (image, fixture.expected, withAlpha, fixture.name);
    }
}

TEST (WindowsPngImages, DamagedFilesGiveNoImage)
{
    int size = 0;
    const auto* data = PngFixtures::getNamedResource ("rgba8_png", size);
    ASSERT_NE (data, nullptr);
    const juce::MemoryBlock original (data, (size_t) size);

    const auto load = [] (const juce::MemoryBlock& block)
    {
        juce::MemoryInputStream in (block, false);
        return juce::PNGImageFormat().decodeImage (in);
    };

    ASSERT_TRUE (load (original).isValid());

    // Cut short, before or inside the pixel data.
    for (const auto length : {8, 33, size / 2, size - 12})
        EXPECT_FALSE (load (juce::MemoryBlock (data, (size_t) length)).isValid()) << length;

    // One bit changed inside the pixel data: the chunk's checksum no longer fits.
    auto changed = original;
    static_cast<juce::uint8*> (changed.getData())[size - 20] ^= 0x10;
    EXPECT_FALSE (load (changed).isValid());

    // Not a PNG at all.
    EXPECT_FALSE (load (juce::MemoryBlock ("GIF89a and more", 15)).isValid());
}

TEST (WindowsPngImages, WrittenImagesReadBackTheSame)
{
    juce::Image image (juce::Image::ARGB, 21, 9, true);

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            image.setPixelAt (x, y,
                              juce::Colour ((juce::uint8) (x * 12), (juce::uint8) (y * 28),
                                            (juce::uint8) (x * y), (juce::uint8) (x % 3 == 0 ? 255 : 0)));

    for (const auto& original : {image, image.convertedToFormat (juce::Image::RGB)})
    {
        juce::MemoryOutputStream out;
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (original, out));

        juce::MemoryInputStream in (out.getData(), out.getDataSize(), false);
        const auto copy = juce::ImageFileFormat::loadFrom (in);
        ASSERT_TRUE (copy.isValid());
        EXPECT_EQ (copy.getFormat(), original.getFormat());

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                ASSERT_EQ (storedPixel (copy, x, y), storedPixel (original, x, y)) << x << "," << y;
    }
}
