#include <pictures/ImageLoading.h>

#include <pictures/TestHookSlot.h>
#include <pictures/WebPImageFormat.h>
#include <core/Logging.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

namespace Tavro
{
namespace
{
juce::uint32 bigEndian16 (const juce::uint8* p)
{
    return ((juce::uint32) p[0] << 8) | p[1];
}

juce::uint32 bigEndian32 (const juce::uint8* p)
{
    return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | p[3];
}

juce::uint32 littleEndian (const juce::uint8* p, int bytes)
{
    juce::uint32 value = 0;
    for (int i = bytes; --i >= 0;)
        value = (value << 8) | p[i];
    return value;
}

ImageHeader readPng (const juce::uint8* bytes, size_t size)
{
    // The signature, then IHDR, which must be the first chunk: length 13, width and height.
    ImageHeader header { ImageFormat::png };
    if (size < 24 || bigEndian32 (bytes + 8) != 13 || std::memcmp (bytes + 12, "IHDR", 4) != 0)
        return header;

    header.width = bigEndian32 (bytes + 16);
    header.height = bigEndian32 (bytes + 20);
    return header;
}

bool isFrameHeader (juce::uint8 marker)
{
    // SOF0 to SOF15, without DHT (C4), JPG (C8) and DAC (CC), which share the range.
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

ImageHeader readJpeg (const juce::uint8* bytes, size_t size)
{
    // Segments after SOI up to the first frame header. Whatever the decoder would skip or complain
    // about (bytes between segments, a scan before the frame) ends the walk without a size.
    ImageHeader header { ImageFormat::jpeg };
    size_t pos = 2;

    for (;;)
    {
        if (pos >= size || bytes[pos] != 0xff)
            return header;

        while (pos < size && bytes[pos] == 0xff)
            ++pos;

        if (pos >= size)
            return header;

        const auto marker = bytes[pos++];

        if ((marker >= 0xd0 && marker <= 0xd7) || marker == 0x01)
            continue; // no length

        if (marker == 0x00 || marker == 0xd8 || marker == 0xd9 || marker == 0xda)
            return header;

        if (pos + 2 > size)
            return header;

        const auto length = bigEndian16 (bytes + pos);
        if (length < 2)
            return header;

        if (isFrameHeader (marker))
        {
            // Length, precision, height, width.
            if (length < 8 || pos + 7 > size)
                return header;

            header.height = bigEndian16 (bytes + pos + 3);
            header.width = bigEndian16 (bytes + pos + 5);
            return header;
        }

        pos += length;
    }
}

ImageHeader readWebP (const juce::uint8* bytes, size_t size)
{
    // The first chunk after "RIFF" size "WEBP" names the kind of picture; its payload starts at 20.
    ImageHeader header { ImageFormat::webp };
    if (size < 20)
        return header;

    const auto* chunk = bytes + 12;
    const auto* payload = bytes + 20;

    if (std::memcmp (chunk, "VP8 ", 4) == 0)
    {
        // Lossy: frame tag (3), start code 9d 01 2a, then 14-bit width and height.
        if (size < 30 || payload[3] != 0x9d || payload[4] != 0x01 || payload[5] != 0x2a)
            return header;

        header.width = littleEndian (payload + 6, 2) & 0x3fff;
        header.height = littleEndian (payload + 8, 2) & 0x3fff;
    }
    else if (std::memcmp (chunk, "VP8L", 4) == 0)
    {
        // Lossless: signature 2f, then width - 1 and height - 1 in 14 bits each.
        if (size < 25 || payload[0] != 0x2f)
            return header;

        const auto bits = littleEndian (payload + 1, 4);
        header.width = (bits & 0x3fff) + 1;
        header.height = ((bits >> 14) & 0x3fff) + 1;
    }
    else if (std::memcmp (chunk, "VP8X", 4) == 0)
    {
        // Extended: flags (4), then canvas width - 1 and height - 1 in 24 bits each.
        if (size < 30)
            return header;

        header.width = (juce::int64) littleEndian (payload + 4, 3) + 1;
        header.height = (juce::int64) littleEndian (payload + 7, 3) + 1;
    }

    return header;
}

//==============================================================================
// What a test watches of a decode; nothing in a build without the test hooks.
#if TAVRO_TEST_HOOKS
TestHookSlot<const testing::DecodeEvent&>& decodeHook()
{
    static TestHookSlot<const testing::DecodeEvent&> instance;
    return instance;
}

void reportEvent (testing::DecodeEvent::Kind kind, ImageFormat format, juce::int64 width, juce::int64 height, int scan = 0)
{
    testing::DecodeEvent event;
    event.kind = kind;
    event.format = format;
    event.width = (int) width;
    event.height = (int) height;
    event.scan = scan;
    decodeHook().call (event);
}
#endif

void reportStart ([[maybe_unused]] ImageFormat format, [[maybe_unused]] juce::int64 width, [[maybe_unused]] juce::int64 height)
{
#if TAVRO_TEST_HOOKS
    reportEvent (testing::DecodeEvent::started, format, width, height);
#endif
}

void reportScan ([[maybe_unused]] juce::int64 width, [[maybe_unused]] juce::int64 height, [[maybe_unused]] int scan)
{
#if TAVRO_TEST_HOOKS
    reportEvent (testing::DecodeEvent::jpegScan, ImageFormat::jpeg, width, height, scan);
#endif
}

bool stopAsked (const ImageLimits& limits)
{
    return limits.shouldStop && limits.shouldStop();
}

//==============================================================================
// The framework's PNG and JPEG readers, built on the system libraries, return from the libraries'
// error handlers, which must not return: a damaged picture then crashes them. These read through the
// same libraries with errors handled as the libraries require.
juce::Image decodePng (const void* data, size_t size)
{
    png_image png {};
    png.version = PNG_IMAGE_VERSION;

    if (! png_image_begin_read_from_memory (&png, data, size))
        return {};

    png.format = PNG_FORMAT_BGRA;
    juce::Image image (juce::Image::ARGB, (int) png.width, (int) png.height, false, juce::SoftwareImageType());
    bool ok = false;
    {
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
        ok = pixels.pixelStride == 4 && png_image_finish_read (&png, nullptr, pixels.data, pixels.lineStride, nullptr) != 0;

        // The framework's ARGB pixels are premultiplied.
        for (int y = 0; ok && y < pixels.height; ++y)
        {
            auto* p = reinterpret_cast<juce::PixelARGB*> (pixels.getLinePointer (y));
            for (int x = 0; x < pixels.width; ++x)
                p[x].premultiply();
        }
    }
    png_image_free (&png);
    return ok ? image : juce::Image();
}

enum class JpegEnd
{
    decoded,
    failed,
    tooManyScans,
    tooMuchMemory,
    stopped
};

struct JpegErrors
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

struct JpegProgress
{
    jpeg_progress_mgr manager;
    const ImageLimits* limits;
    int scansSeen;
    JpegEnd* why;      // outside the frame that calls setjmp, so its value survives the longjmp
};

[[noreturn]] void jpegFailed (j_common_ptr info)
{
    std::longjmp (reinterpret_cast<JpegErrors*> (info->err)->jump, 1);
}

void jpegQuiet (j_common_ptr) {}

void jpegMessage (j_common_ptr info, int level)
{
    // A scan that repeats what earlier ones decoded: the decoder warns and goes on, which is what lets
    // such a file run for minutes.
    if (level < 0 && info->err->msg_code == JWRN_BOGUS_PROGRESSION)
        jpegFailed (info);
}

// Called by libjpeg before each step of its input and each output row: the place to count scans and
// to give up. Leaving by longjmp skips only C frames and this one, which holds nothing to destroy.
void jpegStep (j_common_ptr common)
{
    auto* progress = reinterpret_cast<JpegProgress*> (common->progress);
    auto* info = reinterpret_cast<j_decompress_ptr> (common);

    if (info->input_scan_number > progress->scansSeen)
    {
        progress->scansSeen = info->input_scan_number;

        if (progress->scansSeen > maxJpegScans)
        {
            *progress->why = JpegEnd::tooManyScans;
            jpegFailed (common);
        }

        reportScan (info->output_width, info->output_height, progress->scansSeen);
    }

    if (stopAsked (*progress->limits))
    {
        *progress->why = JpegEnd::stopped;
        jpegFailed (common);
    }
}

// What the decoder keeps for a file of several scans: every coefficient of the whole picture.
juce::int64 jpegCoefficientBytes (j_decompress_ptr info)
{
    if (! jpeg_has_multiple_scans (info))
        return 0;

    juce::int64 bytes = 0;

    for (int c = 0; c < info->num_components; ++c)
    {
        const auto& component = info->comp_info[c];
        const auto roundUp = [] (juce::int64 v, juce::int64 m) { return m > 0 ? (v + m - 1) / m * m : v; };
        bytes += roundUp (component.width_in_blocks, component.h_samp_factor)
               * roundUp (component.height_in_blocks, component.v_samp_factor) * DCTSIZE2 * (juce::int64) sizeof (JCOEF);
    }

    return bytes;
}

// The decoded picture: made once the decoder knows the size, in the caller's frame, so that a longjmp
// out of the decoder never skips a destructor.
struct JpegOutput
{
    juce::Image image;
    std::unique_ptr<juce::Image::BitmapData> pixels;
    JpegEnd why = JpegEnd::failed;      // of a longjmp

    bool make (int width, int height)
    {
        image = juce::Image (juce::Image::RGB, width, height, false, juce::SoftwareImageType());
        pixels = std::make_unique<juce::Image::BitmapData> (image, juce::Image::BitmapData::writeOnly);
        return pixels->pixelStride == 3 && pixels->width == width;
    }
};

// Blue, green, red rows of the picture reduced by `reduction`. An error leaves by longjmp, so nothing
// here has a destructor.
JpegEnd decodeJpegInto (const juce::uint8* data, size_t size, juce::int64 width, juce::int64 height, int reduction,
                        const ImageLimits& limits, JpegOutput& output)
{
    jpeg_decompress_struct info;
    JpegErrors errors;
    JpegProgress progress;
    info.err = jpeg_std_error (&errors.manager);
    errors.manager.error_exit = jpegFailed;
    errors.manager.output_message = jpegQuiet;
    errors.manager.emit_message = jpegMessage;
    progress.manager.progress_monitor = jpegStep;
    progress.limits = &limits;
    progress.scansSeen = 0;
    progress.why = &output.why;
    jpeg_create_decompress (&info);
    info.mem->max_memory_to_use = (long) maxDecodeBytes;

    if (setjmp (errors.jump) != 0)
    {
        jpeg_destroy_decompress (&info);
        return output.why;
    }

    jpeg_mem_src (&info, data, (unsigned long) size);

    if (jpeg_read_header (&info, TRUE) != JPEG_HEADER_OK || info.image_width != width || info.image_height != height)
    {
        jpeg_destroy_decompress (&info);
        return JpegEnd::failed;
    }

    info.out_color_space = JCS_EXT_BGR;
    info.scale_num = 1;
    info.scale_denom = (unsigned int) reduction;
    jpeg_calc_output_dimensions (&info);

    if (info.output_width != reducedSide (width, reduction) || info.output_height != reducedSide (height, reduction)
        || info.output_components != 3)
    {
        jpeg_destroy_decompress (&info);
        return JpegEnd::failed;
    }

    if (jpegCoefficientBytes (&info) + (juce::int64) info.output_width * info.output_height * 3 > maxDecodeBytes)
    {
        jpeg_destroy_decompress (&info);
        return JpegEnd::tooMuchMemory;
    }

    reportStart (ImageFormat::jpeg, info.output_width, info.output_height);

    if (! output.make ((int) info.output_width, (int) info.output_height))
    {
        jpeg_destroy_decompress (&info);
        return JpegEnd::failed;
    }

    info.progress = &progress.manager;
    jpeg_start_decompress (&info);

    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = output.pixels->data + (size_t) info.output_scanline * (size_t) output.pixels->lineStride;
        jpeg_read_scanlines (&info, &row, 1);
    }

    jpeg_finish_decompress (&info);
    jpeg_destroy_decompress (&info);
    return JpegEnd::decoded;
}

juce::Image decodeJpeg (const void* data, size_t size, juce::int64 width, juce::int64 height, int reduction,
                        const ImageLimits& limits, JpegEnd& end)
{
    JpegOutput output;
    end = decodeJpegInto (static_cast<const juce::uint8*> (data), size, width, height, reduction, limits, output);
    output.pixels.reset();
    return end == JpegEnd::decoded ? output.image : juce::Image();
}

void logRefusal (const juce::String& why, size_t size)
{
    reportPictureRefusal ("Picture not shown (" + juce::String ((juce::int64) size) + " bytes): " + why);
}

juce::String memoryRefusal()
{
    return "decoding it would take more than " + juce::String (maxDecodeBytes / (1024 * 1024)) + " MB";
}

juce::String sizeText (juce::int64 width, juce::int64 height)
{
    return juce::String (width) + " x " + juce::String (height);
}
} // namespace

//==============================================================================
ImageHeader readImageHeader (const void* data, size_t size)
{
    if (data == nullptr)
        return {};

    const auto* bytes = static_cast<const juce::uint8*> (data);
    static const juce::uint8 pngSignature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };

    if (size >= sizeof (pngSignature) && std::memcmp (bytes, pngSignature, sizeof (pngSignature)) == 0)
        return readPng (bytes, size);

    if (size >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
        return readJpeg (bytes, size);

    if (WebPImageFormat::isWebP (data, size))
        return readWebP (bytes, size);

    return {};
}

int decodeReductionFor (juce::int64 width, juce::int64 height, int keepWidth, int keepHeight)
{
    if (keepWidth <= 0 || keepHeight <= 0 || width <= 0 || height <= 0)
        return 1;

    // Fitted into the kept size, the picture shrinks by `shrink` on each side.
    const double shrink = juce::jmax ((double) width / keepWidth, (double) height / keepHeight);
    int reduction = 1;

    while (reduction < 8 && reduction * 2 <= shrink)
        reduction *= 2;

    return reduction;
}

juce::Image loadImage (const void* data, size_t size, const ImageLimits& limits)
{
    if (data == nullptr || size == 0)
        return {};

    const auto header = readImageHeader (data, size);

    if (header.format == ImageFormat::unknown)
    {
        logRefusal ("not a PNG, JPEG or WebP picture", size);
        return {};
    }

    if (header.width <= 0 || header.height <= 0)
    {
        logRefusal ("its header is incomplete or names no size", size);
        return {};
    }

    if (header.width * header.height > juce::jmin (maxImagePixels, limits.maxPixels))
    {
        logRefusal (sizeText (header.width, header.height) + " pixels is too large", size);
        return {};
    }

    if (limits.keepWidth > 0 && limits.keepHeight > 0
        && header.width * header.height > (juce::int64) limits.keepWidth * limits.keepHeight * maxTimesKeptPixels)
    {
        logRefusal (sizeText (header.width, header.height) + " pixels is far larger than it is shown ("
                        + sizeText (limits.keepWidth, limits.keepHeight) + ")",
                    size);
        return {};
    }

    if (stopAsked (limits))
        return {};

    const int reduction = decodeReductionFor (header.width, header.height, limits.keepWidth, limits.keepHeight);
    juce::Image image;

    if (header.format == ImageFormat::webp)
    {
        if (WebPImageFormat::bytesToDecode (data, size, reduction) > maxDecodeBytes)
        {
            logRefusal (memoryRefusal(), size);
            return {};
        }

        reportStart (ImageFormat::webp, reducedSide (header.width, reduction), reducedSide (header.height, reduction));
        image = WebPImageFormat::decode (data, size, reduction);
    }
    else if (header.format == ImageFormat::png)
    {
        reportStart (ImageFormat::png, header.width, header.height);
        image = decodePng (data, size);
    }
    else
    {
        JpegEnd end = JpegEnd::failed;
        image = decodeJpeg (data, size, header.width, header.height, reduction, limits, end);

        if (end == JpegEnd::stopped)
            return {};

        if (end == JpegEnd::tooManyScans)
        {
            logRefusal ("a JPEG of more than " + juce::String (maxJpegScans) + " scans", size);
            return {};
        }

        if (end == JpegEnd::tooMuchMemory)
        {
            logRefusal (memoryRefusal(), size);
            return {};
        }

    }

    if (! image.isValid())
        logRefusal ("the picture is damaged", size);

    return image;
}

juce::Image loadImage (const juce::File& file, const ImageLimits& limits)
{
    juce::MemoryBlock data;

    if (! file.existsAsFile() || ! file.loadFileAsData (data))
        return {};

    return loadImage (data.getData(), data.getSize(), limits);
}

juce::Image loadImage (juce::InputStream& stream, const ImageLimits& limits)
{
    juce::MemoryBlock data;
    stream.readIntoMemoryBlock (data);
    return loadImage (data.getData(), data.getSize(), limits);
}

namespace
{
std::function<void (const juce::String&)>& refusalSink()
{
    static std::function<void (const juce::String&)> sink;
    return sink;
}
} // namespace

void reportPictureRefusal (const juce::String& text)
{
    if (auto& sink = refusalSink())
        sink (text);
    else
        Logging::logMessage (text, LogLevel::warning);
}

void setPictureRefusalSink (std::function<void (const juce::String&)> sink)
{
    refusalSink() = std::move (sink);
}

#if TAVRO_TEST_HOOKS
namespace testing
{
void setDecodeHookForTesting (std::function<void (const DecodeEvent&)> hook)
{
    decodeHook().set (std::move (hook));
}
} // namespace testing
#endif
} // namespace Tavro
