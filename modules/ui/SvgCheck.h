#pragma once

#include <ui/ImageLoading.h>

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <vector>

// SVG documents from outside pass this check before the framework's SVG reader sees them. That reader
// recurses once per nesting level, looks every style up through all ancestors and the whole style
// sheet, walks the whole tree for every reference, follows references without noticing a loop, reads
// any file a picture names and decodes embedded pictures with the framework's decoders, which crash on
// damaged data. So a document is refused unless it is small, shallow, free of DOCTYPE and entities
// and of every reference outside itself, and cheap to build by an estimate of that reader's work;
// embedded pictures are decoded here through loadImage and reach the reader only as small pictures
// this program encoded itself.
namespace Tavro
{
struct SvgLimits
{
    size_t maxBytes = 1024 * 1024;
    int maxDepth = 32;
    int maxElements = 5000;
    int maxPictures = 8;
    // All embedded pictures together, as their headers announce them (two of 2048 x 2048).
    juce::int64 maxPicturePixels = (juce::int64) 8 * 1024 * 1024;
    // All pictures at their declared sizes together, once for each use: the framework decodes them again
    // on the message thread, at these sizes (1024 x 1024).
    juce::int64 maxPictureBoxPixels = (juce::int64) 1024 * 1024;
    // Width and height of the document and of its pictures, in their own units.
    double maxDeclaredSize = 16384.0;
    // The framework's work to build the drawable, by svgBuildCostEstimate's measure: about 25 ms.
    juce::int64 maxBuildCost = 25'000'000;
};

struct CheckedSvg
{
    // The tree, with each embedded picture decoded here and given back to the framework as a PNG of
    // this program's own at the size the framework stretches it to (its declared size), so that the
    // framework draws it as it would have drawn the original.
    std::unique_ptr<juce::XmlElement> document;     // null when refused
    juce::String refusal;                          // why, when refused
};

// Checks UTF-8 bytes of an SVG document and decodes its embedded pictures with `pictureLimits`: the kept
// size is what the document is drawn into, and the caller's stop ends a long decode.
CheckedSvg checkSvg (const void* utf8, size_t size, const ImageLimits& pictureLimits, const SvgLimits& limits = {});

// The measure maxBuildCost limits, for a parsed document (exposed for the benchmark that calibrates it).
juce::int64 svgBuildCostEstimate (const juce::XmlElement& document);
} // namespace Tavro
