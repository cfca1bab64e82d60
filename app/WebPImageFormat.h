#pragma once

#include <juce_graphics/juce_graphics.h>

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
    // maxImagePixels (ImageLoading.h).
    static juce::Image decode (const void* data, size_t size);

    // The encoded file, empty on failure.
    static juce::MemoryBlock encode (const juce::Image& image, int quality);

    int quality = defaultQuality;
};
