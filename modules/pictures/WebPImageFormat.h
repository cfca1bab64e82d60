#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Tavro
{
// WebP pictures (still images) on libwebp. The framework cannot take a new format into its own
// loading, so pictures are loaded through loadImage (ImageLoading.h), which hands WebP data here.
class WebPImageFormat : public juce::ImageFileFormat
{
public:
    static constexpr int defaultQuality = 80;

    juce::String getFormatName() override;
    bool canUnderstand (juce::InputStream&) override;
    bool usesFileExtension (const juce::File&) override;
    juce::Image decodeImage (juce::InputStream&) override;

    // Lossy at `quality`, alpha kept.
    bool writeImageToStream (const juce::Image&, juce::OutputStream&) override;

    // True when the bytes begin with a WebP file header ("RIFF", size, "WEBP").
    static bool isWebP (const void* data, size_t size);

    // An ARGB image, or a null image for data that is not a complete still WebP picture of at most
    // maxImagePixels (ImageLoading.h). With a reduction above 1 the decoder scales the picture down to
    // its size divided by it (rounded up) as it decodes.
    static juce::Image decode (const void* data, size_t size, int reduction = 1);

    // The bytes decode would allocate for the picture: the decoder's whole-picture buffers (a lossless
    // picture's pixels, a lossy one's alpha plane) and the image made; -1 for data decode refuses.
    static juce::int64 bytesToDecode (const void* data, size_t size, int reduction = 1);

    // The encoded file, empty on failure.
    static juce::MemoryBlock encode (const juce::Image& image, int quality);

    int quality = defaultQuality;
};
} // namespace Tavro
