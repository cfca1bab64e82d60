// The icon colour effects by pixel properties: grey scale gives equal channels weighted by luminance,
// multiply darkens by the colour and keeps alpha, brightness-contrast is the identity at 0 and stretches
// around mid grey, premultiplied pixels stay valid, and an SVG rasterises into the size asked for.
#include "laf_support.h"

#include <ui/ImageEffects.h>
#include <pictures/SvgDrawing.h>

#include <random>

namespace
{
// Builds a w x h ARGB image in CPU memory with every pixel set to the colour; since the image is
// uniform, any pixel the tests read stands for all of them.
juce::Image filled (juce::Colour colour, int w = 8, int h = 8)
{
    juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    image.clear (image.getBounds(), colour);
    return image;
}

// Writes raw pixel bytes from a seeded generator, so each seed always gives the same image: alpha
// is 0 to 255 and each of the three colour bytes lies between 0 and that alpha, which is what a
// valid premultiplied pixel must satisfy.
juce::Image randomPremultiplied (unsigned seed, int w = 16, int h = 16)
{
    juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    std::mt19937 random (seed);

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            auto* p = data.getPixelPointer (x, y);
            const auto a = (uint8_t) (random() % 256);
            for (int c = 0; c < 3; ++c)
                p[c] = (uint8_t) (a == 0 ? 0 : random() % (a + 1u));
            p[3] = a;
        }
    return image;
}

// Fails at the first pixel whose red, green or blue byte exceeds its alpha byte; ASSERT_LE returns
// only from this helper, so the caller's later checks still run.
void expectPremultipliedValid (const juce::Image& image)
{
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < data.height; ++y)
        for (int x = 0; x < data.width; ++x)
        {
            const auto* p = data.getPixelPointer (x, y);
            for (int c = 0; c < 3; ++c)
                ASSERT_LE (p[c], p[3]) << "at " << x << "," << y;
        }
}

// Collects each row's width x pixelStride bytes and skips any padding at the end of the line, so
// two images can be compared exactly whatever their line stride.
std::vector<uint8_t> bytesOf (const juce::Image& image)
{
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    std::vector<uint8_t> bytes;
    for (int y = 0; y < data.height; ++y)
        bytes.insert (bytes.end(), data.getLinePointer (y), data.getLinePointer (y) + data.width * data.pixelStride);
    return bytes;
}
} // namespace

TEST (ImageEffects, GreyScaleWeighsTheChannelsByLuminance)
{
    struct Case { juce::uint32 argb; int grey; };
    // Each expected grey is the lit channel's weight times 255, e.g. 0.30 x 255 = 76.5, which
    // gives 77; the tolerance of 1 allows rounding either way, while the equal-channel and alpha
    // checks are exact.
    const Case cases[] = {
        { 0xffff0000, 77 },     // 0.30 x 255
        { 0xff00ff00, 150 },    // 0.59 x 255
        { 0xff0000ff, 28 },     // 0.11 x 255
        { 0xffffffff, 255 },
        { 0xff000000, 0 },
    };

    for (const auto& c : cases)
    {
        auto image = filled (juce::Colour (c.argb));
        Tavro::applyGreyScale (image);
        const auto p = image.getPixelAt (3, 3);
        EXPECT_NEAR (p.getRed(), c.grey, 1) << std::hex << c.argb;
        EXPECT_EQ (p.getRed(), p.getGreen());
        EXPECT_EQ (p.getGreen(), p.getBlue());
        EXPECT_EQ (p.getAlpha(), 255);
    }
}

TEST (ImageEffects, EffectsKeepPremultipliedPixelsValidAndAlphaUnchanged)
{
    const std::function<void (juce::Image&)> effects[] = {
        [] (juce::Image& i) { Tavro::applyGreyScale (i); },
        [] (juce::Image& i) { Tavro::applyBlend (i, Tavro::BlendMode::multiply, juce::Colour (0xff94aac2)); },
        [] (juce::Image& i) { Tavro::applyBrightnessContrast (i, 10, 20); },
        [] (juce::Image& i) { Tavro::applyBrightnessContrast (i, 100, 100); },
        [] (juce::Image& i) { Tavro::applyBrightnessContrast (i, -100, -100); },
    };

    for (size_t e = 0; e < std::size (effects); ++e)
    {
        // Each effect gets its own seed, e + 1, so the effects run on different random pixels.
        auto image = randomPremultiplied ((unsigned) e + 1);
        // createCopy gives the copy its own pixels; a plain juce::Image copy shares its data and
        // would change along with the effect, so the alpha comparison could not fail.
        const auto before = image.createCopy();
        effects[e] (image);
        expectPremultipliedValid (image);

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), before.getPixelAt (x, y).getAlpha()) << "effect " << e;
    }
}

TEST (ImageEffects, MultiplyDarkensByTheColourWeightedByItsAlpha)
{
    auto white = filled (juce::Colours::white);
    Tavro::applyBlend (white, Tavro::BlendMode::multiply, juce::Colour (0xff94aac2));
    EXPECT_TRUE (laftest::coloursClose (white.getPixelAt (1, 1), juce::Colour (0xff94aac2), 1));

    // Grey 0x80 (128/255, about 0.502) roughly halves each channel of 0x94aac2: 148 to 74 (0x4a),
    // 170 to 85 (0x55), 194 to 97 (0x61), hence 0xff4a5561 within 2.
    auto grey = filled (juce::Colour (0xff808080));
    Tavro::applyBlend (grey, Tavro::BlendMode::multiply, juce::Colour (0xff94aac2));
    EXPECT_TRUE (laftest::coloursClose (grey.getPixelAt (1, 1), juce::Colour (0xff4a5561), 2));

    auto half = filled (juce::Colours::white);
    // Black at alpha 0x80 (about 0.502) darkens white only by that weight: 255 x (1 - 0.502) is
    // about 127.
    Tavro::applyBlend (half, Tavro::BlendMode::multiply, juce::Colour (0x80000000));
    EXPECT_NEAR (half.getPixelAt (1, 1).getRed(), 127, 2);

    auto none = filled (juce::Colour (0xff336699));
    // A fully transparent colour must leave the pixel exactly as it was, so this check has no
    // tolerance.
    Tavro::applyBlend (none, Tavro::BlendMode::multiply, juce::Colour (0x00000000));
    EXPECT_EQ (none.getPixelAt (1, 1), juce::Colour (0xff336699));
}

TEST (ImageEffects, BrightnessContrastIsTheIdentityAtZeroAndStretchesAroundMidGrey)
{
    // Settings of 0, 0 must leave both a random premultiplied image and an opaque one unchanged
    // byte for byte, not merely within rounding.
    auto random = randomPremultiplied (7);
    auto opaque = filled (juce::Colour (0xff3080c0));
    const auto randomBefore = bytesOf (random);
    const auto opaqueBefore = bytesOf (opaque);
    Tavro::applyBrightnessContrast (random, 0, 0);
    Tavro::applyBrightnessContrast (opaque, 0, 0);
    EXPECT_EQ (bytesOf (random), randomBefore);
    EXPECT_EQ (bytesOf (opaque), opaqueBefore);

    struct Case { int value; float brightness, contrast; int lower, upper; };
    // Each case gives the range the grey result must fall in: 100 is below mid grey 127, so added
    // contrast pulls it to 99 or less, -100 contrast collapses it to 127, and +100 sends it to 0
    // while 200 goes to 255.
    const Case cases[] = {
        { 100, 0, 20, 0, 99 },      // below mid grey: darker
        { 200, 0, 20, 201, 255 },   // above: brighter
        { 127, 0, 50, 127, 127 },   // mid grey stays
        { 100, 10, 0, 110, 110 },   // brightness shifts
        { 100, -10, 0, 90, 90 },
        { 100, 0, -100, 127, 127 }, // no contrast left: everything mid grey
        { 100, 0, 100, 0, 0 },      // full contrast: a threshold
        { 200, 0, 100, 255, 255 },
    };

    for (const auto& c : cases)
    {
        // fromRGB gives an opaque colour, so premultiplication leaves the grey unchanged and
        // getRed reads the effect's result directly.
        auto image = filled (juce::Colour::fromRGB ((uint8_t) c.value, (uint8_t) c.value, (uint8_t) c.value));
        Tavro::applyBrightnessContrast (image, c.brightness, c.contrast);
        const int v = image.getPixelAt (0, 0).getRed();
        EXPECT_GE (v, c.lower) << c.value << " " << c.brightness << " " << c.contrast;
        EXPECT_LE (v, c.upper) << c.value << " " << c.brightness << " " << c.contrast;
    }
}

TEST (ImageEffects, EffectsLeaveInvalidImagesAlone)
{
    // A default juce::Image has no pixels; each effect is called on it and must return without
    // making it valid.
    juce::Image none;
    Tavro::applyGreyScale (none);
    Tavro::applyBlend (none, Tavro::BlendMode::multiply, juce::Colours::red);
    Tavro::applyBrightnessContrast (none, 10, 20);
    EXPECT_FALSE (none.isValid());
}

TEST (ImageEffects, SvgRendersFittedIntoTheSizeAskedFor)
{
    // A 100 x 50 red bar: fitted into 216 x 216 it spans the width and sits in the middle band.
    const juce::String svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 50\">"
                             "<rect x=\"0\" y=\"0\" width=\"100\" height=\"50\" fill=\"#ff0000\"/></svg>";
    // Fitting 100 x 50 into 216 x 216 scales by 2.16, so the bar is 216 x 108 and centred from row
    // 54 to row 162: row 108 lies inside it, rows 20 and 200 outside.
    const auto image = Tavro::renderSvgToImage (svg, 216, 216);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 216);
    EXPECT_EQ (image.getHeight(), 216);
    EXPECT_EQ (image.getFormat(), juce::Image::ARGB);
    EXPECT_EQ (image.getPixelAt (5, 108).getAlpha(), 255);
    EXPECT_EQ (image.getPixelAt (210, 108).getRed(), 255);
    EXPECT_EQ (image.getPixelAt (108, 20).getAlpha(), 0);     // above the bar: transparent
    EXPECT_EQ (image.getPixelAt (108, 200).getAlpha(), 0);

    // Text that is not SVG, an XML document whose root is not svg, and a zero width each give a
    // null image.
    EXPECT_FALSE (Tavro::renderSvgToImage ("not svg at all", 216, 216).isValid());
    EXPECT_FALSE (Tavro::renderSvgToImage ("<html/>", 216, 216).isValid());
    EXPECT_FALSE (Tavro::renderSvgToImage (svg, 0, 216).isValid());
}

TEST (ImageEffects, SvgKeepsItsProportionsWhenAsked)
{
    // Proportions kept when asked: a 2:1 document in a 100 x 100 box gives 100 x 50.
    const juce::String wide = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 20 10\">"
                              "<rect width=\"20\" height=\"10\" fill=\"#0000ff\"/></svg>";
    // With the fifth argument true, the 20 x 10 document scales by 5 to fill the width, and the
    // image takes that 100 x 50 size instead of the full 100 x 100 box.
    const auto trimmed = Tavro::renderSvgToImage (wide, 100, 100, nullptr, true);
    EXPECT_EQ (trimmed.getWidth(), 100);
    EXPECT_EQ (trimmed.getHeight(), 50);
}
