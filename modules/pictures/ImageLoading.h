#pragma once

#include <juce_graphics/juce_graphics.h>

#include <TestHooks.h>

#include <functional>

// Every picture the application shows is loaded here, in the picture process (PictureProcess.h) for
// pictures from outside: PNG and JPEG by the system's libpng and libjpeg, WebP by WebPImageFormat.
// Pictures come from the network, so the format is told by its signature and nothing else reaches a
// decoder (the framework's GIF reader reads outside its buffer on hostile data),
// the size the header announces is checked before any decoder allocates for it, and a damaged picture
// gives a null image (the framework's PNG and JPEG readers crash on one here).
//
// What a picture may cost is bounded by where it is shown: a caller names the size it keeps the picture
// at (about twice the size it is drawn at); a picture that would have to shrink far more than that is
// refused, JPEG and WebP decode already reduced where their libraries can, and every decoder's memory
// stays within maxDecodeBytes.
namespace Tavro
{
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

// Pictures announcing more pixels than this are refused (8192 x 8192, 256 MB as ARGB): screenshots of
// 8000 x 8000 decode, in the picture process, within its memory limit.
constexpr juce::int64 maxImagePixels = (juce::int64) 8192 * 8192;
// What one decode may allocate: the decoded pixels and the decoder's whole-picture buffers together
// (a progressive JPEG keeps every coefficient of the picture).
constexpr juce::int64 maxDecodeBytes = (juce::int64) 400 * 1024 * 1024;
// A picture of more than this many times the pixels it is kept at is far beyond what it shows: refused.
constexpr int maxTimesKeptPixels = 256;
// Progressive JPEG: each scan passes over the whole picture, and nothing but the file size limits
// their number. Ordinary encoders write about ten.
constexpr int maxJpegScans = 32;

struct ImageLimits
{
    // The size the picture is kept at; 0 x 0 keeps it at its own size (no reduction, no refusal for it).
    int keepWidth = 0, keepHeight = 0;
    // Pictures announcing more are refused; never above maxImagePixels.
    juce::int64 maxPixels = maxImagePixels;
    // Asked while a long decode runs; true abandons it (a null image).
    std::function<bool()> shouldStop;
};

// The format by its signature and the size from the PNG IHDR, the JPEG frame header (SOFn) or the
// WebP VP8, VP8L or VP8X header.
ImageHeader readImageHeader (const void* data, size_t size);

// The power of two (1, 2, 4 or 8) by which a picture of this size can be decoded reduced and still cover
// the kept size: the largest that does not reduce a side below what fitting it into keepWidth x
// keepHeight would give. 1 without a kept size.
int decodeReductionFor (juce::int64 width, juce::int64 height, int keepWidth, int keepHeight);

// A side of a picture decoded reduced: divided, rounded up, as libjpeg and libwebp do.
constexpr juce::int64 reducedSide (juce::int64 side, int reduction)
{
    return reduction > 1 ? (side + reduction - 1) / reduction : side;
}

// A complete PNG, JPEG or still WebP picture of at most maxImagePixels and of at most maxTimesKeptPixels times
// the pixels of its kept size: decoded, JPEG and WebP reduced by decodeReductionFor (so at
// least the kept size, never fitted exactly: the caller does that). Anything else gives a null image
// and a log line.
juce::Image loadImage (const void* data, size_t size, const ImageLimits& limits = {});

// The same for a file's contents, and for what remains of a stream.
juce::Image loadImage (const juce::File& file, const ImageLimits& limits = {});
juce::Image loadImage (juce::InputStream& stream, const ImageLimits& limits = {});

// Where the decoders' refusals go: the log by default. The picture process sends them back with its
// answer instead, for the program to log (it has no log of its own and may open no file).
void reportPictureRefusal (const juce::String& text);
void setPictureRefusalSink (std::function<void (const juce::String&)> sink);

#if TAVRO_TEST_HOOKS
namespace testing
{
struct DecodeEvent
{
    enum Kind
    {
        started,    // the checks passed; the decoder is about to start
        jpegScan    // a JPEG decode reached a new scan (scan numbers from 1)
    };

    Kind kind = started;
    ImageFormat format = ImageFormat::unknown;
    int width = 0, height = 0;                  // the size being decoded (after any reduction)
    int scan = 0;
};

// Called on the decoding thread. Setting it waits for a call of the old one under way to end.
void setDecodeHookForTesting (std::function<void (const DecodeEvent&)> hook);
} // namespace testing
#endif
} // namespace Tavro
