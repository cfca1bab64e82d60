#include "modal_support.h"

#include <ui/FocusHighlighter.h>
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
