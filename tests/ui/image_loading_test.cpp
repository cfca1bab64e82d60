// The one image-loading function: PNG and JPEG through the framework, WebP through our own format on
// libwebp (also pictures made by another encoder, the emulator's), and everything else, damaged data and
// pictures announcing an excessive size refused before a decoder sees them.
#include "laf_support.h"

#include "support/HostilePictures.h"
#include "support/TestEnvironment.h"

#include <pictures/ImageLoading.h>
#include <pictures/WebPImageFormat.h>
#include <core/Logging.h>

#include <cstring>
#include <vector>

#include <webp/decode.h>
#include <webp/encode.h>

using namespace Tavro;
using laftest::coloursClose;

namespace
{
// Opaque red at the left, half-transparent blue at the right, 40 x 30.
juce::Image testPicture()
{
    return tavrotest::twoColourPicture();
}

// Writes the image through the given format into memory; a failed write is reported, but the test
// goes on with whatever bytes were produced.
juce::MemoryBlock encodeWith (juce::ImageFileFormat& format, const juce::Image& image)
{
    juce::MemoryOutputStream out;
    EXPECT_TRUE (format.writeImageToStream (image, out));
    return out.getMemoryBlock();
}
} // namespace

// Each picture reaches loadImage as bare bytes with no file name, so its format has to be
// recognised from the data alone.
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

    // JPEG stores no alpha, so only its opaque left half is compared; the larger tolerance of 12
    // allows for the lossy encoders.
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
        // (5, 15) lies in the opaque red left half and (35, 15) in the half-transparent blue right
        // half of the 40 x 30 picture.
        EXPECT_TRUE (coloursClose (image.getPixelAt (5, 15), juce::Colour (0xffff0000), c.tolerance));

        if (c.keepsAlpha)
        {
            EXPECT_TRUE (coloursClose (image.getPixelAt (35, 15), juce::Colour (0x800000ff), c.tolerance))
                << image.getPixelAt (35, 15).toString().toStdString();
        }
    }
}

TEST (ImageLoading, WebPFromAnotherEncoderAndFromFiles)
{
    // The emulator's own lossless encoder: a 64 x 48 picture in one colour at alpha 128.
    const auto script = juce::String ("process.stdout.write(require(process.argv[1]).makeWebp([58, 123, 213], 64, 48, 128))");
    const auto module = juce::String (tavrotest::sourceDir()) + "/tools/content-service/lib/images.js";
    juce::ChildProcess node;
    // Runs Node.js on the script with the module path as process.argv[1]; the test stops here if
    // node cannot be started.
    ASSERT_TRUE (node.start (juce::StringArray { "node", "-e", script, module }, juce::ChildProcess::wantStdOut));
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out (bytes, false);
    // Reads the child's standard output in 4 KB pieces until readProcessOutput returns 0 or less,
    // which ends the loop.
    for (;;)
    {
        char buffer[4096];
        const int n = node.readProcessOutput (buffer, sizeof (buffer));
        if (n <= 0)
            break;
        out.write (buffer, (size_t) n);
    }
    // flush trims the external block to what was written, so bytes.getSize() below is the length
    // of the WebP data and not of any reserve the stream grew.
    out.flush();
    ASSERT_TRUE (WebPImageFormat::isWebP (bytes.getData(), bytes.getSize()));

    // Writes the bytes to a .webp file in the test home folder, so the path and stream overloads
    // of loadImage can be tried on the same data.
    const auto file = juce::File (tavrotest::homeFolder()).getChildFile ("icon_1700000000.webp");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    const auto image = loadImage (file);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (64, 48));

    // The same pixel as libwebp's plain RGBA decoder gives: channel order and alpha are right.
    int w = 0, h = 0;
    // libwebp's own decoder gives R, G, B, A bytes per pixel, row after row; pixel (10, 10) starts
    // at (10 x w + 10) x 4, e.g. byte 2600 for w = 64, so comparing against it checks loadImage's
    // channel order and alpha within 2.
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

    // A file that does not exist gives a null image rather than an error.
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
    // Searches past the 12-byte RIFF header for the first VP8 or VP8L chunk name and overwrites
    // it, leaving a well-formed container with no image chunk; the assertion makes sure the
    // encoder wrote such a chunk to rename.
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

    // Covers no bytes, a null pointer with a non-zero size, only the 12-byte RIFF header, the
    // first half of a valid file, the renamed chunk and plain text; none may yield a picture.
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

    // Writing through the stream must give the very bytes encode makes at quality 80 and differ
    // from quality 10, which shows the stream path uses the quality field.
    const auto viaStream = encodeWith (format, picture);
    EXPECT_EQ (viaStream, WebPImageFormat::encode (picture, 80));
    EXPECT_NE (viaStream, WebPImageFormat::encode (picture, 10));

    juce::MemoryInputStream in (viaStream, false);
    EXPECT_TRUE (format.canUnderstand (in));
    EXPECT_EQ (format.getFormatName(), "WebP");
}

//==============================================================================
namespace
{
using tavrotest::Bytes;
using tavrotest::bytesOf;
using tavrotest::pngAnnouncing;

Bytes concat (std::initializer_list<Bytes> parts)
{
    return tavrotest::concatBytes (parts);
}

Bytes text (const char* s)
{
    return Bytes (s, s + std::strlen (s));
}

Bytes littleEndian32 (juce::uint32 v)
{
    // Low byte first, as RIFF and WebP fields are stored: 0x01020304 becomes 04 03 02 01.
    return { (juce::uint8) v, (juce::uint8) (v >> 8), (juce::uint8) (v >> 16), (juce::uint8) (v >> 24) };
}

// A real JPEG whose baseline frame header announces another size.
Bytes jpegAnnouncing (juce::uint16 width, juce::uint16 height)
{
    juce::JPEGImageFormat jpeg;
    return tavrotest::jpegAnnouncingSize (bytesOf (encodeWith (jpeg, testPicture())), width, height);
}

Bytes riff (const Bytes& chunks)
{
    // The RIFF size counts the WEBP tag and the chunks but not the first eight bytes, hence
    // chunks.size() + 4.
    return concat ({ text ("RIFF"), littleEndian32 ((juce::uint32) chunks.size() + 4), text ("WEBP"), chunks });
}

Bytes chunk (const char* fourcc, const Bytes& payload)
{
    // RIFF chunks start on even offsets, so an odd payload gets one zero byte of padding while the
    // size field keeps the unpadded length: a 5-byte payload writes size 5 and 6 bytes.
    auto padded = payload;
    if (padded.size() % 2 != 0)
        padded.push_back (0);
    return concat ({ text (fourcc), littleEndian32 ((juce::uint32) payload.size()), padded });
}

// Lossless header: signature, then width - 1 and height - 1 in 14 bits each.
Bytes vp8lAnnouncing (juce::uint32 width, juce::uint32 height)
{
    // Each side is stored minus one in 14 bits, so 16384 (stored as 0x3fff) is the largest it can
    // hold; 0x2f is the lossless signature byte, and 16 zero bytes follow the header.
    const auto bits = ((width - 1) & 0x3fff) | (((height - 1) & 0x3fff) << 14);
    return riff (chunk ("VP8L", concat ({ { 0x2f }, littleEndian32 (bits), Bytes (16, 0) })));
}

// Extended header: flags, then canvas width - 1 and height - 1 in 24 bits each.
Bytes vp8xAnnouncing (juce::uint32 width, juce::uint32 height)
{
    // Each side is stored minus one in 24 bits, so 1 << 24 is stored as 0xffffff, the largest a
    // canvas can announce; a tiny VP8L chunk follows, so the file has an image chunk after its
    // header.
    const auto w = width - 1, h = height - 1;
    const Bytes payload { 0, 0, 0, 0, (juce::uint8) w, (juce::uint8) (w >> 8), (juce::uint8) (w >> 16),
                          (juce::uint8) h, (juce::uint8) (h >> 8), (juce::uint8) (h >> 16) };
    return riff (concat ({ chunk ("VP8X", payload), chunk ("VP8L", { 0x2f, 0, 0, 0, 0 }) }));
}

// A real lossy WebP whose key frame announces another size.
Bytes vp8Announcing (juce::uint16 width, juce::uint16 height)
{
    // Converting to RGB drops alpha, so the encoder writes a plain lossy file whose first chunk is
    // VP8, which the check at offset 12 confirms.
    auto opaque = testPicture().convertedToFormat (juce::Image::RGB);
    auto bytes = bytesOf (WebPImageFormat::encode (opaque, 80));
    EXPECT_EQ (std::memcmp (bytes.data() + 12, "VP8 ", 4), 0);
    // 12 bytes of RIFF header, 8 of chunk header, 3 of frame tag and 3 of start code put the
    // 16-bit little-endian width at offset 26 and the height at 28.
    bytes[26] = (juce::uint8) width;  bytes[27] = (juce::uint8) (width >> 8);
    bytes[28] = (juce::uint8) height; bytes[29] = (juce::uint8) (height >> 8);
    return bytes;
}

juce::String lastLogLine()
{
    const auto entries = Tavro::Logging::getInstance()->getEntries();
    // The text of the newest log entry, or an empty string if nothing has been logged.
    return entries.isEmpty() ? juce::String() : entries.getLast().text;
}
} // namespace

TEST (ImageLoading, OnlyPngJpegAndWebPWithinTheSizeCapAreDecoded)
{
    const auto gif = tavrotest::smallestGif();
    // A 1 x 1 24-bit BMP.
    const Bytes bmp = concat ({ text ("BM"), littleEndian32 (58), littleEndian32 (0), littleEndian32 (54),
                                littleEndian32 (40), littleEndian32 (1), littleEndian32 (1), { 1, 0, 24, 0 },
                                littleEndian32 (0), littleEndian32 (4), Bytes (16, 0), { 0, 0, 0xff, 0 } });
    // 512 seeded bytes; the first is forced to 0x00, which starts none of the PNG (0x89), JPEG
    // (0xff) or WebP ('R') signatures, so this case always takes the not-recognised path.
    Bytes noise (512);
    juce::Random random (42);
    for (auto& b : noise)
        b = (juce::uint8) random.nextInt (256);
    noise[0] = 0x00;

    const auto png = bytesOf ([] { juce::PNGImageFormat f; return encodeWith (f, testPicture()); }());
    const auto jpeg = bytesOf ([] { juce::JPEGImageFormat f; return encodeWith (f, testPicture()); }());
    const auto webp = vp8Announcing (40, 30);
    const auto extended = vp8xAnnouncing (10, 10);
    const Bytes frame { 0xff, 0xc0, 0x00, 0x11 };
    // Finds the baseline frame marker FF C0 with length 0x0011 (17 bytes, the size for three
    // components); the 2 marker bytes plus those 17 put the end of the frame header 19 bytes past
    // where the marker starts.
    const auto jpegFrameEnd = (size_t) (std::search (jpeg.begin(), jpeg.end(), frame.begin(), frame.end()) - jpeg.begin()) + 19;

    struct Case
    {
        const char* what;
        Bytes data;
        const char* logged;
    };

    // 8193 x 8192 is one column over the 8192 x 8192 cap. 20 bytes of PNG end inside IHDR just
    // after its width, 27 bytes of lossy WebP end one byte into the width at offset 26, 28 bytes
    // of extended WebP end inside the canvas height, and 33 bytes of PNG are the signature plus
    // the whole 25-byte IHDR chunk.
    const Case cases[] = {
        { "GIF", gif, "not a PNG, JPEG or WebP" },
        { "BMP", bmp, "not a PNG, JPEG or WebP" },
        { "random bytes", noise, "not a PNG, JPEG or WebP" },
        { "PNG of 60000 x 60000", pngAnnouncing (60000, 60000), "60000 x 60000 pixels is too large" },
        { "PNG of 8193 x 8192", pngAnnouncing (8193, 8192), "8193 x 8192 pixels is too large" },
        { "PNG of 0 x 10", pngAnnouncing (0, 10), "names no size" },
        { "JPEG of 65000 x 65000", jpegAnnouncing (65000, 65000), "65000 x 65000 pixels is too large" },
        { "lossy WebP of 16383 x 16383", vp8Announcing (16383, 16383), "16383 x 16383 pixels is too large" },
        { "lossless WebP of 16384 x 16384", vp8lAnnouncing (16384, 16384), "16384 x 16384 pixels is too large" },
        { "extended WebP of 20000 x 20000", vp8xAnnouncing (20000, 20000), "20000 x 20000 pixels is too large" },
        { "PNG cut inside its IHDR", Bytes (png.begin(), png.begin() + 20), "incomplete" },
        { "JPEG cut before its frame header", Bytes (jpeg.begin(), jpeg.begin() + 20), "incomplete" },
        { "JPEG whose scan comes before a frame", { 0xff, 0xd8, 0xff, 0xda, 0, 2, 0xff, 0xd9 }, "incomplete" },
        { "JPEG with bytes between segments", { 0xff, 0xd8, 0xff, 0xe0, 0, 2, 0x12, 0xff, 0xc0, 0, 11, 8, 0, 1, 0, 1, 1, 1, 0x11, 0 },
          "incomplete" },
        { "lossy WebP cut inside its key frame", Bytes (webp.begin(), webp.begin() + 27), "incomplete" },
        { "extended WebP cut inside its canvas size", Bytes (extended.begin(), extended.begin() + 28), "incomplete" },
        { "WebP of an unknown kind", riff (chunk ("VP9 ", Bytes (20, 0))), "incomplete" },
        { "PNG damaged after its header", concat ({ Bytes (png.begin(), png.begin() + 33), Bytes (64, 0x55) }), "damaged" },
        { "PNG cut inside its image data", Bytes (png.begin(), png.end() - 30), "damaged" },
        { "JPEG damaged after its frame header", concat ({ Bytes (jpeg.begin(), jpeg.begin() + jpegFrameEnd), Bytes (64, 0x55) }),
          "damaged" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Logging a marker first means the line read after loadImage comes from this load, not
        // from an earlier case.
        Tavro::Logging::logMessage ("marker", Tavro::LogLevel::info);
        EXPECT_FALSE (loadImage (c.data.data(), c.data.size()).isValid());
        EXPECT_TRUE (lastLogLine().contains (c.logged)) << lastLogLine();
    }

    // The same encoders' pictures at their own size decode.
    for (const auto* valid : { &png, &jpeg, &webp })
        EXPECT_EQ (loadImage (valid->data(), valid->size()).getBounds(), juce::Rectangle<int> (40, 30));
}

TEST (ImageLoading, HeadersOfEveryKindGiveTheirSize)
{
    const auto picture = testPicture();
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;

    // libwebp's lossless encoder writes a bare VP8L picture; a picture with alpha is VP8X + ALPH + VP8.
    juce::MemoryBlock lossless;
    {
        // 40 x 30 BGRA pixels with every byte 0x80; libwebp allocates the output and returns its
        // length, and the buffer is released with WebPFree once it has been copied.
        std::vector<juce::uint8> bgra (40 * 30 * 4, 0x80);
        juce::uint8* out = nullptr;
        const auto size = WebPEncodeLosslessBGRA (bgra.data(), 40, 30, 40 * 4, &out);
        lossless.append (out, size);
        WebPFree (out);
    }

    struct Case
    {
        const char* what;
        Bytes data;
        ImageFormat format;
        juce::int64 width, height;
    };

    // The widest cases show that header values come back uncapped: a PNG width of 0xffffffff and
    // an extended WebP side of 1 << 24 are returned whole in the int64 fields, while text gives
    // unknown and 0 x 0.
    const Case cases[] = {
        { "PNG", bytesOf (encodeWith (png, picture)), ImageFormat::png, 40, 30 },
        { "JPEG", bytesOf (encodeWith (jpeg, picture)), ImageFormat::jpeg, 40, 30 },
        { "lossy WebP", vp8Announcing (40, 30), ImageFormat::webp, 40, 30 },
        { "lossless WebP", bytesOf (lossless), ImageFormat::webp, 40, 30 },
        { "extended WebP", bytesOf (WebPImageFormat::encode (picture, 80)), ImageFormat::webp, 40, 30 },
        { "PNG at the cap", pngAnnouncing (8192, 8192), ImageFormat::png, 8192, 8192 },
        { "widest PNG", pngAnnouncing (0xffffffff, 1), ImageFormat::png, 0xffffffff, 1 },
        { "widest extended WebP", vp8xAnnouncing (1 << 24, 1 << 24), ImageFormat::webp, 1 << 24, 1 << 24 },
        { "text", text ("not a picture"), ImageFormat::unknown, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto header = readImageHeader (c.data.data(), c.data.size());
        EXPECT_EQ (header.format, c.format);
        EXPECT_EQ (header.width, c.width);
        EXPECT_EQ (header.height, c.height);
    }

    // The pixel cap is 8192 x 8192 = 67,108,864; a null pointer gives unknown whatever size is
    // passed with it.
    EXPECT_EQ (maxImagePixels, 8192 * 8192);
    EXPECT_EQ (readImageHeader (nullptr, 100).format, ImageFormat::unknown);
}

//==============================================================================
namespace
{
// The messages of one decode: the hook's events on this thread.
struct DecodeEvents
{
    // The hook is installed while this object lives and appends each event it receives to events.
    tavrotest::ScopedDecodeHook hook { [this] (const Tavro::testing::DecodeEvent& e) { events.push_back (e); } };

    // Scan number of the last jpegScan event, or 0 if the decode reached no scan.
    int lastScan() const
    {
        int scan = 0;
        for (const auto& e : events)
            if (e.kind == Tavro::testing::DecodeEvent::jpegScan)
                scan = e.scan;
        return scan;
    }

    std::vector<Tavro::testing::DecodeEvent> events;
};

using tavrotest::JpegScan;

// Grey, with a successive-approximation script whose last scan (an AC refinement) can be repeated.
Bytes refinedGreyJpeg (int width, int height)
{
    return tavrotest::jpegWithScans (width, height, 1, { { -1, 0, 0, 0, 1 }, { 0, 1, 63, 0, 1 }, { -1, 0, 0, 1, 0 }, { 0, 1, 63, 1, 0 } });
}
} // namespace

TEST (ImageLoading, ProgressiveJpegScansAreCounted)
{
    struct Case
    {
        const char* what;
        Bytes data;
        const char* logged;     // null: decodes
    };

    // progressiveGreyJpeg's last argument is one less than the scan count in each name: 31 gives
    // 32 scans, which still decodes, and 32 gives 33.
    const Case cases[] = {
        { "32 scans", tavrotest::progressiveGreyJpeg (64, 48, 31), nullptr },
        { "33 scans", tavrotest::progressiveGreyJpeg (64, 48, 32), "more than 32 scans" },
        { "64 scans, a coefficient each", tavrotest::progressiveGreyJpeg (64, 48, 63), "more than 32 scans" },
        { "a scan repeated 2000 times", tavrotest::withLastScanRepeated (tavrotest::progressiveGreyJpeg (64, 48, 4), 2000),
          "more than 32 scans" },
        { "a refinement scan repeated", tavrotest::withLastScanRepeated (refinedGreyJpeg (64, 48), 3), "damaged" },
        { "refinement scans in order", refinedGreyJpeg (64, 48), nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Tavro::Logging::logMessage ("marker", Tavro::LogLevel::info);
        DecodeEvents events;
        const auto image = loadImage (c.data.data(), c.data.size());

        if (c.logged == nullptr)
        {
            EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (64, 48));
            EXPECT_EQ (lastLogLine(), "marker");
        }
        else
        {
            EXPECT_FALSE (image.isValid());
            EXPECT_TRUE (lastLogLine().contains (c.logged)) << lastLogLine();
            // The decoder may start the scan that breaks the limit but no scan after it, so the
            // highest scan seen is at most maxJpegScans + 1.
            EXPECT_LE (events.lastScan(), maxJpegScans + 1) << "no decoding past the limit";
        }
    }
}

TEST (ImageLoading, AStopEndsADecode)
{
    // Asked at the third scan of a progressive JPEG, at the start of a baseline one, or before anything:
    // no picture, no log line, no scan after the one under way.
    struct Case
    {
        const char* what;
        Bytes data;
        int stopAtScan;     // 0: once the decoder has started; -1: before
    };

    const Case cases[] = {
        { "progressive JPEG", tavrotest::progressiveGreyJpeg (512, 512, 20), 3 },
        { "baseline JPEG", tavrotest::jpegWithScans (512, 512, 3, {}), 0 },
        { "PNG", tavrotest::pngOf (testPicture()), -1 },
        { "WebP", tavrotest::solidLosslessWebP (64, 64, juce::Colours::red), -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // For the PNG and WebP cases stopAtScan is -1 and the flag starts true, so loadImage is
        // asked to stop before decoding; otherwise the hook sets the flag at the decoder's start
        // event (0) or at the given scan.
        bool stop = c.stopAtScan < 0;
        int lastScan = 0;
        const tavrotest::ScopedDecodeHook hook ([&] (const Tavro::testing::DecodeEvent& e)
        {
            lastScan = juce::jmax (lastScan, e.scan);
            stop = stop || (c.stopAtScan == 0 ? e.kind == Tavro::testing::DecodeEvent::started : e.scan == c.stopAtScan);
        });

        ImageLimits limits;
        // shouldStop only reads the flag the hook sets, so the stop request arrives while the
        // decode is under way.
        limits.shouldStop = [&stop] { return stop; };
        Tavro::Logging::logMessage ("marker", Tavro::LogLevel::info);
        EXPECT_FALSE (loadImage (c.data.data(), c.data.size(), limits).isValid());
        // A stopped decode logs nothing, so the marker is still the newest line; the highest scan
        // is at most 1 for the baseline case and 3 for the progressive one.
        EXPECT_EQ (lastLogLine(), "marker");
        EXPECT_LE (lastScan, juce::jmax (1, c.stopAtScan));

        // Without the stop the same data decodes.
        EXPECT_TRUE (loadImage (c.data.data(), c.data.size()).isValid());
    }
}

TEST (ImageLoading, PicturesCostWhatTheirKeptSizeNeeds)
{
    const auto progressiveColour = tavrotest::jpegWithScans (40, 32, 3, { { -1, 0, 0, 0, 0 }, { 0, 1, 63, 0, 0 }, { 1, 1, 63, 0, 0 }, { 2, 1, 63, 0, 0 } });

    struct Case
    {
        const char* what;
        Bytes data;
        int keepWidth, keepHeight;
        juce::Rectangle<int> decoded;   // empty: refused
        const char* logged;
    };

    // 1600 x 1200 at 1/8 would be 200 x 150, below 250, so 1/4 gives 400 x 300; 1000 x 500 at 1/4
    // is 250 x 125; 2000 x 2000 at 1/8 is exactly 250 x 250; 1000 x 100 kept 1000 wide cannot
    // shrink at all.
    const Case cases[] = {
        // JPEG and WebP decode reduced by a power of two, never below the kept size; PNG cannot.
        { "JPEG of 1600 x 1200 kept at 250", tavrotest::jpegWithScans (1600, 1200, 3, {}), 250, 250, { 400, 300 }, nullptr },
        { "JPEG of 1600 x 1200 kept at its size", tavrotest::jpegWithScans (1600, 1200, 3, {}), 0, 0, { 1600, 1200 }, nullptr },
        { "JPEG of 1000 x 100 as a screenshot", tavrotest::jpegWithScans (1000, 100, 3, {}), 1000, 276, { 1000, 100 }, nullptr },
        { "progressive JPEG of 1000 x 500 kept at 250", tavrotest::progressiveGreyJpeg (1000, 500, 5), 250, 250, { 250, 125 }, nullptr },
        { "lossless WebP of 2000 x 2000 kept at 250", tavrotest::solidLosslessWebP (2000, 2000, juce::Colours::red), 250, 250,
          { 250, 250 }, nullptr },
        { "PNG of 500 x 400 kept at 250", tavrotest::pngOf (tavrotest::twoColourPicture (500, 400)), 250, 250, { 500, 400 }, nullptr },
        { "PNG of 5000 x 1 kept at 256", tavrotest::pngOf (tavrotest::twoColourPicture (5000, 1)), 256, 256, { 5000, 1 }, nullptr },

        // Far larger than kept, too many pixels, or too much for the decoder's memory.
        { "PNG of 4001 x 4000 kept at 250", pngAnnouncing (4001, 4000), 250, 250, {}, "far larger than it is shown (250 x 250)" },
        { "PNG of 4000 x 3100 kept as a logo", pngAnnouncing (4000, 3100), 800, 60, {}, "far larger than it is shown (800 x 60)" },
        { "lossless WebP of 8193 x 8193", tavrotest::solidLosslessWebP (8193, 8193, juce::Colours::red), 250, 250, {}, "too large" },
        { "lossless WebP of 8192 x 8192 kept at 250", tavrotest::solidLosslessWebP (8192, 8192, juce::Colours::red), 250, 250, {},
          "far larger than it is shown (250 x 250)" },
        { "progressive colour JPEG of 8192 x 8192", tavrotest::jpegAnnouncingSize (progressiveColour, 8192, 8192), 0, 0, {},
          "more than 400 MB" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Tavro::Logging::logMessage ("marker", Tavro::LogLevel::info);
        // Events are recorded for this load alone, so an empty list means no decoder started for
        // this case.
        DecodeEvents events;
        ImageLimits limits;
        limits.keepWidth = c.keepWidth;
        limits.keepHeight = c.keepHeight;
        const auto image = loadImage (c.data.data(), c.data.size(), limits);
        // A refused load gives a null image, whose bounds equal the empty rectangle in the refused
        // cases.
        EXPECT_EQ (image.getBounds(), c.decoded);

        if (c.logged != nullptr)
        {
            EXPECT_TRUE (lastLogLine().contains (c.logged)) << lastLogLine();
            EXPECT_TRUE (events.events.empty()) << "refused before any decoder started";
        }
        else
        {
            ASSERT_FALSE (events.events.empty());
            EXPECT_EQ (juce::Rectangle<int> (events.events[0].width, events.events[0].height), c.decoded)
                << "the decoder made the picture at this size, not larger";
        }
    }

    // The avatar's own lower limit.
    ImageLimits small;
    // 100 x 100 = 10,000 pixels; a 101 x 100 PNG has 10,100, so even this small picture is refused
    // under the lower cap.
    small.maxPixels = 100 * 100;
    const auto png = tavrotest::pngOf (tavrotest::twoColourPicture (101, 100));
    EXPECT_FALSE (loadImage (png.data(), png.size(), small).isValid());
}
