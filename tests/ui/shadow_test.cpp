// The drop shadow behind a component: geometry, stacking, visibility, lifetime, its look, and the
// popup menu windows that get one. Under Xvfb there is no compositor, so desktop shadows stay hidden
// and menus are opaque; no black box may appear.
#include "laf_support.h"

#include <ui/DesktopDropshadow.h>

using namespace laftest;

namespace
{
// Returns the first child of parent that is a shadow, or null; the shadow sits among the target's
// siblings, not inside the target.
Tavro::DesktopDropshadow* findShadow (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (auto* shadow = dynamic_cast<Tavro::DesktopDropshadow*> (child))
            return shadow;
    return nullptr;
}

// Counts shadows that are themselves desktop windows, to check that none are shown or left behind.
int countDesktopShadows()
{
    int n = 0;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (dynamic_cast<Tavro::DesktopDropshadow*> (desktop.getComponent (i)) != nullptr)
            ++n;
    return n;
}

// Each test gets a 200 x 100 target at (50, 60) inside a 400 x 300 parent, with a shadow attached.
struct ShadowFixture : public ::testing::Test
{
    void SetUp() override
    {
        parent.setLookAndFeel (&laf);
        parent.setSize (400, 300);
        target = std::make_unique<juce::Component>();
        target->setBounds (50, 60, 200, 100);
        parent.addAndMakeVisible (*target);
        // The test keeps no owner for the shadow: it goes away with its target, as
        // FollowsVisibilityAndDiesWithTheTarget checks, and shadow is only a non-owning pointer to
        // it.
        new Tavro::DesktopDropshadow (*target);
        shadow = findShadow (parent);
    }

    void TearDown() override
    {
        // Destroying the target first removes its shadow before the parent's LookAndFeel is
        // cleared.
        target.reset();
        parent.setLookAndFeel (nullptr);
    }

    Tavro::LookAndFeel laf;
    juce::Component parent;
    std::unique_ptr<juce::Component> target;
    Tavro::DesktopDropshadow* shadow = nullptr;
};
} // namespace

TEST_F (ShadowFixture, SitsElevenPixelsAroundAndDirectlyBehind)
{
    ASSERT_NE (shadow, nullptr);
    // 11 px on every side: 50 - 11 = 39 and 200 + 2 x 11 = 222, and the same for y and height.
    EXPECT_EQ (shadow->getBounds(), juce::Rectangle<int> (39, 49, 222, 122));
    // One index below the target means it is drawn just under the target.
    EXPECT_EQ (parent.getIndexOfChildComponent (shadow) + 1, parent.getIndexOfChildComponent (target.get()));
    EXPECT_TRUE (shadow->isVisible());
    bool clicksOnShadow = true, clicksOnChildren = true;
    // Neither the shadow nor its children take clicks, so whatever lies under the shadow stays
    // clickable.
    shadow->getInterceptsMouseClicks (clicksOnShadow, clicksOnChildren);
    EXPECT_FALSE (clicksOnShadow);
    EXPECT_FALSE (clicksOnChildren);

    target->setBounds (10, 20, 100, 50);
    // The shadow follows bounds changes, even to a negative x: 10 - 11 = -1 and 100 + 22 = 122.
    EXPECT_EQ (shadow->getBounds(), juce::Rectangle<int> (-1, 9, 122, 72));

    // Brought to the front, the target takes its shadow along.
    juce::Component other;
    parent.addAndMakeVisible (other);
    // A sibling added after the target would sit above it; after toFront, the shadow must still be
    // directly under the target.
    target->toFront (true);
    EXPECT_EQ (parent.getIndexOfChildComponent (shadow) + 1, parent.getIndexOfChildComponent (target.get()));
}

TEST_F (ShadowFixture, FollowsVisibilityAndDiesWithTheTarget)
{
    ASSERT_NE (shadow, nullptr);

    target->setVisible (false);
    EXPECT_FALSE (shadow->isVisible());
    target->setVisible (true);
    EXPECT_TRUE (shadow->isVisible());

    target.reset();
    // The parent is left with no children, so the shadow is removed, not just hidden.
    EXPECT_EQ (findShadow (parent), nullptr);
    EXPECT_EQ (parent.getNumChildComponents(), 0);
}

TEST_F (ShadowFixture, SoftDarkShapeInsideTenPixels)
{
    ASSERT_NE (shadow, nullptr);
    const auto image = snapshot (*shadow);
    ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 222, 122));

    // Black at alpha 0.5 in the middle, fading to nothing at the edges, symmetric.
    const auto centre = image.getPixelAt (111, 61);
    // 0.5 x 255 = 127.5, hence 128 within 2.
    EXPECT_NEAR (centre.getAlpha(), 128, 2);
    EXPECT_EQ (centre.getRed(), 0);
    EXPECT_LT (image.getPixelAt (0, 61).getAlpha(), 10);
    EXPECT_LT (image.getPixelAt (111, 0).getAlpha(), 10);
    // x = 11 is where the target's edge falls, 11 px into the shadow.
    EXPECT_GT (image.getPixelAt (11, 61).getAlpha(), 40);   // softened edge under the target's border
    EXPECT_LT (image.getPixelAt (11, 61).getAlpha(), 120);

    // Mirrored columns x and 221 - x must match on a grid sampled every 5 px across and every 7 px
    // down.
    for (int y = 0; y < 122; y += 7)
        for (int x = 0; x < 111; x += 5)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), image.getPixelAt (221 - x, y).getAlpha()) << x << "," << y;
}

TEST_F (ShadowFixture, DrawsNothingWithAnotherLookAndFeel)
{
    ASSERT_NE (shadow, nullptr);
    juce::LookAndFeel_V4 plain;
    shadow->setLookAndFeel (&plain);
    // With the stock JUCE LookAndFeel, not a single pixel of the shadow is visible.
    EXPECT_EQ (countVisible (snapshot (*shadow), shadow->getLocalBounds()), 0);
    shadow->setLookAndFeel (&laf);
}

TEST (ShadowDesktop, WithoutACompositorNoWindowShows)
{
    // These tests cover only the case with no compositor.
    if (juce::Desktop::canUseSemiTransparentWindows())
        GTEST_SKIP() << "the display has a compositor";

    Tavro::LookAndFeel laf;
    const auto shadowsBefore = countDesktopShadows();

    auto window = std::make_unique<juce::Component>();
    window->setLookAndFeel (&laf);
    window->setBounds (50, 60, 200, 100);
    window->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window->setVisible (true);

    // Ownership follows the window, as the count at the end checks.
    auto* shadow = new Tavro::DesktopDropshadow (*window);
    // Without semi-transparent windows the shadow neither shows nor joins the desktop, but its
    // bounds are still kept 11 px around the window.
    EXPECT_FALSE (shadow->canShow());
    EXPECT_FALSE (shadow->isVisible());
    EXPECT_FALSE (shadow->isOnDesktop());
    EXPECT_EQ (shadow->getBounds(), juce::Rectangle<int> (39, 49, 222, 122));

    window->setVisible (false);
    // Hiding the window and showing it again must not bring the shadow up.
    window->setVisible (true);
    EXPECT_FALSE (shadow->isVisible());

    window->setLookAndFeel (nullptr);
    window.reset();
    EXPECT_EQ (countDesktopShadows(), shadowsBefore);
}

TEST (ShadowMenu, MenuWindowsAreCleanWithoutACompositor)
{
    if (juce::Desktop::canUseSemiTransparentWindows())
        GTEST_SKIP() << "the display has a compositor";

    Tavro::LookAndFeel laf;

    juce::Component owner;
    owner.setLookAndFeel (&laf);
    owner.setBounds (100, 100, 300, 200);
    owner.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    owner.setVisible (true);

    juce::PopupMenu menu;
    menu.setLookAndFeel (&laf);
    menu.addItem (1, "First");
    // The second item is enabled and ticked, so the menu draws a tick as well as plain items and a
    // separator.
    menu.addItem (2, "Second", true, true);
    menu.addSeparator();
    menu.addItem (3, "Third");

    // The desktop count is taken before showing, so the end can wait until the menu window is
    // gone.
    const auto windowsBefore = juce::Desktop::getInstance().getNumComponents();
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&owner));

    juce::Component* menuWindow = nullptr;
    // Polls until a showing desktop window appears that is not the owner and not a shadow; if
    // several match, the last one found is taken.
    ASSERT_TRUE (pumpUntil ([&]
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != &owner && c->isShowing() && c->getWidth() > 0
                                                    && dynamic_cast<Tavro::DesktopDropshadow*> (c) == nullptr)
                menuWindow = c;
        return menuWindow != nullptr;
    }));

    // Opaque, with the menu colour up to its very corners.
    EXPECT_TRUE (menuWindow->isOpaque());
    EXPECT_EQ (countDesktopShadows(), 0);

    // A snapshot at scale 1 of the whole window, so the corner pixels are what the window itself
    // draws.
    const auto image = menuWindow->createComponentSnapshot (menuWindow->getLocalBounds(), false, 1.0f);
    const auto corner = image.getPixelAt (0, 0);
    EXPECT_EQ (corner.getAlpha(), 255);
    // A near-black corner would be the black box the header warns of.
    EXPECT_FALSE (coloursClose (corner, juce::Colours::black, 10));
    EXPECT_TRUE (coloursClose (image.getPixelAt (2, image.getHeight() / 2), juce::Colour (0xff212a30), 2));

    juce::PopupMenu::dismissAllActiveMenus();
    // Menus close asynchronously, so events are pumped until the desktop count is back to where it
    // was.
    EXPECT_TRUE (pumpUntil ([&] { return juce::Desktop::getInstance().getNumComponents() == windowsBefore; }));

    owner.removeFromDesktop();
    owner.setLookAndFeel (nullptr);
    menu.setLookAndFeel (nullptr);
}
