// The contrast effect: channels move away from their middle value by the squared factor, alpha stays,
// premultiplied pixels are handled as their straight colour, and images it cannot work on are left alone.
#include <gtest/gtest.h>

#include <ui/ImageEffects.h>

namespace
{
juce::Image filled (juce::Image::PixelFormat format, juce::Colour colour, int size = 4)
{
    juce::Image image (format, size, size, true);
    image.clear (image.getBounds(), colour);
    return image;
}

int expectedChannel (int value, float amount)
{
    const float factor = juce::square ((100.0f + amount) / 100.0f);
    return juce::roundToInt (juce::jlimit (0.0f, 1.0f, ((float) value / 255.0f - 0.5f) * factor + 0.5f) * 255.0f);
}
} // namespace

TEST (Contrast, ChannelsMoveAwayFromTheMiddleByTheSquaredFactor)
{
    struct Case { juce::uint8 r, g, b; float amount; };
    const Case cases[] = { { 128, 64, 200, 30.0f }, { 0, 255, 127, 30.0f }, { 10, 100, 240, 0.0f },
                           { 10, 100, 240, -50.0f }, { 30, 60, 90, 100.0f }, { 30, 60, 90, -100.0f } };

    for (const auto& c : cases)
    {
        auto image = filled (juce::Image::ARGB, juce::Colour (c.r, c.g, c.b));
        Tavro::applyContrast (image, c.amount);
        const auto p = image.getPixelAt (2, 2);

        EXPECT_EQ (p.getRed(), expectedChannel (c.r, c.amount)) << c.amount;
        EXPECT_EQ (p.getGreen(), expectedChannel (c.g, c.amount)) << c.amount;
        EXPECT_EQ (p.getBlue(), expectedChannel (c.b, c.amount)) << c.amount;
        EXPECT_EQ (p.getAlpha(), 255);
    }

    // Amount 30: dark gets darker, bright brighter; -100 makes everything mid grey.
    auto dark = filled (juce::Image::RGB, juce::Colour (60, 60, 60));
    Tavro::applyContrast (dark, 30.0f);
    EXPECT_LT (dark.getPixelAt (0, 0).getRed(), 60);
    auto flat = filled (juce::Image::ARGB, juce::Colour (250, 3, 90));
    Tavro::applyContrast (flat, -100.0f);
    EXPECT_EQ (flat.getPixelAt (1, 1), juce::Colour (128, 128, 128));
}

TEST (Contrast, TranslucentPixelsKeepTheirAlphaAndStraightColour)
{
    auto image = filled (juce::Image::ARGB, juce::Colour ((juce::uint8) 200, (juce::uint8) 40, (juce::uint8) 128, (juce::uint8) 100));
    const auto before = image.getPixelAt (0, 0);
    Tavro::applyContrast (image, 30.0f);
    const auto p = image.getPixelAt (0, 0);

    EXPECT_EQ (p.getAlpha(), 100);
    // The straight colour as stored, moved as an opaque one would be; premultiplied storage at this
    // alpha keeps it to within a few steps. Working on the stored values would give about 40 % of it.
    EXPECT_NEAR (p.getRed(), expectedChannel (before.getRed(), 30.0f), 4);
    EXPECT_NEAR (p.getGreen(), expectedChannel (before.getGreen(), 30.0f), 4);
    EXPECT_NEAR (p.getBlue(), expectedChannel (before.getBlue(), 30.0f), 4);

    auto clear = filled (juce::Image::ARGB, juce::Colours::transparentBlack);
    Tavro::applyContrast (clear, 30.0f);
    EXPECT_EQ (clear.getPixelAt (0, 0).getAlpha(), 0);
}

TEST (Contrast, ImagesWithoutColourAreLeftAlone)
{
    juce::Image none;
    Tavro::applyContrast (none, 30.0f);
    EXPECT_FALSE (none.isValid());

    auto mask = filled (juce::Image::SingleChannel, juce::Colours::white.withAlpha ((juce::uint8) 77));
    Tavro::applyContrast (mask, 30.0f);
    EXPECT_EQ (mask.getPixelAt (0, 0).getAlpha(), 77);
}
