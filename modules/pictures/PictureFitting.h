#pragma once

#include <juce_graphics/juce_graphics.h>

// Pictures made to fit the size they are kept or shown at.
namespace Tavro
{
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
} // namespace Tavro
