// The stack blur, by pixel properties: radius 0 is the identity, energy is kept, mirrored input gives
// mirrored output, a flat image stays flat, one bright pixel spreads as the triangle kernel, premultiplied
// pixels stay valid, and every pixel format works. Plus the cache of blurred shapes.
#include "laf_support.h"

#include <ui/ImageEffects.h>
#include <ui/StackBlur.h>

#include <random>

namespace
{
// Fills every byte of each pixel from a generator seeded with seed, so equal arguments give equal
// images. For ARGB, byte 3 is taken as alpha and each of the other three bytes is drawn from 0 to
// alpha inclusive, which keeps every pixel valid premultiplied; alpha 0 forces all three to 0.
juce::Image randomImage (juce::Image::PixelFormat format, int w, int h, unsigned seed)
{
    juce::Image image (format, w, h, true);
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    std::mt19937 random (seed);

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            auto* p = data.getPixelPointer (x, y);
            if (format == juce::Image::ARGB)
            {
                const auto a = (uint8_t) (random() % 256);
                for (int c = 0; c < 3; ++c)
                    p[c] = (uint8_t) (a == 0 ? 0 : random() % (a + 1u));   // premultiplied: colour <= alpha
                p[3] = a;
            }
            else
            {
                for (int c = 0; c < data.pixelStride; ++c)
                    p[c] = (uint8_t) (random() % 256);
            }
        }
    return image;
}

// Copies each row's width times pixelStride bytes and skips any padding at the row's end, so two
// images compare by their visible pixels only, including clipped images whose rows lie inside a
// wider image.
std::vector<uint8_t> bytesOf (const juce::Image& image)
{
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    std::vector<uint8_t> bytes;
    for (int y = 0; y < data.height; ++y)
        bytes.insert (bytes.end(), data.getLinePointer (y), data.getLinePointer (y) + data.width * data.pixelStride);
    return bytes;
}

// Sums one byte index over all pixels into a 64-bit total, far beyond what these image sizes can
// reach.
uint64_t channelSum (const juce::Image& image, int channel)
{
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    uint64_t sum = 0;
    for (int y = 0; y < data.height; ++y)
        for (int x = 0; x < data.width; ++x)
            sum += data.getPixelPointer (x, y)[channel];
    return sum;
}

uint8_t byteAt (const juce::Image& image, int x, int y, int channel = 0)
{
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    return data.getPixelPointer (x, y)[channel];
}

// A test that loops over this array covers four-, three- and one-byte pixels.
const juce::Image::PixelFormat formats[] = { juce::Image::ARGB, juce::Image::RGB, juce::Image::SingleChannel };
} // namespace

TEST (Blur, RadiusZeroOrLessIsTheIdentity)
{
    for (const auto format : formats)
        for (const auto radius : { 0, -3 })
        {
            auto image = randomImage (format, 31, 17, 7);
            const auto before = bytesOf (image);
            Tavro::applyStackBlur (image, radius);
            EXPECT_EQ (bytesOf (image), before) << (int) format << " r " << radius;
        }

    juce::Image invalid;
    Tavro::applyStackBlur (invalid, 5);   // nothing to do, nothing breaks
    EXPECT_FALSE (invalid.isValid());
}

TEST (Blur, EnergyIsKeptAwayFromTheEdges)
{
    for (const auto radius : { 1, 4, 10, 30 })
    {
        // The canvas grows with the radius so the shapes, drawn within about 20 pixels of the
        // centre, stay well over a radius from each border, where the edge handling could change
        // the total; radius 30 gives a 280-pixel square.
        const int size = 8 * radius + 40;
        juce::Image image (juce::Image::SingleChannel, size, size, true);
        {
            juce::Graphics g (image);
            g.setColour (juce::Colours::white);
            g.fillRect (size / 2 - 10, size / 2 - 6, 20, 12);
            g.fillEllipse ((float) size / 2.0f - 3.0f, (float) size / 2.0f + 8.0f, 7.0f, 5.0f);
        }

        const auto before = (double) channelSum (image, 0);
        Tavro::applyStackBlur (image, radius);
        const auto after = (double) channelSum (image, 0);

        // Each output value is rounded on its own: the total may move by half a level per pixel at most.
        EXPECT_NEAR (after, before, before * 0.01 + 0.5 * size) << "radius " << radius;
    }
}

TEST (Blur, MirroredInputGivesMirroredOutput)
{
    for (const auto format : formats)
    {
        // Width 40 and height 26 are even, so the copies below pair every column and every row
        // with its mirror and leave no middle line.
        auto image = randomImage (format, 40, 26, 11);

        // Mirror the left half onto the right and the top half onto the bottom.
        {
            juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
            for (int y = 0; y < data.height; ++y)
                for (int x = 0; x < data.width / 2; ++x)
                    std::copy_n (data.getPixelPointer (x, y), data.pixelStride, data.getPixelPointer (data.width - 1 - x, y));
            for (int y = 0; y < data.height / 2; ++y)
                std::copy_n (data.getLinePointer (y), data.width * data.pixelStride, data.getLinePointer (data.height - 1 - y));
        }

        // A blur that treats both directions alike can only give back an image with the same two
        // symmetries; each ASSERT stops the test at the first differing byte.
        Tavro::applyStackBlur (image, 6);

        juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < data.height; ++y)
            for (int x = 0; x < data.width; ++x)
                for (int c = 0; c < data.pixelStride; ++c)
                {
                    const auto v = data.getPixelPointer (x, y)[c];
                    ASSERT_EQ (v, data.getPixelPointer (data.width - 1 - x, y)[c]) << (int) format << " " << x << "," << y;
                    ASSERT_EQ (v, data.getPixelPointer (x, data.height - 1 - y)[c]) << (int) format << " " << x << "," << y;
                }
    }
}

TEST (Blur, FlatImageStaysFlatUpToTheEdges)
{
    juce::Image image (juce::Image::ARGB, 23, 9, false);
    // The colour is opaque, so its premultiplied bytes equal the straight ones and every pixel
    // holds the same four bytes.
    image.clear (image.getBounds(), juce::Colour (0xff336699));
    const auto before = bytesOf (image);

    // Equality at the borders holds only if samples beyond the edge count as the image's own
    // colour rather than as zero.
    Tavro::applyStackBlur (image, 12);   // radius wider than the image
    EXPECT_EQ (bytesOf (image), before);
}

TEST (Blur, OnePixelSpreadsAsATriangle)
{
    // A one-row image: the vertical pass sees copies of the row and leaves it alone.
    const int radius = 5;
    juce::Image image (juce::Image::SingleChannel, 41, 1, true);
    {
        juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
        data.getPixelPointer (20, 0)[0] = 216;
    }

    Tavro::applyStackBlur (image, radius);

    // The pass weights a pixel at distance d by radius + 1 - d, and these weights sum to (radius +
    // 1) squared, 36 here.
    const auto divisor = (radius + 1) * (radius + 1);
    for (int x = 0; x < 41; ++x)
    {
        const auto weight = juce::jmax (0, radius + 1 - std::abs (x - 20));
        // Adding half the divisor rounds to nearest: at x = 20 the weight is 6, giving (216 * 6 +
        // 18) / 36 = 36; at x = 15 it is 1, giving (216 + 18) / 36 = 6; from x = 14 outward it is
        // 0.
        const auto expected = (216 * weight + divisor / 2) / divisor;
        EXPECT_EQ (byteAt (image, x, 0), expected) << x;
    }
}

TEST (Blur, PremultipliedPixelsStayValid)
{
    auto image = randomImage (juce::Image::ARGB, 50, 40, 3);
    // Each output channel is an average with the same weights as its alpha, so colour at or below
    // alpha must survive both the blur and the rounding.
    Tavro::applyStackBlur (image, 7);

    juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < data.height; ++y)
        for (int x = 0; x < data.width; ++x)
        {
            const auto* p = data.getPixelPointer (x, y);
            for (int c = 0; c < 3; ++c)
                ASSERT_LE (p[c], p[3]) << x << "," << y;
        }
}

TEST (Blur, HugeRadiusIsClampedAndSubImagesStayInside)
{
    auto image = randomImage (juce::Image::RGB, 20, 20, 5);
    Tavro::applyStackBlur (image, 100000);   // clamped to the largest radius
    EXPECT_TRUE (image.isValid());

    // Blurring a clipped part touches nothing outside it.
    juce::Image big (juce::Image::ARGB, 60, 60, true);
    // Red everywhere, then a blue 20-pixel square whose left half is lime; the clipped image below
    // covers exactly that square and shares big's pixels, so the blur writes into big.
    big.clear ({ 0, 0, 60, 60 }, juce::Colours::red);
    big.clear ({ 20, 20, 20, 20 }, juce::Colours::blue);
    big.clear ({ 20, 20, 10, 20 }, juce::Colours::lime);
    auto part = big.getClippedImage ({ 20, 20, 20, 20 });
    Tavro::applyStackBlur (part, 8);
    // Each probe lies one pixel outside the square, to its left, right and below, and must keep
    // its red.
    EXPECT_EQ (big.getPixelAt (19, 30), juce::Colours::red);
    EXPECT_EQ (big.getPixelAt (40, 30), juce::Colours::red);
    EXPECT_EQ (big.getPixelAt (30, 40), juce::Colours::red);
    // The lime pixel at x = 29 borders the blue half, so any blur inside the part changes it.
    EXPECT_NE (big.getPixelAt (29, 30), juce::Colours::lime);   // the part itself was blurred
}

TEST (BlurredShapeCache, SameShapeIsBlurredOnce)
{
    Tavro::BlurredShapeCache cache;
    Tavro::BlurredShape shape;
    shape.width = 60;
    shape.height = 40;
    shape.shape = { 10.0f, 10.0f, 40.0f, 20.0f };
    shape.cornerSize = 4.0f;
    shape.colour = juce::Colours::black.withAlpha (0.5f);
    shape.radius = 10;

    // juce::Image's operator== compares the shared pixel data, so an equal copy made by a second
    // rendering would fail this check.
    const auto first = cache.get (shape);
    const auto second = cache.get (shape);
    EXPECT_TRUE (first.isValid());
    EXPECT_EQ (first, second);   // the same pixel data, not a new image

    // The cached pixels are what a fresh rendering gives.
    EXPECT_EQ (bytesOf (first), bytesOf (Tavro::renderBlurredShape (shape)));

    // A changed field, here the width, must give a new rendering of the new size.
    shape.width = 61;
    const auto resized = cache.get (shape);
    EXPECT_NE (resized, first);
    EXPECT_EQ (resized.getWidth(), 61);

    // A zero width must yield an invalid image.
    shape.width = 0;
    EXPECT_FALSE (cache.get (shape).isValid());
}
