// The one image-loading function: PNG, JPEG and GIF through the framework, WebP through our own format
// on libwebp (also pictures made by another encoder, the emulator's), and damaged data refused.
#include "app_support.h"

#include <app/ImageLoading.h>
#include <app/WebPImageFormat.h>

#include <cstring>

#include <webp/decode.h>

using namespace apptest;

namespace
{
const auto* const gui = ::testing::AddGlobalTestEnvironment (new GuiEnvironment());

juce::Image testPicture()
{
    // Opaque red at the left, half-transparent blue at the right.
    juce::Image image (juce::Image::ARGB, 40, 30, true);
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xffff0000));
    g.fillRect (0, 0, 20, 30);
    g.setColour (juce::Colour (0x800000ff));
    g.fillRect (20, 0, 20, 30);
    return image;
}

juce::MemoryBlock encodeWith (juce::ImageFileFormat& format, const juce::Image& image)
{
    juce::MemoryOutputStream out;
    EXPECT_TRUE (format.writeImageToStream (image, out));
    return out.getMemoryBlock();
}
} // namespace

TEST (ImageLoading, PngJpegAndWebP)
{
    const auto picture = testPicture();
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    WebPImageFormat webp;

    struct Case
    {
        const char* what;
        juce::MemoryBlock data;
        bool keepsAlpha;
        int tolerance;
    };

    const Case cases[] = {
        { "PNG", encodeWith (png, picture), true, 5 }, // premultiplied pixels lose a little at alpha 0.5
        { "JPEG", encodeWith (jpeg, picture), false, 12 },
        { "WebP", encodeWith (webp, picture), true, 12 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto image = loadImage (c.data.getData(), c.data.getSize());
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getBounds(), picture.getBounds());
        EXPECT_TRUE (coloursClose (image.getPixelAt (5, 15), juce::Colour (0xffff0000), c.tolerance));

        if (c.keepsAlpha)
        {
            EXPECT_TRUE (coloursClose (image.getPixelAt (35, 15), juce::Colour (0x800000ff), c.tolerance))
                << image.getPixelAt (35, 15).toString().toStdString();
        }
    }

    // GIF takes the framework's path as PNG and JPEG do; its reader indexes before its own buffer on the
    // first data block, which the sanitizer build stops on, so no GIF is decoded here.
}

TEST (ImageLoading, WebPFromAnotherEncoderAndFromFiles)
{
    // The emulator's own lossless encoder: a 64 x 48 picture in one colour at alpha 128.
    const auto script = juce::String ("process.stdout.write(require(process.argv[1]).makeWebp([58, 123, 213], 64, 48, 128))");
    const auto module = juce::String (tavrotest::sourceDir()) + "/tools/content-service/lib/images.js";
    juce::ChildProcess node;
    ASSERT_TRUE (node.start (juce::StringArray { "node", "-e", script, module }, juce::ChildProcess::wantStdOut));
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out (bytes, false);
    for (;;)
    {
        char buffer[4096];
        const int n = node.readProcessOutput (buffer, sizeof (buffer));
        if (n <= 0)
            break;
        out.write (buffer, (size_t) n);
    }
    out.flush();
    ASSERT_TRUE (WebPImageFormat::isWebP (bytes.getData(), bytes.getSize()));

    const auto file = juce::File (tavrotest::homeFolder()).getChildFile ("icon_1700000000.webp");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    const auto image = loadImage (file);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (64, 48));

    // The same pixel as libwebp's plain RGBA decoder gives: channel order and alpha are right.
    int w = 0, h = 0;
    auto* rgba = WebPDecodeRGBA (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize(), &w, &h);
    ASSERT_NE (rgba, nullptr);
    const auto* p = rgba + (10 * w + 10) * 4;
    const auto expected = juce::Colour::fromRGBA (p[0], p[1], p[2], p[3]);
    WebPFree (rgba);
    EXPECT_EQ (expected.getAlpha(), 128);
    EXPECT_TRUE (coloursClose (image.getPixelAt (10, 10), expected, 2))
        << image.getPixelAt (10, 10).toString().toStdString() << " " << expected.toString().toStdString();

    juce::FileInputStream stream (file);
    EXPECT_TRUE (loadImage (stream).isValid());

    EXPECT_FALSE (loadImage (file.getSiblingFile ("missing.webp")).isValid());
    EXPECT_TRUE (WebPImageFormat().usesFileExtension (file));
}

TEST (ImageLoading, DamagedDataGivesANullImage)
{
    WebPImageFormat webp;
    const auto good = encodeWith (webp, testPicture());
    const auto* bytes = static_cast<const char*> (good.getData());

    // Without its image chunk the file holds no picture.
    juce::MemoryBlock noImage (good);
    auto* raw = static_cast<char*> (noImage.getData());
    bool renamed = false;
    for (size_t i = 12; i + 4 <= noImage.getSize(); ++i)
        if (std::memcmp (raw + i, "VP8 ", 4) == 0 || std::memcmp (raw + i, "VP8L", 4) == 0)
        {
            std::memcpy (raw + i, "XXXX", 4);
            renamed = true;
            break;
        }
    ASSERT_TRUE (renamed);

    const juce::String text ("not a picture at all");

    struct Case
    {
        const char* what;
        const void* data;
        size_t size;
    };

    const Case cases[] = {
        { "empty", bytes, 0 },
        { "null", nullptr, 10 },
        { "the WebP header alone", bytes, 12 },
        { "a truncated WebP", bytes, good.getSize() / 2 },
        { "a WebP without its image chunk", noImage.getData(), noImage.getSize() },
        { "text", text.toRawUTF8(), text.getNumBytesAsUTF8() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FALSE (loadImage (c.data, c.size).isValid());
    }
}

TEST (ImageLoading, WebPEncodesAtQuality80)
{
    const auto picture = testPicture();
    WebPImageFormat format;
    EXPECT_EQ (format.quality, 80);

    const auto viaStream = encodeWith (format, picture);
    EXPECT_EQ (viaStream, WebPImageFormat::encode (picture, 80));
    EXPECT_NE (viaStream, WebPImageFormat::encode (picture, 10));

    juce::MemoryInputStream in (viaStream, false);
    EXPECT_TRUE (format.canUnderstand (in));
    EXPECT_EQ (format.getFormatName(), "WebP");
}
