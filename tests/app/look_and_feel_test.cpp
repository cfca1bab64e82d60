// The application look-and-feel: its colour table and palette, the font scale, the title bar with its
// buttons, the window frame, switches, progress bars, modal panels and buttons, and the background.
#include "app_support.h"

#include <app/GUI_Background.h>
#include <app/GUI_LookAndFeel.h>
#include <app/OS_DocumentWindowButton.h>
#include <app/ViewColours.h>

#include <ui/IOSToggle.h>
#include <ui/Modal.h>

using namespace apptest;

namespace
{
// The two reference colours the pixel checks compare against. The title-bar fill equals the window
// background entry in the colour table below. The green is the accent that the switch,
// progress-bar and default-modal-button checks expect.
const juce::Colour titleBar (0xff252f3a), green (0xff01e789);

// A document window with a custom-drawn frame, used to render the look-and-feel's title bar and
// buttons. It keeps a non-owning pointer to the given look-and-feel, so that look-and-feel must
// outlive the window.
class TestWindow : public juce::DocumentWindow
{
public:
    TestWindow (const juce::String& name, juce::LookAndFeel& laf, int buttons, bool onLeft = false)
        : juce::DocumentWindow (name, juce::Colours::black, buttons, false)
    {
        // Set before the buttons are requested, so the buttons made by setTitleBarButtonsRequired
        // come from this look-and-feel's createDocumentWindowButton.
        setLookAndFeel (&laf);
        // Without a custom title bar, neither the look-and-feel's title-bar drawing nor its button
        // layout would be used at all.
        setUsingNativeTitleBar (false);
        // 26 is the same bar height as the hand-made bar in the placement test, so both tests
        // expect the same button rectangles.
        setTitleBarHeight (26);
        setTitleBarButtonsRequired (buttons, onLeft);
        // A resizable border, not a corner resizer; the window test checks that this gives a
        // 4-pixel top border.
        setResizable (true, false);
        // An 800-pixel width puts the close button's right edge at x 800 in the expected
        // rectangles.
        setSize (800, 500);
    }

    // Detaches before the base destructor runs, so the window never refers to a look-and-feel that
    // was destroyed first.
    ~TestWindow() override { setLookAndFeel (nullptr); }
};

// Renders the component with its children at scale 1.0, so image pixel coordinates equal the
// component's local coordinates.
juce::Image snapshot (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}
} // namespace

TEST (AppLookAndFeel, ColourTable)
{
    GUI_LookAndFeel laf;

    // Each row pairs a colour id with the exact ARGB that the app's look-and-feel must return.
    // Rows with zero alpha make those parts wholly transparent.
    const std::pair<int, juce::uint32> table[] = {
        { juce::ResizableWindow::backgroundColourId, 0xff252f3a },
        { juce::TextButton::buttonColourId, 0xff27313c },
        { juce::TextButton::buttonOnColourId, 0xff27313c },
        { juce::TextButton::textColourOffId, 0xff94aac2 },
        { juce::TextButton::textColourOnId, 0xff94aac2 },
        { juce::Label::textColourId, 0xff94aac2 },
        { 0x3000300, 0xff888888 },
        { 0x3000302, 0x00000000 },
        { 0x3000301, 0xffdddddd },
        { 0x3000303, 0x00000000 },
        { 0x3000304, 0xff444444 },
        { 0x3000305, 0xff303030 },
        { 0x3000306, 0xff888888 },
        { 0x3000307, 0xffaaaaaa },
        { juce::ToggleButton::tickColourId, 0xff4284ff },
        { 0x2000301, 0x00000000 },
        { 0x2000302, 0x00000000 },
        { juce::ScrollBar::thumbColourId, 0xff94aac2 },
        { juce::ScrollBar::trackColourId, 0xffb2c2d3 },
        { juce::ScrollBar::backgroundColourId, 0x66000000 },
        { juce::PopupMenu::backgroundColourId, 0xff191f26 },
        { juce::PopupMenu::textColourId, 0xff94aac2 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff313a45 },
        { juce::PopupMenu::highlightedTextColourId, 0xff94aac2 },
    };

    for (const auto& [id, argb] : table)
    {
        // The id is printed in hex, so a failing row can be found in the table.
        SCOPED_TRACE (juce::String::toHexString (id).toStdString());
        EXPECT_EQ (laf.findColour (id).getARGB(), argb);
    }

    // The kit's other colours stay as the kit set them.
    Tavro::LookAndFeel kit;
    // Ids missing from the table, sampled here by two of them, must match a freshly made kit
    // look-and-feel.
    EXPECT_EQ (laf.findColour (juce::ComboBox::backgroundColourId), kit.findColour (juce::ComboBox::backgroundColourId));
    EXPECT_EQ (laf.findColour (Tavro::IOSToggle::trackColourId), kit.findColour (Tavro::IOSToggle::trackColourId));
}

TEST (AppLookAndFeel, Palette)
{
    // Fixed palette constants, compared as raw ARGB so that a change in alpha alone also fails.
    // The three translucent shades share 0x26 alpha over black.
    const std::pair<juce::Colour, juce::uint32> palette[] = {
        { ViewColours::sidebar, 0xff13161b },          { ViewColours::glow, 0xff143646 },
        { ViewColours::content, 0xff191f26 },          { ViewColours::scrollThumb, 0xff94aac2 },
        { ViewColours::scrollBackground, 0x66000000 }, { ViewColours::buttonFill, 0xff252f3a },
        { ViewColours::sidebarText, 0xff94aac2 },      { ViewColours::text, 0xff94aac2 },
        { ViewColours::headerButtonFill, 0x26000000 }, { ViewColours::headerIcon, 0xff94aac2 },
        { ViewColours::pluginHeaderShade, 0x26000000 }, { ViewColours::settingsShade, 0x26000000 },
        { ViewColours::queueButtonFill, 0xff0e1014 },
    };

    for (const auto& [colour, argb] : palette)
        EXPECT_EQ (colour.getARGB(), argb);
}

TEST (AppLookAndFeel, FontsAreScaledAndButtonsTakeTheFocus)
{
    GUI_LookAndFeel laf;

    // Font heights are scaled by 1.10315 in every font entry point. For example, 14 × 1.10315 ≈
    // 15.44, and 20 × 1.10315 ≈ 22.063 for the kit's forwarding entry.
    EXPECT_NEAR (laf.getFontForWeight (500, 14.0f).getHeight(), 15.44f, 0.01f);
    EXPECT_NEAR (laf.getFontForHeight (20.0f).getHeight(), 22.063f, 0.01f) << "the kit's forwarding entry is scaled too";
    EXPECT_NEAR (laf.getPopupMenuFont().getHeight(), 14.0f * 1.10315f, 0.01f);
    // A weighted font must reuse the typeface cached for that weight, compared by pointer, rather
    // than a newly made one.
    EXPECT_EQ (laf.getFontForWeight (700, 10.0f).getTypefacePtr(), laf.typefaces.at (700));

    juce::TextButton low, tall;
    // Text-button fonts ignore the button's height: both a 10-pixel and a 200-pixel button get 13
    // × 1.10315 ≈ 14.34.
    EXPECT_NEAR (laf.getTextButtonFont (low, 10).getHeight(), 13.0f * 1.10315f, 0.01f);
    EXPECT_EQ (laf.getTextButtonFont (tall, 200).getHeight(), laf.getTextButtonFont (low, 10).getHeight());

    EXPECT_TRUE (laf.shouldWantKeyboardFocus());
}

TEST (AppLookAndFeel, TitleBarButtonPlacement)
{
    using Bounds = juce::Rectangle<int>;
    // The bar as it sits in an 800-wide window with a 4-pixel border: x runs from 4 to 796 and y
    // from 4 to 30.
    const Bounds bar (4, 4, 792, 26);

    struct Case
    {
        const char* what;
        juce::BorderSize<int> border;
        bool minimise, maximise, close, onLeft;
        Bounds expectMinimise, expectMaximise, expectClose;
    };

    // Buttons are 44 × 30 and pack against the outer edge, reaching past the bar by the border.
    // With border 4, close's right edge is 796 + 4 = 800 and its top is 4 − 4 = 0. With border 1,
    // the same bar gives 797 and 3. On the left, close takes x 0 and the others follow at 44 and
    // 88. An absent button gets an empty rectangle, and the rest keep their places or shift toward
    // the edge.
    const Case cases[] = {
        { "right, resizable border", juce::BorderSize<int> (4), true, true, true, false,
          { 668, 0, 44, 30 }, { 712, 0, 44, 30 }, { 756, 0, 44, 30 } },
        { "right, thin border", juce::BorderSize<int> (1), true, true, true, false,
          { 665, 3, 44, 30 }, { 709, 3, 44, 30 }, { 753, 3, 44, 30 } },
        { "left", juce::BorderSize<int> (4), true, true, true, true,
          { 44, 0, 44, 30 }, { 88, 0, 44, 30 }, { 0, 0, 44, 30 } },
        { "right, no minimise", juce::BorderSize<int> (4), false, true, true, false,
          {}, { 712, 0, 44, 30 }, { 756, 0, 44, 30 } },
        { "right, close only", juce::BorderSize<int> (4), false, false, true, false, {}, {}, { 756, 0, 44, 30 } },
        { "left, no close", juce::BorderSize<int> (4), true, true, false, true, { 0, 0, 44, 30 }, { 44, 0, 44, 30 }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A static function, so the layout is checked without a window.
        const auto r = GUI_LookAndFeel::layoutTitleBarButtons (bar, c.border, c.minimise, c.maximise, c.close, c.onLeft);
        EXPECT_EQ (r.minimise, c.expectMinimise);
        EXPECT_EQ (r.maximise, c.expectMaximise);
        EXPECT_EQ (r.close, c.expectClose);
    }
}

TEST (AppLookAndFeel, WindowButtonsStayInTheOuterCornerWhateverTheBorder)
{
    GUI_LookAndFeel laf;
    TestWindow window ("Tavro Pellar 3.1.2", laf, juce::DocumentWindow::allButtons);

    // Border 4 when resizable and border 1 when not; both must leave the buttons in the same outer
    // corner of the 800-wide window.
    for (bool resizable : { true, false })
    {
        SCOPED_TRACE (resizable);
        window.setResizable (resizable, false);
        window.setSize (700, 400); // a new size lays the buttons out again
        window.setSize (800, 500);
        EXPECT_EQ (window.getBorderThickness().getTop(), resizable ? 4 : 1);

        EXPECT_EQ (window.getCloseButton()->getBounds(), juce::Rectangle<int> (756, 0, 44, 30));
        EXPECT_EQ (window.getMaximiseButton()->getBounds(), juce::Rectangle<int> (712, 0, 44, 30));
        EXPECT_EQ (window.getMinimiseButton()->getBounds(), juce::Rectangle<int> (668, 0, 44, 30));
    }

    // The window's buttons must be the app's own button class, named by their role.
    EXPECT_NE (dynamic_cast<OS_DocumentWindowButton*> (window.getCloseButton()), nullptr);
    EXPECT_EQ (window.getCloseButton()->getName(), "close");
    EXPECT_EQ (window.getMinimiseButton()->getName(), "minimise");
    EXPECT_EQ (window.getMaximiseButton()->getName(), "maximise");
    // The id 3 yields no button.
    EXPECT_EQ (laf.createDocumentWindowButton (3), nullptr);
}

TEST (AppLookAndFeel, OnlyTheMainWindowGetsTheFlatTitleBar)
{
    GUI_LookAndFeel laf;

    for (const auto* name : { "Tavro Pellar 3.1.2", "Tavro Pellar", "Another window" })
    {
        SCOPED_TRACE (name);
        // Only names that start with the main window's prefix get the flat bar; the third name is
        // the control case.
        const bool main = juce::String (name).startsWith ("Tavro Pellar");
        TestWindow window (name, laf, juce::DocumentWindow::closeButton);
        const auto image = snapshot (window);

        // The bar left of the title text, and the frame band above it.
        EXPECT_EQ (coloursClose (image.getPixelAt (20, 16), titleBar), main);
        EXPECT_TRUE (coloursClose (image.getPixelAt (20, 1), titleBar));

        // The title is drawn centred in grey.
        if (main)
        {
            // More than 10 pixels within 40 of the grey, in a 200-wide strip centred on the
            // 800-wide bar.
            EXPECT_GT (countPixels (image, { 300, 4, 200, 26 }, juce::Colour (0xff9ca0aa), 40), 10);
        }
    }
}

TEST (AppLookAndFeel, FrameContinuesTitleBarSidebarAndPageColours)
{
    GUI_LookAndFeel laf;
    const juce::BorderSize<int> border (4);
    // Only the frame is drawn, 4 pixels wide, into a transparent 400 × 300 image.
    const auto image = render (400, 300, [&] (juce::Graphics& g) { laf.drawResizableFrame (g, 400, 300, border); });

    // The frame's left band is title-bar colour down to y 29, which is 4 + 26 = 30 rows, and
    // sidebar colour from y 30. Along the bottom it is sidebar colour up to x 171 and content
    // colour from x 172 on.
    EXPECT_EQ (image.getPixelAt (1, 1), titleBar);
    EXPECT_EQ (image.getPixelAt (1, 29), titleBar);           // beside the title bar
    EXPECT_EQ (image.getPixelAt (1, 30), ViewColours::sidebar);
    EXPECT_EQ (image.getPixelAt (171, 298), ViewColours::sidebar);
    EXPECT_EQ (image.getPixelAt (172, 298), ViewColours::content);
    EXPECT_EQ (image.getPixelAt (398, 150), ViewColours::content);
    EXPECT_EQ (image.getPixelAt (200, 150).getAlpha(), 0) << "the inside is left alone";

    // The corner resizer draws nothing, so its area stays transparent.
    EXPECT_EQ (render (50, 50, [&] (juce::Graphics& g) { laf.drawCornerResizer (g, 50, 50, true, true); })
                   .getPixelAt (45, 45).getAlpha(), 0);
}

TEST (AppLookAndFeel, WindowButtonGlyphsAndHover)
{
    GUI_LookAndFeel laf;
    // The test takes ownership of each created button through unique_ptr.
    std::unique_ptr<juce::Button> close (laf.createDocumentWindowButton (juce::DocumentWindow::closeButton));
    std::unique_ptr<juce::Button> maximise (laf.createDocumentWindowButton (juce::DocumentWindow::maximiseButton));
    // A reference dynamic_cast throws std::bad_cast, and so fails the test, if the button is not
    // the app's class.
    auto& closeButton = dynamic_cast<OS_DocumentWindowButton&> (*close);
    auto& maximiseButton = dynamic_cast<OS_DocumentWindowButton&> (*maximise);

    for (auto* b : { &closeButton, &maximiseButton })
        b->setSize (44, 30);

    // paintButton is called directly with the given hover and down flags, so the button's own
    // mouse state plays no part.
    auto paint = [] (OS_DocumentWindowButton& b, bool over, bool down)
    { return render (44, 30, [&] (juce::Graphics& g) { b.paintButton (g, over, down); }); };

    // The glyph sits in the middle third of a height-sized square centred in the button.
    const auto area = OS_DocumentWindowButton::getGlyphArea (44, 30);
    // For a 44 × 30 button, the square spans x 7 to 37. Its middle is 30 × 0.34 = 10.2 wide and
    // starts at 7 + (30 − 10.2) / 2 = 16.9, and at 9.9 vertically.
    EXPECT_NEAR (area.getX(), 16.9f, 1e-4f);
    EXPECT_NEAR (area.getY(), 9.9f, 1e-4f);
    EXPECT_NEAR (area.getWidth(), 10.2f, 1e-4f);
    EXPECT_NEAR (area.getHeight(), 10.2f, 1e-4f);

    // The float glyph area rounded outward to whole pixels: x 16 to 28 and y 9 to 21.
    const auto glyphArea = juce::Rectangle<int> (16, 9, 12, 12);
    // Counts pixels with alpha above 128, so anti-aliased fringes below half coverage are not
    // counted.
    auto opaquePixels = [] (const juce::Image& image, juce::Rectangle<int> area)
    {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += image.getPixelAt (x, y).getAlpha() > 128 ? 1 : 0;
        return n;
    };

    const auto idle = paint (closeButton, false, false);
    EXPECT_GT (opaquePixels (idle, glyphArea), 10);
    // Equal counts mean that no pixel outside the glyph box is more than half opaque.
    EXPECT_EQ (opaquePixels (idle, idle.getBounds()), opaquePixels (idle, glyphArea)) << "nothing outside the glyph";
    EXPECT_EQ (idle.getPixelAt (2, 2).getAlpha(), 0);

    const auto over = paint (closeButton, true, false);
    // Hovered, close fills solid red behind the glyph; pressed, it uses the same red at 60% alpha.
    // Hovered, maximise uses white at 20%.
    EXPECT_EQ (over.getPixelAt (2, 2), juce::Colour (0xffff0000));

    const auto down = paint (closeButton, true, true);
    EXPECT_TRUE (coloursClose (down.getPixelAt (2, 2), juce::Colour (0xffff0000).withAlpha (0.6f)));

    const auto maxOver = paint (maximiseButton, true, false);
    EXPECT_TRUE (coloursClose (maxOver.getPixelAt (2, 2), juce::Colours::white.withAlpha (0.2f)));

    // Maximised, the glyph is a smaller square with a second one behind it, up and to the right.
    const auto normal = paint (maximiseButton, false, false);
    maximiseButton.setToggleState (true, juce::dontSendNotification);
    const auto toggled = paint (maximiseButton, false, false);

    // (17, 10) is on the normal square's top-left edge. Toggled, the front square is smaller, so
    // that pixel is empty, while (22, 12) falls on the back square's outline.
    EXPECT_GT (normal.getPixelAt (17, 10).getAlpha(), 128);
    EXPECT_LT (toggled.getPixelAt (17, 10).getAlpha(), 64);
    EXPECT_GT (toggled.getPixelAt (22, 12).getAlpha(), 128);
    EXPECT_LT (normal.getPixelAt (22, 12).getAlpha(), 64);
    EXPECT_EQ (toggled.getPixelAt (21, 16).getAlpha(), 0) << "the front square stays hollow";
}

TEST (AppLookAndFeel, SwitchTrackThumbAndLabel)
{
    struct Case
    {
        juce::Rectangle<float> bounds;
        juce::Rectangle<float> track;
    };

    // The track is 34 × 17 at the right edge, centred vertically: (30 − 17) / 2 = 6.5. Bounds
    // exactly that size keep it as is. In 20-wide bounds it is centred, so x = (20 − 34) / 2 = −7.
    const Case cases[] = {
        { { 0, 0, 200, 30 }, { 166, 6.5f, 34, 17 } },   // right-aligned
        { { 10, 5, 34, 17 }, { 10, 5, 34, 17 } },
        { { 0, 0, 20, 17 }, { -7, 0, 34, 17 } },        // narrower than the track: centred
    };

    for (const auto& c : cases)
        EXPECT_EQ (GUI_LookAndFeel::getSwitchTrack (c.bounds), c.track);

    GUI_LookAndFeel laf;
    juce::ToggleButton toggle ("A label");
    toggle.setSize (200, 30);

    // Draws the toggle with neither hover nor press.
    auto draw = [&] { return render (200, 30, [&] (juce::Graphics& g) { laf.drawToggleButton (g, toggle, false, false); }); };

    const auto off = draw();
    EXPECT_EQ (off.getPixelAt (195, 15), juce::Colour (0xff0a0d10)) << "the track's right end, free of the thumb";
    // Off, the grey thumb sits at the track's left end, around x 174.
    EXPECT_TRUE (coloursClose (off.getPixelAt (174, 15), juce::Colour (0xff606e7e)));
    EXPECT_GT (countPixels (off, { 0, 0, 154, 30 }, ViewColours::text, 60), 5) << "the label at the left";

    toggle.setToggleState (true, juce::dontSendNotification);
    const auto on = draw();
    // On, the layout flips: the accent is at x 191, and x 172 shows the dark track colour.
    EXPECT_TRUE (coloursClose (on.getPixelAt (191, 15), green));
    EXPECT_EQ (on.getPixelAt (172, 15), juce::Colour (0xff0a0d10));

    toggle.setEnabled (false);
    const auto disabled = draw();
    // Disabled, the accent is drawn at 0.375 of its brightness.
    EXPECT_TRUE (coloursClose (disabled.getPixelAt (191, 15), green.withMultipliedBrightness (0.375f)));

    // An IOSToggle is drawn at its animated position.
    Tavro::IOSToggle ios;
    ios.setSize (34, 17);
    // Setting position directly checks the halfway state without running the animation. At 0.5 the
    // centre pixel is an even mix of the off grey and the accent.
    ios.position = 0.5f;
    const auto half = render (34, 17, [&] (juce::Graphics& g) { laf.drawToggleButton (g, ios, false, false); });
    EXPECT_TRUE (coloursClose (half.getPixelAt (17, 8), juce::Colour (0xff606e7e).interpolatedWith (green, 0.5f), 3));
}

TEST (AppLookAndFeel, ProgressBarTrackFillAndIndeterminate)
{
    GUI_LookAndFeel laf;
    double value = 0;
    juce::ProgressBar bar (value);

    // With progress 0.5 across 200 pixels, x 50 is in the filled half and x 150 shows the unfilled
    // track in the sidebar colour.
    const auto half = render (200, 20, [&] (juce::Graphics& g) { laf.drawProgressBar (g, bar, 200, 20, 0.5, {}); });
    EXPECT_EQ (half.getPixelAt (50, 10), green);
    EXPECT_EQ (half.getPixelAt (150, 10), ViewColours::sidebar);

    // A negative progress draws no accent fill at all, and the given text appears in white.
    const auto indeterminate = render (200, 20, [&] (juce::Graphics& g) { laf.drawProgressBar (g, bar, 200, 20, -1.0, "Working"); });
    EXPECT_EQ (countPixels (indeterminate, indeterminate.getBounds(), green, 10), 0);
    EXPECT_GT (countPixels (indeterminate, indeterminate.getBounds(), juce::Colours::white, 60), 5) << "the text shows";
}

TEST (AppLookAndFeel, ButtonBackgroundDensifiesTranslucentColours)
{
    GUI_LookAndFeel laf;
    juce::TextButton button;
    button.setSize (60, 20);
    const auto translucent = juce::Colours::black.withAlpha (0.4f);

    // Returns the centre pixel of the button background for one colour and hover flag, never
    // pressed.
    auto draw = [&] (juce::Colour c, bool over)
    { return render (60, 20, [&] (juce::Graphics& g) { laf.drawButtonBackground (g, button, c, over, false); }).getPixelAt (30, 10); };

    // An opaque colour is unchanged by hover; a translucent one becomes more opaque when hovered.
    EXPECT_EQ (draw (juce::Colour (0xff27313c), false), draw (juce::Colour (0xff27313c), true));
    EXPECT_GT (draw (translucent, true).getAlpha(), draw (translucent, false).getAlpha());
}

TEST (AppLookAndFeel, ModalPanelAndButtons)
{
    GUI_LookAndFeel laf;
    Tavro::Modal modal;
    modal.setName ("Title");
    modal.setSize (600, 400);

    // Rendered with a corner size of 6: near the corner the glow colour shows, near the far corner
    // the content colour, and the title is centred in the top band.
    const auto panel = render (600, 400, [&] (juce::Graphics& g) { laf.drawModalBackground (g, modal, 6.0f); });
    EXPECT_TRUE (coloursClose (panel.getPixelAt (3, 3), ViewColours::glow, 4));
    EXPECT_TRUE (coloursClose (panel.getPixelAt (590, 390), ViewColours::content, 2));
    EXPECT_GT (countPixels (panel, { 200, 20, 200, 60 }, juce::Colour (0xffb5b7c4), 40), 20) << "the centred title";

    juce::TextButton button ("OK");
    button.setSize (120, 40);
    modal.addAndMakeVisible (button);
    auto draw = [&] (bool over) { return render (120, 40, [&] (juce::Graphics& g) { laf.drawModalButton (g, button, over, false, {}); }); };

    // Without the default flag, the fill is black at 0x33 alpha.
    EXPECT_EQ (draw (false).getPixelAt (5, 20), juce::Colour (0x33000000));

    // The "defaultButton" property switches the fill to the accent. Hovering then uses the
    // accent's contrasting (0.1) shade, and the text turns dark.
    button.getProperties().set ("defaultButton", true);
    EXPECT_EQ (draw (false).getPixelAt (5, 20), green);
    EXPECT_EQ (draw (true).getPixelAt (5, 20), green.contrasting (0.1f));
    EXPECT_GT (countPixels (draw (false), { 30, 0, 60, 40 }, juce::Colour (0xff242a3a), 30), 5) << "dark text, centred";

    button.setEnabled (false);
    // Disabled, the fill is the kit's greyed accent even while hovered.
    EXPECT_EQ (draw (true).getPixelAt (5, 20), Tavro::greyedColour (green)) << "plain grey, highlight ignored";
}

TEST (AppLookAndFeel, BackgroundGlowsFromTheTopLeftCorner)
{
    GUI_Background background;
    // Opaque, and placed by default at x 168 as a 548 × 548 square.
    EXPECT_TRUE (background.isOpaque());
    EXPECT_EQ (background.getBounds(), juce::Rectangle<int> (168, 0, 548, 548));

    // A radial glow from the top-left corner. The far corner and the bottom-left corner are
    // content colour, because the radius is the 548 height. Halfway along the top edge, at x 274,
    // the colour is an even mix.
    const auto image = render (548, 548, [&] (juce::Graphics& g) { background.paint (g); });
    EXPECT_TRUE (coloursClose (image.getPixelAt (0, 0), ViewColours::glow, 2));
    EXPECT_TRUE (coloursClose (image.getPixelAt (547, 547), ViewColours::content, 1));
    EXPECT_TRUE (coloursClose (image.getPixelAt (0, 547), ViewColours::content, 2)) << "the radius is the height";
    EXPECT_TRUE (coloursClose (image.getPixelAt (274, 0), ViewColours::glow.interpolatedWith (ViewColours::content, 0.5f), 3));
}
