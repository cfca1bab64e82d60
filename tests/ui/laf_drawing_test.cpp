// Drawing of the kit look-and-feel, checked on snapshots: rounded shapes, wrapped text, the style
// properties ("radius", "drawArrow", "altText", "inset", "borderWidth", "defaultButton"), disabled
// greying, switches, menus, tooltips, bubbles, table headers and the modal panel.
#include "laf_support.h"

#include <ui/IOSToggle.h>
#include <ui/Modal.h>
#include <ui/Resources.h>
#include <ui/TextEditorEx.h>

using namespace laftest;

namespace
{
// Each test builds a kit look-and-feel and draws one piece through it into an image, either with a
// direct Tavro drawing call or through a component snapshot. It then checks chosen pixels, counts
// of visible pixels or colour matches against values worked out from the same constants the
// drawing uses. Styled hands the look-and-feel to a component and must stay alive across every
// snapshot in its scope. Table-driven cases use SCOPED_TRACE so that a failing pixel names its
// case. Tests that depend on window transparency skip themselves when the display can composite
// semi-transparent windows, and kitBackground is the panel fill those tests expect.
const juce::Colour kitBackground (0xff212a30);

// Puts a component on a look-and-feel for the test's scope.
struct Styled
{
    // The look-and-feel is attached by pointer, so it must outlive this guard: declare the guard
    // after both the look-and-feel and the component.
    Styled (juce::Component& c, juce::LookAndFeel& laf) : component (c) { component.setLookAndFeel (&laf); }
    // Locals are destroyed in reverse order, so this runs before the look-and-feel goes away and
    // the component is never left pointing at a destroyed one.
    ~Styled() { component.setLookAndFeel (nullptr); }
    juce::Component& component;
};
} // namespace

//==============================================================================
TEST (LafShapes, RoundedCornersByFlags)
{
    const auto red = juce::Colours::red;

    // Each case holds the radius passed as corner, the corner flags, and whether each of the four
    // extreme pixels is expected fully covered.
    struct Case
    {
        const char* what;
        int flags;
        float corner;
        bool topLeftFilled, topRightFilled, bottomRightFilled, bottomLeftFilled;
    };

    // The 0.05 radius with all flags set is expected to draw as a plain rectangle, so a radius
    // that small rounds nothing; otherwise only the corners whose flags are set open up.
    const Case cases[] = {
        { "no flags: plain rectangle", 0, 10.0f, true, true, true, true },
        { "tiny corner: plain rectangle", Tavro::allCorners, 0.05f, true, true, true, true },
        { "all corners", Tavro::allCorners, 10.0f, false, false, false, false },
        { "top left only", Tavro::topLeftCorner, 10.0f, false, true, true, true },
        { "top right and bottom left", Tavro::topRightCorner | Tavro::bottomLeftCorner, 10.0f, true, false, true, false },
        { "bottom right only", Tavro::bottomRightCorner, 10.0f, true, true, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto image = render (40, 30, [&] (juce::Graphics& g)
        {
            Tavro::drawRoundedCorners (g, { 0.0f, 0.0f, 40.0f, 30.0f }, red, c.corner, c.flags);
        });

        // Square corners are filled (edge antialiasing may leave a level or two), round ones are open.
        auto filled = [&] (int x, int y) { return image.getPixelAt (x, y).getAlpha() >= 250; };
        // (0,0), (39,0), (39,29) and (0,29) are the four extreme pixels of the 40 by 30 image, and
        // (20,15) is its centre, which must be red in every case.
        EXPECT_EQ (filled (0, 0), c.topLeftFilled);
        EXPECT_EQ (filled (39, 0), c.topRightFilled);
        EXPECT_EQ (filled (39, 29), c.bottomRightFilled);
        EXPECT_EQ (filled (0, 29), c.bottomLeftFilled);
        EXPECT_TRUE (coloursClose (image.getPixelAt (20, 15), red));
    }
}

// A 40 by 40 square with a radius of 20 on every corner is a circle of radius 20 centred at
// (20,20).
TEST (LafShapes, HalfSizeCornersOnASquareMakeACircle)
{
    const auto image = render (40, 40, [] (juce::Graphics& g)
    {
        Tavro::drawRoundedCorners (g, { 0.0f, 0.0f, 40.0f, 40.0f }, juce::Colours::white, 20.0f, Tavro::allCorners);
    });

    // Just outside the circle, and filled just inside it.
    EXPECT_EQ (image.getPixelAt (4, 4).getAlpha(), 0);
    // (7,7) is about 18.4 from the centre, inside the radius, so it is fully covered; (4,4) is
    // about 22.6 away, outside it. (20,0) lies on the circle's top edge, so only partial coverage
    // above 100 is asked for.
    EXPECT_EQ (image.getPixelAt (7, 7).getAlpha(), 255);
    EXPECT_EQ (image.getPixelAt (20, 0).getAlpha() > 100, true);
    EXPECT_EQ (image.getPixelAt (20, 20).getAlpha(), 255);
}

TEST (LafShapes, OutlineIsStrokedInsideAndSkippedWhenInvisible)
{
    const auto outlined = render (40, 30, [] (juce::Graphics& g)
    {
        // The fill is transparent and the outline 2 pixels wide, so only the stroke shows. It lies
        // inside the bounds: rows 0 and 1 are red, while row 3 and the centre stay empty.
        Tavro::drawRoundedCorners (g, { 0.0f, 0.0f, 40.0f, 30.0f }, juce::Colours::transparentBlack, 6.0f,
                                   Tavro::allCorners, juce::Colours::red, 2.0f);
    });
    EXPECT_TRUE (coloursClose (outlined.getPixelAt (20, 0), juce::Colours::red));
    EXPECT_TRUE (coloursClose (outlined.getPixelAt (20, 1), juce::Colours::red));
    EXPECT_EQ (outlined.getPixelAt (20, 3).getAlpha(), 0);
    EXPECT_EQ (outlined.getPixelAt (20, 15).getAlpha(), 0);

    const auto none = render (40, 30, [] (juce::Graphics& g)
    {
        // A width of 0.005 and a fully transparent colour each count as invisible here, so neither
        // call may leave a single visible pixel.
        Tavro::drawRoundedOutline (g, { 0.0f, 0.0f, 40.0f, 30.0f }, 6.0f, juce::Colours::red, 0.005f);
        Tavro::drawRoundedOutline (g, { 0.0f, 0.0f, 40.0f, 30.0f }, 6.0f, juce::Colours::transparentBlack, 3.0f);
    });
    EXPECT_EQ (countVisible (none, none.getBounds()), 0);

    const auto square = render (40, 30, [] (juce::Graphics& g)
    {
        // With a radius of 0 the outline is a square, so even the very corner pixel is covered.
        Tavro::drawRoundedOutline (g, { 0.0f, 0.0f, 40.0f, 30.0f }, 0.0f, juce::Colours::red, 1.0f);
    });
    EXPECT_TRUE (coloursClose (square.getPixelAt (0, 0), juce::Colours::red));
}

//==============================================================================
TEST (LafWrappedText, LinesBreakAtSpacesAndHyphens)
{
    Tavro::LookAndFeel laf;
    const auto font = laf.getFontForHeight (14.0f);
    // Widths are measured with the same font the wrapper uses, so each case's width sits just
    // above or below a measured prefix.
    auto widthOf = [&] (const char* s) { return font.getStringWidthFloat (s); };

    struct Case
    {
        const char* text;
        float width;
        std::vector<juce::String> lines;
    };

    // "well-known" plus one pixel too few forces a break after the hyphen, which stays on the
    // first line. "unbroken" has no break point, so it is cut by width after "unbro".
    const Case cases[] = {
        // The break comes when the next character would not fit, so the space after "beta" must fit too.
        { "alpha beta gamma", widthOf ("alpha beta ") + 1.0f, { "alpha beta", "gamma" } },
        { "alpha beta gamma", widthOf ("alpha beta") + 1.0f, { "alpha", "beta", "gamma" } },
        { "well-known names", widthOf ("well-known") - 1.0f, { "well-", "known", "names" } },
        { "unbroken", widthOf ("unbro") + 0.5f, { "unbro", "ken" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto lines = Tavro::wrapTextLines (c.text, font, c.width);
        // ASSERT stops the case before the loop indexes past the end of lines, and the joined
        // lines are printed on failure.
        ASSERT_EQ ((size_t) lines.size(), c.lines.size()) << lines.joinIntoString ("|");
        for (size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ (lines[(int) i], c.lines[i]);
    }
}

TEST (LafWrappedText, AnAreaNarrowerThanOneCharacterStillEnds)
{
    Tavro::LookAndFeel laf;
    const auto font = laf.getFontForHeight (14.0f);

    // Zero, one and negative widths must all finish. Seven lines for the seven characters means
    // the space still takes a line, trimmed to empty, which is why the joined text has six
    // characters.
    for (const auto width : { 0.0f, 1.0f, -5.0f })
    {
        const auto lines = Tavro::wrapTextLines ("abc def", font, width);
        EXPECT_EQ (lines.joinIntoString (""), "abcdef");   // one character a line, spaces trimmed away
        EXPECT_EQ (lines.size(), 7);
    }

    // Drawing into such an area returns too.
    const auto image = render (50, 50, [&] (juce::Graphics& g)
    {
        g.setFont (font);
        g.setColour (juce::Colours::white);
        // The area is 1 pixel wide; the check only needs the call to return with a valid image.
        Tavro::drawWrappedText (g, "abc def", { 0.0f, 0.0f, 1.0f, 50.0f }, juce::Justification::topLeft, 1.0f);
    });
    EXPECT_TRUE (image.isValid());
}

TEST (LafWrappedText, VerticalPlacement)
{
    Tavro::LookAndFeel laf;
    const auto font = laf.getFontForHeight (14.0f);
    const juce::String text ("one two three four five six seven");
    const juce::Rectangle<float> area (0.0f, 0.0f, 80.0f, 200.0f);

    // litRows renders the text with the given justification and returns the span from the first
    // row with any visible pixel to the last.
    auto litRows = [&] (juce::Justification j)
    {
        const auto image = render (80, 200, [&] (juce::Graphics& g)
        {
            g.setFont (font);
            g.setColour (juce::Colours::white);
            Tavro::drawWrappedText (g, text, area, j, 1.0f);
        });

        juce::Range<int> rows;
        // The empty default Range is replaced rather than united on the first lit row; a union
        // with the default (0,0) would stretch every span back to row 0.
        for (int y = 0; y < 200; ++y)
            if (countVisible (image, { 0, y, 80, 1 }) > 0)
                rows = rows.isEmpty() ? juce::Range<int> (y, y + 1) : rows.getUnionWith ({ y, y + 1 });
        return rows;
    };

    const auto top = litRows (juce::Justification::topLeft);
    const auto centred = litRows (juce::Justification::centredLeft);
    const auto bottom = litRows (juce::Justification::bottomLeft);

    // The top block starts within 10 rows of the top and the bottom block ends within 10 of the
    // bottom. The centred block's midpoint is within 10 of row 100, and justification moves the
    // block without changing its height.
    ASSERT_FALSE (top.isEmpty());
    EXPECT_LT (top.getStart(), 10);
    EXPECT_GT (bottom.getEnd(), 190);
    EXPECT_NEAR ((centred.getStart() + centred.getEnd()) / 2, 100, 10);
    EXPECT_EQ (top.getLength(), bottom.getLength());
}

//==============================================================================
TEST (LafProperties, TextButtonRadius)
{
    Tavro::LookAndFeel laf;
    juce::TextButton button ("OK");
    Styled styled (button, laf);
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::white);
    button.setSize (100, 30);

    // The top-left pixel's alpha is bounded per case. A void radius removes the property, and the
    // default corner is partly covered (1 to 254). A radius of 0 gives a fully opaque square
    // corner, and 10 leaves the corner empty.
    struct Case
    {
        juce::var radius;
        int cornerAlphaMax;
        int cornerAlphaMin;
    };

    for (const auto& c : { Case { juce::var(), 254, 1 }, Case { 0.0, 255, 255 }, Case { 10.0, 0, 0 } })
    {
        if (c.radius.isVoid())
            button.getProperties().remove ("radius");
        else
            button.getProperties().set ("radius", c.radius);

        // The property is read while painting, so a fresh snapshot after each change shows its
        // effect.
        const auto alpha = snapshot (button).getPixelAt (0, 0).getAlpha();
        EXPECT_LE (alpha, c.cornerAlphaMax) << c.radius.toString();
        EXPECT_GE (alpha, c.cornerAlphaMin) << c.radius.toString();
    }
}

TEST (LafProperties, ComboBoxArrowAndTextPlace)
{
    Tavro::LookAndFeel laf;
    juce::ComboBox box;
    Styled styled (box, laf);
    box.setSize (200, 30);
    box.addItem ("Item", 1);

    auto* label = dynamic_cast<juce::Label*> (box.getChildComponent (0));
    ASSERT_NE (label, nullptr);

    // arrowArea is the rightmost 21 columns of the 200 by 30 box.
    const juce::Rectangle<int> arrowArea (179, 0, 21, 30);
    const auto arrowColour = juce::Colours::whitesmoke;

    EXPECT_GT (countPixels (snapshot (box), arrowArea, arrowColour, 40), 5);
    // With the arrow shown, the label gives up 1.66 times the 12.5 font height: roundToInt (20.75)
    // is 21, so the label is 179 wide and ends where arrowArea begins.
    EXPECT_EQ (label->getWidth(), 200 - juce::roundToInt (1.66f * 12.5f));
    EXPECT_FLOAT_EQ (label->getFont().getHeight(), 12.5f);

    box.getProperties().set ("drawArrow", false);
    // Setting a property does not relayout the box by itself, so resized is called to make the
    // label take the full width.
    box.resized();
    EXPECT_EQ (countPixels (snapshot (box), arrowArea, arrowColour, 40), 0);
    EXPECT_EQ (label->getWidth(), 200);

    // Radius: the default 3 leaves the very corner open, 0 closes it with the black outline.
    EXPECT_LT (snapshot (box).getPixelAt (0, 0).getAlpha(), 200);
    box.getProperties().set ("radius", 0.0);
    EXPECT_TRUE (coloursClose (snapshot (box).getPixelAt (0, 0), juce::Colours::black));
}

TEST (LafProperties, DisabledComboBoxTurnsGrey)
{
    Tavro::LookAndFeel laf;
    juce::ComboBox box;
    Styled styled (box, laf);
    box.setSize (200, 30);
    box.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff3080f0));

    EXPECT_TRUE (coloursClose (snapshot (box).getPixelAt (10, 15), juce::Colour (0xff3080f0)));

    box.setEnabled (false);
    const auto grey = snapshot (box).getPixelAt (10, 15);
    // The sampled pixel must match greyedColour of the blue background and have equal red and
    // blue, which the saturated blue itself does not have.
    EXPECT_TRUE (coloursClose (grey, Tavro::greyedColour (juce::Colour (0xff3080f0))));
    EXPECT_EQ (grey.getRed(), grey.getBlue());
}

TEST (LafProperties, LabelAltTextReplacesTheText)
{
    Tavro::LookAndFeel laf;
    juce::Label label;
    Styled styled (label, laf);
    label.setSize (200, 30);

    // ink counts the visible pixels in a fresh snapshot of the whole label.
    auto ink = [&] { return countVisible (snapshot (label), label.getLocalBounds()); };

    label.setText ("", juce::dontSendNotification);
    EXPECT_EQ (ink(), 0);

    // "altText" is drawn instead of the label's own text: the ink stays the same after setText
    // (".") and falls once the property is removed.
    label.getProperties().set ("altText", "WWWWWW");
    const auto altInk = ink();
    EXPECT_GT (altInk, 50);

    label.setText (".", juce::dontSendNotification);
    EXPECT_EQ (ink(), altInk);   // whatever its own text

    label.getProperties().remove ("altText");
    // A single dot leaves far less ink than six W's, under a quarter of it.
    EXPECT_LT (ink(), altInk / 4);

    // Disabled labels draw at half alpha.
    label.setText ("WWWWWW", juce::dontSendNotification);
    label.setEnabled (false);
    // The brightest pixel of the disabled label must be within 2 of 128, half of full alpha.
    int maxAlpha = 0;
    const auto image = snapshot (label);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 200; ++x)
            maxAlpha = juce::jmax (maxAlpha, (int) image.getPixelAt (x, y).getAlpha());
    EXPECT_NEAR (maxAlpha, 128, 2);
}

TEST (LafProperties, ScrollBarInsetAndFittingContent)
{
    Tavro::LookAndFeel laf;
    juce::ScrollBar bar (true);
    Styled styled (bar, laf);
    // Auto-hide is off, so the empty image below shows the look-and-feel drawing nothing, not the
    // bar being hidden.
    bar.setAutoHide (false);
    bar.setSize (12, 200);

    // Everything visible: nothing at all, not even the background.
    bar.setRangeLimits (0.0, 100.0);
    bar.setCurrentRange (0.0, 100.0);
    EXPECT_EQ (countVisible (snapshot (bar), bar.getLocalBounds()), 0);

    bar.setCurrentRange (0.0, 20.0);
    // A current range of 20 out of 100 gives a thumb over about the top 40 of the 200 rows, so row
    // 20 lies in it and row 150 does not.
    const auto thumbColour = juce::Colour (0xff333333);
    auto image = snapshot (bar);
    EXPECT_TRUE (coloursClose (image.getPixelAt (6, 20), thumbColour));
    EXPECT_EQ (image.getPixelAt (2, 20).getAlpha(), 0);    // inset 4 while the mouse is away
    EXPECT_EQ (image.getPixelAt (6, 150).getAlpha(), 0);   // no background

    bar.getProperties().set ("inset", 0.0);
    image = snapshot (bar);
    // With "inset" at 0 the thumb reaches x 1, while under the default inset of 4 even x 2 stayed
    // empty.
    EXPECT_TRUE (coloursClose (image.getPixelAt (1, 20), thumbColour));
}

TEST (LafProperties, TextEditorBorderWidthAndKitEditors)
{
    Tavro::LookAndFeel laf;
    juce::TextEditor editor;
    Styled styled (editor, laf);
    editor.setSize (100, 30);
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::red);

    const auto background = juce::Colour (0xff29333f);
    // With no "borderWidth" set, the red outline covers the top row and the background shows at
    // the middle.
    EXPECT_TRUE (coloursClose (snapshot (editor).getPixelAt (50, 0), juce::Colours::red));
    EXPECT_TRUE (coloursClose (snapshot (editor).getPixelAt (50, 15), background));

    // A border of 3 makes row 2 red as well; a border of 0 drops the outline, so row 0 shows the
    // background.
    editor.getProperties().set ("borderWidth", 3.0);
    EXPECT_TRUE (coloursClose (snapshot (editor).getPixelAt (50, 2), juce::Colours::red));

    editor.getProperties().set ("borderWidth", 0.0);
    EXPECT_TRUE (coloursClose (snapshot (editor).getPixelAt (50, 0), background));

    // Disabled editors have no outline.
    editor.getProperties().remove ("borderWidth");
    editor.setEnabled (false);
    EXPECT_FALSE (coloursClose (snapshot (editor).getPixelAt (50, 0), juce::Colours::red, 40));

    // TextEditorEx has cornerSize and hideOutline fields that its painting reads. A cornerSize of
    // 0 leaves a square background corner.
    Tavro::TextEditorEx kitEditor;
    Styled styledKit (kitEditor, laf);
    kitEditor.setSize (100, 30);
    kitEditor.cornerSize = 0.0f;
    EXPECT_TRUE (coloursClose (snapshot (kitEditor).getPixelAt (0, 0), background, 8));   // square corner
    EXPECT_TRUE (coloursClose (snapshot (kitEditor).getPixelAt (5, 15), background));

    // Once hideOutline is set, the test expects no visible pixel at all, background included.
    kitEditor.hideOutline = true;
    EXPECT_EQ (countVisible (snapshot (kitEditor), kitEditor.getLocalBounds()), 0);
}

//==============================================================================
TEST (LafSwitch, HalfWayPositionMixesTrackAndCentresThumb)
{
    Tavro::LookAndFeel laf;
    Tavro::IOSToggle toggle;
    Styled styled (toggle, laf);
    toggle.setSize (60, 30);
    const juce::Colour tick (0xff00ff00);
    toggle.setColour (juce::ToggleButton::tickColourId, tick);

    const auto off = juce::Colour (0xcc000000);
    // The track is 1.66 times the height, 49.8 pixels for a 30-pixel toggle. The 30-pixel thumb's
    // centre therefore travels from 15 to 34.8 as position goes from 0 to 1.
    const auto trackWidth = 1.66f * 30.0f;

    struct Case
    {
        float position;
        float trackMix;
        juce::Colour thumb;
    };

    // At half-way the expected track mix is 0.25, which is position squared, while the thumb
    // colour is expected to mix linearly, to 0.5.
    for (const auto& c : { Case { 0.0f, 0.0f, juce::Colour (0xffd3d3d3) }, Case { 0.5f, 0.25f, juce::Colour (0xffd3d3d3).interpolatedWith (juce::Colours::white, 0.5f) },
                           Case { 1.0f, 1.0f, juce::Colours::white } })
    {
        SCOPED_TRACE (c.position);
        toggle.position = c.position;
        const auto image = snapshot (toggle);

        // At position 0.5 this gives (49.8 - 30) * 0.5 + 15 = 24.9, sampled at x 24.
        const auto thumbCentre = (trackWidth - 30.0f) * c.position + 15.0f;
        EXPECT_TRUE (coloursClose (image.getPixelAt ((int) thumbCentre, 15), c.thumb, 3));

        // A track point away from the thumb.
        const auto trackX = c.position < 0.5f ? 44 : 5;
        EXPECT_TRUE (coloursClose (image.getPixelAt (trackX, 15), off.interpolatedWith (tick, c.trackMix), 3))
            << image.getPixelAt (trackX, 15).toDisplayString (true);
    }

    toggle.position = 0.5f;
    const auto thumbImage = snapshot (toggle);
    // trackWidth / 2 is 24.9, the same half-way thumb centre, checked once more after the loop.
    EXPECT_TRUE (coloursClose (thumbImage.getPixelAt ((int) (trackWidth / 2.0f), 15),
                               juce::Colour (0xffd3d3d3).interpolatedWith (juce::Colours::white, 0.5f), 3));

    // Disabled: grey track and thumb.
    toggle.position = 1.0f;
    toggle.setEnabled (false);
    const auto disabled = snapshot (toggle);
    // At position 1 the track is fully tick-coloured and the thumb white, so the disabled colours
    // are greyedColour of each. The thumb is sampled at 49.8 - 15 = 34.8, truncated to 34.
    EXPECT_TRUE (coloursClose (disabled.getPixelAt (5, 15), Tavro::greyedColour (tick), 3));
    EXPECT_TRUE (coloursClose (disabled.getPixelAt ((int) (trackWidth - 15.0f), 15), Tavro::greyedColour (juce::Colours::white), 3));
}

TEST (LafSwitch, TextSitsRightOfTheTrack)
{
    Tavro::LookAndFeel laf;
    juce::ToggleButton toggle ("Notifications");
    Styled styled (toggle, laf);
    toggle.setSize (220, 25);

    const auto image = snapshot (toggle);
    // The text is expected to start 10 pixels past the track width of 1.66 times the 25-pixel
    // height. The 8 columns just after the track must be empty.
    const auto textStart = juce::roundToInt (1.66f * 25.0f) + 10;
    EXPECT_GT (countVisible (image, { textStart, 0, 220 - textStart, 25 }), 30);
    EXPECT_EQ (countVisible (image, { juce::roundToInt (1.66f * 25.0f) + 1, 0, 8, 25 }), 0);
}

//==============================================================================
TEST (LafMenu, ItemMarksAndSeparator)
{
    Tavro::LookAndFeel laf;
    const int w = 200, h = 24;
    const auto fh = laf.getPopupMenuFont().getHeight();

    auto item = [&] (bool ticked, bool subMenu)
    {
        return render (w, h, [&] (juce::Graphics& g)
        {
            laf.drawPopupMenuItem (g, { 0, 0, w, h }, false, true, false, ticked, subMenu, "", "", nullptr, nullptr);
        });
    };

    // s, x2, dotCentre and tickBox redo the geometry the drawing is expected to use. With h = 24,
    // s is about 18.46 and x2 = 2.5 + min (10, 5) = 7.5, so the dot centre is at x = (int) (7.5 +
    // 0.5 * 18.46) = 16, y = 12.
    const auto s = (float) h / 1.3f;
    const auto x2 = 2.5f + juce::jmin (0.05f * (float) w, 5.0f);
    const juce::Point<int> dotCentre ((int) (x2 + 0.275f * s + 0.225f * s), h / 2);
    // tickBox starts 0.9 font heights left of x = h and is 0.8 font heights plus one pixel wide.
    const juce::Rectangle<int> tickBox ((int) ((float) h - 0.9f * fh), 0, (int) (0.8f * fh) + 1, h);

    // Ticked with a sub-menu draws the dot and the arrow. Ticked without one draws a tick and no
    // arrow. An unticked, unhighlighted item with empty text draws nothing.
    const auto dot = item (true, true);
    EXPECT_EQ (dot.getPixelAt (dotCentre.x, dotCentre.y).getAlpha(), 255);
    EXPECT_GT (countVisible (dot, { w - 40, 0, 40, h }), 10);   // the sub-menu arrow

    const auto tick = item (true, false);
    EXPECT_GT (countVisible (tick, tickBox), 10);
    EXPECT_EQ (countVisible (tick, { w - 40, 0, 40, h }), 0);

    EXPECT_EQ (countVisible (item (false, false), { 0, 0, w, h }), 0);

    const auto separator = render (w, h, [&] (juce::Graphics& g)
    {
        laf.drawPopupMenuItem (g, { 0, 0, w, h }, true, true, false, false, false, "", "", nullptr, nullptr);
    });
    // The separator line crosses the middle row at x 100, starts past x 2h - 2 = 46, and stays
    // away from row 2.
    EXPECT_GT (separator.getPixelAt (100, h / 2).getAlpha(), 150);
    EXPECT_EQ (separator.getPixelAt (2 * h - 2, h / 2).getAlpha(), 0);
    EXPECT_EQ (separator.getPixelAt (100, 2).getAlpha(), 0);
}

TEST (LafMenu, BackgroundIsOpaqueWithoutACompositor)
{
    if (juce::Desktop::canUseSemiTransparentWindows())
        GTEST_SKIP() << "the display has a compositor";

    Tavro::LookAndFeel laf;

    // Without a compositor, a top-level menu fills even its corner pixel opaquely.
    const auto desktopMenu = render (120, 80, [&] (juce::Graphics& g) { laf.drawPopupMenuBackground (g, 120, 80); });
    EXPECT_EQ (desktopMenu.getPixelAt (0, 0).getAlpha(), 255);
    EXPECT_TRUE (coloursClose (desktopMenu.getPixelAt (60, 40), kitBackground));

    // A menu inside a component can be see-through at its corners.
    juce::Component parent;
    const auto options = juce::PopupMenu::Options().withParentComponent (&parent);
    const auto childMenu = render (120, 80, [&] (juce::Graphics& g) { laf.drawPopupMenuBackgroundWithOptions (g, 120, 80, options); });
    EXPECT_EQ (childMenu.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_TRUE (coloursClose (childMenu.getPixelAt (60, 40), kitBackground));

    // The window flags, the border of 10 and the column separator of 4 are checked with default
    // options.
    EXPECT_EQ (laf.getMenuWindowFlags(), 0);
    EXPECT_EQ (laf.getPopupMenuBorderSizeWithOptions ({}), 10);
    EXPECT_EQ (laf.getPopupMenuColumnSeparatorWidthWithOptions ({}), 4);
}

//==============================================================================
TEST (LafTooltip, HashLinesAreDimmedAndLoseTheirMarks)
{
    Tavro::LookAndFeel laf;
    const auto layout = laf.layoutTooltipText ("First line\n#Second");
    ASSERT_GE (layout.getNumLines(), 2);

    const auto text = juce::Colour (0xfff5f5f5);
    // A line starting with "#" is expected in the text colour mixed halfway with kitBackground.
    const auto dimmed = text.interpolatedWith (kitBackground, 0.5f);

    ASSERT_GT (layout.getLine (0).runs.size(), 0);
    ASSERT_GT (layout.getLine (1).runs.size(), 0);
    EXPECT_EQ (layout.getLine (0).runs[0]->colour, text);
    EXPECT_EQ (layout.getLine (1).runs[0]->colour, dimmed);

    // The "#" is gone: the line is as wide as the text without it.
    const auto plain = laf.layoutTooltipText ("Second");
    // Equal widths show the "#" is dropped from the laid-out line rather than drawn in the dimmed
    // colour.
    EXPECT_FLOAT_EQ (layout.getLine (1).getLineBoundsX().getLength(), plain.getLine (0).getLineBoundsX().getLength());
}

TEST (LafTooltip, BoundsFollowTheMouseAndStayInside)
{
    Tavro::LookAndFeel laf;
    const juce::String tip ("A tooltip");
    const auto layout = laf.layoutTooltipText (tip);
    // fonts[1] is the font the tooltip sizing is expected to use; the bounds add 3.5 font heights
    // of width and 2.5 of height to the laid-out text.
    const auto fh = laf.fonts[1].getHeight();
    const auto w = (int) (layout.getWidth() + 3.5f * fh);
    const auto h = (int) (layout.getHeight() + 2.5f * fh);
    const juce::Rectangle<int> parent (0, 0, 1000, 800);

    // Near the top left, the tip sits right of and below the mouse by fh and fh / 3. Near the
    // bottom right of the 1000 by 800 parent it flips to the left and above, ending at the mouse's
    // x and fh / 3 above its y.
    EXPECT_EQ (laf.getTooltipBounds (tip, { 100, 100 }, parent),
               juce::Rectangle<int> ((int) (100 + fh), 100 + (int) (fh / 3.0f), w, h));
    EXPECT_EQ (laf.getTooltipBounds (tip, { 900, 700 }, parent),
               juce::Rectangle<int> (900 - w, 700 - (int) ((float) h + fh / 3.0f), w, h));

    // At (999, 1) the tip fits neither to the right nor above, and the test only asks that the
    // result stays inside the parent.
    const auto corner = laf.getTooltipBounds (tip, { 999, 1 }, parent);
    EXPECT_TRUE (parent.contains (corner));
}

TEST (LafTooltip, OpaquePanelWithoutACompositor)
{
    if (juce::Desktop::canUseSemiTransparentWindows())
        GTEST_SKIP() << "the display has a compositor";

    Tavro::LookAndFeel laf;
    // Without a compositor the tooltip fills its whole 160 by 50 area opaquely.
    const auto image = render (160, 50, [&] (juce::Graphics& g) { laf.drawTooltip (g, "Tip", 160, 50); });

    // No transparent (black on screen) margins: every corner is the panel's colour.
    for (const auto& p : { juce::Point<int> (0, 0), { 159, 0 }, { 0, 49 }, { 159, 49 } })
    {
        EXPECT_EQ (image.getPixelAt (p.x, p.y).getAlpha(), 255);
        EXPECT_TRUE (coloursClose (image.getPixelAt (p.x, p.y), kitBackground, 8));
    }
    EXPECT_TRUE (coloursClose (image.getPixelAt (5, 25), kitBackground));
    EXPECT_GT (countPixels (image, image.getBounds(), juce::Colour (0xfff5f5f5), 30), 5);
}

//==============================================================================
TEST (LafBubble, PointerTowardsTheTip)
{
    Tavro::LookAndFeel laf;
    // BubbleComponent's content methods are pure virtual, so drawBubble needs a minimal subclass
    // to receive a component.
    struct Bubble : public juce::BubbleComponent
    {
        void getContentSize (int& w, int& h) override { w = h = 10; }
        void paintContent (juce::Graphics&, int, int) override {}
    } bubble;
    Styled styled (bubble, laf);

    const juce::Rectangle<float> body (20.0f, 30.0f, 100.0f, 40.0f);

    auto draw = [&] (juce::Point<float> tip)
    {
        return render (140, 100, [&] (juce::Graphics& g) { laf.drawBubble (g, bubble, tip, body); });
    };

    // The body spans x 20 to 120 and y 30 to 70. With the tip above, the pointer covers (70,20)
    // between tip and body but not (40,20) beside it, and the body's centre is the panel colour.
    const auto above = draw ({ 70.0f, 0.0f });      // e = 20
    EXPECT_EQ (above.getPixelAt (70, 20).getAlpha(), 255);
    EXPECT_EQ (above.getPixelAt (40, 20).getAlpha(), 0);
    EXPECT_TRUE (coloursClose (above.getPixelAt (70, 50), kitBackground));

    // With the tip below, (70,80) under the body is covered, and (70,20) above it stays empty.
    const auto below = draw ({ 70.0f, 100.0f });    // e = 20
    EXPECT_EQ (below.getPixelAt (70, 80).getAlpha(), 255);
    EXPECT_EQ (below.getPixelAt (70, 20).getAlpha(), 0);
}

TEST (LafTableHeader, SortTriangleAndHighlight)
{
    Tavro::LookAndFeel laf;
    juce::TableHeaderComponent header;
    Styled styled (header, laf);
    header.setColour (juce::TableHeaderComponent::highlightColourId, juce::Colours::red);

    auto draw = [&] (bool over, bool down, int flags)
    {
        return render (120, 24, [&] (juce::Graphics& g)
        {
            laf.drawTableHeaderColumn (g, header, "", 1, 120, 24, over, down, flags);
        });
    };

    // Neither hovered nor pressed, and unsorted, the column draws nothing. Pressed fills with the
    // highlight colour, and hovered fills with it at 0.625 of its alpha.
    EXPECT_EQ (countVisible (draw (false, false, 0), { 0, 0, 120, 24 }), 0);
    EXPECT_TRUE (coloursClose (draw (false, true, 0).getPixelAt (5, 5), juce::Colours::red));
    EXPECT_EQ (draw (true, false, 0).getPixelAt (5, 5).getAlpha(), juce::Colours::red.withMultipliedAlpha (0.625f).getAlpha());

    // The triangle sits in the last h / 2 of the text area.
    const auto sorted = draw (false, false, juce::TableHeaderComponent::sortedForwards);
    // Taking the text area's right edge at 116, the 12 columns before it (h / 2 for h = 24) hold
    // the triangle, and columns 0 to 99 stay empty.
    EXPECT_GT (countVisible (sorted, { 116 - 12, 0, 12, 24 }), 5);
    EXPECT_EQ (countVisible (sorted, { 0, 0, 100, 24 }), 0);
}

//==============================================================================
namespace
{
// Paints only through Modal's look-and-feel methods, passing its icon name; under a look-and-feel
// without them it draws nothing.
struct ModalButton : public juce::Button
{
    ModalButton() : juce::Button ("OK") {}

    void paintButton (juce::Graphics& g, bool over, bool down) override
    {
        if (auto* lf = dynamic_cast<Tavro::Modal::LookAndFeelMethods*> (&getLookAndFeel()))
            lf->drawModalButton (g, *this, over, down, icon);
    }

    juce::String icon;
};
} // namespace

TEST (LafModal, BackgroundBandsAndLogo)
{
    Tavro::LookAndFeel laf;
    Tavro::Modal modal;
    Styled styled (modal, laf);
    modal.setName ("Title");
    modal.setSize (400, 300);

    const auto image = snapshot (modal);
    EXPECT_TRUE (coloursClose (image.getPixelAt (5, 50), modal.headerColour));
    EXPECT_TRUE (coloursClose (image.getPixelAt (200, 200), modal.backgroundColour));
    EXPECT_LT (image.getPixelAt (0, 0).getAlpha(), 255);   // rounded corner

    const auto titleColour = modal.headerColour.contrasting (0.66f);
    const auto titleWidth = laf.getPopupMenuFont().withHeight (35.0f).getStringWidthFloat ("Title");
    // The logo is expected 18 pixels left of where the centred 35-pixel title starts. For example,
    // a 70-pixel title gives logoX = -18 + 165 = 147, and the title region is searched from 36
    // pixels past that.
    const auto logoX = (int) (-18.0f + (400.0f - titleWidth) / 2.0f);
    EXPECT_GT (countPixels (image, { logoX, 37, 26, 26 }, titleColour, 10), 100);      // the logo
    EXPECT_GT (countPixels (image, { logoX + 36, 0, (int) titleWidth, 100 }, titleColour, 10), 50);
}

TEST (LafModal, ButtonFaces)
{
    Tavro::LookAndFeel laf;
    Tavro::Modal modal;
    Styled styled (modal, laf);
    modal.setSize (400, 300);

    ModalButton button;
    modal.addAndMakeVisible (button);
    button.setBounds (100, 200, 166, 29);

    struct Case
    {
        const char* what;
        bool isDefault;
        bool enabled;
        juce::Colour fill;
    };

    const Case cases[] = {
        { "default", true, true, juce::Colour (0xfffc8152) },
        { "other", false, true, modal.backgroundColour.brighter (0.7f) },
        { "disabled default", true, false, modal.backgroundColour.brighter (0.1f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // "defaultButton" is read while painting, so each case's snapshot shows the face for its
        // own flag and enabled state.
        button.getProperties().set ("defaultButton", c.isDefault);
        button.setEnabled (c.enabled);

        const auto image = snapshot (button);
        EXPECT_TRUE (coloursClose (image.getPixelAt (10, 14), c.fill));
        // The text ink is a dark colour at full alpha when enabled and half alpha when disabled,
        // laid over the face fill.
        const auto ink = c.fill.overlaidWith (juce::Colour (0xff121214).withMultipliedAlpha (c.enabled ? 1.0f : 0.5f));
        EXPECT_GT (countPixels (image, image.getBounds(), ink, 12), 5);
    }

    // An icon moves the text to the right.
    button.setEnabled (true);
    // textLeft returns the first column holding any pixel near the dark text colour, or -1 if
    // there is none.
    auto textLeft = [&]
    {
        const auto image = snapshot (button);
        for (int x = 0; x < image.getWidth(); ++x)
            if (countPixels (image, { x, 0, 1, 29 }, juce::Colour (0xff121214), 60) > 0)
                return x;
        return -1;
    };
    const auto plainLeft = textLeft();
    button.icon = "ellipsis-v.svg";
    const auto iconLeft = textLeft();
    EXPECT_LT (iconLeft, plainLeft);   // the icon's slot is part of the centred group
}

// The alert box's icon lies wholly inside the box, in the column left of the text, whatever the box's
// size: the framework's own drawing starts it past the box's top left corner, where the box cuts it.
TEST (LafAlertBox, TheWarningTriangleLiesWhollyInsideTheBox)
{
    Tavro::LookAndFeel laf;
    // The AlertWindow lays itself out while being constructed, so laf is made the default first;
    // Styled only sets it on the finished component.
    ScopedDefaultLookAndFeel scoped (laf);

    for (const auto* message : { "There is already a folder called \"Drums\".",
                                 "A folder name cannot contain \"/\". Please enter a name without it, or choose another folder "
                                 "for it and try again, as often as needed." })
    {
        SCOPED_TRACE (message);
        juce::AlertWindow alert ("New Folder", message, juce::MessageBoxIconType::WarningIcon);
        alert.addButton ("OK", 1);
        Styled styled (alert, laf);
        ASSERT_GT (alert.getWidth(), 0);

        // Passing true includes child components such as the OK button in the snapshot.
        const auto image = alert.createComponentSnapshot (alert.getLocalBounds(), true, 1.0f);

        // The triangle is the only red in the box.
        juce::Rectangle<int> red;
        // The bounding box of every strongly red pixel is gathered, starting from the first one
        // found, as with the row spans above.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (const auto p = image.getPixelAt (x, y); p.getRed() > p.getGreen() + 40 && p.getRed() > p.getBlue() + 40)
                    red = red.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : red.getUnion ({ x, y, 1, 1 });

        // expected is the icon area computed from the box less one pixel and from the button
        // height. The triangle must lie within that area widened by a pixel and at least 4 pixels
        // in from the box edges, be nearly as wide as the area, and end by x 80.
        const auto expected = Tavro::LookAndFeel::getAlertIconArea (alert.getLocalBounds().reduced (1), laf.getAlertWindowButtonHeight());
        ASSERT_FALSE (red.isEmpty());
        EXPECT_TRUE (alert.getLocalBounds().reduced (4).contains (red)) << red.toString();
        EXPECT_TRUE (expected.expanded (1).contains (red)) << red.toString() << " in " << expected.toString();
        EXPECT_GE (red.getWidth(), expected.getWidth() - 4) << "drawn whole";
        EXPECT_LE (red.getRight(), 80) << "left of the text";
    }
}
