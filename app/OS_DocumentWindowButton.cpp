/*
 * Paints a title-bar button as an optional hover fill plus a white glyph fitted into a fixed
 * square; a pressed or disabled button draws both at 60% alpha.
 */
#include <app/OS_DocumentWindowButton.h>

OS_DocumentWindowButton::OS_DocumentWindowButton (const juce::String& name, juce::Colour hoverColour,
                                                  const juce::Path& normal, const juce::Path& toggled)
    : juce::Button (name), colour (hoverColour), normalShape (normal), toggledShape (toggled)
{
}

juce::Rectangle<float> OS_DocumentWindowButton::getGlyphArea (float width, float height)
{
    // With width 60 and height 30 the centred square starts at x 15, so the glyph square is x
    // 24.9, y 9.9, side 10.2.
    return { (width - height) * 0.5f + 0.33f * height, 0.33f * height, 0.34f * height, 0.34f * height };
}

void OS_DocumentWindowButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const float alpha = (isEnabled() && ! shouldDrawButtonAsDown) ? 1.0f : 0.6f;

    if (shouldDrawButtonAsHighlighted)
    {
        g.setColour (colour.withMultipliedAlpha (alpha));
        g.fillAll();
    }

    // The toggle state picks the shape.
    const auto& shape = getToggleState() ? toggledShape : normalShape;
    const auto area = getGlyphArea ((float) getWidth(), (float) getHeight());

    g.setColour (juce::Colours::white.withAlpha (alpha));
    g.fillPath (shape, shape.getTransformToScaleToFit (area, true));
}
