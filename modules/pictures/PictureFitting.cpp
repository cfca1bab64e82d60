/*
 * Shrinks pictures to fit a size limit while keeping their proportions. fitPictureWithin first
 * averages blocks of pixels by a power-of-two factor through reducedByAveraging, then resamples
 * the rest with high-quality drawing. fitPictureWithinBox turns a width and height limit into a
 * single longest-side limit for it. A picture already small enough comes back as a software ARGB
 * copy.
 */
#include <pictures/PictureFitting.h>

#include <algorithm>
#include <vector>

namespace Tavro
{
juce::Image reducedByAveraging (const juce::Image& image, int w, int h)
{
    if (! image.isValid() || w < 1 || h < 1 || w > image.getWidth() || h > image.getHeight())
        return {};

    const juce::Image::BitmapData source (image, juce::Image::BitmapData::readOnly);
    juce::Image result (juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
    const juce::Image::BitmapData target (result, juce::Image::BitmapData::writeOnly);
    // Four running sums for each output pixel of the current output row, cleared again before each
    // row.
    std::vector<juce::uint64> sums ((size_t) w * 4);
    const bool hasAlpha = image.getFormat() == juce::Image::ARGB;
    const bool singleChannel = image.getFormat() == juce::Image::SingleChannel;

    for (int y = 0; y < h; ++y)
    {
        // Output row y takes source rows top to bottom-1. For a height of 10 into 4 rows the
        // bounds are 0, 2, 5, 7, 10, so blocks differ by at most one row. Since h is no more than
        // the source height, none is empty.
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

                    // A single-channel pixel's one value goes into all four channels.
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
                        // An RGB pixel has no alpha byte, so it is counted as opaque.
                        sum[3] += hasAlpha ? p[3] : 255;
                    }
                }
            }
        }

        auto* out = target.getLinePointer (y);

        for (int x = 0; x < w; ++x)
        {
            // Recomputes the block's column span so that each sum is divided by its own pixel
            // count. Since w and h are no larger than the source's, the count is at least one.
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
    // Cleared first, so any transparent parts of the picture stay transparent in the copy.
    juce::Image copy (juce::Image::ARGB, image.getWidth(), image.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (copy);
    g.drawImageAt (image, 0, 0);
    return copy;
}

namespace
{
juce::Image rescaledCopy (const juce::Image& image, int w, int h)
{
    // At least 1x1, whatever size is asked for.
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

    // Capped at 1.0, so a box never enlarges the picture. For example, 400x200 in a 100x100 box
    // gives a scale of 0.25, which is 100x50.
    const double scale = juce::jmin (1.0, (double) maxWidth / image.getWidth(), (double) maxHeight / image.getHeight());
    const int w = juce::jmax (1, juce::roundToInt (image.getWidth() * scale));
    const int h = juce::jmax (1, juce::roundToInt (image.getHeight() * scale));
    // fitPictureWithin works out the size again from the longer side alone, which gives the same
    // proportions.
    return fitPictureWithin (image, juce::jmax (w, h));
}
} // namespace Tavro
