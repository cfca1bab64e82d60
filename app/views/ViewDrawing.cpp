/*
 * Drawing helpers for views: look-and-feel fonts with a plain fallback, icons scaled into an area,
 * and progress values made safe to draw.
 */
#include "ViewDrawing.h"

#include <ui/LookAndFeel.h>

#include <cmath>

namespace ViewDrawing
{
juce::Font font (const juce::Component& c, int weight, float height)
{
    if (auto* laf = dynamic_cast<Tavro::LookAndFeel*> (&c.getLookAndFeel()))
        return laf->getFontForWeight (weight, height);

    return juce::Font (height);
}

void fillIcon (juce::Graphics& g, const juce::Path& icon, juce::Rectangle<float> area)
{
    if (icon.isEmpty() || area.isEmpty())
        return;

    g.fillPath (icon, icon.getTransformToScaleToFit (area, true));
}

double clampProgress (double value)
{
    // Non-finite values become 0 before clamping; 1.7 gives 1 and -0.2 gives 0.
    return std::isfinite (value) ? juce::jlimit (0.0, 1.0, value) : 0.0;
}
} // namespace ViewDrawing
