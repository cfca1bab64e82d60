#pragma once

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

} // namespace Tavro
