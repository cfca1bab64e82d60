#include "modal_support.h"

#include <ui/FocusHighlighter.h>
#include <ui/GridView.h>
#include <ui/KeyboardNavigation.h>
#include <ui/LookAndFeel.h>
#include <ui/Modal.h>

using namespace uitest;

namespace
{
struct FocusFixture : public ::testing::Test
{
    ScopedDisplayLock displayLock;

    void SetUp() override
    {
        window = std::make_unique<TestWindow> (600, 400);
        window->setLookAndFeel (&laf);
        first.setBounds (50, 50, 100, 30);
        second.setBounds (50, 150, 100, 30);
        editor.setBounds (50, 250, 200, 30);
        window->addAndMakeVisible (first);
        window->addAndMakeVisible (second);
        window->addAndMakeVisible (editor);
        ASSERT_TRUE (window->activate());
    }

    void TearDown() override
    {
        highlighter.reset();
        window->setLookAndFeel (nullptr);
        window.reset();
    }

    Tavro::LookAndFeel laf;
    std::unique_ptr<TestWindow> window;
    FocusBox first { "first" }, second { "second" };
    juce::TextEditor editor;
    std::unique_ptr<Tavro::FocusHighlighter> highlighter = std::make_unique<Tavro::FocusHighlighter>();
};
// The desktop reports focus changes asynchronously.
void focusOn (juce::Component& c)
{
    c.grabKeyboardFocus();
    tavrotest::drainPostedCalls();
}
} // namespace

TEST (FocusRing, BoundsFollowTheProperties)
{
    struct Case
    {
        int focus, left, right, top, bottom;
        juce::Rectangle<int> expected;
    };

    const juce::Rectangle<int> r (100, 100, 50, 20);
    const Case cases[] = {
        { 3, 0, 0, 0, 0, { 89, 89, 72, 42 } },
        { 0, 0, 0, 0, 0, { 92, 92, 66, 36 } },       // 8 px larger on every side
        { 3, 5, 0, 0, 0, { 84, 89, 77, 42 } },       // only the left edge moves out
        { 3, 0, 4, 2, 6, { 89, 87, 76, 50 } },
        { -60, 0, 0, 0, 0, { 152, 152, 0, 0 } },     // sizes never go below 0
        { 3, 0, -100, 0, 0, { 89, 89, 0, 42 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Tavro::FocusHighlighter::getRingBounds (r, c.focus, c.left, c.right, c.top, c.bottom), c.expected)
            << c.focus << " " << c.left << " " << c.right << " " << c.top << " " << c.bottom;
}

TEST_F (FocusFixture, FramesTheFocusedComponentAndFollowsIt)
{
    focusOn (first);
    EXPECT_EQ (highlighter->getParentComponent(), window.get());
    EXPECT_TRUE (highlighter->isVisible());
    EXPECT_EQ (highlighter->getBounds(), juce::Rectangle<int> (39, 39, 122, 52));
    EXPECT_EQ (window->getChildren().getLast(), highlighter.get());
    bool self = true, children = true;
    highlighter->getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self || children);

    first.setTopLeftPosition (60, 70);
    EXPECT_EQ (highlighter->getBounds(), juce::Rectangle<int> (49, 59, 122, 52));

    second.getProperties().set ("focusLeft", 5);
    focusOn (second);
    EXPECT_EQ (highlighter->getBounds(), juce::Rectangle<int> (34, 139, 127, 52));
    EXPECT_EQ (highlighter->followed.get(), &second);

    // The previously followed component no longer moves the ring.
    first.setTopLeftPosition (10, 10);
    EXPECT_EQ (highlighter->getBounds(), juce::Rectangle<int> (34, 139, 127, 52));
}

TEST_F (FocusFixture, NoRingForEditorsModalsOptionsOrDisabledProperty)
{
    focusOn (editor);
    EXPECT_FALSE (highlighter->isVisible());

    first.setName ("Options");
    focusOn (first);
    EXPECT_FALSE (highlighter->isVisible());

    second.getProperties().set ("enableFocusHighlighter", false);
    focusOn (second);
    EXPECT_FALSE (highlighter->isVisible());

    Tavro::Modal modal;
    modal.setSize (200, 100);
    modal.show (*window);
    tavrotest::drainPostedCalls();
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &modal);
    EXPECT_FALSE (highlighter->isVisible());
    modal.hide();

    // The window's content, which takes the focus when nothing in it has it: a ring would frame the
    // whole window.
    FocusBox content { "content" };
    content.setBounds (window->getLocalBounds());
    window->addAndMakeVisible (content);
    focusOn (content);
    ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), &content);
    EXPECT_FALSE (highlighter->isVisible());
    window->removeChildComponent (&content);
}

TEST_F (FocusFixture, RingLivesInTheViewportAndMovesWithScrolling)
{
    juce::Viewport viewport;
    juce::Component list;
    FocusBox row { "row" };
    list.setSize (200, 1000);
    row.setBounds (10, 300, 150, 30);
    list.addAndMakeVisible (row);
    viewport.setViewedComponent (&list, false);
    viewport.setBounds (300, 20, 250, 300);
    window->addAndMakeVisible (viewport);

    focusOn (row);
    EXPECT_EQ (highlighter->getParentComponent(), &viewport);
    const auto before = highlighter->getBounds();
    EXPECT_EQ (before, juce::Rectangle<int> (-1, 289, 172, 52));

    viewport.setViewPosition (0, 100);
    EXPECT_EQ (highlighter->getBounds(), before.translated (0, -100));

    highlighter.reset();   // before the viewport it lives in
}

TEST_F (FocusFixture, HidingTheFocusedComponentHidesTheRing)
{
    focusOn (first);
    ASSERT_TRUE (highlighter->isVisible());

    first.setVisible (false);
    tavrotest::drainPostedCalls();
    EXPECT_FALSE (highlighter->isVisible() && highlighter->followed.get() == &first);
}

TEST_F (FocusFixture, DisabledHighlighterFreezesAndReevaluatesWhenEnabled)
{
    focusOn (first);
    const auto frozen = highlighter->getBounds();

    highlighter->setEnabled (false);
    focusOn (second);
    EXPECT_EQ (highlighter->getBounds(), frozen);

    highlighter->setEnabled (true);
    EXPECT_EQ (highlighter->getBounds(), juce::Rectangle<int> (39, 139, 122, 52));
}

TEST_F (FocusFixture, DrawsOnlyTheKitRingInItsColour)
{
    focusOn (first);
    const auto ringImage = [this]
    {
        return tavrotest::render (highlighter->getWidth(), highlighter->getHeight(),
                                  [this] (juce::Graphics& g) { highlighter->paint (g); });
    };

    // The kit's ring: 2 px at 8 px inside the bounds, 3 to 1 px outside the component.
    auto image = ringImage();
    const int midY = highlighter->getHeight() / 2;
    EXPECT_TRUE (tavrotest::coloursClose (image.getPixelAt (9, midY), juce::Colours::cornflowerblue, 40));
    EXPECT_EQ (tavrotest::countVisible (image, { 0, midY, 7, 1 }), 0);
    EXPECT_EQ (tavrotest::countVisible (image, { 14, 14, highlighter->getWidth() - 28, highlighter->getHeight() - 28 }), 0);

    // Another look-and-feel draws no ring.
    juce::LookAndFeel_V4 plain;
    window->setLookAndFeel (&plain);
    image = ringImage();
    EXPECT_EQ (tavrotest::countVisible (image, image.getBounds()), 0);
    window->setLookAndFeel (&laf);

    highlighter->setEnabled (false);
    image = ringImage();
    EXPECT_EQ (tavrotest::countVisible (image, image.getBounds()), 0);
}

// What nobody can see (wholly transparent, through itself or a parent, or of no size) takes no Tab stop
// and gets no ring: a ring there frames whatever lies under it.
TEST_F (FocusFixture, WhatIsNotSeenTakesNoTabStopAndNoRing)
{
    juce::Component holder;
    FocusBox hidden { "hidden" };
    holder.setBounds (50, 100, 100, 30);
    hidden.setBounds (holder.getLocalBounds());
    holder.addAndMakeVisible (hidden);
    window->addAndMakeVisible (holder);

    const struct
    {
        const char* what;
        std::function<void (bool)> apply;
    } cases[] = {
        { "transparent", [&] (bool on) { hidden.setAlpha (on ? 0.0f : 1.0f); } },
        { "in a transparent parent", [&] (bool on) { holder.setAlpha (on ? 0.0f : 1.0f); } },
        { "of no size", [&] (bool on) { hidden.setSize (on ? 0 : 100, 30); } },
    };

    Tavro::SeenFocusTraverser traverser;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.apply (false);
        EXPECT_EQ (traverser.getNextComponent (&first), &hidden) << "seen, it is the next stop";

        c.apply (true);
        EXPECT_EQ (traverser.getNextComponent (&first), &second);
        EXPECT_EQ (traverser.getPreviousComponent (&second), &first);
        const auto all = traverser.getAllComponents (window.get());
        EXPECT_EQ (std::count (all.begin(), all.end(), &hidden), 0);

        focusOn (hidden);
        EXPECT_FALSE (highlighter->isVisible());
        c.apply (false);
    }

    window->removeChildComponent (&holder);
}

// Space presses the focused button as Return does; it is left to others on anything else.
TEST_F (FocusFixture, SpacePressesTheFocusedButton)
{
    juce::TextButton button ("press");
    int clicks = 0;
    button.onClick = [&] { ++clicks; };
    button.setBounds (300, 50, 100, 30);
    window->addAndMakeVisible (button);

    // A press clicks as Return's does, in a later turn of the message loop.
    focusOn (button);
    EXPECT_TRUE (Tavro::pressFocusedButtonOnSpace (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_TRUE (pumpUntil ([&] { return clicks == 1; }));

    EXPECT_FALSE (Tavro::pressFocusedButtonOnSpace (juce::KeyPress (juce::KeyPress::spaceKey, juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_FALSE (Tavro::pressFocusedButtonOnSpace (juce::KeyPress ('a')));
    button.setEnabled (false);
    EXPECT_FALSE (Tavro::pressFocusedButtonOnSpace (juce::KeyPress (juce::KeyPress::spaceKey)));

    focusOn (first);
    EXPECT_FALSE (Tavro::pressFocusedButtonOnSpace (juce::KeyPress (juce::KeyPress::spaceKey))) << "not a button";
    tavrotest::drainPostedCalls();
    EXPECT_EQ (clicks, 1);
    window->removeChildComponent (&button);
}

namespace
{
// A 200 x 300 view on a 1000 px column whose top 60 rows are covered (fadeStart 40, fadeHeight 20) by a
// header that stays on top, as a page's header covers the cards that scroll under it.
struct CoveredViewFixture : public FocusFixture
{
    void SetUp() override
    {
        FocusFixture::SetUp();
        column.setSize (200, 1000);
        header.setBounds (0, 0, 200, 40);
        header.setAlwaysOnTop (true);
        headerButton.setBounds (10, 5, 50, 20);
        header.addAndMakeVisible (headerButton);
        column.addAndMakeVisible (header);
        column.addAndMakeVisible (box);
        viewport.setScrollBarsShown (false, false);
        viewport.getProperties().set ("fadeStart", 40);
        viewport.setViewedComponent (&column, false);
        viewport.setBounds (300, 50, 200, 300);
        window->addAndMakeVisible (viewport);
    }

    void TearDown() override
    {
        highlighter.reset();   // before the viewport it lives in
        window->removeChildComponent (&viewport);
        FocusFixture::TearDown();
    }

    juce::Viewport viewport;
    juce::Component column, header;
    juce::TextButton headerButton { "header" }, box { "box" };
};
} // namespace

// Brought into view, a component moves the least distance that shows it with its ring (11 px around it)
// clear of the covered rows; one that does not fit shows its top. What lies wholly outside the clear
// area, or under the cover, is not seen; the covering header itself is.
TEST_F (CoveredViewFixture, ScrollIntoViewMovesTheLeastAndOnlyWhatTheViewShowsIsSeen)
{
    EXPECT_EQ (Tavro::getCoveredTop (viewport), 60);

    struct Case
    {
        const char* what;
        int viewY;
        juce::Rectangle<int> bounds;
        bool seenBefore;
        int viewYAfter;
    };

    const Case cases[] = {
        { "wholly in the clear area: no move", 0, { 20, 100, 100, 30 }, true, 0 },
        { "wholly below: its ring's bottom at the view's", 0, { 20, 500, 100, 30 }, false, 541 - 300 },
        { "partly below", 0, { 20, 280, 100, 30 }, true, 321 - 300 },
        { "above: its ring's top at the cover's edge", 500, { 20, 450, 100, 30 }, false, 439 - 60 },
        { "under the cover only", 500, { 20, 530, 100, 30 }, false, 519 - 60 },
        { "taller than the clear area: its top", 0, { 20, 400, 100, 280 }, false, 400 - 60 },
        { "its ring wider than the view: the ring's bottom still shows", 0, { 5, 500, 190, 30 }, false, 541 - 300 },
        { "at the end: as far as the column goes", 0, { 20, 960, 100, 40 }, false, 700 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        box.setBounds (c.bounds);
        viewport.setViewPosition (0, c.viewY);
        EXPECT_EQ (Tavro::isSeen (box), c.seenBefore);
        EXPECT_TRUE (Tavro::isSeenOnceInView (box));

        Tavro::scrollIntoView (box);
        EXPECT_EQ (viewport.getViewPositionY(), c.viewYAfter);
        EXPECT_TRUE (Tavro::isSeen (box));
        EXPECT_TRUE (Tavro::isSeen (headerButton) == (viewport.getViewPositionY() < 25)) << "the header scrolls with the column here";
    }

    // The header stays on top: in the covered rows it is seen, and bringing it into view moves nothing.
    viewport.setViewPosition (0, 0);
    EXPECT_TRUE (Tavro::isSeen (headerButton));
    Tavro::scrollIntoView (headerButton);
    EXPECT_EQ (viewport.getViewPositionY(), 0);

    // A focus handed to the column (its holder hidden) goes to what is seen, not to the first stop
    // scrolled away, which would scroll the view back.
    box.setBounds (20, 600, 100, 30);
    viewport.setViewPosition (0, 500);
    Tavro::SeenFocusTraverser traverser;
    EXPECT_EQ (traverser.getAllComponents (&column).front(), &headerButton);
    EXPECT_EQ (traverser.getDefaultComponent (&column), &box);
}

// A key acts only on what is seen, and the ring shows only there: the focused button scrolled away takes
// no Space and no Return (which a button handles itself) and has no ring; partly back in view, it has all.
TEST_F (CoveredViewFixture, KeysAndTheRingFollowWhatTheViewShows)
{
    Tavro::UnseenKeyGuard guard;
    int clicks = 0;
    box.onClick = [&] { ++clicks; };
    box.setBounds (20, 400, 100, 30);
    viewport.setViewPosition (0, 200);
    focusOn (box);
    ASSERT_EQ (focused(), &box);
    ASSERT_TRUE (highlighter->isVisible());

    const juce::KeyPress space (juce::KeyPress::spaceKey), enter (juce::KeyPress::returnKey);
    const juce::KeyPress shiftEnter (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0);

    viewport.setViewPosition (0, 0);
    EXPECT_FALSE (Tavro::pressFocusedButtonOnSpace (space));
    EXPECT_TRUE (pressKey (*window, enter)) << "taken, to do nothing";
    EXPECT_TRUE (pressKey (*window, shiftEnter));
    EXPECT_FALSE (highlighter->isVisible());

    // A click is posted: one that the keys above had made would arrive before those below.
    viewport.setViewPosition (0, 120);   // its top 10 rows in view
    EXPECT_TRUE (highlighter->isVisible());
    EXPECT_TRUE (Tavro::pressFocusedButtonOnSpace (space));
    EXPECT_TRUE (pressKey (*window, enter));
    EXPECT_TRUE (pumpUntil ([&] { return clicks == 2; }));
    tavrotest::drainPostedCalls();
    EXPECT_EQ (clicks, 2);

    // Keys that press nothing still pass a button out of view, and a text field out of view keeps Return.
    viewport.setViewPosition (0, 0);
    EXPECT_FALSE (Tavro::UnseenKeyGuard::swallows (juce::KeyPress (juce::KeyPress::tabKey), box));
    int returns = 0;
    editor.onReturnKey = [&] { ++returns; };
    editor.setBounds (20, 600, 100, 30);
    column.addAndMakeVisible (editor);
    focusOn (editor);
    ASSERT_FALSE (Tavro::isSeen (editor));
    EXPECT_TRUE (pressKey (*window, enter));
    EXPECT_TRUE (pumpUntil ([&] { return returns == 1; }));
}

namespace
{
// A grid of focusable buttons, three 100 px items a row (gap 10).
struct ButtonModel : public Tavro::GridViewModel
{
    int getNumItems() override { return 30; }

    juce::Component* refreshComponentForItem (int index, bool, juce::Component* existing) override
    {
        if (existing == nullptr)
            existing = new juce::TextButton (juce::String (index));

        existing->setSize (100, 100);
        return existing;
    }
};
} // namespace

// A Tab walk over a grid taller than its view stops on every item, and each is wholly in the view when it
// has the focus; the walk back with Shift+Tab brings them into view again from above.
TEST_F (FocusFixture, TabAndShiftTabBringEachGridItemIntoView)
{
    ButtonModel model;
    Tavro::GridView grid;
    grid.setWantsKeyboardFocus (false);
    grid.columnGap = grid.rowGap = 10;
    grid.setBounds (200, 20, 330 + grid.getLookAndFeel().getDefaultScrollbarWidth(), 250);
    grid.setModel (&model);
    window->addAndMakeVisible (grid);
    auto* view = grid.getViewport();

    const auto indexOf = [&] (juce::Component* c) -> int
    {
        for (int i = 0; i < model.getNumItems(); ++i)
            if (grid.getComponentForItem (i) == c)
                return i;
        return -1;
    };

    const auto walk = [&] (bool forwards)
    {
        std::vector<int> stops;

        for (int step = 0; step < 100; ++step)
        {
            pressKey (*window, juce::KeyPress (juce::KeyPress::tabKey, forwards ? 0 : juce::ModifierKeys::shiftModifier, 0));
            const auto index = indexOf (focused());

            if (index < 0)
                break;

            stops.push_back (index);
            const auto area = grid.getComponentForItem (index)->getParentComponent()->getBounds();
            EXPECT_TRUE (view->getViewArea().contains (area)) << index << " at " << area.toString() << " view " << view->getViewArea().toString();
            EXPECT_TRUE (Tavro::isSeen (*focused())) << index;
        }

        return stops;
    };

    focusOn (*grid.getComponentForItem (0));
    const auto forwards = walk (true);
    ASSERT_EQ (forwards.size(), 29u);
    EXPECT_EQ (forwards.back(), 29);
    EXPECT_EQ (view->getViewArea().getBottom(), view->getViewedComponent()->getHeight()) << "the last row is in view";

    focusOn (*grid.getComponentForItem (29));
    const auto back = walk (false);
    ASSERT_EQ (back.size(), 29u);
    EXPECT_EQ (back.back(), 0);
    EXPECT_EQ (view->getViewPositionY(), 0);

    grid.setModel (nullptr);
    window->removeChildComponent (&grid);
}
