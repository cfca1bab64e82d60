/*
 * Paints one drive's usage bar from figures pushed in by setSpace and setFamilySize; nothing here
 * reads a drive. Both setters only store and repaint, and paint and getTooltip pass the same
 * totals and family sizes to SettingsRules, so the bar, its free-space text and the tooltip agree.
 * A legend of coloured dots and names runs below the bar.
 */
#include "GUI_DiskSpace.h"

#include "SettingsRules.h"

#include <ui/LookAndFeel.h>

namespace
{
// Without the application's look and feel, a plain font of the asked height stands in.
juce::Font fontOf (juce::Component& c, int weight, float height)
{
    if (auto* kit = dynamic_cast<Tavro::LookAndFeel*> (&c.getLookAndFeel()))
        return kit->getFontForWeight (weight, height);
    return juce::Font (height);
}
} // namespace

GUI_DiskSpace::GUI_DiskSpace() = default;

void GUI_DiskSpace::setSpace (const Space& space)
{
    totalBytes = space.totalBytes;
    freeBytes = space.freeBytes;
    repaint();
}

void GUI_DiskSpace::setFamilySize (const juce::String& family, juce::int64 bytes)
{
    // A family given again replaces its earlier size.
    familySizes[family] = bytes;
    repaint();
}

juce::String GUI_DiskSpace::getTooltip()
{
    return SettingsRules::barTooltip (totalBytes, freeBytes, familySizes);
}

void GUI_DiskSpace::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    // The bar is at most 20 px high and takes the whole height of a shorter component.
    const auto barHeight = juce::jmin (20.0f, area.getHeight());
    const auto barArea = area.withHeight (barHeight);
    const auto bar = SettingsRules::layoutBar (totalBytes, freeBytes, familySizes, barArea.getX(), (float) getWidth());
    const auto font = fontOf (*this, 500, 14.0f);

    {
        juce::Graphics::ScopedSaveState state (g);
        juce::Path clip;
        clip.addRoundedRectangle (barArea, 4.0f);
        // The rounded clip gives the outermost segments 4 px corners without rounding each
        // segment.
        g.reduceClipRegion (clip);

        for (const auto& segment : bar.segments)
        {
            g.setColour (segment.colour);
            g.fillRect (juce::Rectangle<float> (segment.x, barArea.getY(), segment.width, barHeight));
        }

        // The free-space text is centred over the last segment.
        const auto& free = bar.segments.back();
        g.setColour (juce::Colour (0xcc94aac2));
        g.setFont (font);
        g.drawText (bar.freeText, juce::Rectangle<float> (free.x, barArea.getY(), free.width, barHeight),
                    juce::Justification::centred, false);
    }

    // Legend: each family with content, then "Other".
    auto legend = area.withTrimmedTop (barHeight).withHeight (juce::jmin (area.getHeight() - barHeight, 20.0f));
    g.setFont (font);

    auto drawItem = [&] (const juce::String& name, juce::Colour colour)
    {
        // Each item takes a 16 px dot slot, then its text width plus 10 px, both clipped to the
        // width left, so items run left to right and are cut rather than overflow.
        auto dot = legend.removeFromLeft (juce::jmin (16.0f, legend.getWidth()));
        g.setColour (colour);
        g.fillEllipse (juce::Rectangle<float> (6.0f, 6.0f).withCentre (dot.getCentre()));

        auto text = legend.removeFromLeft (juce::jmin ((float) font.getStringWidthFloat (name) + 10.0f, legend.getWidth()));
        g.setColour (juce::Colour (0xcc94aac2));
        g.drawText (name, text, juce::Justification::centredLeft, false);
    };

    for (const auto& segment : bar.segments)
        if (segment.kind == SettingsRules::BarSegment::Kind::family)
            drawItem (segment.name, segment.colour);

    // "Other" is only listed when the layout does not mark the bar unknown.
    if (! bar.unknown)
        drawItem ("Other", juce::Colour (0x5494aac2));
}
