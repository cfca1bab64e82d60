/*
 * Renders a filled rounded rectangle into an image and stack-blurs it, with a cache that keeps the
 * last result keyed by its full description. The rest are in-place pixel effects (contrast, grey
 * scale, colour blend, brightness/contrast) that rewrite the colour channels and keep alpha. Each
 * effect leaves an invalid or single-channel image unchanged.
 */
#include <ui/ImageEffects.h>

#include <ui/StackBlur.h>

#include <algorithm>
#include <vector>

namespace Tavro
{
bool BlurredShape::operator== (const BlurredShape& other) const noexcept
{
    // Every field takes part, so the cache renders again when any of them changes.
    return width == other.width && height == other.height && shape == other.shape && cornerSize == other.cornerSize
        && colour == other.colour && radius == other.radius && format == other.format;
}

juce::Image renderBlurredShape (const BlurredShape& s)
{
    // A zero or negative size yields an invalid image, which BlurredShapeCache::get then renders
    // again on each call because it tests isValid.
    if (s.width <= 0 || s.height <= 0)
        return {};

    juce::Image image (s.format, s.width, s.height, true);
    {
        juce::Graphics g (image);
        g.setColour (s.colour);
        // The width and height are clamped at zero, so a negative size fills nothing.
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

    // The factor is squared: amount 50 gives 2.25, 0 gives 1 (identity), and -100 gives 0, which
    // maps every channel to 128 (0.5 * 255 rounded). With 2.25, value 191 gives (0.749 - 0.5) *
    // 2.25 + 0.5 ≈ 1.06, clamped to 255.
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

//==============================================================================
// Colour effects for product icons.
namespace Tavro
{
namespace
{
template <typename PixelFunction>
void forEachPixel (juce::Image& image, PixelFunction&& function)
{
    if (! image.isValid())
        return;

    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);

    for (int y = 0; y < data.height; ++y)
    {
        auto* p = data.getLinePointer (y);

        // p points at a pixel's first byte; the channel offsets below index within it, and
        // pixelStride moves to the next pixel.
        for (int x = 0; x < data.width; ++x, p += data.pixelStride)
            function (p, data.pixelFormat);
    }
}

inline uint8_t clampByte (double v) noexcept
{
    return (uint8_t) juce::jlimit (0, 255, juce::roundToInt (v));
}

// Channel offsets of the framework's pixel layouts: ARGB and RGB keep blue, green, red in memory order.
constexpr int blueIndex = 0, greenIndex = 1, redIndex = 2, alphaIndex = 3;
} // namespace

void applyGreyScale (juce::Image& image)
{
    forEachPixel (image, [] (uint8_t* p, juce::Image::PixelFormat format)
    {
        if (format == juce::Image::SingleChannel)
            return;

        // Premultiplied input stays valid: the weights sum to 1, so the grey never exceeds alpha.
        const auto grey = clampByte (0.30 * p[redIndex] + 0.59 * p[greenIndex] + 0.11 * p[blueIndex]);
        p[redIndex] = p[greenIndex] = p[blueIndex] = grey;
    });
}

void applyBlend (juce::Image& image, BlendMode, juce::Colour colour)
{
    // The colour's alpha weights the mix: 0 leaves the image as it is, 1 multiplies each channel
    // by the colour's. E.g. red 200 with colour red 128 at alpha 0.5 gives 100 + 200 * 0.502 * 0.5
    // ≈ 150. The factors are in blue, green, red order to match the memory layout.
    const double weight = colour.getFloatAlpha();
    const double factor[3] = { colour.getBlue() / 255.0, colour.getGreen() / 255.0, colour.getRed() / 255.0 };

    forEachPixel (image, [&] (uint8_t* p, juce::Image::PixelFormat format)
    {
        if (format == juce::Image::SingleChannel)
            return;

        // Multiplying a premultiplied channel by a factor of at most 1 keeps it at most alpha.
        for (int c = 0; c < 3; ++c)
            p[c] = clampByte (p[c] * (1.0 - weight) + p[c] * factor[c] * weight);
    });
}

void applyBrightnessContrast (juce::Image& image, float brightness, float contrast)
{
    brightness = juce::jlimit (-100.0f, 100.0f, brightness);
    contrast = juce::jlimit (-100.0f, 100.0f, contrast);

    double multiply = 1.0, divide = 1.0;

    // Negative contrast scales around 127 by (contrast + 100) / 100; positive contrast scales by
    // 100 / (100 - contrast), so 50 doubles and 100 gives divide 0, the threshold case.
    if (contrast < 0)
    {
        multiply = contrast + 100.0;
        divide = 100.0;
    }
    else if (contrast > 0)
    {
        multiply = 100.0;
        divide = 100.0 - contrast;
    }

    uint8_t table[256];

    for (int i = 0; i < 256; ++i)
    {
        double value;

        // Negative contrast adds brightness after scaling, while zero or positive contrast adds it
        // before. E.g. contrast 50, brightness 10, i 150 gives (150 - 127 + 10) * 2 + 127 = 193;
        // contrast -50, i 227 gives 100 * 0.5 + 127 = 177.
        if (divide == 0.0)
            value = i + brightness < 128 ? 0 : 255;  // full contrast: a threshold
        else if (divide == 100.0)
            value = (i - 127) * multiply / divide + 127 + brightness;
        else
            value = (i - 127 + brightness) * multiply / divide + 127;

        table[i] = clampByte (value);
    }

    forEachPixel (image, [&] (uint8_t* p, juce::Image::PixelFormat format)
    {
        if (format == juce::Image::SingleChannel)
            return;

        // RGB has no alpha byte, so its channels go through the table directly.
        if (format == juce::Image::RGB)
        {
            for (int c = 0; c < 3; ++c)
                p[c] = table[p[c]];
            return;
        }

        const int alpha = p[alphaIndex];

        // A fully transparent pixel is skipped; dividing by its zero alpha to straighten it would
        // fail.
        if (alpha == 0)
            return;

        for (int c = 0; c < 3; ++c)
        {
            // Each channel is straightened with rounding, mapped, then premultiplied again. E.g.
            // alpha 128, stored 64 gives straight 128; if the table keeps 128, the result is
            // (16384 + 127) / 255 = 64.
            const int straight = juce::jmin (255, (p[c] * 255 + alpha / 2) / alpha);
            p[c] = (uint8_t) ((table[straight] * alpha + 127) / 255);
        }
    });
}

} // namespace Tavro
