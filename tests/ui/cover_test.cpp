/*
 * Checks the Cover's layout and drawing: the static spinner-bounds function against the spinner
 * child's bounds after setSize, then component snapshots for the panel, text and arc colours. The
 * drawing test pins the spinner clock to 0 so the arc is drawn at its start phase, and it must
 * undo the clock hook and the look-and-feel at its end.
 */
#include "modal_support.h"

#include <ui/Cover.h>
#include <ui/LookAndFeel.h>
#include <ui/Spinner.h>

using namespace uitest;

TEST (CoverLayout, SpinnerIsCentredInTheAreaInsideTheMargins)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> spinner;
    };
    // The cases fit an area inset 120 pixels left and right, 80 at the top and 160 at the bottom,
    // holding a centred square as large as its shorter side and never negative: 1013 x 380 gives a
    // 773 x 140 area and a 140 square at x = 120 + (773 - 140) / 2 = 436 rounded down, while 240
    // wide leaves no width and an empty square at the area's middle height, 150.
    const Case cases[] = {
        { 1013, 380, { 436, 80, 140, 140 } },   // the sign-in panel's cover
        { 240, 380, { 120, 150, 0, 0 } },
        { 100, 100, { 120, 80, 0, 0 } },
        { 500, 500, { 120, 80, 260, 260 } },
        { 600, 300, { 270, 80, 60, 60 } },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (Tavro::Cover::getSpinnerBounds (c.w, c.h), c.spinner) << c.w << "x" << c.h;
        Tavro::Cover cover;
        cover.setSize (c.w, c.h);
        EXPECT_EQ (cover.spinner.getBounds(), c.spinner) << c.w << "x" << c.h;
    }
}

TEST (CoverDrawing, PanelTextAndArcAreDrawnInTheirColours)
{
    Tavro::testing::setSpinnerClockForTesting ([] { return 0u; });
    Tavro::LookAndFeel laf;
    Tavro::Cover cover;
    cover.setLookAndFeel (&laf);
    cover.textColour = juce::Colours::red;
    cover.panelColour = juce::Colours::blue;
    cover.text = "Signing in";
    cover.cornerRadius = 10.0f;
    cover.setSize (1013, 380);

    EXPECT_EQ (Tavro::Cover().textColour, juce::Colour (0xb2fc8152));
    EXPECT_EQ (Tavro::Cover().panelColour, juce::Colour (0x80202730));
    EXPECT_FALSE (cover.isTimerRunning()); // the owner runs it

    const auto image = cover.createComponentSnapshot (cover.getLocalBounds(), false);

    // Square top corners, rounded bottom corners.
    EXPECT_EQ (image.getPixelAt (0, 0), juce::Colours::blue);
    // The top-right pixel may be slightly antialiased, so it is compared within 2 steps and needs
    // near-full alpha.
    EXPECT_TRUE (opaqueColoursClose (image.getPixelAt (1012, 0), juce::Colours::blue, 2));
    EXPECT_GT (image.getPixelAt (1012, 0).getAlpha(), 240);
    // The bottom corners follow cornerRadius 10, which leaves their corner pixels mostly
    // transparent.
    EXPECT_LT (image.getPixelAt (0, 379).getAlpha(), 100);
    EXPECT_LT (image.getPixelAt (1012, 379).getAlpha(), 100);

    // The text sits on the baseline 80 px above the bottom, centred between the 80-px margins.
    const auto textArea = juce::Rectangle<int> (80, 270, 853, 31);
    EXPECT_GT (countOpaquePixels (image, textArea, juce::Colours::red, 40), 50);
    EXPECT_EQ (countOpaquePixels (image, { 0, 306, 1013, 74 }, juce::Colours::red, 40), 0);

    // At phase 0 the arc runs from 12 o'clock to 22.5 degrees, 15 px wide inside a 15-px inset.
    const auto s = cover.spinner.getBounds().toFloat().reduced (15.0f);
    const auto a = juce::degreesToRadians (11.0f);
    const juce::Point<int> onArc (juce::roundToInt (s.getCentreX() + s.getWidth() / 2 * std::sin (a)),
                                  juce::roundToInt (s.getCentreY() - s.getHeight() / 2 * std::cos (a)));
    EXPECT_TRUE (opaqueColoursClose (image.getPixelAt (onArc.x, onArc.y), juce::Colours::red, 40));
    // Straight below the centre, at 6 o'clock, lies outside the arc's sweep at phase 0, so only
    // the panel shows there.
    EXPECT_EQ (image.getPixelAt (juce::roundToInt (s.getCentreX()), juce::roundToInt (s.getBottom())), juce::Colours::blue);

    cover.setLookAndFeel (nullptr);
    Tavro::testing::setSpinnerClockForTesting (nullptr);
}

TEST (CoverDrawing, NarrowCoverStillDrawsItsText)
{
    Tavro::Cover cover;
    cover.textColour = juce::Colours::red;
    cover.text = "Busy";
    cover.setSize (200, 200);
    // At 200 wide nothing is left inside the 120-pixel side margins, so the spinner is empty, yet
    // the text is still drawn.
    EXPECT_TRUE (cover.spinner.getBounds().isEmpty());
    const auto image = cover.createComponentSnapshot (cover.getLocalBounds(), false);
    EXPECT_GT (countOpaquePixels (image, image.getBounds(), juce::Colours::red, 40), 10);
}
