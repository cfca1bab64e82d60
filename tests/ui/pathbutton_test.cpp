// The path button: icon and background by state, corner sizes, the fallback shape, disabled greying,
// clicks with modifiers and the keyboard-focus answer of the kit look-and-feel.
#include "laf_support.h"

#include <ui/PathButton.h>

using namespace laftest;

namespace
{
// Pure red and pure blue keep icon pixels and background pixels easy to tell apart within a small
// tolerance.
const juce::Colour iconRed (0xffff0000);
const juce::Colour backgroundBlue (0xff0000ff);

struct PathButtonFixture : public ::testing::Test
{
    void SetUp() override
    {
        button.setLookAndFeel (&laf);
        button.setSize (40, 40);
    }

    // The look-and-feel is detached before the fixture's laf member is destroyed.
    void TearDown() override { button.setLookAndFeel (nullptr); }

    Tavro::LookAndFeel laf;
    // The second argument is the inset fraction, which the fallback test uses: 0.1 × 40 = 4 px on
    // each side.
    Tavro::PathButton button { "ellipsis-v.svg", 0.1f, true };
};
} // namespace

TEST (PathButtonColours, IdsByState)
{
    struct Case
    {
        int base;
        bool on, over;
        int id;
    };

    // In every case the id is the base plus 1 when the mouse is over and plus 4 when the button is
    // on. The background base sits 2 above the icon base.
    const Case cases[] = {
        { Tavro::PathButton::iconColourId, false, false, 0x3000300 },
        { Tavro::PathButton::iconColourId, false, true, 0x3000301 },
        { Tavro::PathButton::iconColourId, true, false, 0x3000304 },
        { Tavro::PathButton::iconColourId, true, true, 0x3000305 },
        { Tavro::PathButton::backgroundColourId, false, false, 0x3000302 },
        { Tavro::PathButton::backgroundColourId, false, true, 0x3000303 },
        { Tavro::PathButton::backgroundColourId, true, false, 0x3000306 },
        { Tavro::PathButton::backgroundColourId, true, true, 0x3000307 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Tavro::PathButton::colourIdFor (c.base, c.on, c.over), c.id);
}

TEST_F (PathButtonFixture, DefaultsDrawAHalfWhiteIconOnNothing)
{
    const auto image = snapshot (button);
    const auto iconColour = juce::Colours::whitesmoke.withAlpha (0.5f);

    // The default icon colour is half-alpha whitesmoke. More than 20 matching pixels show the icon
    // was drawn.
    EXPECT_GT (countPixels (image, image.getBounds(), iconColour, 3), 20);
    EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0);   // transparent background
    // The fixture's look-and-feel answers no to keyboard focus.
    EXPECT_FALSE (button.getWantsKeyboardFocus());
}

TEST_F (PathButtonFixture, EmptyIconAndFallbackDrawOnlyTheBackground)
{
    button.iconName = {};
    button.setColour (Tavro::PathButton::backgroundColourId, backgroundBlue);
    button.setColour (Tavro::PathButton::iconColourId, iconRed);

    const auto image = snapshot (button);
    EXPECT_EQ (countPixels (image, image.getBounds(), iconRed, 60), 0);
    EXPECT_TRUE (coloursClose (image.getPixelAt (20, 20), backgroundBlue));

    // A fallback shape in unit coordinates fills the inset box.
    button.fallbackPath.addRectangle (0.0f, 0.0f, 1.0f, 1.0f);
    const auto withFallback = snapshot (button);
    EXPECT_TRUE (coloursClose (withFallback.getPixelAt (20, 20), iconRed));
    EXPECT_TRUE (coloursClose (withFallback.getPixelAt (5, 20), iconRed));      // inset 0.1 × 40 = 4
    EXPECT_TRUE (coloursClose (withFallback.getPixelAt (20, 2), backgroundBlue));
}

TEST_F (PathButtonFixture, ToggledWithoutToggledIconUsesTheOnColours)
{
    button.setColour (Tavro::PathButton::iconColourId, juce::Colours::green);
    button.setColour (Tavro::PathButton::iconOnColourId, iconRed);

    const auto offImage = snapshot (button);
    button.setToggleState (true, juce::dontSendNotification);
    const auto onImage = snapshot (button);

    // Same icon, other colour.
    EXPECT_EQ (countPixels (onImage, onImage.getBounds(), iconRed, 3),
               countPixels (offImage, offImage.getBounds(), juce::Colours::green, 3));
    EXPECT_GT (countPixels (onImage, onImage.getBounds(), iconRed, 3), 20);

    // A toggled icon replaces it while on.
    button.toggledIconName = "light_times.svg";
    const auto crossImage = snapshot (button);
    EXPECT_NE (countPixels (crossImage, crossImage.getBounds(), iconRed, 3), countPixels (onImage, onImage.getBounds(), iconRed, 3));
}

TEST_F (PathButtonFixture, CornerSizes)
{
    button.iconName = {};
    button.setColour (Tavro::PathButton::backgroundColourId, backgroundBlue);

    // Factor 1 with a square icon: a circle of the button's height.
    button.setSize (80, 40);
    auto image = snapshot (button);
    // Point (4,4) is about 22.6 px from the circle's centre at (20,20). That is outside its 20 px
    // radius, so the pixel is transparent.
    EXPECT_EQ (image.getPixelAt (4, 4).getAlpha(), 0);
    EXPECT_TRUE (coloursClose (image.getPixelAt (20, 20), backgroundBlue));
    EXPECT_EQ (image.getPixelAt (60, 20).getAlpha(), 0);   // the background is only height × height

    // A negative factor is a size in pixels, whatever the height.
    button.cornerFactor = -4.0f;
    for (const auto h : { 20, 60 })
    {
        button.setSize (h, h);
        image = snapshot (button);
        // With 4 px corners, the corner pixel is only partly covered while (3,3) is already solid,
        // at both sizes.
        EXPECT_LT (image.getPixelAt (0, 0).getAlpha(), 200) << h;
        EXPECT_EQ (image.getPixelAt (3, 3).getAlpha(), 255) << h;
        EXPECT_EQ (image.getPixelAt (h - 4, h - 4).getAlpha(), 255) << h;
    }

    // Connected edges keep their corners square.
    button.setConnectedEdges (juce::Button::ConnectedOnLeft);
    // The size is still 60×60 from the last loop pass. The left corners are now square and the
    // top-right corner stays rounded.
    image = snapshot (button);
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 255);
    EXPECT_EQ (image.getPixelAt (0, 59).getAlpha(), 255);
    EXPECT_LT (image.getPixelAt (59, 0).getAlpha(), 200);
}

TEST_F (PathButtonFixture, DisabledIsHalfAlphaAndGrey)
{
    button.iconName = {};
    button.setColour (Tavro::PathButton::backgroundColourId, backgroundBlue);

    button.setEnabled (false);
    // The tolerance of one step in 255 allows for alpha being stored as a byte.
    EXPECT_NEAR (button.getAlpha(), 0.5f, 1.0f / 255.0f);

    const auto image = snapshot (button);
    const auto pixel = image.getPixelAt (20, 20);
    EXPECT_TRUE (coloursClose (pixel, Tavro::greyedColour (backgroundBlue)));
    // Equal red and blue show that the pure blue has lost its saturation.
    EXPECT_EQ (pixel.getRed(), pixel.getBlue());

    button.setEnabled (true);
    EXPECT_FLOAT_EQ (button.getAlpha(), 1.0f);

    // Its own factors.
    button.disabledSaturation = 1.0f;
    button.disabledBrightness = 1.0f;
    button.setEnabled (false);
    // Saturation and brightness factors of 1 leave the colour unchanged, so the disabled look uses
    // the button's own factors.
    EXPECT_TRUE (coloursClose (snapshot (button).getPixelAt (20, 20), backgroundBlue));
}

TEST_F (PathButtonFixture, StrokedIcon)
{
    button.iconName = {};
    button.fallbackPath.addRectangle (0.0f, 0.0f, 1.0f, 1.0f);
    button.setColour (Tavro::PathButton::iconColourId, iconRed);
    button.strokeIcon = true;
    button.strokeThickness = 2.0f;

    const auto image = snapshot (button);
    // Only the outline of the inset box is drawn. Its left edge at x = 4 is red and the centre
    // stays empty.
    EXPECT_TRUE (coloursClose (image.getPixelAt (4, 20), iconRed));
    EXPECT_EQ (image.getPixelAt (20, 20).getAlpha(), 0);
}

TEST_F (PathButtonFixture, ClicksCarryTheModifiers)
{
    juce::ModifierKeys seen;
    int withModifiers = 0, plain = 0;
    button.onClickWithModifiers = [&] (const juce::ModifierKeys& m)
    {
        seen = m;
        ++withModifiers;
    };
    button.onClick = [&] { ++plain; };

    button.triggerClick();
    // The click is delivered in a later turn of the message loop, so the test pumps until the
    // plain callback has run. By then the modifier callback has fired too.
    ASSERT_TRUE (pumpUntil ([&] { return plain == 1; }));
    EXPECT_EQ (withModifiers, 1);

    // Through the protected entry, as the framework calls it for a mouse click.
    struct Probe : public Tavro::PathButton
    {
        using Tavro::PathButton::PathButton;
        using Tavro::PathButton::clicked;
    };
    Probe probe ("", 0.0f, false);
    juce::ModifierKeys got;
    probe.onClickWithModifiers = [&] (const juce::ModifierKeys& m) { got = m; };
    // Calling the protected entry directly shows that the modifiers given to clicked are the ones
    // that reach the callback.
    probe.clicked (juce::ModifierKeys (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier));
    EXPECT_TRUE (got.isShiftDown());
    EXPECT_TRUE (got.isCtrlDown());
}

TEST_F (PathButtonFixture, KeyboardFocusFollowsTheLookAndFeel)
{
    Tavro::LookAndFeel wanting;
    wanting.keyboardFocusQuery = [] { return true; };

    button.setLookAndFeel (&wanting);
    // Setting a look-and-feel asks its focus query again, so the answer follows the new one.
    EXPECT_TRUE (button.getWantsKeyboardFocus());

    button.setLookAndFeel (&laf);
    EXPECT_FALSE (button.getWantsKeyboardFocus());

    // A parent change asks again.
    juce::Component parent;
    parent.setLookAndFeel (&wanting);
    button.setLookAndFeel (nullptr);
    // With no look-and-feel of its own, the button takes its parent's when it is added, and asks
    // the query again.
    parent.addAndMakeVisible (button);
    EXPECT_TRUE (button.getWantsKeyboardFocus());
    // The button is detached before parent and wanting go out of scope. Otherwise it would still
    // refer to them.
    parent.removeChildComponent (&button);
    parent.setLookAndFeel (nullptr);
}
