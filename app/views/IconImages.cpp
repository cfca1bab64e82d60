/*
 * Makes the six icon variants from one decoded icon, and measures their pixels. makeIconImages
 * works on a software copy. The hover variant adds contrast, the grey variants are greyscaled,
 * multiplied by greyTint and faded to greyAlpha, and each shadow is blurred from a padded copy.
 * Between steps the stop check lets the loader's thread give up early.
 */
#include "IconImages.h"

#include <ui/ImageEffects.h>
#include <pictures/PictureFitting.h>
#include <ui/StackBlur.h>

size_t IconImages::byteSize() const
{
    size_t total = 0;

    // Counts 4 bytes per pixel of each valid image: a 216 x 216 icon counts 186624 bytes.
    for (const auto& image : images)
        if (image.isValid())
            total += (size_t) image.getWidth() * (size_t) image.getHeight() * 4;

    return total;
}

namespace iconimages
{
juce::Image fitWithin (const juce::Image& image, int maxSide)
{
    return Tavro::fitPictureWithin (image, maxSide);
}

juce::Image makeShadow (const juce::Image& image)
{
    if (! image.isValid())
        return {};

    // The new image starts cleared, so the margin is transparent before the blur. For example, a
    // 100 x 100 icon gives a 220 x 220 shadow.
    juce::Image shadow (juce::Image::ARGB, image.getWidth() + 2 * shadowMargin, image.getHeight() + 2 * shadowMargin,
                        true, juce::SoftwareImageType());
    {
        // The Graphics is closed in this scope before the blur writes to the pixels.
        juce::Graphics g (shadow);
        g.drawImageAt (image, shadowMargin, shadowMargin);
    }
    Tavro::applyStackBlur (shadow, shadowRadius);
    return shadow;
}

IconImages makeIconImages (const juce::Image& icon, const std::function<bool()>& shouldStop)
{
    IconImages result;

    if (! icon.isValid())
        return result;

    // An empty shouldStop never stops.
    const auto stopped = [&] { return shouldStop && shouldStop(); };

    auto colour = Tavro::softwareCopyOf (icon);

    auto colourHover = colour.createCopy();
    Tavro::applyContrast (colourHover, 20.0f);

    if (stopped())
        return {};

    auto grey = colour.createCopy();
    Tavro::applyGreyScale (grey);
    Tavro::applyBlend (grey, Tavro::BlendMode::multiply, greyTint);

    // An icon without an alpha channel keeps its grey variants fully opaque.
    if (grey.hasAlphaChannel())
        grey.multiplyAllAlphas (greyAlpha);

    auto greyHover = grey.createCopy();
    Tavro::applyBrightnessContrast (greyHover, 10.0f, 20.0f);

    if (stopped())
        return {};

    auto colourShadow = makeShadow (colour);

    if (stopped())
        return {};

    auto greyShadow = makeShadow (grey);

    if (stopped())
        return {};

    // The array is filled only here, so any stop leaves all six images invalid.
    result.images = { colour, colourHover, grey, greyHover, colourShadow, greyShadow };
    return result;
}
} // namespace iconimages
