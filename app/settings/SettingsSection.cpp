/*
 * Drawing and row layout shared by the settings sections. paintPanel fills the rounded backdrop
 * and draws the title. stackRows hands out rows beneath that title and never goes past the height
 * left.
 */
#include "SettingsSection.h"

#include <ui/LookAndFeel.h>

namespace SettingsSection
{
void paintPanel (juce::Graphics& g, juce::Component& section, const juce::String& title)
{
    const auto bounds = section.getLocalBounds();
    g.setColour (juce::Colour (0x26000000));
    g.fillRoundedRectangle (bounds.toFloat(), 8.0f);

    // Uses the look-and-feel's weighted font when the section has that look-and-feel, otherwise a
    // plain 24-pt font.
    auto* kit = dynamic_cast<Tavro::LookAndFeel*> (&section.getLookAndFeel());
    g.setFont (kit != nullptr ? kit->getFontForWeight (400, 24.0f) : juce::Font (24.0f));
    g.setColour (juce::Colour (0xff94aac2));
    g.drawText (title,
                juce::Rectangle<int> (30, 15, juce::jmax (bounds.getWidth() - 60, 0),
                                      juce::jmin (juce::jmax (bounds.getHeight() - 60, 0), 24)),
                juce::Justification::centredLeft, true);
}

std::vector<juce::Rectangle<int>> stackRows (int width, int height, const std::vector<int>& heights,
                                             const std::vector<int>& gaps)
{
    std::vector<juce::Rectangle<int>> rows;
    // Example: height 200, heights {60, 60}, gaps {20}. That leaves 116; the first row gets 60 (56
    // left), the gap 20 (36 left), and the second row is cut to 36.
    auto left = juce::jmax (height - 84, 0);
    int y = 54;

    for (size_t i = 0; i < heights.size(); ++i)
    {
        if (i > 0)
        {
            // A missing gap counts as 0.
            const auto gap = juce::jmin (i - 1 < gaps.size() ? gaps[i - 1] : 0, left);
            y += gap;
            left -= gap;
        }

        const auto h = juce::jmin (heights[i], left);
        rows.emplace_back (30, y, juce::jmax (width - 60, 0), h);
        y += h;
        left -= h;
    }

    return rows;
}
} // namespace SettingsSection
