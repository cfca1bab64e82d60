#include <app/views/GUI_Avatar.h>

#include <app/ImageLoading.h>

#include <core/Constants.h>
#include <ui/ImageEffects.h>

namespace
{
juce::Rectangle<float> shrink (juce::Rectangle<float> b, float by)
{
    return { b.getX() + by, b.getY() + by, juce::jmax (0.0f, b.getWidth() - 2 * by), juce::jmax (0.0f, b.getHeight() - 2 * by) };
}
} // namespace

GUI_Avatar::GUI_Avatar() : juce::Button ("user menu")
{
    setComponentID ("avatar");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (false);
}

void GUI_Avatar::reloadImage()
{
    image = loadImage (dataFolder.getChildFile ("avatar.png"));

    if (image.isValid())
    {
        const auto size = getShownSize (image.getWidth(), image.getHeight());

        if (size.x != image.getWidth() || size.y != image.getHeight())
            image = image.rescaled (size.x, size.y, juce::Graphics::highResamplingQuality);
    }

    highlightImage = image.isValid() ? image.createCopy() : juce::Image();
    Tavro::applyContrast (highlightImage, 30.0f);
    repaint();
}

juce::Point<int> GUI_Avatar::getShownSize (int width, int height)
{
    if (width <= maxImageSize && height <= maxImageSize)
        return { width, height };

    // The longer side becomes the limit; the other keeps the proportion and at least one pixel.
    const auto scale = (double) maxImageSize / (double) juce::jmax (width, height);
    return { juce::jlimit (1, maxImageSize, juce::roundToInt (width * scale)),
             juce::jlimit (1, maxImageSize, juce::roundToInt (height * scale)) };
}

juce::Rectangle<float> GUI_Avatar::getRingArea (juce::Rectangle<float> bounds)
{
    return shrink (bounds, 1.0f);
}

juce::Rectangle<float> GUI_Avatar::getPictureArea (juce::Rectangle<float> bounds)
{
    return shrink (bounds, 5.0f);
}

void GUI_Avatar::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto bounds = getLocalBounds().toFloat();

    g.setColour (juce::Colour (ringColour));
    g.drawEllipse (getRingArea (bounds), 2.0f);

    const auto& picture = highlighted ? highlightImage : image;
    const auto area = getPictureArea (bounds);

    if (! picture.isValid() || area.isEmpty())
        return;

    juce::Graphics::ScopedSaveState state (g);
    juce::Path circle;
    circle.addEllipse (area);
    g.reduceClipRegion (circle);
    g.drawImage (picture, area, juce::RectanglePlacement::centred);
}
