/*
 * Tests the text editor subclass and the icon text field: the indents and font derived from the
 * height, the construction defaults, the shortened caret, when presses, clicks and keys keep or
 * move the focus, how a kit look-and-feel decides focus wanting and font, and the icon field's
 * layout and drawing. Presses reach the editor two ways. pressAt hands a built event straight to
 * the editor's clickOutsideListener, while clickInWindow drives real press and release pairs
 * through the window's peer. Fixture tests share one window holding the editor and a second
 * focusable box, which serves both as a focus target and as somewhere else for the focus to go.
 */
#include "modal_support.h"

#include <ui/IconTextEditor.h>
#include <ui/LookAndFeel.h>
#include <ui/TextEditorEx.h>

using namespace uitest;

namespace
{
// A mouse press at a screen position, as the desktop's global listeners receive it.
juce::MouseEvent pressAt (juce::Component& eventComponent, juce::Point<int> screenPos)
{
    // The position is made relative to eventComponent because a MouseEvent carries local
    // coordinates; a null parent means screenPos is converted from screen space.
    const auto local = eventComponent.getLocalPoint (nullptr, screenPos).toFloat();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), local,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &eventComponent, &eventComponent, now, local, now, 1, false);
}

// A real click through the window's peer: press and release at a point of the window.
void clickInWindow (juce::Component& window, juce::Point<int> pos, juce::int64 time, int times = 1)
{
    // The peer exists only while the window is on screen; without one the helper fails the
    // assertion and returns early.
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    for (int i = 0; i < times; ++i)
    {
        // The clicks of one call are 20 ms apart with each release 10 ms after its press, so times
        // = 2 is seen as a double click. Callers space separate calls by a second or more so they
        // are not merged.
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, pos.toFloat(),
                                juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                juce::MouseInputSource::defaultPressure, 0.0f, time + i * 20);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, pos.toFloat(), juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, 0.0f, time + i * 20 + 10);
    }
}

struct EditorFixture : public ::testing::Test
{
    ScopedDisplayLock displayLock; // for the whole test, window re-creations included

    void SetUp() override
    {
        // Editor spans (50,50)-(350,90) and other (50,200)-(150,230), which leaves most of the 600
        // x 400 window empty for presses elsewhere.
        window = std::make_unique<TestWindow> (600, 400);
        editor.setBounds (50, 50, 300, 40);
        window->addAndMakeVisible (editor);
        other.setBounds (50, 200, 100, 30);
        window->addAndMakeVisible (other);
        ASSERT_TRUE (window->activate());
    }

    void TearDown() override
    {
        // Both look-and-feels are cleared because tests set them on the editor, which outlives the
        // look-and-feel objects those tests create.
        window->setLookAndFeel (nullptr);
        editor.setLookAndFeel (nullptr);
        window.reset();
    }

    void focusEditor()
    {
        // The editor does not want the focus by default, so grabKeyboardFocus would not take
        // without this call.
        editor.setWantsKeyboardFocus (true);
        editor.grabKeyboardFocus();
        ASSERT_TRUE (editor.hasKeyboardFocus (false));
    }

    std::unique_ptr<TestWindow> window;
    Tavro::TextEditorEx editor;
    FocusBox other { "other" };
};
} // namespace

TEST (TextEditorExSizing, IndentsAndFontFollowTheHeight)
{
    struct Case
    {
        int height, left, top;
    };
    // Each case is {height, left indent, top indent}; for example 40 gives (7, 5) and a 30 px
    // font, while 7 and 0 give no indent.
    const Case cases[] = { { 32, 6, 4 }, { 40, 7, 5 }, { 7, 0, 0 }, { 16, 3, 2 }, { 8, 1, 1 }, { 0, 0, 0 } };

    for (const auto& c : cases)
    {
        EXPECT_EQ (Tavro::TextEditorEx::getIndentsForHeight (c.height), juce::Point<int> (c.left, c.top)) << c.height;

        // A fresh editor for each case checks that setSize alone applies the indents and the font.
        Tavro::TextEditorEx ed;
        ed.setSize (200, c.height);
        EXPECT_EQ (ed.getLeftIndent(), c.left) << c.height;
        EXPECT_EQ (ed.getTopIndent(), c.top) << c.height;
        if (c.height > 0)
        {
            // A zero height is skipped, since a 0 px font height is not checked.
            EXPECT_FLOAT_EQ (ed.getFont().getHeight(), 0.75f * (float) c.height) << c.height;
        }
    }

    // Without autoSize the indents stay as constructed.
    Tavro::TextEditorEx fixed;
    // With autoSize off, resizing does not recompute: the indents stay at 6 and 4 even at 40 px,
    // where autoSize would give 7 and 5.
    fixed.autoSize = false;
    fixed.setSize (200, 40);
    EXPECT_EQ (fixed.getLeftIndent(), 6);
    EXPECT_EQ (fixed.getTopIndent(), 4);
}

TEST (TextEditorExSizing, ConstructionDefaults)
{
    Tavro::TextEditorEx ed ("name", '*');
    EXPECT_EQ (ed.getName(), "name");
    EXPECT_EQ (ed.getPasswordCharacter(), (juce::juce_wchar) '*');
    EXPECT_EQ (ed.fontIndex, 0);
    EXPECT_EQ (ed.focusTarget.getComponent(), nullptr);
    EXPECT_FALSE (ed.getWantsKeyboardFocus());
    EXPECT_EQ (ed.getJustificationType(), juce::Justification (juce::Justification::centredLeft));
    EXPECT_EQ (ed.getBorder(), juce::BorderSize<int> (0));
    EXPECT_EQ (ed.cornerSize, 5.0f);
    EXPECT_EQ (ed.roundedCorners, 15);
    // Although clickableArea is set at construction, the fixture test below shows a null one
    // falling back to the editor's own bounds.
    EXPECT_TRUE (ed.clickableArea != nullptr);
}

TEST (TextEditorExSizing, CaretIsShortenedByAFifteenth)
{
    Tavro::TextEditorEx ed;
    ed.setSize (300, 40); // 30-px font
    // The qualified call reaches the base class version directly, so it gives the unshortened
    // rectangle to compare against.
    const auto base = ed.juce::TextEditor::getCaretRectangleForCharIndex (0);
    const auto caret = ed.getCaretRectangleForCharIndex (0);
    // Integer division: a 30 px caret loses 30 / 15 = 2 and becomes 28, while anything under 15 px
    // loses nothing (14 / 15 = 0).
    EXPECT_EQ (caret.getHeight(), base.getHeight() - base.getHeight() / 15);
    EXPECT_EQ (caret.getPosition(), base.getPosition());
    EXPECT_EQ (caret.getWidth(), base.getWidth());
    // The exact height depends on font metrics, so the worked numbers are checked only when the
    // base caret has the expected size.
    if (base.getHeight() == 30)
    {
        EXPECT_EQ (caret.getHeight(), 28);
    }

    Tavro::TextEditorEx small;
    small.autoSize = false;
    small.setSize (300, 20);
    small.applyFontToAllText (juce::Font (14.0f));
    const auto smallBase = small.juce::TextEditor::getCaretRectangleForCharIndex (0);
    EXPECT_EQ (small.getCaretRectangleForCharIndex (0).getHeight(), smallBase.getHeight() - smallBase.getHeight() / 15);
    if (smallBase.getHeight() == 14)
    {
        EXPECT_EQ (small.getCaretRectangleForCharIndex (0).getHeight(), 14);
    }
}

TEST_F (EditorFixture, PressesOutsideTheEditorTakeItsFocusAway)
{
    const auto b = editor.getScreenBounds();
    struct Case
    {
        juce::Point<int> pos;
        bool keeps;
    };
    // Bounds are half-open, so the top-left and the pixel just inside the bottom-right keep the
    // focus, while a point on the right or bottom edge is already outside.
    const Case cases[] = {
        { b.getTopLeft(), true },
        { b.getBottomRight() - juce::Point<int> (1, 1), true },
        { b.getCentre(), true },
        { { b.getRight(), b.getY() + 5 }, false },   // the right edge is outside
        { { b.getX() + 5, b.getBottom() }, false },  // so is the bottom edge
        { { b.getX() - 1, b.getY() + 5 }, false },
        { { b.getX() + 5, b.getY() - 1 }, false },
    };

    for (const auto& c : cases)
    {
        // The focus is restored before each case, because a case that drops it would leave the
        // next one nothing to test.
        focusEditor();
        editor.clickOutsideListener.mouseDown (pressAt (*window, c.pos));
        EXPECT_EQ (editor.hasKeyboardFocus (true), c.keeps) << c.pos.toString();
    }
}

TEST_F (EditorFixture, AnEmptyClickableAreaMeansTheEditorsOwnBounds)
{
    // A null function falls back to the editor's own screen bounds.
    editor.clickableArea = nullptr;
    const auto b = editor.getScreenBounds();

    focusEditor();
    editor.clickOutsideListener.mouseDown (pressAt (*window, b.getCentre()));
    EXPECT_TRUE (editor.hasKeyboardFocus (true));

    editor.clickOutsideListener.mouseDown (pressAt (*window, b.getBottomRight() + juce::Point<int> (10, 10)));
    EXPECT_FALSE (editor.hasKeyboardFocus (true));

    // A wider area set by the owner keeps the focus for presses inside it.
    editor.clickableArea = [this] { return window->getScreenBounds(); };
    focusEditor();
    editor.clickOutsideListener.mouseDown (pressAt (*window, b.getBottomRight() + juce::Point<int> (10, 10)));
    EXPECT_TRUE (editor.hasKeyboardFocus (true));
}

TEST_F (EditorFixture, RealClicksElsewhereOrOnAnotherWindowRemoveTheFocus)
{
    focusEditor();
    const auto t = juce::Time::currentTimeMillis();
    // (500, 350) lies outside both the editor and the other box, so the click lands on the window
    // itself.
    clickInWindow (*window, { 500, 350 }, t);
    EXPECT_FALSE (editor.hasKeyboardFocus (true));

    focusEditor();
    TestWindow second (200, 150, juce::Colours::grey, 800, 100);
    // The second window is clicked only once it is showing and has a peer, since clickInWindow
    // needs one.
    ASSERT_TRUE (pumpUntil ([&] { return second.isShowing() && second.getPeer() != nullptr; }));
    // The second window is clicked at t + 1000 so it is not taken as the second half of a double
    // click.
    clickInWindow (second, { 20, 20 }, t + 1000);
    EXPECT_FALSE (editor.hasKeyboardFocus (true));
}

TEST_F (EditorFixture, ReturnAndEscapeSendTheFocusToTheTargetOrDropIt)
{
    focusEditor();
    // With no focus target, Return is still taken by the editor and the focus is dropped entirely.
    EXPECT_TRUE (pressKey (*window, juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (focused(), nullptr);

    editor.focusTarget = &other;
    focusEditor();
    pressKey (*window, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (focused(), &other);

    focusEditor();
    // Escape follows the same path as Return and moves the focus to the target.
    pressKey (*window, juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (focused(), &other);

    // A target deleted meanwhile is forgotten: the focus is dropped instead of reaching freed memory.
    {
        FocusBox shortLived;
        shortLived.setBounds (300, 200, 50, 20);
        window->addAndMakeVisible (shortLived);
        // focusTarget is held as a safe pointer, so it reads null once shortLived is destroyed at
        // the end of this block.
        editor.focusTarget = &shortLived;
    }
    focusEditor();
    pressKey (*window, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (focused(), nullptr);
}

TEST_F (EditorFixture, ReturnInAMultiLineEditorKeepsTheFocus)
{
    editor.setMultiLine (true);
    editor.setReturnKeyStartsNewLine (true);
    editor.focusTarget = &other;
    focusEditor();

    // A multi-line editor whose Return starts a new line inserts the newline and keeps the focus;
    // Escape still leaves.
    pressKey (*window, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (focused(), &editor);
    EXPECT_EQ (editor.getText(), "\n");

    pressKey (*window, juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (focused(), &other);
}

TEST_F (EditorFixture, AKeyHookThatConsumesReturnStopsTheFocusMove)
{
    int seen = 0;
    editor.onKeyPress = [&] (const juce::KeyPress& k)
    {
        ++seen;
        // Returning true consumes the key. Return is consumed, so no focus move happens; 'x' is
        // not consumed, so it is typed. Both calls are counted.
        return k == juce::KeyPress::returnKey;
    };
    focusEditor();

    pressKey (*window, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (focused(), &editor);

    pressKey (*window, juce::KeyPress ('x', juce::ModifierKeys(), 'x'));
    EXPECT_EQ (editor.getText(), "x");
    EXPECT_EQ (seen, 2);
}

TEST_F (EditorFixture, LosingTheFocusClearsTheSelection)
{
    editor.setText ("hello world");
    focusEditor();
    editor.setHighlightedRegion ({ 0, 5 });
    other.grabKeyboardFocus();
    // The highlighted region collapses to an empty range at 0, not at the end of the old
    // selection.
    EXPECT_TRUE (editor.getHighlightedRegion().isEmpty());
    EXPECT_EQ (editor.getHighlightedRegion().getStart(), 0);
}

TEST_F (EditorFixture, DoubleClickTakesTheFocusUnlessSingleClicksAreEnough)
{
    const auto centre = editor.getBounds().getCentre();
    const auto t = juce::Time::currentTimeMillis();

    other.grabKeyboardFocus();
    // A single click does not move the focus while focusOnDoubleClick is on.
    clickInWindow (*window, centre, t);
    EXPECT_FALSE (editor.hasKeyboardFocus (true));

    clickInWindow (*window, centre, t + 2000, 2);
    EXPECT_TRUE (editor.hasKeyboardFocus (true));
    EXPECT_FALSE (editor.getWantsKeyboardFocus()); // focusOnlyByMouse: wanted only for the grab

    editor.focusOnDoubleClick = false;
    other.grabKeyboardFocus();
    clickInWindow (*window, centre, t + 4000);
    EXPECT_TRUE (editor.hasKeyboardFocus (true));
    EXPECT_FALSE (editor.getWantsKeyboardFocus());
}

// The focus-wanting state depends on which look-and-feel is set: the kit's keyboardFocusQuery can
// turn it on, and a look-and-feel without such a query keeps whatever the editor wanted before.
TEST_F (EditorFixture, KitLookAndFeelDecidesWhetherTheEditorWantsTheFocus)
{
    Tavro::LookAndFeel laf;
    laf.keyboardFocusQuery = [] { return true; };
    editor.setLookAndFeel (&laf);
    EXPECT_TRUE (editor.getWantsKeyboardFocus());

    // Single-line with autoSize: the kit's weight-500 font at 0.75 of the height.
    EXPECT_EQ (editor.getFont().getTypefaceName(), laf.getFontForWeight (500, 30.0f).getTypefaceName());
    // 0.75 of the 40 px editor height is 30, the size also passed to getFontForWeight above.
    EXPECT_FLOAT_EQ (editor.getFont().getHeight(), 30.0f);

    Tavro::LookAndFeel plain;
    Tavro::TextEditorEx wantsNothing, wantsItself;
    wantsItself.setWantsKeyboardFocus (true);
    wantsNothing.setLookAndFeel (&plain);
    wantsItself.setLookAndFeel (&plain);
    EXPECT_FALSE (wantsNothing.getWantsKeyboardFocus());
    EXPECT_TRUE (wantsItself.getWantsKeyboardFocus());

    // The state recorded first survives later changes.
    wantsItself.setLookAndFeel (&laf);
    wantsItself.setLookAndFeel (&plain);
    EXPECT_TRUE (wantsItself.getWantsKeyboardFocus());

    Tavro::TextEditorEx fontUser;
    fontUser.useLookAndFeelFont = true;
    fontUser.fontIndex = 1;
    // The font is changed before the look-and-feel is set, and setting it is what applies
    // fonts[fontIndex] when useLookAndFeelFont is on.
    laf.fonts[1] = juce::Font (19.0f, juce::Font::bold);
    fontUser.setLookAndFeel (&laf);
    EXPECT_FLOAT_EQ (fontUser.getFont().getHeight(), 19.0f);
    EXPECT_TRUE (fontUser.getFont().isBold());

    // All editors are detached here while laf and plain are still alive; the fixture's editor
    // outlives both.
    wantsNothing.setLookAndFeel (nullptr);
    wantsItself.setLookAndFeel (nullptr);
    fontUser.setLookAndFeel (nullptr);
    editor.setLookAndFeel (nullptr);
}

//==============================================================================
namespace
{
// Returns the smallest rectangle holding every pixel in area that is near colour and has alpha
// above 200, or an empty rectangle if there is none.
juce::Rectangle<int> boundsOfColour (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    juce::Rectangle<int> found;
    bool any = false;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (opaqueColoursClose (image.getPixelAt (x, y), colour, tolerance) && image.getPixelAt (x, y).getAlpha() > 200)
            {
                const juce::Rectangle<int> p (x, y, 1, 1);
                // The first match starts the rectangle, because a union with the default empty
                // rectangle would also include the origin.
                found = any ? found.getUnion (p) : p;
                any = true;
            }
    return found;
}
} // namespace

TEST (IconTextEditorLayout, FieldAndSecondChildFollowTheIconArea)
{
    Tavro::IconTextEditor field ("cog.svg");
    field.setSize (300, 36);
    // The icon area is as wide as the field is high, so 36 here; the editor gets x 36, width 300 -
    // 36 = 264, a 2 px inset top and bottom, and a font of 0.75 * 32 = 24.
    EXPECT_EQ (field.getIconAreaSize(), 36);
    EXPECT_EQ (field.editor.getBounds(), juce::Rectangle<int> (36, 2, 264, 32));
    EXPECT_FLOAT_EQ (field.editor.getFont().getHeight(), 24.0f);
    EXPECT_TRUE (field.editor.getWantsKeyboardFocus());
    EXPECT_TRUE (field.editor.hideOutline);
    EXPECT_FALSE (field.editor.focusOnlyByMouse);
    EXPECT_EQ ((int) field.editor.getProperties()["borderWidth"], 0);

    juce::Component toggle;
    field.addAndMakeVisible (toggle);
    // The size is changed and then restored so that a layout pass runs after the toggle is added;
    // setting the same size again would not trigger one.
    field.setSize (300, 37);
    field.setSize (300, 36);
    // A second child takes a 32 px square in an icon-sized slot at the right (300 - 36 = 264),
    // which shrinks the editor to 264 - 36 = 228.
    EXPECT_EQ (field.editor.getBounds(), juce::Rectangle<int> (36, 2, 228, 32));
    EXPECT_EQ (toggle.getBounds(), juce::Rectangle<int> (264, 2, 32, 32));

    // At 20 x 3 the icon areas are 3 px each, so the width is 20 - 3 - 3 = 14, and the height 3 -
    // 4 is clamped to 0.
    field.setSize (20, 3);
    EXPECT_EQ (field.editor.getWidth(), 14);
    EXPECT_EQ (field.editor.getHeight(), 0);
    field.removeChildComponent (&toggle);
    field.setSize (2, 3);
    // Without the toggle, the editor still starts after the 3 px icon area even though the field
    // is only 2 px wide; its size is clamped to zero.
    EXPECT_EQ (field.editor.getBounds(), juce::Rectangle<int> (3, 2, 0, 0));

    // A negative radius is taken as pixels (-5 gives 5), and a positive one as a fraction of half
    // the height (1.0 * 36 / 2 = 18).
    field.cornerRadius = -5.0f;
    EXPECT_FLOAT_EQ (field.getCornerRadiusInPixels (36.0f), 5.0f);
    field.cornerRadius = 1.0f;
    EXPECT_FLOAT_EQ (field.getCornerRadiusInPixels (36.0f), 18.0f);
}

TEST (IconTextEditorDrawing, IconSitsAThirdOfTheRadiusRightOfCentreAndFocusOutlineNeedsABorder)
{
    Tavro::LookAndFeel laf;
    TestWindow window (400, 200, juce::Colours::black);
    window.setLookAndFeel (&laf);
    Tavro::IconTextEditor field ("cog.svg");
    field.editor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff29333f));
    field.editor.setColour (juce::TextEditor::textColourId, juce::Colour (0xffffffff));
    field.editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xffff0000));
    // This is a 5 px corner radius, which the pixel checks at the corner and at the middle of the
    // top edge rely on.
    field.cornerRadius = -5.0f;
    field.setBounds (20, 20, 300, 36);
    window.addAndMakeVisible (field);
    ASSERT_TRUE (window.activate());

    auto image = field.createComponentSnapshot (field.getLocalBounds(), false);
    // Only the icon area is searched, for the white icon on the dark field colour.
    const auto icon = boundsOfColour (image, { 0, 0, 36, 36 }, juce::Colours::white, 60);
    ASSERT_FALSE (icon.isEmpty());
    const auto iconSide = 0.8f * 24.0f;
    // The icon's centre lies 1.65 px right of the area's centre (18), within 1 px, and its side is
    // 0.8 of the 24 px font height.
    EXPECT_NEAR (icon.toFloat().getCentreX(), 18.0f + 1.65f, 1.0f);
    EXPECT_NEAR (icon.toFloat().getCentreY(), 18.0f, 1.0f);
    EXPECT_NEAR ((float) icon.getWidth(), iconSide, 2.0f);

    // Rounded corners of 5 px: the very corner shows what is behind, the edge middle the field.
    EXPECT_LT (image.getPixelAt (0, 0).getAlpha(), 100);
    EXPECT_EQ (image.getPixelAt (150, 0), juce::Colour (0xff29333f));

    field.editor.grabKeyboardFocus();
    ASSERT_TRUE (field.editor.hasKeyboardFocus (true));
    image = field.createComponentSnapshot (field.getLocalBounds(), false);
    // With the border width left at 0, the focused field draws no red outline at all.
    EXPECT_EQ (countOpaquePixels (image, image.getBounds(), juce::Colour (0xffff0000), 40), 0);

    field.editor.getProperties().set ("borderWidth", 2);
    image = field.createComponentSnapshot (field.getLocalBounds(), false);
    // With a 2 px border, the focused outline covers the middle of both the top row (y 0) and the
    // bottom row (y 35).
    EXPECT_TRUE (opaqueColoursClose (image.getPixelAt (150, 0), juce::Colour (0xffff0000), 40));
    EXPECT_TRUE (opaqueColoursClose (image.getPixelAt (150, 35), juce::Colour (0xffff0000), 40));
    window.removeChildComponent (&field);
    window.setLookAndFeel (nullptr);
}
