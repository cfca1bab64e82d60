// The one image-loading function: PNG and JPEG through the framework, WebP through our own format on
// libwebp (also pictures made by another encoder, the emulator's), and everything else, damaged data and
// pictures announcing an excessive size refused before a decoder sees them.
#include "app_support.h"

#include <app/ImageLoading.h>
#include <app/WebPImageFormat.h>
#include <core/Logging.h>

#include <cstring>
#include <vector>

#include <webp/decode.h>
#include <webp/encode.h>

using namespace apptest;

namespace
{
// Registered during static initialisation, so Google Test sets this environment up before any test
// in this file runs; the pointer is kept only so the call can stand at namespace scope.
const auto* const gui = ::testing::AddGlobalTestEnvironment (new GuiEnvironment());

// A 40 x 30 picture shared by most cases: columns 0 to 19 are opaque red and columns 20 to 39 are
// blue at alpha 0x80, so a pixel at x 5 probes the opaque half and one at x 35 the translucent
// half.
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

// EXPECT rather than ASSERT, because a fatal assertion can only return from a void function; a
// failed write still returns whatever bytes were written.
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

    // Each format has its own tolerance; keepsAlpha is false for JPEG, which stores no alpha, so
    // only the opaque red pixel is compared there.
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
        // The raw-pointer overload gets the encoded bytes with no hint of their format, so it has
        // to recognise each one from the data itself.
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
    // readProcessOutput returns 0 or less once the child's output is exhausted, which ends the
    // loop; every chunk read is appended to bytes through out.
    for (;;)
    {
        char buffer[4096];
        const int n = node.readProcessOutput (buffer, sizeof (buffer));
        if (n <= 0)
            break;
        out.write (buffer, (size_t) n);
    }
    // For a stream writing into an external block, flush trims the block to the bytes written, so
    // the size used below counts only the child's output.
    out.flush();
    // Checked first so that a failed or silent node run shows up here rather than as a decode
    // failure.
    ASSERT_TRUE (WebPImageFormat::isWebP (bytes.getData(), bytes.getSize()));

    const auto file = juce::File (tavrotest::homeFolder()).getChildFile ("icon_1700000000.webp");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    const auto image = loadImage (file);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (64, 48));

    // The same pixel as libwebp's plain RGBA decoder gives: channel order and alpha are right.
    int w = 0, h = 0;
    // libwebp's own decoder is the reference; it returns tightly packed rows of w * 4 bytes in R,
    // G, B, A order, released with WebPFree.
    auto* rgba = WebPDecodeRGBA (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize(), &w, &h);
    ASSERT_NE (rgba, nullptr);
    // Row 10, column 10 at 4 bytes a pixel: for the 64-wide picture this is byte (10 * 64 + 10) *
    // 4 = 2600.
    const auto* p = rgba + (10 * w + 10) * 4;
    const auto expected = juce::Colour::fromRGBA (p[0], p[1], p[2], p[3]);
    WebPFree (rgba);
    EXPECT_EQ (expected.getAlpha(), 128);
    EXPECT_TRUE (coloursClose (image.getPixelAt (10, 10), expected, 2))
        << image.getPixelAt (10, 10).toString().toStdString() << " " << expected.toString().toStdString();

    juce::FileInputStream stream (file);
    EXPECT_TRUE (loadImage (stream).isValid());

    // A file that does not exist gives an invalid image rather than an exception.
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
    // The search starts after the 12-byte RIFF header ("RIFF", its size and "WEBP") and renames
    // the first VP8 or VP8L chunk. The container's sizes stay intact, so only the missing picture
    // chunk can make the load fail.
    auto* raw = static_cast<char*> (noImage.getData());
    bool renamed = false;
    for (size_t i = 12; i + 4 <= noImage.getSize(); ++i)
        if (std::memcmp (raw + i, "VP8 ", 4) == 0 || std::memcmp (raw + i, "VP8L", 4) == 0)
        {
            std::memcpy (raw + i, "XXXX", 4);
            renamed = true;
            break;
        }
    // Guards the test itself: if the encoder wrote neither chunk kind, the case below would prove
    // nothing.
    ASSERT_TRUE (renamed);

    const juce::String text ("not a picture at all");

    struct Case
    {
        const char* what;
        const void* data;
        size_t size;
    };

    // The null case passes a size of 10 with no data, so loadImage has to check the pointer before
    // reading; the empty case passes a real pointer with size 0.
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
    // Encoding through the stream matches the static encoder at 80 and differs from quality 10,
    // which shows that the stream path uses the quality field.
    EXPECT_EQ (viaStream, WebPImageFormat::encode (picture, 80));
    EXPECT_NE (viaStream, WebPImageFormat::encode (picture, 10));

    juce::MemoryInputStream in (viaStream, false);
    EXPECT_TRUE (format.canUnderstand (in));
    EXPECT_EQ (format.getFormatName(), "WebP");
}

//==============================================================================
namespace
{
using Bytes = std::vector<juce::uint8>;

Bytes bytesOf (const juce::MemoryBlock& block)
{
    const auto* p = static_cast<const juce::uint8*> (block.getData());
    return Bytes (p, p + block.getSize());
}

Bytes concat (std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& part : parts)
        all.insert (all.end(), part.begin(), part.end());
    return all;
}

// Copies the characters without the terminating zero, so a four-letter tag takes exactly four
// bytes.
Bytes text (const char* s)
{
    return Bytes (s, s + std::strlen (s));
}

Bytes bigEndian32 (juce::uint32 v)
{
    return { (juce::uint8) (v >> 24), (juce::uint8) (v >> 16), (juce::uint8) (v >> 8), (juce::uint8) v };
}

Bytes littleEndian32 (juce::uint32 v)
{
    return { (juce::uint8) v, (juce::uint8) (v >> 8), (juce::uint8) (v >> 16), (juce::uint8) (v >> 24) };
}

// The bitwise CRC-32 that PNG stores after each chunk, computed one bit at a time with no table.
juce::uint32 crc32 (const juce::uint8* data, size_t size)
{
    juce::uint32 crc = 0xffffffff;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= data[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied only on a set bit, without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A real PNG whose IHDR (with a correct checksum) announces another size.
Bytes pngAnnouncing (juce::uint32 width, juce::uint32 height)
{
    juce::PNGImageFormat png;
    auto bytes = bytesOf (encodeWith (png, testPicture()));
    const auto w = bigEndian32 (width), h = bigEndian32 (height);
    // In a PNG the 8-byte signature, the chunk length and the "IHDR" tag fill bytes 0 to 15, so
    // the big-endian width sits at 16 and the height at 20.
    std::copy (w.begin(), w.end(), bytes.begin() + 16);
    std::copy (h.begin(), h.end(), bytes.begin() + 20);
    // The CRC covers the tag and the 13 data bytes, 4 + 13 = 17 bytes from offset 12, and is
    // stored right after them at 29. With a correct checksum, the size itself is what a reader
    // must reject.
    const auto crc = bigEndian32 (crc32 (bytes.data() + 12, 17));
    std::copy (crc.begin(), crc.end(), bytes.begin() + 29);
    return bytes;
}

// A real JPEG whose baseline frame header announces another size.
Bytes jpegAnnouncing (juce::uint16 width, juce::uint16 height)
{
    juce::JPEGImageFormat jpeg;
    auto bytes = bytesOf (encodeWith (jpeg, testPicture()));
    // A baseline frame marker followed by length 17 and precision 8; the height follows at offsets
    // 5 and 6 and the width at 7 and 8, both big-endian.
    const Bytes frame { 0xff, 0xc0, 0x00, 0x11, 0x08 };
    const auto at = std::search (bytes.begin(), bytes.end(), frame.begin(), frame.end());
    // EXPECT, not ASSERT, since the function returns a value; without a match the bytes come back
    // unchanged.
    EXPECT_NE (at, bytes.end());
    if (at != bytes.end())
    {
        at[5] = (juce::uint8) (height >> 8); at[6] = (juce::uint8) height;
        at[7] = (juce::uint8) (width >> 8);  at[8] = (juce::uint8) width;
    }
    return bytes;
}

Bytes riff (const Bytes& chunks)
{
    // The RIFF size counts the "WEBP" tag plus the chunks but not the first eight bytes; for a
    // 20-byte chunk list it is 24.
    return concat ({ text ("RIFF"), littleEndian32 ((juce::uint32) chunks.size() + 4), text ("WEBP"), chunks });
}

Bytes chunk (const char* fourcc, const Bytes& payload)
{
    auto padded = payload;
    // An odd payload gets one zero byte of padding, while the size field keeps the unpadded
    // length, as RIFF chunks require.
    if (padded.size() % 2 != 0)
        padded.push_back (0);
    return concat ({ text (fourcc), littleEndian32 ((juce::uint32) payload.size()), padded });
}

// Lossless header: signature, then width - 1 and height - 1 in 14 bits each.
Bytes vp8lAnnouncing (juce::uint32 width, juce::uint32 height)
{
    // Each dimension minus one is stored in 14 bits, width low and height above it; 16384 is the
    // largest value that fits, stored as 0x3fff.
    const auto bits = ((width - 1) & 0x3fff) | (((height - 1) & 0x3fff) << 14);
    return riff (chunk ("VP8L", concat ({ { 0x2f }, littleEndian32 (bits), Bytes (16, 0) })));
}

// Extended header: flags, then canvas width - 1 and height - 1 in 24 bits each.
Bytes vp8xAnnouncing (juce::uint32 width, juce::uint32 height)
{
    const auto w = width - 1, h = height - 1;
    // Four zero flag bytes, then width - 1 and height - 1 as 24-bit little-endian numbers; 1 << 24
    // stores 0xffffff, the largest canvas the field can name. The short VP8L chunk gives the file
    // a picture chunk after the header.
    const Bytes payload { 0, 0, 0, 0, (juce::uint8) w, (juce::uint8) (w >> 8), (juce::uint8) (w >> 16),
                          (juce::uint8) h, (juce::uint8) (h >> 8), (juce::uint8) (h >> 16) };
    return riff (concat ({ chunk ("VP8X", payload), chunk ("VP8L", { 0x2f, 0, 0, 0, 0 }) }));
}

// A real lossy WebP whose key frame announces another size.
Bytes vp8Announcing (juce::uint16 width, juce::uint16 height)
{
    // Converted to RGB so there is no alpha to store, and the encoder writes a plain VP8 chunk at
    // offset 12, which the EXPECT confirms.
    auto opaque = testPicture().convertedToFormat (juce::Image::RGB);
    auto bytes = bytesOf (WebPImageFormat::encode (opaque, 80));
    EXPECT_EQ (std::memcmp (bytes.data() + 12, "VP8 ", 4), 0);
    // After the 8-byte chunk header at 12 come a 3-byte frame tag and a 3-byte start code, so the
    // 16-bit little-endian width starts at 26 and the height at 28. Values below 16384 also leave
    // the two scaling bits above the 14 size bits at zero.
    bytes[26] = (juce::uint8) width;  bytes[27] = (juce::uint8) (width >> 8);
    bytes[28] = (juce::uint8) height; bytes[29] = (juce::uint8) (height >> 8);
    return bytes;
}

juce::String lastLogLine()
{
    const auto entries = Tavro::Logging::getInstance()->getEntries();
    // An empty log gives an empty string, which contains none of the expected messages.
    return entries.isEmpty() ? juce::String() : entries.getLast().text;
}
} // namespace

TEST (ImageLoading, OnlyPngJpegAndWebPWithinTheSizeCapAreDecoded)
{
    // The smallest GIF: 1 x 1, a two-colour table, one image block.
    const Bytes gif { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0x2c, 0, 0, 0,
                      0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3b };
    // A 1 x 1 24-bit BMP.
    const Bytes bmp = concat ({ text ("BM"), littleEndian32 (58), littleEndian32 (0), littleEndian32 (54),
                                littleEndian32 (40), littleEndian32 (1), littleEndian32 (1), { 1, 0, 24, 0 },
                                littleEndian32 (0), littleEndian32 (4), Bytes (16, 0), { 0, 0, 0xff, 0 } });
    Bytes noise (512);
    juce::Random random (42);
    for (auto& b : noise)
        b = (juce::uint8) random.nextInt (256);
    // A zero first byte keeps the random data from starting with a PNG, JPEG or RIFF signature,
    // whose first bytes are all non-zero.
    noise[0] = 0x00;

    // Untouched encodings whose announced size, 40 x 30, matches their pixels. They serve as
    // sources for the cut and damaged cases and for the final check that valid pictures still
    // decode.
    const auto png = bytesOf ([] { juce::PNGImageFormat f; return encodeWith (f, testPicture()); }());
    const auto jpeg = bytesOf ([] { juce::JPEGImageFormat f; return encodeWith (f, testPicture()); }());
    const auto webp = vp8Announcing (40, 30);
    const auto extended = vp8xAnnouncing (10, 10);
    const Bytes frame { 0xff, 0xc0, 0x00, 0x11 };
    // The frame header ends 19 bytes after its marker: 2 marker bytes plus the 17 counted by its
    // length field. The damaged JPEG keeps exactly that much.
    const auto jpegFrameEnd = (size_t) (std::search (jpeg.begin(), jpeg.end(), frame.begin(), frame.end()) - jpeg.begin()) + 19;

    struct Case
    {
        const char* what;
        Bytes data;
        const char* logged;
    };

    // The cap is counted in pixels: 8193 x 8192 exceeds 8192 x 8192 by 8192 pixels and is refused.
    // Each truncation lands inside a size field. 20 PNG bytes end after the width and before the
    // height. 27 lossy WebP bytes keep only the width's first byte. 28 extended bytes stop inside
    // the 24-bit height, which starts at 27. The 33 PNG bytes hold the signature and the whole
    // IHDR, so the garbage after them counts as damage, not as an incomplete header.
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
        // Logging a marker first means a case that logs nothing leaves "marker" as the last line,
        // so no earlier case's message can satisfy the check.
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
        // Every byte is 0x80 in BGRA order, a uniform half-transparent picture, passed to
        // libwebp's lossless encoder with a row stride of 40 * 4; the output it allocates is
        // copied and then freed.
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

    // Header reading applies no cap: sizes at and beyond 8192 x 8192 come back as announced. The
    // widths are 64-bit, so 0xffffffff, the largest PNG field, is kept whole, and 1 << 24 is the
    // largest extended canvas.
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

    // The cap is a pixel count, 8192 * 8192 = 67,108,864, which is why 8192 x 8192 passes and 8193
    // x 8192 does not.
    EXPECT_EQ (maxImagePixels, 8192 * 8192);
    // A null pointer with a non-zero size is read as no picture.
    EXPECT_EQ (readImageHeader (nullptr, 100).format, ImageFormat::unknown);
}
