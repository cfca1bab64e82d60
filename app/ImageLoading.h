#pragma once

#include <juce_graphics/juce_graphics.h>

// Every picture the application shows is loaded here: PNG and JPEG by the system's libpng and libjpeg,
// WebP by WebPImageFormat. Pictures come from the network, so the format is told by its signature and
// nothing else reaches a decoder (the framework's GIF reader reads outside its buffer on hostile data),
// the size the header announces is checked before any decoder allocates for it, and a damaged picture
// gives a null image (the framework's PNG and JPEG readers crash on one here).

enum class ImageFormat
{
    unknown,
    png,
    jpeg,
    webp
};

struct ImageHeader
{
    ImageFormat format = ImageFormat::unknown;
    // As the header announces them; 0 when the header is cut short or names no size.
    juce::int64 width = 0;
    juce::int64 height = 0;
};

// Pictures announcing more pixels than this are refused (8192 x 8192, 256 MB as ARGB).
constexpr juce::int64 maxImagePixels = (juce::int64) 8192 * 8192;

// The format by its signature and the size from the PNG IHDR, the JPEG frame header (SOFn) or the
// WebP VP8, VP8L or VP8X header.
ImageHeader readImageHeader (const void* data, size_t size);

// A null image, with a log line, for anything but a complete PNG, JPEG or still WebP picture of at
// most maxImagePixels.
juce::Image loadImage (const void* data, size_t size);

// The same for a file's contents, and for what remains of a stream.
juce::Image loadImage (const juce::File& file);
juce::Image loadImage (juce::InputStream& stream);
