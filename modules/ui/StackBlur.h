#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Tavro
{
/** Largest radius the blur accepts; larger ones are clamped (the sums stay in 32 bits). */
constexpr int maxStackBlurRadius = 254;

/** Blurs the image in place with a stack blur (a separable triangle filter) of the given radius.
    Works on ARGB (premultiplied, so edges stay clean), RGB and single-channel images. Pixels outside
    the image count as copies of the nearest edge pixel. Radius 0 or less, or an invalid image, leaves
    it unchanged. */
void applyStackBlur (juce::Image& image, int radius);

} // namespace Tavro
