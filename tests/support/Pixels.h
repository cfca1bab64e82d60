#pragma once

// Pixel checks of drawings and window snapshots.
#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace tavrotest
{
enum class Alpha
{
    compared, // a colour matches only with its transparency
    ignored   // opaque snapshots: red, green and blue alone
};

/** Draws into a fresh transparent image. */
juce::Image render (int width, int height, const std::function<void (juce::Graphics&)>& draw);

/** Whether every channel of the two colours lies within the tolerance. */
bool coloursClose (juce::Colour a, juce::Colour b, int tolerance = 2, Alpha alpha = Alpha::compared);

/** Pixels within `area` whose colour lies within the tolerance of `colour`. */
int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 2,
                 Alpha alpha = Alpha::compared);

/** Pixels within `area` that are not fully transparent. */
int countVisible (const juce::Image& image, juce::Rectangle<int> area);
} // namespace tavrotest
