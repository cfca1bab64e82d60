#include <app/ImageLoading.h>

#include <app/WebPImageFormat.h>
#include <core/Logging.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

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

struct JpegErrors
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpegFailed (j_common_ptr info)
{
    std::longjmp (reinterpret_cast<JpegErrors*> (info->err)->jump, 1);
}

void jpegQuiet (j_common_ptr) {}

// Blue, green, red rows into `pixels`. An error leaves by longjmp, so nothing here has a destructor.
bool decodeJpegInto (const juce::uint8* data, size_t size, juce::int64 width, juce::int64 height,
                     juce::uint8* pixels, int lineStride)
{
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error (&errors.manager);
    errors.manager.error_exit = jpegFailed;
    errors.manager.output_message = jpegQuiet;
    jpeg_create_decompress (&info);

    if (setjmp (errors.jump) != 0)
    {
        jpeg_destroy_decompress (&info);
        return false;
    }

    jpeg_mem_src (&info, data, (unsigned long) size);

    if (jpeg_read_header (&info, TRUE) != JPEG_HEADER_OK || info.image_width != width || info.image_height != height)
    {
        jpeg_destroy_decompress (&info);
        return false;
    }

    info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress (&info);

    if (info.output_width != width || info.output_height != height || info.output_components != 3)
    {
        jpeg_destroy_decompress (&info);
        return false;
    }

    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = pixels + (size_t) info.output_scanline * (size_t) lineStride;
        jpeg_read_scanlines (&info, &row, 1);
    }

    jpeg_finish_decompress (&info);
    jpeg_destroy_decompress (&info);
    return true;
}

juce::Image decodeJpeg (const void* data, size_t size, juce::int64 width, juce::int64 height)
{
    juce::Image image (juce::Image::RGB, (int) width, (int) height, false, juce::SoftwareImageType());
    bool ok = false;
    {
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        ok = pixels.pixelStride == 3
          && decodeJpegInto (static_cast<const juce::uint8*> (data), size, width, height, pixels.data, pixels.lineStride);
    }
    return ok ? image : juce::Image();
}

void logRefusal (const juce::String& why, size_t size)
{
    Tavro::Logging::logMessage ("Picture not shown (" + juce::String ((juce::int64) size) + " bytes): " + why,
                                Tavro::LogLevel::warning);
}
} // namespace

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

juce::Image loadImage (const void* data, size_t size)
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

    if (header.width * header.height > maxImagePixels)
    {
        logRefusal (juce::String (header.width) + " x " + juce::String (header.height) + " pixels is too large", size);
        return {};
    }

    juce::Image image;

    if (header.format == ImageFormat::webp)
    {
        image = WebPImageFormat::decode (data, size);
    }
    else if (header.format == ImageFormat::png)
    {
        image = decodePng (data, size);
    }
    else
    {
        image = decodeJpeg (data, size, header.width, header.height);
    }

    if (! image.isValid())
        logRefusal ("the picture is damaged", size);

    return image;
}

juce::Image loadImage (const juce::File& file)
{
    juce::MemoryBlock data;

    if (! file.existsAsFile() || ! file.loadFileAsData (data))
        return {};

    return loadImage (data.getData(), data.getSize());
}

juce::Image loadImage (juce::InputStream& stream)
{
    juce::MemoryBlock data;
    stream.readIntoMemoryBlock (data);
    return loadImage (data.getData(), data.getSize());
}
