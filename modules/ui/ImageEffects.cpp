#include <ui/ImageEffects.h>

#include <ui/StackBlur.h>

namespace Tavro
{
bool BlurredShape::operator== (const BlurredShape& other) const noexcept
{
    return width == other.width && height == other.height && shape == other.shape && cornerSize == other.cornerSize
        && colour == other.colour && radius == other.radius && format == other.format;
}

juce::Image renderBlurredShape (const BlurredShape& s)
{
    if (s.width <= 0 || s.height <= 0)
        return {};

    juce::Image image (s.format, s.width, s.height, true);
    {
        juce::Graphics g (image);
        g.setColour (s.colour);
        g.fillRoundedRectangle (s.shape.withSize (juce::jmax (0.0f, s.shape.getWidth()), juce::jmax (0.0f, s.shape.getHeight())),
                                s.cornerSize);
    }
    applyStackBlur (image, s.radius);
    return image;
}

const juce::Image& BlurredShapeCache::get (const BlurredShape& s)
{
    if (! image.isValid() || key != s)
    {
        key = s;
        image = renderBlurredShape (s);
    }
    return image;
}

void BlurredShapeCache::clear()
{
    key = {};
    image = {};
}

} // namespace Tavro
