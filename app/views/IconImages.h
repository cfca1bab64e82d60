#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <functional>

// The six ready-to-draw variants of a product icon that a card blends while it paints, made once per
// decoded file on the icon loader's thread. Everything here is a pure function of its input.
struct IconImages
{
    enum Index
    {
        colour = 0,
        colourHover,
        grey,
        greyHover,
        colourShadow,
        greyShadow,
        count
    };

    std::array<juce::Image, count> images;

    const juce::Image& operator[] (int index) const { return images[(size_t) index]; }
    bool isValid() const { return images[colour].isValid(); }
    // Bytes the pixels take, for the loader's memory cap.
    size_t byteSize() const;
};

namespace iconimages
{
// The tint the grey variants are multiplied with, and the alpha they keep.
inline const juce::Colour greyTint { 0xff94aac2 };
constexpr float greyAlpha = 0.66f;
// Shadows: the image drawn with this margin on every side, then blurred with this radius.
constexpr int shadowMargin = 60;
constexpr int shadowRadius = 60;
// SVG icons are rasterised at this size.
constexpr int svgSize = 216;

// A software ARGB copy no larger than maxSide on either side, proportions kept. A large reduction first
// averages blocks of pixels, so that it does not alias and makes no large picture on the way. An
// invalid image or a maxSide below 1 gives an invalid image.
juce::Image fitWithin (const juce::Image& image, int maxSide);

// The image's shadow: (w + 2 margin) x (h + 2 margin), the image at (margin, margin), blurred.
juce::Image makeShadow (const juce::Image& image);

// The six variants of a decoded icon (already fitted). shouldStop is asked between the steps; when it
// answers true the result is empty (invalid). An invalid icon gives six invalid images.
IconImages makeIconImages (const juce::Image& icon, const std::function<bool()>& shouldStop = {});
} // namespace iconimages
