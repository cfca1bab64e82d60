#pragma once

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

namespace Tavro
{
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
