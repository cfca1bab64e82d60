// Keys in scrolled pages, through the main window's own key handling: every stop the keys reach comes
// wholly into view (also between two controls of one settings row), a key acts on a card only once the
// user sees all of it, and a card that leaves the page by itself hands its focus to no other product.
#include "main_support.h"

#include <app/views/GUI_ContentArea.h>
#include <app/views/GUI_ExpHeader.h>
#include <app/views/GUI_PluginHeader.h>
#include <app/views/GUI_ProductCard.h>
#include <ui/FocusHighlighter.h>
#include <ui/KeyboardNavigation.h>

#include "support/ProductManagerTestAccess.h"

using namespace apptest;

namespace
{
const juce::KeyPress focusTab (juce::KeyPress::tabKey);
const juce::KeyPress focusBackTab (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0);
const juce::KeyPress focusSpace (juce::KeyPress::spaceKey);
const juce::KeyPress focusReturn (juce::KeyPress::returnKey);
const juce::KeyPress focusMenuKey (juce::KeyPress::F10Key, juce::ModifierKeys::shiftModifier, 0);

// Whether the window's focus ring is drawn.
bool ringShows (juce::Component& root)
{
    if (auto* ring = dynamic_cast<Tavro::FocusHighlighter*> (&root))
        return ring->isVisible();

    for (auto* child : root.getChildren())
        if (ringShows (*child))
            return true;

    return false;
}

juce::Component* focusedNow()
{
    return juce::Component::getCurrentlyFocusedComponent();
}

class MainFocus : public MainComponentFixture
{
protected:
    // Signed in from stored cookies, the catalogue in and its two family pages built.
    void makeSignedIn (int width, int height)
    {
        storeCookies();
        acceptAgreement();
        make (width, height);
        ASSERT_TRUE (pumpUntil ([&] { return main->familyPages.size() == 2; }, 60000));
    }

    // A key as the window takes it; what it posted (focus news, clicks) has run when this returns.
    bool key (const juce::KeyPress& k)
    {
        const auto taken = main->getPeer()->handleKeyPress (k);
        tavrotest::drainPostedCalls();
        return taken;
    }

    // VINTREL: the plug-in header, the expansions header and three cards, items 2 to 4.
    GUI_ContentArea& showVintrel()
    {
        EXPECT_TRUE (showPage (1));
        auto* page = dynamic_cast<GUI_ContentArea*> (main->familyPages[1]);
        EXPECT_NE (page, nullptr);
        EXPECT_TRUE (pumpUntil ([&] { return ! main->loadingScreen.isVisible() && cardAt (*page, 4) != nullptr; }, 60000));
        return *page;
    }

    static GUI_ProductCard* cardAt (GUI_ContentArea& page, int index)
    {
        return dynamic_cast<GUI_ProductCard*> (page.grid.getComponentForItem (index));
    }

    // The products' states come from checks that run after the catalogue is in.
    GUI_ProductCard* waitForCardOfferingADownload (GUI_ContentArea& page, std::initializer_list<int> indices)
    {
        GUI_ProductCard* found = nullptr;
        EXPECT_TRUE (pumpUntil ([&]
        {
            for (const auto index : indices)
                if (auto* card = cardAt (page, index); card != nullptr
                    && cardmodel::clickAction (card->readFacts(), false) == cardmodel::ClickAction::download)
                    return (found = card) != nullptr;
            return false;
        }, 60000));
        return found;
    }

    // Whether a product other than `except` is being fetched or waits for it.
    bool anotherProductIsBusy (int except)
    {
        for (auto* page : main->familyPages)
            for (auto& product : readPageProducts (context->productManager, page->getName()))
                if (product.id != except)
                    if (auto record = context->productManager.findProduct (product.id); record != nullptr && record->activity.load() != product::idle)
                        return true;

        return false;
    }
};
} // namespace

// In a window 560 px high the settings page is taller than its view: each Tab stop inside it, also the
// next control of the same row and the last toggle, is wholly in the view when it has the focus, and so
// is each stop on the way back.
TEST_F (MainFocus, EveryStopOnTheSettingsPageIsWhollyInView)
{
    makeSignedIn (1000, 560);
    ASSERT_TRUE (showPage (-2));
    auto* frame = dynamic_cast<GUI_SettingsFrame*> (main->settingsPage.get());
    ASSERT_NE (frame, nullptr);
    auto* view = frame->grid.getViewport();
    ASSERT_TRUE (pumpUntil ([&] { return view->getViewedComponent()->getHeight() > view->getHeight() + 100; }));

    Tavro::SeenFocusTraverser traverser;
    const auto stops = traverser.getAllComponents (frame);
    ASSERT_GT (stops.size(), 6u);
    auto* lastToggle = stops.back();
    ASSERT_NE (dynamic_cast<Tavro::IOSToggle*> (lastToggle), nullptr);
    ASSERT_FALSE (Tavro::isSeen (*lastToggle)) << "starts below the view";

    stops.front()->grabKeyboardFocus();
    tavrotest::drainPostedCalls();
    const auto walk = [&] (const juce::KeyPress& k, juce::Component* end)
    {
        int count = 0;

        for (int i = 0; i < 60 && focusedNow() != end; ++i)
        {
            key (k);
            auto* focused = focusedNow();
            ASSERT_NE (focused, nullptr);

            if (! frame->isParentOf (focused))
                continue;

            ++count;
            EXPECT_TRUE (Tavro::isWhollySeen (*focused)) << focused->getName() << " " << focused->getTitle() << " at "
                                                         << frame->getLocalArea (focused, focused->getLocalBounds()).toString();
        }

        EXPECT_EQ (focusedNow(), end);
        EXPECT_GE (count, 5);
    };

    walk (focusTab, lastToggle);
    walk (focusBackTab, stops.front());
}

// A card scrolled until only its name line shows below the header takes the first Space, Return or
// Shift+F10 only to come wholly into view; the next one acts. The header's buttons, reached by Shift+Tab
// from the cards, come into view with the version line above them.
TEST_F (MainFocus, AKeyOnACardHalfUnderTheHeaderFirstBringsItIntoView)
{
    makeSignedIn (520, 560);
    auto& page = showVintrel();
    auto* view = page.grid.getViewport();
    // The first card: the page scrolls far enough to leave only its name below the header.
    auto* card = waitForCardOfferingADownload (page, { 2 });
    ASSERT_NE (card, nullptr);
    const auto id = card->getProductId();
    const auto coveredTop = Tavro::getCoveredTop (*view);
    const auto cardTop = view->getViewedComponent()->getLocalPoint (card, juce::Point<int>()).getY();

    // Its lowest 40 rows (the name) in the clear area, or 18 rows.
    struct Case { const juce::KeyPress& key; int rowsInView; };
    const Case cases[] = { { focusSpace, 40 }, { focusReturn, 40 }, { focusMenuKey, 18 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key.getTextDescription());
        card->grabKeyboardFocus();
        tavrotest::drainPostedCalls();
        const auto wanted = cardTop + card->getHeight() - c.rowsInView - coveredTop;
        view->setViewPosition (0, wanted);
        ASSERT_EQ (view->getViewPositionY(), wanted) << "the page scrolls that far";
        ASSERT_EQ (focusedNow(), card);
        ASSERT_EQ (card->getProductId(), id);
        ASSERT_TRUE (Tavro::isSeen (*card));
        ASSERT_FALSE (Tavro::isWhollySeen (*card));

        EXPECT_TRUE (key (c.key)) << "taken, to show the card";
        EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus()) << "no menu opened";
        EXPECT_EQ (card->readFacts().activity, product::idle);
        EXPECT_EQ (cardmodel::clickAction (card->readFacts(), false), cardmodel::ClickAction::download);
        EXPECT_TRUE (Tavro::isWhollySeen (*card));
    }

    // The header's buttons: their version line shows with them.
    auto* header = dynamic_cast<GUI_PluginHeader*> (page.grid.getComponentForItem (0));
    ASSERT_NE (header, nullptr);
    view->setViewPosition (0, 125);   // the install button wholly in view, the version line above it cut
    card->grabKeyboardFocus();
    tavrotest::drainPostedCalls();

    for (int i = 0; i < 20 && ! header->isParentOf (focusedNow()); ++i)
        key (focusBackTab);

    ASSERT_TRUE (header->isParentOf (focusedNow()));
    EXPECT_TRUE (Tavro::isWhollySeen (*header)) << "at " << view->getViewPositionY();

    // Once wholly in view the key acts.
    view->setViewPosition (0, cardTop + card->getHeight() - 40 - coveredTop);
    card->grabKeyboardFocus();
    tavrotest::drainPostedCalls();
    EXPECT_TRUE (key (focusSpace));
    ASSERT_TRUE (Tavro::isWhollySeen (*card));
    EXPECT_TRUE (key (focusSpace));
    EXPECT_TRUE (pumpUntil ([&]
    {
        const auto facts = card->readFacts();
        return facts.activity != product::idle || cardmodel::clickAction (facts, false) != cardmodel::ClickAction::download
               || main->dialog.isShowing();
    }, 30000));
}

// Filtered to what is not installed, a card downloaded from the keys leaves the page when its download
// ends; its component then shows the next product. The focus leaves with it: Return downloads nothing.
TEST_F (MainFocus, AFocusedCardThatLeavesTheFilteredPageTakesTheFocusWithIt)
{
    makeSignedIn (1000, 800);
    auto& page = showVintrel();
    auto* header = dynamic_cast<GUI_ExpHeader*> (page.getStickyHeader());
    ASSERT_NE (header, nullptr);
    ASSERT_TRUE (waitForCardOfferingADownload (page, { 2, 3, 4 }) != nullptr);
    header->onFilterChanged (pagemodel::notInstalled, header->sort);
    ASSERT_GE (page.page.getNumItems(), 4) << "two or more cards offer a download";

    auto* card = waitForCardOfferingADownload (page, { 2, 3, 4 });
    ASSERT_NE (card, nullptr);
    const auto id = card->getProductId();
    card->grabKeyboardFocus();
    tavrotest::drainPostedCalls();
    ASSERT_TRUE (Tavro::isWhollySeen (*card));
    EXPECT_TRUE (key (focusSpace));

    // Its component shows another product, or went.
    const auto cardLeft = [&]
    {
        for (const auto index : page.grid.getItemsWithComponents())
            if (auto* c = cardAt (page, index); c != nullptr && c->getProductId() == id)
                return false;
        return true;
    };
    ASSERT_TRUE (pumpUntil ([&] { return main->dialog.isShowing() || cardLeft(); }, 60000))
        << "activity " << (int) context->productManager.findProduct (id)->activity.load();
    ASSERT_FALSE (main->dialog.isShowing()) << main->dialog.title;

    auto* focused = focusedNow();
    ASSERT_NE (focused, nullptr);
    auto* focusedCard = dynamic_cast<GUI_ProductCard*> (focused);
    EXPECT_TRUE (focusedCard == nullptr || focusedCard->getProductId() == id) << "the focus is on another product";
    EXPECT_TRUE (page.isParentOf (focused)) << "it stays on the page";

    key (focusReturn);
    EXPECT_FALSE (anotherProductIsBusy (id));
    key (focusSpace);
    EXPECT_FALSE (anotherProductIsBusy (id));
    EXPECT_FALSE (context->productManager.hasQueuedDownloads());
    EXPECT_FALSE (ringShows (*main)) << "no ring round the whole page";
}

