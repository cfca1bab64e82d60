#include <ui/ImageEffects.h>

#include <ui/StackBlur.h>
#include <ui/SvgCheck.h>

#include <core/Logging.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <vector>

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

juce::Image reducedByAveraging (const juce::Image& image, int w, int h)
{
    if (! image.isValid() || w < 1 || h < 1 || w > image.getWidth() || h > image.getHeight())
        return {};

    const juce::Image::BitmapData source (image, juce::Image::BitmapData::readOnly);
    juce::Image result (juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
    const juce::Image::BitmapData target (result, juce::Image::BitmapData::writeOnly);
    std::vector<juce::uint64> sums ((size_t) w * 4);
    const bool hasAlpha = image.getFormat() == juce::Image::ARGB;
    const bool singleChannel = image.getFormat() == juce::Image::SingleChannel;

    for (int y = 0; y < h; ++y)
    {
        const int top = (int) ((juce::int64) y * source.height / h), bottom = (int) ((juce::int64) (y + 1) * source.height / h);
        std::fill (sums.begin(), sums.end(), 0);

        for (int sy = top; sy < bottom; ++sy)
        {
            const auto* row = source.getLinePointer (sy);

            for (int x = 0; x < w; ++x)
            {
                const int left = (int) ((juce::int64) x * source.width / w), right = (int) ((juce::int64) (x + 1) * source.width / w);
                auto* sum = sums.data() + (size_t) x * 4;

                for (int sx = left; sx < right; ++sx)
                {
                    const auto* p = row + (size_t) sx * (size_t) source.pixelStride;

                    if (singleChannel)
                    {
                        for (int c = 0; c < 4; ++c)
                            sum[c] += p[0];
                    }
                    else
                    {
                        sum[0] += p[0];
                        sum[1] += p[1];
                        sum[2] += p[2];
                        sum[3] += hasAlpha ? p[3] : 255;
                    }
                }
            }
        }

        auto* out = target.getLinePointer (y);

        for (int x = 0; x < w; ++x)
        {
            const auto count = (juce::uint64) juce::jmax (1, (bottom - top) * ((int) ((juce::int64) (x + 1) * source.width / w)
                                                                               - (int) ((juce::int64) x * source.width / w)));

            for (int c = 0; c < 4; ++c)
                out[x * 4 + c] = (juce::uint8) ((sums[(size_t) x * 4 + (size_t) c] + count / 2) / count);
        }
    }

    return result;
}

juce::Image softwareCopyOf (const juce::Image& image)
{
    juce::Image copy (juce::Image::ARGB, image.getWidth(), image.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (copy);
    g.drawImageAt (image, 0, 0);
    return copy;
}

namespace
{
juce::Image rescaledCopy (const juce::Image& image, int w, int h)
{
    juce::Image result (juce::Image::ARGB, juce::jmax (1, w), juce::jmax (1, h), true, juce::SoftwareImageType());
    juce::Graphics g (result);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (image, 0, 0, result.getWidth(), result.getHeight(), 0, 0, image.getWidth(), image.getHeight());
    return result;
}

} // namespace

juce::Image fitPictureWithin (const juce::Image& image, int maxSide)
{
    if (! image.isValid() || maxSide < 1)
        return {};

    int w = image.getWidth(), h = image.getHeight();

    if (w <= maxSide && h <= maxSide)
        return softwareCopyOf (image);

    // A large reduction first averages blocks of pixels (a power of two a side, as far as it stays at
    // least maxSide), so that it does not alias and makes no large picture on the way; the last step
    // resamples what remains.
    int block = 1;

    while (juce::jmax (w, h) / (block * 2) >= maxSide)
        block *= 2;

    auto current = image;

    if (block > 1)
    {
        w = juce::jmax (1, w / block);
        h = juce::jmax (1, h / block);
        current = reducedByAveraging (image, w, h);
    }

    const double scale = (double) maxSide / (double) juce::jmax (w, h);
    return rescaledCopy (current, juce::jmax (1, juce::roundToInt (w * scale)), juce::jmax (1, juce::roundToInt (h * scale)));
}

juce::Image fitPictureWithinBox (const juce::Image& image, int maxWidth, int maxHeight)
{
    if (! image.isValid() || maxWidth < 1 || maxHeight < 1)
        return {};

    const double scale = juce::jmin (1.0, (double) maxWidth / image.getWidth(), (double) maxHeight / image.getHeight());
    const int w = juce::jmax (1, juce::roundToInt (image.getWidth() * scale));
    const int h = juce::jmax (1, juce::roundToInt (image.getHeight() * scale));
    return fitPictureWithin (image, juce::jmax (w, h));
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

        if (format == juce::Image::RGB)
        {
            for (int c = 0; c < 3; ++c)
                p[c] = table[p[c]];
            return;
        }

        const int alpha = p[alphaIndex];

        if (alpha == 0)
            return;

        for (int c = 0; c < 3; ++c)
        {
            const int straight = juce::jmin (255, (p[c] * 255 + alpha / 2) / alpha);
            p[c] = (uint8_t) ((table[straight] * alpha + 127) / 255);
        }
    });
}

namespace
{
// The framework's drawables are components, which it lets only the message thread build and destroy;
// documents from outside are drawn in the picture process, which has no message thread at all.
bool isMessageThreadOrNone()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm == nullptr || mm->isThisTheMessageThread();
}

void logSvgRefusal (const juce::String& why, size_t size)
{
    reportPictureRefusal ("SVG picture not shown (" + juce::String ((juce::int64) size) + " bytes): " + why);
}
} // namespace

juce::Image renderSvgToImage (const juce::MemoryBlock& utf8, int width, int height, juce::Thread* caller,
                              bool trimToProportions)
{
    if (width <= 0 || height <= 0)
        return {};

    if (! isMessageThreadOrNone())
    {
        jassertfalse;
        return {};
    }

    // Embedded pictures are kept at most at the size the document is drawn at.
    ImageLimits pictureLimits;
    pictureLimits.keepWidth = width;
    pictureLimits.keepHeight = height;

    if (caller != nullptr)
        pictureLimits.shouldStop = [caller] { return caller->threadShouldExit(); };

    const auto size = utf8.getSize();
    auto checked = checkSvg (utf8.getData(), size, pictureLimits);

    if (checked.document == nullptr)
    {
        if (! (caller != nullptr && caller->threadShouldExit()))
            logSvgRefusal (checked.refusal, size);

        return {};
    }

    auto drawable = juce::Drawable::createFromSVG (*checked.document);

    if (drawable == nullptr)
        return {};

    auto area = juce::Rectangle<float> ((float) width, (float) height);

    if (trimToProportions)
    {
        const auto bounds = drawable->getDrawableBounds();

        if (! bounds.isEmpty())
        {
            const auto fitted = juce::RectanglePlacement (juce::RectanglePlacement::centred).appliedTo (bounds, area);
            area = { (float) juce::jmax (1, juce::roundToInt (fitted.getWidth())), (float) juce::jmax (1, juce::roundToInt (fitted.getHeight())) };
        }
    }

    juce::Image image (juce::Image::ARGB, (int) area.getWidth(), (int) area.getHeight(), true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        drawable->drawWithin (g, area, juce::RectanglePlacement::centred, 1.0f);
    }
    return image;
}

juce::Image renderSvgToImage (const juce::String& svgText, int width, int height, juce::Thread* caller,
                              bool trimToProportions)
{
    return renderSvgToImage (juce::MemoryBlock (svgText.toRawUTF8(), svgText.getNumBytesAsUTF8()), width, height, caller,
                             trimToProportions);
}

} // namespace Tavro
