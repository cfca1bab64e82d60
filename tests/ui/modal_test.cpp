/*
 * Tests a modal panel that is shown over a parent component. Showing it adds a wrapper layer as
 * the parent's topmost child, sized to the parent's bounds, centres the panel in it, focuses the
 * panel and registers it among the open modals. Hiding it reverses each of these steps and gives
 * the focus back to the component that held it before. The fixture builds an 800×600 window whose
 * field holds the focus, plus two modals that TearDown hides. The tests also cover focus pulled
 * back to the panel, Tab kept inside it, key consumption, the blurred and tinted snapshot,
 * resizing and the bottom button row.
 */
#include "modal_support.h"

#include <ui/Modal.h>

using namespace uitest;

namespace
{
struct ModalFixture : public ::testing::Test
{
    // Declared first, so it is constructed before every other member and destroyed after all of
    // them.
    ScopedDisplayLock displayLock; // for the whole test, window re-creations included

    void SetUp() override
    {
        // The 800×600 size fixes the centred positions expected later. A 400×300 panel lands at
        // ((800−400)/2, (600−300)/2) = (200, 150).
        window = std::make_unique<TestWindow> (800, 600);
        field.setBounds (20, 20, 200, 30);
        window->addAndMakeVisible (field);
        ASSERT_TRUE (window->activate());
        // The field must own the focus before any show, because the tests expect a modal to record
        // it as the owner to restore.
        field.grabKeyboardFocus();
        ASSERT_TRUE (field.hasKeyboardFocus (false));
        modal.setSize (400, 300);
    }

    void TearDown() override
    {
        // Both modals are hidden before the window goes, so no wrapper is still attached to a
        // destroyed parent. Hiding a modal that is not shown is harmless, as a later test shows.
        modal.hide();
        second.hide();
        window.reset();
    }

    std::unique_ptr<TestWindow> window;
    FocusBox field { "field" };
    Tavro::Modal modal;
    Tavro::Modal second;
};

// Passes keys on, as the dialog does, so that Tab reaches the focus traversal.
struct PassingModal : public Tavro::Modal
{
    // Returning false passes the key up to the parent. A plain Modal consumes every key instead.
    bool keyPressed (const juce::KeyPress&) override { return false; }
};
} // namespace

TEST_F (ModalFixture, ShowsOverParentAndGivesFocusBackToTheFieldThatHadIt)
{
    modal.show (*window);

    EXPECT_EQ (modal.wrapper.getParentComponent(), window.get());
    // Being the last child puts the wrapper above every other child of the window.
    EXPECT_EQ (window->getChildren().getLast(), &modal.wrapper);
    EXPECT_EQ (modal.wrapper.getBounds(), window->getLocalBounds());
    EXPECT_EQ (modal.getBounds(), juce::Rectangle<int> (200, 150, 400, 300));
    EXPECT_EQ (focused(), &modal);
    EXPECT_TRUE (Tavro::Modal::getOpenModals().contains (&modal));

    modal.hide();

    EXPECT_EQ (focused(), &field);
    EXPECT_EQ (modal.parent, nullptr);
    EXPECT_EQ (modal.wrapper.getParentComponent(), nullptr);
    // Hiding releases the blurred copy of the parent, not just the wrapper.
    EXPECT_FALSE (modal.wrapper.snapshot.isValid());
    EXPECT_FALSE (Tavro::Modal::getOpenModals().contains (&modal));
}

TEST_F (ModalFixture, FocusThatLandsBehindTheShownPanelComesBack)
{
    modal.show (*window);
    ASSERT_EQ (focused(), &modal);

    // As the window does when it is activated again and restores the component that had the focus.
    field.grabKeyboardFocus();
    // The panel takes the focus back in a later turn, not at once, so the check pumps messages for
    // up to 2000 ms.
    EXPECT_TRUE (pumpUntil ([this] { return focused() == &modal; }, 2000)) << "focus stays behind the panel";

    // Hidden, the panel no longer holds on to the focus.
    modal.hide();
    field.grabKeyboardFocus();
    // Draining the posted calls runs any late reclaim first. Without it, the expectation below
    // could pass before a reclaim had a chance to steal the focus.
    ASSERT_TRUE (tavrotest::drainPostedCalls()); // the focus change is announced in a later turn
    EXPECT_EQ (focused(), &field);
}

TEST_F (ModalFixture, FocusThatTheWindowTakesItselfComesBackToThePanel)
{
    // A panel shown while another window (a folder chooser) was active: when this window is active again
    // it focuses itself, having no component of its own to restore. Return must still reach the panel.
    window->setWantsKeyboardFocus (true);
    modal.show (*window);
    ASSERT_EQ (focused(), &modal);

    // The window takes the focus itself, so no component of its own holds it.
    window->grabKeyboardFocus();
    EXPECT_TRUE (pumpUntil ([this] { return focused() == &modal; }, 2000)) << "the window kept the focus";

    // Hidden, the panel leaves the window alone.
    modal.hide();
    window->grabKeyboardFocus();
    ASSERT_TRUE (tavrotest::drainPostedCalls()); // the focus change is announced in a later turn
    EXPECT_EQ (focused(), window.get());
}

TEST_F (ModalFixture, FieldDeletedWhileShownLeavesNothingFocused)
{
    auto doomed = std::make_unique<FocusBox>();
    doomed->setBounds (300, 20, 100, 30);
    window->addAndMakeVisible (*doomed);
    // This component holds the focus when the panel is shown, so it becomes the owner to restore,
    // and it is then deleted while the panel is up.
    doomed->grabKeyboardFocus();

    modal.show (*window);
    doomed.reset();
    modal.hide();

    // The owner is held by a reference that empties on deletion, so hide has nothing to restore
    // and focuses nothing.
    EXPECT_EQ (focused(), nullptr);
}

TEST_F (ModalFixture, StackedModalsRestoreFocusOnlyFromTheFirst)
{
    modal.show (*window);
    second.setSize (200, 100);
    second.show (*window);

    EXPECT_EQ (focused(), &second);
    // The second panel took the focus from the first panel, so it records no owner. Only the first
    // panel remembers the field.
    EXPECT_EQ (second.focusOwner.get(), nullptr);
    EXPECT_EQ (modal.focusOwner.get(), &field);

    second.hide();

    // The first panel is still shown: the focus stays in its layer, never behind it.
    EXPECT_EQ (focused(), &modal);
    EXPECT_EQ (modal.focusOwner.get(), &field);

    modal.hide();
    EXPECT_EQ (focused(), &field);
}

TEST_F (ModalFixture, TabNeverLeavesTheShownPanel)
{
    // This local hides the fixture's modal. TearDown then hides the unshown fixture modal, which
    // does nothing.
    PassingModal modal;
    modal.setSize (400, 300);
    FocusBox a ("a"), b ("b");
    a.setBounds (20, 200, 100, 30);
    b.setBounds (200, 200, 100, 30);
    modal.addAndMakeVisible (a);
    modal.addAndMakeVisible (b);

    FocusBox behind ("behind");
    behind.setBounds (600, 500, 50, 20);
    window->addAndMakeVisible (behind);
    // The component behind the panel is a focus target of the window that Tab must never reach.
    behind.toBack();

    modal.show (*window);
    ASSERT_EQ (focused(), &modal);

    juce::Array<juce::Component*> visited;
    // Eight presses is more than the three targets (panel, a, b), so the traversal wraps round at
    // least twice.
    for (int i = 0; i < 8; ++i)
    {
        pressKey (*window, juce::KeyPress (juce::KeyPress::tabKey));
        visited.add (focused());
        ASSERT_NE (focused(), nullptr);
        EXPECT_TRUE (focused() == &modal || modal.isParentOf (focused())) << "step " << i;
    }
    EXPECT_TRUE (visited.contains (&a));
    EXPECT_TRUE (visited.contains (&b));

    for (int i = 0; i < 5; ++i)
    {
        pressKey (*window, juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0));
        EXPECT_TRUE (focused() == &modal || modal.isParentOf (focused())) << "back step " << i;
    }

    // The component behind received no key while the panel was shown.
    EXPECT_EQ (behind.keys, 0);
    modal.hide();
    // The panel holds a and b as children, so they are removed before the locals go out of scope.
    modal.removeChildComponent (&a);
    modal.removeChildComponent (&b);
}

TEST_F (ModalFixture, TabOnAPanelWithoutFocusableChildrenStaysOnIt)
{
    FocusBox behind ("behind");
    behind.setBounds (600, 500, 50, 20);
    window->addAndMakeVisible (behind);

    PassingModal passing;
    passing.setSize (400, 300);
    passing.show (*window);
    for (int i = 0; i < 3; ++i)
    {
        pressKey (*window, juce::KeyPress (juce::KeyPress::tabKey));
        EXPECT_EQ (focused(), &passing);
        pressKey (*window, juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0));
        EXPECT_EQ (focused(), &passing);
    }
    passing.hide();

    // A plain modal consumes Tab itself.
    modal.show (*window);
    // pressKey reports whether some component consumed the key. A plain modal consumes Tab and
    // keeps the focus.
    EXPECT_TRUE (pressKey (*window, juce::KeyPress (juce::KeyPress::tabKey)));
    EXPECT_EQ (focused(), &modal);
}

TEST_F (ModalFixture, EveryKeyReachingAPlainModalIsConsumed)
{
    modal.show (*window);
    for (auto key : { juce::KeyPress ('a'), juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::escapeKey) })
    {
        // The key is checked twice: once called directly on the panel, and once sent through the
        // window, so it never reaches the field.
        EXPECT_TRUE (modal.keyPressed (key));
        EXPECT_TRUE (pressKey (*window, key));
    }
    EXPECT_EQ (field.keys, 0);
}

TEST_F (ModalFixture, ShowReplacesATintSetBeforehand)
{
    modal.setBackgroundBlur (juce::Colours::red, 3);
    modal.show (*window);

    // The tint and radius set before show are replaced by the values show applies.
    EXPECT_EQ (modal.wrapper.tint, juce::Colour (0x80303038));
    EXPECT_EQ (modal.wrapper.blurRadius, 20);
    EXPECT_TRUE (modal.wrapper.snapshot.isValid());
}

TEST_F (ModalFixture, SnapshotIsBlurredAndTinted)
{
    // Left half black, right half white: a blurred snapshot has no sharp edge between them.
    window->paintHook = [] (juce::Graphics& g)
    {
        g.setColour (juce::Colours::black);
        g.fillRect (0, 0, 400, 600);
        g.setColour (juce::Colours::white);
        g.fillRect (400, 0, 400, 600);
    };
    window->repaint();
    field.setVisible (false);

    modal.show (*window);
    const auto& snap = modal.wrapper.snapshot;
    ASSERT_TRUE (snap.isValid());
    EXPECT_EQ (snap.getWidth(), 800);
    EXPECT_EQ (snap.getHeight(), 600);

    // Far from the edge: the tint over white and over black (0x80303038 is half-transparent).
    const auto white = snap.getPixelAt (700, 300);
    const auto black = snap.getPixelAt (100, 300);
    // Worked through the formula: tint over white gives (255·127 + 48·128)/255 = 38529/255 ≈ 151,
    // and tint over black gives 6144/255 ≈ 24.
    EXPECT_NEAR (white.getRed(), (255 * 127 + 48 * 128) / 255, 3);
    EXPECT_NEAR (black.getRed(), (48 * 128) / 255, 3);
    EXPECT_GT (white.getBlue(), white.getRed());

    // At the edge the values ramp: pixels two either side differ from both plain levels.
    const auto left = snap.getPixelAt (396, 300).getRed();
    const auto right = snap.getPixelAt (403, 300).getRed();
    EXPECT_GT (left, black.getRed() + 10);
    EXPECT_LT (right, white.getRed() - 10);
    // The blurred ramp rises from the black side to the white side.
    EXPECT_LT (left, right);
}

TEST_F (ModalFixture, WrapperDrawsTheSnapshotAndASoftShadowUnderThePanel)
{
    window->colour = juce::Colours::white;
    window->repaint();
    field.setVisible (false);
    modal.show (*window);

    // The wrapper is rendered with the panel over it, so the shadow shows in the image.
    const auto image = modal.wrapper.createComponentSnapshot (modal.wrapper.getLocalBounds(), false);
    const auto far = image.getPixelAt (10, 10);
    // The point (10,10) lies far from the panel, so it is the plain tint over white, about 151.
    EXPECT_NEAR (far.getRed(), (255 * 127 + 48 * 128) / 255, 3);

    // Under the panel's bottom edge (the shadow is offset 10 px down) the layer is darker, and it
    // fades out further away.
    const auto nearShadow = image.getPixelAt (400, 455).getRed();
    const auto farShadow = image.getPixelAt (400, 540).getRed();
    EXPECT_LT (nearShadow, far.getRed() - 20);
    EXPECT_LT (nearShadow, farShadow);
}

TEST_F (ModalFixture, OpaqueTintMeansAPlainLayerWithoutSnapshot)
{
    modal.show (*window);
    // The tint is changed after show. Its alpha is ff, fully opaque, so the resize that follows
    // rebuilds the layer with no snapshot at all.
    modal.setBackgroundBlur (juce::Colour (0xff102030), 5);
    window->setSize (700, 500);

    EXPECT_FALSE (modal.wrapper.snapshot.isValid());
    const auto image = modal.wrapper.createComponentSnapshot (modal.wrapper.getLocalBounds(), false);
    // With no snapshot, the layer's pixel is exactly the tint.
    EXPECT_EQ (image.getPixelAt (5, 5), juce::Colour (0xff102030));
}

TEST_F (ModalFixture, TintSetAfterShowIsUsedAtTheNextResize)
{
    modal.show (*window);
    // A fully transparent tint with radius 0 leaves the snapshot as the window's plain white after
    // the next resize.
    modal.setBackgroundBlur (juce::Colour (0x00000000), 0);
    window->colour = juce::Colours::white;
    field.setVisible (false);
    window->setSize (700, 500);

    ASSERT_TRUE (modal.wrapper.snapshot.isValid());
    EXPECT_EQ (modal.wrapper.snapshot.getPixelAt (10, 10), juce::Colours::white);
}

TEST_F (ModalFixture, ParentResizeKeepsLayerCoveringPanelCentredAndFocus)
{
    FocusBox inner;
    inner.setBounds (10, 10, 50, 20);
    modal.addAndMakeVisible (inner);
    modal.show (*window);
    inner.grabKeyboardFocus();

    window->setSize (1000, 700);
    EXPECT_EQ (modal.wrapper.getBounds(), juce::Rectangle<int> (0, 0, 1000, 700));
    // Centred in the new window size: ((1000−400)/2, (700−300)/2) = (300, 200).
    EXPECT_EQ (modal.getBounds(), juce::Rectangle<int> (300, 200, 400, 300));
    EXPECT_EQ (modal.wrapper.snapshot.getWidth(), 1000);
    EXPECT_EQ (focused(), &inner);

    const auto* pixels = modal.wrapper.snapshot.getPixelData();
    // Moving the window keeps its size, so the snapshot's pixel buffer is not rebuilt. The same
    // data pointer shows this.
    window->setTopLeftPosition (150, 120);
    EXPECT_EQ (modal.wrapper.snapshot.getPixelData(), pixels);
    EXPECT_EQ (modal.wrapper.getBounds(), juce::Rectangle<int> (0, 0, 1000, 700));

    modal.removeChildComponent (&inner);
}

TEST_F (ModalFixture, ShowingTwiceRegistersOnceAndHideOnAHiddenModalIsHarmless)
{
    modal.show (*window);
    modal.show (*window);
    EXPECT_EQ (Tavro::Modal::getOpenModals().size(), 1);
    // The wrapper is still the topmost child after the second show, not added twice.
    EXPECT_EQ (window->getIndexOfChildComponent (&modal.wrapper), window->getNumChildComponents() - 1);

    modal.hide();
    modal.hide();
    EXPECT_FALSE (modal.isVisible());
    EXPECT_TRUE (Tavro::Modal::getOpenModals().isEmpty());
}

TEST_F (ModalFixture, ZeroSizedParentGivesNoSnapshot)
{
    juce::Component empty;
    window->addAndMakeVisible (empty);
    // A default juce::Component is 0×0, which leaves no area to capture.
    modal.show (empty);
    EXPECT_FALSE (modal.wrapper.snapshot.isValid());
    modal.hide();
}

TEST_F (ModalFixture, IsADialogWindowForAccessibility)
{
    const auto handler = modal.createAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::dialogWindow);
    // The modal carries this property as false.
    EXPECT_FALSE (modal.getProperties()["enableFocusHighlighter"]);
}

//==============================================================================
namespace
{
// One layout case: the content width and button count in, and the expected x and width of the row
// out.
struct RowCase
{
    int contentWidth, numButtons;
    int rowX, rowWidth;
};
} // namespace

TEST (ModalButtonRow, RowWidthAndPlacementFollowTheContentArea)
{
    // The expected values match buttons 166 wide with gaps of 11. For example, 3·166 + 2·11 = 520,
    // centred at (600−520)/2 = 40. For four buttons the row is 697, placed at (800−697)/2 = 51.5,
    // which becomes 51.
    const RowCase cases[] = {
        { 600, 3, 40, 520 },   // room enough: centred
        { 300, 3, 0, 300 },    // narrower: the row takes the content width
        { 166, 1, 0, 166 },
        { 500, 1, 167, 166 },
        { 800, 4, 51, 697 },
    };

    for (const auto& c : cases)
    {
        const auto row = Tavro::getModalButtonRow ({ 0, 0, c.contentWidth, 200 }, c.numButtons, 29);
        EXPECT_EQ (row.getX(), c.rowX) << c.contentWidth << "/" << c.numButtons;
        EXPECT_EQ (row.getWidth(), c.rowWidth) << c.contentWidth << "/" << c.numButtons;
        EXPECT_EQ (row.getHeight(), 29);
        // The row always sits on the bottom of the area it is given.
        EXPECT_EQ (row.getBottom(), 200);
    }

    // An area only 20 tall clips the row's height from 29 to 20.
    EXPECT_EQ (Tavro::getModalButtonRow ({ 0, 0, 600, 20 }, 2, 29).getHeight(), 20);
}

TEST_F (ModalFixture, ButtonsAreLaidOutInARowAlongTheBottom)
{
    juce::TextButton b1 ("one"), b2 ("two"), b3 ("three");
    for (auto* b : { &b1, &b2, &b3 })
    {
        b->setSize (0, 29);
        modal.addAndMakeVisible (b);
        modal.buttons.push_back (b);
    }

    // The bounds imply a border of 60. The bottom is 400 − 60 = 340 = 311 + 29, and b1's x is 60 +
    // (600−520)/2 = 100.
    modal.setSize (720, 400); // content 600 wide
    EXPECT_EQ (b1.getBounds(), juce::Rectangle<int> (100, 311, 166, 29));
    EXPECT_EQ (b2.getBounds(), juce::Rectangle<int> (277, 311, 166, 29));
    EXPECT_EQ (b3.getBounds(), juce::Rectangle<int> (454, 311, 166, 29));
    EXPECT_FALSE (b1.getProperties()["defaultButton"]);
    EXPECT_FALSE (b2.getProperties()["defaultButton"]);
    // Only the last button in the list is marked as the default.
    EXPECT_TRUE (b3.getProperties()["defaultButton"]);

    modal.setSize (420, 400); // content 300 wide: the buttons shrink evenly
    // Content 300 wide is narrower than 520, so the row fills the content exactly, from 60 to 360.
    EXPECT_EQ (b1.getX(), 60);
    EXPECT_EQ (b3.getRight(), 360);
    EXPECT_LE (std::abs (b1.getWidth() - b3.getWidth()), 1);
    EXPECT_LE (std::abs (b1.getWidth() - b2.getWidth()), 1);

    modal.uniformBorder = 36;
    modal.setSize (421, 401);
    EXPECT_EQ (b1.getBottom(), 401 - 36);
    // With a border of 36 the content is 349 wide, still narrower than 520, so the row starts
    // right at the border.
    EXPECT_EQ (b1.getX(), 36);

    for (auto* b : { &b1, &b2, &b3 })
        modal.removeChildComponent (b);
    // The vector holds raw pointers to these stack buttons, so it is emptied before they go out of
    // scope.
    modal.buttons.clear();
}

TEST_F (ModalFixture, WithoutButtonsResizedOnlyCentres)
{
    modal.show (*window);
    modal.setSize (300, 200);
    // Without buttons, setSize only re-centres the panel: ((800−300)/2, (600−200)/2) = (250, 200).
    EXPECT_EQ (modal.getBounds(), juce::Rectangle<int> (250, 200, 300, 200));
}
