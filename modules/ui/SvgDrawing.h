#pragma once

#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The framework fills every path and every clip path through a table that holds, for each row of the
// picture, room for as many crossings as the busiest row has. Path data the size check allows can
// cross one row a hundred thousand times (a zigzag, or curves swinging far outside the picture), so
// that table would take gigabytes. Geometry is known only once the drawable is built, so the drawing
// itself counts each path's crossings, the way the framework will make them, before handing it on.
namespace Tavro
{
struct SvgDrawLimits
{
    // The table of one path (both its sizes while it grows), as the framework lays it out.
    juce::int64 maxTableBytes = (juce::int64) 48 * 1024 * 1024;
    // Crossings of all paths together (their time), and the segments they are flattened into (which
    // cost time even outside the picture).
    juce::int64 maxCrossings = 20'000'000;
    juce::int64 maxSegments = 4'000'000;
};

// Draws the drawable into the image within `area` as juce::Drawable::drawWithin does, centred. Returns
// why it stopped when a path was too costly (the image is then incomplete), empty otherwise.
juce::String drawSvgWithin (const juce::Drawable& drawable, juce::Image& image, juce::Rectangle<float> area,
                            const SvgDrawLimits& limits = {});
} // namespace Tavro
