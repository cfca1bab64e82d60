/*
 * Adapts libwebp to the framework's image format interface: still pictures are recognised by their
 * RIFF and WEBP tags, decoded straight into a premultiplied ARGB image, scaled down during decode
 * when a reduction is asked for, and encoded from straight-alpha BGRA. readStillFeatures guards
 * both bytesToDecode and decode, so a picture one refuses is refused by the other too.
 */
#include <pictures/WebPImageFormat.h>

#include <pictures/ImageLoading.h>

#include <webp/decode.h>
#include <webp/encode.h>

#include <cstring>
#include <vector>

namespace Tavro
{
namespace
{
// "RIFF", a four-byte size, then "WEBP": isWebP compares bytes 0 to 3 and 8 to 11.
constexpr size_t headerSize = 12;

// The features of a still picture within maxImagePixels; false for anything decode refuses.
bool readStillFeatures (const void* data, size_t size, WebPBitstreamFeatures& features)
{
    // The pixel count is taken in 64 bits so a large width times height cannot overflow before it
    // is compared with maxImagePixels.
    return WebPImageFormat::isWebP (data, size)
        && WebPGetFeatures (static_cast<const uint8_t*> (data), size, &features) == VP8_STATUS_OK
        && ! features.has_animation && features.width > 0 && features.height > 0
        && (juce::int64) features.width * features.height <= maxImagePixels;
}
} // namespace

juce::String WebPImageFormat::getFormatName()
{
    return "WebP";
}

bool WebPImageFormat::isWebP (const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);
    return data != nullptr && size >= headerSize && std::memcmp (bytes, "RIFF", 4) == 0
        && std::memcmp (bytes + 8, "WEBP", 4) == 0;
}

bool WebPImageFormat::canUnderstand (juce::InputStream& in)
{
    char header[headerSize] {};
    // A stream shorter than the header gives false.
    return in.read (header, (int) headerSize) == (int) headerSize && isWebP (header, headerSize);
}

bool WebPImageFormat::usesFileExtension (const juce::File& file)
{
    return file.hasFileExtension ("webp");
}

juce::Image WebPImageFormat::decodeImage (juce::InputStream& in)
{
    juce::MemoryBlock data;
    // The whole stream is read because libwebp decodes from one contiguous buffer.
    in.readIntoMemoryBlock (data);
    return decode (data.getData(), data.getSize());
}

juce::int64 WebPImageFormat::bytesToDecode (const void* data, size_t size, int reduction)
{
    WebPBitstreamFeatures features;

    // -1 tells the caller the picture would be refused.
    if (! readStillFeatures (data, size, features))
        return -1;

    // Lossless pictures are decoded whole into 32-bit pixels before any scaling; a lossy picture's
    // alpha is one byte a pixel.
    const auto pixels = (juce::int64) features.width * features.height;
    // Format 2 is libwebp's lossless kind: a 1000 x 800 lossless picture costs 3,200,000 bytes
    // before scaling, a lossy one with alpha 800,000, an opaque lossy one 0; the reduced output's
    // four bytes a pixel are then added.
    const auto whole = features.format == 2 ? pixels * 4 : (features.has_alpha ? pixels : 0);
    return whole + reducedSide (features.width, reduction) * reducedSide (features.height, reduction) * 4;
}

juce::Image WebPImageFormat::decode (const void* data, size_t size, int reduction)
{
    WebPDecoderConfig config;

    if (! WebPInitDecoderConfig (&config) || ! readStillFeatures (data, size, config.input))
        return {};

    const auto* bytes = static_cast<const uint8_t*> (data);
    // jmax keeps a zero or negative reduction from reaching reducedSide.
    const int width = (int) reducedSide (config.input.width, juce::jmax (1, reduction));
    const int height = (int) reducedSide (config.input.height, juce::jmax (1, reduction));
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());

    {
        // The framework's ARGB pixels are premultiplied and lie in memory as B, G, R, A.
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        config.output.colorspace = MODE_bgrA;
        // libwebp writes into the image's own pixels, within the buffer size given from stride
        // times height.
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = pixels.data;
        config.output.u.RGBA.stride = pixels.lineStride;
        config.output.u.RGBA.size = (size_t) pixels.lineStride * (size_t) pixels.height;

        if (width != config.input.width || height != config.input.height)
        {
            // Scaling is set only when the size differs, so libwebp's scaler does the reduction
            // while decoding.
            config.options.use_scaling = 1;
            config.options.scaled_width = width;
            config.options.scaled_height = height;
        }

        const auto status = WebPDecode (bytes, size, &config);
        // Freed before the status is checked, so it runs on failure too.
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

    // Converted first so every source format is read the same way; getPixelColour gives
    // unpremultiplied components.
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
    // Rows are packed, so the stride is w * 4; the quality is clamped to libwebp's 0 to 100 range.
    const auto size = WebPEncodeBGRA (bgra.data(), w, h, w * 4, (float) juce::jlimit (0, 100, encodeQuality), &output);

    juce::MemoryBlock result;
    // A zero size means encoding failed and an empty block is returned.
    if (size > 0 && output != nullptr)
        result.append (output, size);

    WebPFree (output);
    return result;
}

bool WebPImageFormat::writeImageToStream (const juce::Image& image, juce::OutputStream& out)
{
    const auto encoded = encode (image, quality);
    // False when encoding gave nothing or the stream refused the write.
    return encoded.getSize() > 0 && out.write (encoded.getData(), encoded.getSize());
}
} // namespace Tavro
