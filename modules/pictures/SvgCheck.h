#pragma once

#include <pictures/ImageLoading.h>

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>

// SVG documents from outside are drawn in the picture process, where what they cost is bounded by the
// process's limits. What is checked here is only what protects the user whatever the drawing does: a
// byte cap, entities expanded by this code within a bound (the framework's reader sees no DOCTYPE), no
// reference outside the document in any attribute or style sheet (href and xlink:href alike, every
// url()), and embedded pictures only as data URIs of PNG, JPEG or WebP, decoded here through loadImage
// where the framework draws them (a picture inside a mask or filter, which it never draws, loses its
// source instead). A path ending with a bare line command is ended there, since the framework's reader
// would go on past the end of its text.
namespace Tavro
{
struct SvgLimits
{
    size_t maxBytes = 1024 * 1024;
    // The text once its entities are expanded, and how deep an entity may name others.
    size_t maxExpandedBytes = 4 * 1024 * 1024;
    int maxEntityDepth = 8;
};

struct CheckedSvg
{
    // The tree, with each embedded picture decoded here and given back to the framework as a PNG of
    // this program's own at the size the framework stretches it to (its declared size), so that the
    // framework draws it as it would have drawn the original.
    std::unique_ptr<juce::XmlElement> document;     // null when refused
    juce::String refusal;                          // why, when refused
};

// The document's text with a leading byte-order mark dropped, its DOCTYPE removed and the general
// entities its internal subset declares expanded; a refusal when an entity is external, unknown, nested
// too deep or makes the text too long.
struct ExpandedSvgText
{
    juce::String text;
    juce::String refusal;
};

ExpandedSvgText expandSvgEntities (const juce::String& text, const SvgLimits& limits = {});

// Checks UTF-8 bytes of an SVG document and decodes its embedded pictures with `pictureLimits`.
CheckedSvg checkSvg (const void* utf8, size_t size, const ImageLimits& pictureLimits, const SvgLimits& limits = {});
} // namespace Tavro
