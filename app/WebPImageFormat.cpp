/*
 * Decodes and encodes still WebP pictures through libwebp behind the framework's image format
 * interface. Stream decoding reads the whole stream into memory and passes it to decode, which
 * checks the RIFF/WEBP header, turns away animated, empty or oversized pictures, and has libwebp
 * write straight into a premultiplied BGRA bitmap. Encoding goes the other way: pixels are read
 * unpremultiplied into a packed BGRA buffer, compressed lossily at a clamped quality, and copied
 * into a MemoryBlock before libwebp's buffer is freed.
 */
#include <app/WebPImageFormat.h>

#include <app/ImageLoading.h>

#include <webp/decode.h>
#include <webp/encode.h>

#include <cstring>
#include <vector>

namespace
{
// "RIFF" (4 bytes), a 4-byte size, then "WEBP" (4 bytes): the 12 bytes isWebP must see.
constexpr size_t headerSize = 12;
} // namespace

juce::String WebPImageFormat::getFormatName()
{
    return "WebP";
}

bool WebPImageFormat::isWebP (const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);
    // The size field at bytes 4 to 7 is not checked here; a cut-off file passes and is turned away
    // later by WebPGetFeatures or WebPDecode.
    return data != nullptr && size >= headerSize && std::memcmp (bytes, "RIFF", 4) == 0
        && std::memcmp (bytes + 8, "WEBP", 4) == 0;
}

bool WebPImageFormat::canUnderstand (juce::InputStream& in)
{
    char header[headerSize] {};
    return in.read (header, (int) headerSize) == (int) headerSize && isWebP (header, headerSize);
}

bool WebPImageFormat::usesFileExtension (const juce::File& file)
{
    return file.hasFileExtension ("webp");
}

juce::Image WebPImageFormat::decodeImage (juce::InputStream& in)
{
    juce::MemoryBlock data;
    // libwebp's one-call decode needs every byte at once, so the rest of the stream is gathered
    // first.
    in.readIntoMemoryBlock (data);
    return decode (data.getData(), data.getSize());
}

juce::Image WebPImageFormat::decode (const void* data, size_t size)
{
    if (! isWebP (data, size))
        return {};

    WebPDecoderConfig config;
    if (! WebPInitDecoderConfig (&config))
        return {};

    const auto* bytes = static_cast<const uint8_t*> (data);

    // The 64-bit product keeps a large width times height from overflowing int before the pixel
    // limit is compared.
    if (WebPGetFeatures (bytes, size, &config.input) != VP8_STATUS_OK || config.input.has_animation
        || config.input.width <= 0 || config.input.height <= 0
        || (juce::int64) config.input.width * config.input.height > maxImagePixels)
        return {};

    // A software image gives BitmapData real memory that libwebp can write into.
    juce::Image image (juce::Image::ARGB, config.input.width, config.input.height, true, juce::SoftwareImageType());

    {
        // The framework's ARGB pixels are premultiplied and lie in memory as B, G, R, A.
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        config.output.colorspace = MODE_bgrA;
        // External memory makes libwebp decode into the bitmap itself; the stride follows
        // lineStride so padded rows stay aligned.
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = pixels.data;
        config.output.u.RGBA.stride = pixels.lineStride;
        config.output.u.RGBA.size = (size_t) pixels.lineStride * (size_t) pixels.height;

        const auto status = WebPDecode (bytes, size, &config);
        // Frees only what libwebp allocated, not the external bitmap.
        WebPFreeDecBuffer (&config.output);

        if (status != VP8_STATUS_OK)
            return {};
    }

    return image;
}

juce::MemoryBlock WebPImageFormat::encode (const juce::Image& source, int encodeQuality)
{
    if (! source.isValid())
        return {};

    // Converting lets RGB or single-channel sources be read with an alpha channel.
    const auto image = source.convertedToFormat (juce::Image::ARGB);
    const int w = image.getWidth(), h = image.getHeight();

    // libwebp takes straight (not premultiplied) alpha.
    std::vector<uint8_t> bgra ((size_t) w * (size_t) h * 4);
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < h; ++y)
        {
            auto* out = bgra.data() + (size_t) y * (size_t) w * 4;

            for (int x = 0; x < w; ++x, out += 4)
            {
                const auto c = pixels.getPixelColour (x, y);
                out[0] = c.getBlue();
                out[1] = c.getGreen();
                out[2] = c.getRed();
                out[3] = c.getAlpha();
            }
        }
    }

    uint8_t* output = nullptr;
    // The stride w * 4 matches the packed buffer; quality 150 becomes 100 and -5 becomes 0. A size
    // of 0 means encoding failed.
    const auto size = WebPEncodeBGRA (bgra.data(), w, h, w * 4, (float) juce::jlimit (0, 100, encodeQuality), &output);

    juce::MemoryBlock result;
    if (size > 0 && output != nullptr)
        result.append (output, size);

    WebPFree (output);
    return result;
}

bool WebPImageFormat::writeImageToStream (const juce::Image& image, juce::OutputStream& out)
{
    const auto encoded = encode (image, quality);
    // An empty encoding returns false without writing anything.
    return encoded.getSize() > 0 && out.write (encoded.getData(), encoded.getSize());
}
