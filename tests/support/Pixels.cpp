/*
 * Renders drawings into fresh transparent ARGB images and counts the pixels in a rectangle that
 * match a colour within a per-channel tolerance, or that are not fully transparent. Both counts
 * share one loop over the rectangle after it is clipped to the image.
 */
#include "support/Pixels.h"

#include <cstdlib>

namespace tavrotest
{
namespace
{
template <typename Predicate>
int countMatching (const juce::Image& image, juce::Rectangle<int> area, Predicate matches)
{
    int n = 0;
    // Clipping first means an area reaching past the image counts only real pixels, and an area
    // wholly outside it gives 0.
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (matches (image.getPixelAt (x, y)))
                ++n;

    return n;
}
} // namespace

juce::Image render (int width, int height, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    draw (g);
    return image;
}

bool coloursClose (juce::Colour a, juce::Colour b, int tolerance, Alpha alpha)
{
    // With tolerance 2, a red of 100 matches 102 but not 103; Alpha::ignored skips only the alpha
    // check.
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance
        && (alpha == Alpha::ignored || std::abs (a.getAlpha() - b.getAlpha()) <= tolerance);
}

int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance, Alpha alpha)
{
    return countMatching (image, area, [&] (juce::Colour c) { return coloursClose (c, colour, tolerance, alpha); });
}

int countVisible (const juce::Image& image, juce::Rectangle<int> area)
{
    return countMatching (image, area, [] (juce::Colour c) { return c.getAlpha() > 0; });
}
} // namespace tavrotest
