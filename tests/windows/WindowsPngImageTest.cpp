// PNG in the Windows build, which reads and writes it with stb_image in place of libpng
// (cmake/windows/StbImageFormats.cpp): the program's icon shows, and written images read back.

#include "app/MirvaneApplication.h"
#include "BinaryData.h"

#include <gtest/gtest.h>

namespace
{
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

/** A big-endian number from the PNG file's header chunk. */
int headerValue (int offset)
{
    const auto* bytes = reinterpret_cast<const juce::uint8*> (BinaryData::Icon_png) + offset;
    return (bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
}
} // namespace

TEST (WindowsPngImages, TheProgramsIconShows)
{
    const auto icon = loadApplicationIcon();
    ASSERT_TRUE (icon.isValid());
    EXPECT_EQ (icon.getWidth(), headerValue (16));
    EXPECT_EQ (icon.getHeight(), headerValue (20));
    ASSERT_EQ (icon.getFormat(), juce::Image::ARGB);

    // Most of it is drawn, opaque; its rounded corners stay see-through.
    int opaque = 0, transparent = 0;

    for (int y = 0; y < icon.getHeight(); ++y)
    {
        for (int x = 0; x < icon.getWidth(); ++x)
        {
            const auto alpha = icon.getPixelAt (x, y).getAlpha();
            opaque += alpha == 255 ? 1 : 0;
            transparent += alpha == 0 ? 1 : 0;
        }
    }

    EXPECT_GT (opaque, icon.getWidth() * icon.getHeight() / 2);
    EXPECT_GT (transparent, 0);
    EXPECT_EQ (icon.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (icon.getPixelAt (icon.getWidth() / 2, icon.getHeight() / 2).getAlpha(), 255);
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

TEST (WindowsPngImages, CutOrForeignDataGivesNoImage)
{
    const int size = BinaryData::Icon_pngSize;
    const auto load = [] (const void* data, size_t length)
    {
        juce::MemoryInputStream in (data, length, false);
        return juce::PNGImageFormat().decodeImage (in);
    };

    ASSERT_TRUE (load (BinaryData::Icon_png, (size_t) size).isValid());

    // Cut short, in the header or inside the pixel data.
    for (const auto length : {8, 33, size / 2})
        EXPECT_FALSE (load (BinaryData::Icon_png, (size_t) length).isValid()) << length;

    EXPECT_FALSE (load ("GIF89a and more", 15).isValid());
}
