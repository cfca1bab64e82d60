#pragma once

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

namespace Tavro
{
/** A soft shadow: a rounded rectangle filled in one colour inside an image of its own, then blurred. */
struct BlurredShape
{
    int width = 0, height = 0;              // image size
    juce::Rectangle<float> shape;           // filled area inside the image
    float cornerSize = 0.0f;
    juce::Colour colour;
    int radius = 0;                         // blur radius
    juce::Image::PixelFormat format = juce::Image::ARGB;

    bool operator== (const BlurredShape& other) const noexcept;
    bool operator!= (const BlurredShape& other) const noexcept { return ! operator== (other); }
};

/** Renders the shape and blurs it; an empty size gives an invalid image. */
juce::Image renderBlurredShape (const BlurredShape&);

/** Raises (positive amount, up to 100) or lowers (down to -100) the contrast of every colour channel
    about its middle value: c' = (c - 0.5) * ((100 + amount) / 100)^2 + 0.5, clamped; alpha is kept.
    An invalid or single-channel image is left as it is. */
void applyContrast (juce::Image& image, float amount);

/** The picture reduced to width x height (neither larger than the picture's own) by averaging the block
    of pixels behind each new pixel, in one pass and with no picture in between: a large reduction
    that does not alias. A software ARGB image (premultiplied pixels average correctly; RGB counts as
    opaque); an invalid one for an invalid picture or size. */
juce::Image reducedByAveraging (const juce::Image& image, int width, int height);

/** A software ARGB copy no larger than maxSide on either side, proportions kept. A large reduction first
    averages blocks of pixels, so that it does not alias and makes no large picture on the way. An
    invalid image or a maxSide below 1 gives an invalid image. */
juce::Image fitPictureWithin (const juce::Image& image, int maxSide);

/** The same within maxWidth x maxHeight: the side that limits the picture decides. */
juce::Image fitPictureWithinBox (const juce::Image& image, int maxWidth, int maxHeight);

/** A software ARGB copy of the picture at its own size, whatever kind of image it is. */
juce::Image softwareCopyOf (const juce::Image& image);

/** Keeps the last blurred shape, so that a window repainted at the same size blurs only once. */
class BlurredShapeCache
{
public:
    const juce::Image& get (const BlurredShape&);
    void clear();

private:
    BlurredShape key;
    juce::Image image;
};

//==============================================================================
// Colour effects for product icons. Each works in place on a software image (ARGB premultiplied, RGB
// or single channel) and keeps its size and alpha; an invalid image is left alone.

/** Turns every pixel grey: its luminance (0.30 R + 0.59 G + 0.11 B) in all three channels. */
void applyGreyScale (juce::Image& image);

enum class BlendMode
{
    multiply
};

/** Blends one colour over every pixel with the blend mode, weighted by the colour's alpha; the pixels
    keep their own alpha. Multiply: each channel times the colour's channel / 255. */
void applyBlend (juce::Image& image, BlendMode mode, juce::Colour colour);

/** Brightness and contrast, each from -100 to 100 (0 changes nothing), through one lookup table on the
    unpremultiplied channels: contrast stretches around the mid grey 127, brightness shifts. */
void applyBrightnessContrast (juce::Image& image, float brightness, float contrast);

/** Rasterises an SVG document into a transparent ARGB software image of at most width x height, fitted
    keeping its proportions: centred with transparent margins, or, with trimToProportions, in an image
    of the document's own proportions. A document that fails the check of SvgCheck.h (it comes from
    outside), an unreadable one or an empty size gives an invalid image, logged. What it costs to draw
    is not bounded here: documents from outside are drawn only in the picture process (PictureProcess.h).
    The framework builds its drawables only on the message thread, so this is called there or in a
    process without one (the picture process); elsewhere it asserts and gives an invalid image. A thread
    passed as `caller` makes the embedded pictures' decode give up when it is told to exit. */
juce::Image renderSvgToImage (const juce::MemoryBlock& utf8, int width, int height, juce::Thread* caller = nullptr,
                              bool trimToProportions = false);
juce::Image renderSvgToImage (const juce::String& svgText, int width, int height, juce::Thread* caller = nullptr,
                              bool trimToProportions = false);

} // namespace Tavro
