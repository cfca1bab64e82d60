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

void applyContrast (juce::Image& image, float amount)
{
    if (! image.isValid() || image.getFormat() == juce::Image::SingleChannel)
        return;

    const float factor = juce::square ((100.0f + juce::jlimit (-100.0f, 100.0f, amount)) / 100.0f);

    juce::uint8 table[256];
    for (int v = 0; v < 256; ++v)
    {
        const float c = ((float) v / 255.0f - 0.5f) * factor + 0.5f;
        table[v] = (juce::uint8) juce::roundToInt (juce::jlimit (0.0f, 1.0f, c) * 255.0f);
    }

    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);

    for (int y = 0; y < data.height; ++y)
    {
        for (int x = 0; x < data.width; ++x)
        {
            // The table works on straight colour; stored pixels are premultiplied.
            const auto colour = data.getPixelColour (x, y);
            data.setPixelColour (x, y, juce::Colour (table[colour.getRed()], table[colour.getGreen()],
                                                     table[colour.getBlue()], colour.getAlpha()));
        }
    }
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
