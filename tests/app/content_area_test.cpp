// The product page as a component on a real catalogue: where the flow puts headers and cards, the
// expansions header sticking to the top while the page scrolls, the content tall enough for it to get
// there, the queue page's empty text, and a page destroyed while the icon service decodes its icons.
#include "app_support.h"

#include "products/ProductTestSupport.h"

#include <app/ViewColours.h>
#include <app/views/GUI_ContentArea.h>

#include <set>

#include "support/ProductManagerTestAccess.h"

namespace
{
class ContentAreaTest : public producttest::ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        makeManager();
        cache = producttest::home().getChildFile ("page-icons");
        cache.deleteRecursively();
        cache.createDirectory();
        GUI_IconLoader::Sources sources;
        sources.cacheFile = [this] (const std::string& address) { return cache.getChildFile (juce::String (address)); };
        loader = std::make_unique<GUI_IconLoader> (*manager, sources);
        formatter = std::make_unique<ProgressFormatter> ([] { return ProgressFigures(); });
    }

    void TearDown() override
    {
        page.reset();
        formatter.reset();
        loader.reset();
        tavrotest::drainPostedCalls();
        testAccess (*manager).queue().takeAll();
        ManagerTest::TearDown();
        Tavro::Logging::deleteInstance();
    }

    product::Instance& add (int id, const char* family, const char* category, const juce::String& name)
    {
        product::Instance record;
        record.info.id = id;
        record.info.family = family;
        record.info.category = category;
        record.info.displayName = name;
        record.info.logo = std::to_string (id) + ".png";
        record.info.paymentDate = "2020-01-01";
        auto& added = testAccess (*manager).addProduct (std::move (record));
        added.status = product::Status::notInstalled;
        return added;
    }

    // A family with its plug-in and n expansions, ids 100 (plug-in) and 101.. (expansions).
    void addFamily (int expansions, bool withPlugin = true)
    {
        if (withPlugin)
            add (100, "VINTREL", "main", "Vintrel");

        for (int i = 1; i <= expansions; ++i)
            add (100 + i, "VINTREL", "exp", "Pack " + juce::String (i));
    }

    GUI_ContentArea& makePage (const juce::String& family, int width = 1000, int height = 600)
    {
        page = std::make_unique<GUI_ContentArea> (*manager, actions, *loader, *formatter, family);
        page->setSize (width, height);
        return *page;
    }

    juce::Rectangle<int> itemBounds (int index) const
    {
        auto* c = page->grid.getComponentForItem (index);
        return c != nullptr && c->getParentComponent() != nullptr ? c->getParentComponent()->getBounds() : juce::Rectangle<int>();
    }

    void scrollTo (int y)
    {
        page->grid.getViewport()->setViewPosition (0, y);
    }

    static int countCards (juce::Component& root)
    {
        int count = dynamic_cast<GUI_ProductCard*> (&root) != nullptr ? 1 : 0;

        for (auto* child : root.getChildren())
            count += countCards (*child);

        return count;
    }

    static std::vector<int> range (int first, int last)
    {
        std::vector<int> out;

        for (int i = first; i <= last; ++i)
            out.push_back (i);

        return out;
    }

    // Every item with a component: shown, holding the product the lists give for its index, and (cards in
    // the icon view of a 1000 px page, five to a row) where the flow puts it; the headers are there.
    void expectItemsBoundToTheirProducts()
    {
        const auto& ids = page->page.getLists().expansionIds;
        const auto visible = page->grid.getViewport()->getViewArea();
        const auto indices = page->grid.getItemsWithComponents();
        ASSERT_GE (indices.size(), 2u);
        EXPECT_NE (dynamic_cast<GUI_PluginHeader*> (page->grid.getComponentForItem (0)), nullptr);
        EXPECT_NE (dynamic_cast<GUI_ExpHeader*> (page->grid.getComponentForItem (1)), nullptr);

        for (const auto i : indices)
        {
            auto* c = page->grid.getComponentForItem (i);
            ASSERT_NE (c, nullptr) << i;
            EXPECT_TRUE (c->getParentComponent()->isVisible()) << i;

            if (i < 2)
                continue;

            auto* card = dynamic_cast<GUI_ProductCard*> (c);
            ASSERT_NE (card, nullptr) << i;
            EXPECT_EQ (card->getProductId(), ids[(size_t) i - 2]) << i;
            const int k = i - 2;
            EXPECT_EQ (itemBounds (i), juce::Rectangle<int> (56 + 172 * (k % 5), 403 + 212 * (k / 5), 137, 197)) << i;
            EXPECT_TRUE (pagemodel::isNearVisible (itemBounds (i), visible)) << i;
        }
    }

    juce::File cache;
    std::unique_ptr<GUI_IconLoader> loader;
    std::unique_ptr<ProgressFormatter> formatter;
    std::unique_ptr<GUI_ContentArea> page;
    NoUserActions actions;
};
} // namespace

TEST_F (ContentAreaTest, FamilyPagePlacesHeadersAndCardsInRows)
{
    addFamily (14);
    auto& p = makePage ("VINTREL");

    ASSERT_EQ (p.getNumItems(), 16);
    ASSERT_NE (dynamic_cast<GUI_PluginHeader*> (p.grid.getComponentForItem (0)), nullptr);
    ASSERT_NE (dynamic_cast<GUI_ExpHeader*> (p.grid.getComponentForItem (1)), nullptr);
    EXPECT_EQ (p.getStickyHeader(), p.grid.getComponentForItem (1));

    // W = 1000 - 12: headers are 904 wide; five 137 px cards fit before 960, the sixth wraps.
    EXPECT_EQ (itemBounds (0), juce::Rectangle<int> (56, 0, 904, 232));
    EXPECT_EQ (itemBounds (1), juce::Rectangle<int> (56, 267, 904, 101));
    EXPECT_EQ (p.getStickyHeaderY(), 267);

    const int xs[] = { 56, 228, 400, 572, 744 };

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (itemBounds (2 + i), juce::Rectangle<int> (xs[i], 403, 137, 197)) << "card " << i;

    EXPECT_EQ (itemBounds (7).getPosition(), juce::Point<int> (56, 615));

    // Cards in catalogue-name order ("Pack 2" before "Pack 10").
    auto* second = dynamic_cast<GUI_ProductCard*> (p.grid.getComponentForItem (3));
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (second->getProductId(), 102);

    // The content is at least grid height + 267, so the expansions header can always reach the top.
    EXPECT_GE (p.grid.getViewport()->getViewedComponent()->getHeight(), 600 + 267);

    // List view (reachable only by code; the switch stays hidden): rows 40 px high, 5 px apart.
    auto* header = dynamic_cast<GUI_ExpHeader*> (p.grid.getComponentForItem (1));
    EXPECT_FALSE (header->viewButton.isVisible());
    header->viewButton.listViewButton.setToggleState (true, juce::sendNotificationSync);
    p.refresh();
    EXPECT_FALSE (p.isIconView());
    EXPECT_EQ (itemBounds (2), juce::Rectangle<int> (56, 403, 904, 40));
    EXPECT_EQ (itemBounds (3).getPosition(), juce::Point<int> (56, 448));
}

TEST_F (ContentAreaTest, ExpansionsHeaderSticksToTheTopWhileScrolling)
{
    addFamily (14);
    auto& p = makePage ("VINTREL");

    const struct
    {
        int scroll, headerY;
    } cases[] = { { 0, 267 }, { 100, 267 }, { 267, 267 }, { 300, 300 }, { 424, 424 }, { 100, 267 }, { 0, 267 } };

    // The content ends at the third card row (827 + 197), so the page scrolls at most 424 px.
    for (const auto& c : cases)
    {
        scrollTo (c.scroll);
        EXPECT_EQ (p.grid.getViewport()->getViewPositionY(), c.scroll);
        EXPECT_EQ (itemBounds (1).getY(), c.headerY) << "scrolled by " << c.scroll;
        // The cards keep their places and pass under it.
        EXPECT_EQ (itemBounds (2).getY(), 403);
    }

    // A refresh while scrolled keeps it at the top (a search typed there must not make it jump).
    scrollTo (400);
    auto* header = dynamic_cast<GUI_ExpHeader*> (p.grid.getComponentForItem (1));
    header->searchBox.editor.setText ("Pack 1", true);
    tavrotest::drainPostedCalls();
    EXPECT_EQ (p.page.getLists().expansionIds.size(), 6u);     // 1, 10 .. 14
    EXPECT_EQ (itemBounds (1).getY(), p.grid.getViewport()->getViewPositionY());
    EXPECT_TRUE (itemBounds (1).getY() >= 267);
}

TEST_F (ContentAreaTest, ItemsForPagesWithoutPluginOrWithoutExpansions)
{
    // Expansions but no plug-in: the expansions header is item 0.
    addFamily (3, false);
    {
        auto& p = makePage ("VINTREL");
        ASSERT_EQ (p.getNumItems(), 4);
        EXPECT_NE (dynamic_cast<GUI_ExpHeader*> (p.grid.getComponentForItem (0)), nullptr);
        EXPECT_EQ (itemBounds (0).getPosition(), juce::Point<int> (56, 0));
        EXPECT_EQ (itemBounds (1).getPosition(), juce::Point<int> (56, 136));

        // A filter that hides every expansion keeps the header, and the content keeps its height.
        p.page.filter = pagemodel::installed;
        p.refresh();
        ASSERT_EQ (p.getNumItems(), 1);
        EXPECT_NE (dynamic_cast<GUI_ExpHeader*> (p.grid.getComponentForItem (0)), nullptr);
        EXPECT_GE (p.grid.getViewport()->getViewedComponent()->getHeight(), 600 + 267);
    }

    // A plug-in and no expansions: one item, and the content ends with the header.
    add (200, "TORVANE", "main", "Torvane");
    auto& p = makePage ("TORVANE");
    ASSERT_EQ (p.getNumItems(), 1);
    EXPECT_NE (dynamic_cast<GUI_PluginHeader*> (p.grid.getComponentForItem (0)), nullptr);
    EXPECT_EQ (p.grid.getViewport()->getViewedComponent()->getHeight(), 232);

    // Content that fits keeps its scroll bar shown (it never hides), as on every page.
    auto& bar = p.grid.getViewport()->getVerticalScrollBar();
    EXPECT_TRUE (bar.isVisible());
    EXPECT_FALSE (bar.autoHides());
    EXPECT_EQ (p.grid.getViewport()->getMaximumVisibleWidth(), 1000 - 12);
}

TEST_F (ContentAreaTest, QueuePageDrawsItsEmptyTextOnlyWhileTheQueueIsEmpty)
{
    addFamily (3);
    auto& p = makePage ({});
    EXPECT_EQ (p.grid.getViewport()->getProperties()["fadeStart"], juce::var (40));

    ASSERT_EQ (p.getNumItems(), 1);
    EXPECT_NE (dynamic_cast<GUI_QueueHeader*> (p.grid.getComponentForItem (0)), nullptr);

    const juce::Rectangle<int> middle (300, 280, 400, 40);
    const auto textPixels = [&]
    {
        const auto image = p.createComponentSnapshot (p.getLocalBounds(), true, 1.0f);
        return apptest::countPixels (image, middle, ViewColours::text, 60);
    };

    EXPECT_GT (textPixels(), 50);

    // Something queued: a card instead of the text.
    auto record = manager->findProduct (102);
    record->activity = product::Activity::queued;
    testAccess (*manager).queue().add ({ record, false });
    p.page.getEvents().requestRefresh();
    p.page.getEvents().refreshNowIfPending();
    ASSERT_EQ (p.getNumItems(), 2);
    EXPECT_EQ (textPixels(), 0);
    EXPECT_EQ (itemBounds (1).getPosition(), juce::Point<int> (56, 75));
}

TEST_F (ContentAreaTest, APageDestroyedWhileItsIconsDecodeLeavesTheServiceWorking)
{
    addFamily (12);

    for (int id = 101; id <= 112; ++id)
    {
        juce::Image image (juce::Image::ARGB, 1500, 1500, true);
        image.clear ({ 0, 0, 750, 1500 }, juce::Colour (0xffc04040));
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        ASSERT_TRUE (cache.getChildFile (juce::String (id) + ".png").replaceWithData (out.getData(), out.getDataSize()));
    }

    makePage ("VINTREL", 1000, 2000);     // every card near the visible area asks for its images

    // The page goes while the thread decodes; nothing may call into its cards afterwards (the address
    // sanitizer would catch it), and the shared service finishes and keeps what it decoded.
    page.reset();
    ASSERT_TRUE (tavrotest::pumpUntil ([&] { return loader->getDecodeCount() >= 12; }, 120000));
    tavrotest::drainPostedCalls();
    EXPECT_NE (loader->getImages (112), nullptr);

    // A new page gets them at once, without decoding again.
    const auto decodes = loader->getDecodeCount();
    makePage ("VINTREL", 1000, 2000);
    tavrotest::drainPostedCalls();
    EXPECT_EQ (loader->getDecodeCount(), decodes);

    // A loader stopped with a page still showing: the page keeps drawing what it has; nothing hangs.
    loader->stop();
    page->repaint();
    page.reset();
}

TEST_F (ContentAreaTest, ASearchThatNarrowsAndClearsKeepsItsCards)
{
    addFamily (14);
    auto& p = makePage ("VINTREL");
    ASSERT_EQ (p.grid.getNumItemComponents(), 16);
    const juce::Component::SafePointer<juce::Component> lastCard (p.grid.getComponentForItem (15));
    ASSERT_NE (lastCard.getComponent(), nullptr);

    auto* header = dynamic_cast<GUI_ExpHeader*> (p.grid.getComponentForItem (1));
    ASSERT_NE (header, nullptr);
    header->searchBox.editor.setText ("Pack 1", true);
    tavrotest::drainPostedCalls();

    // Out of the page, but kept for the next search rather than built again.
    EXPECT_EQ (p.grid.getNumItemComponents(), 8);
    ASSERT_NE (lastCard.getComponent(), nullptr);
    EXPECT_FALSE (lastCard->getParentComponent()->isVisible());
    EXPECT_EQ (p.getStickyHeader(), header);

    header->searchBox.editor.setText ({}, true);
    tavrotest::drainPostedCalls();

    EXPECT_EQ (p.grid.getNumItemComponents(), 16);
    EXPECT_EQ (p.grid.getComponentForItem (15), lastCard.getComponent());
    EXPECT_TRUE (lastCard->getParentComponent()->isVisible());
    EXPECT_EQ (dynamic_cast<GUI_ProductCard*> (lastCard.getComponent())->getProductId(), 114);
    EXPECT_EQ (itemBounds (1).getY(), 267);
}

TEST_F (ContentAreaTest, TheSearchStaysWhenTheFamilysPluginComesOrGoes)
{
    // The expansions header moves between items 0 and 1 and is built anew; it keeps the search.
    addFamily (14, false);
    auto& p = makePage ("VINTREL");
    auto* header = dynamic_cast<GUI_ExpHeader*> (p.grid.getComponentForItem (0));
    ASSERT_NE (header, nullptr);
    header->searchBox.editor.setText ("Pack 1", true);
    tavrotest::drainPostedCalls();
    ASSERT_EQ (p.getNumItems(), 1 + 6); // Pack 1 and Pack 10 to 14

    const auto expectSearchKept = [&] (int headerIndex, int items)
    {
        auto* rebuilt = dynamic_cast<GUI_ExpHeader*> (p.grid.getComponentForItem (headerIndex));
        ASSERT_NE (rebuilt, nullptr);
        EXPECT_EQ (rebuilt->searchBox.editor.getText(), "Pack 1");
        EXPECT_TRUE (rebuilt->searchBox.clearButton.isVisible());
        EXPECT_EQ (p.getNumItems(), items);
        EXPECT_EQ (p.getStickyHeader(), rebuilt);
    };

    add (100, "VINTREL", "main", "Vintrel");
    p.refresh();
    tavrotest::drainPostedCalls();
    expectSearchKept (1, 2 + 6);

    manager->clearProducts();
    addFamily (14, false);
    p.refresh();
    tavrotest::drainPostedCalls();
    expectSearchKept (0, 1 + 6);
}

TEST_F (ContentAreaTest, BeyondTheMemoryCapTheIconsOnScreenAreKept)
{
    addFamily (14);

    for (int id = 101; id <= 114; ++id)
    {
        juce::Image image (juce::Image::ARGB, 40, 40, true);
        image.clear ({ 0, 0, 20, 40 }, juce::Colour (0xffc04040));
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        ASSERT_TRUE (cache.getChildFile (juce::String (id) + ".png").replaceWithData (out.getData(), out.getDataSize()));
    }

    // Room for six products' images (40 px: four of 40 x 40 and two shadows of 160 x 160).
    GUI_IconLoader::Limits limits;
    limits.memoryCap = 6 * (4 * 40 * 40 + 2 * 160 * 160) * 4;
    GUI_IconLoader::Sources sources;
    sources.cacheFile = [this] (const std::string& address) { return cache.getChildFile (juce::String (address)); };
    loader = std::make_unique<GUI_IconLoader> (*manager, sources, limits);

    struct Delivered : GUI_IconLoader::Listener
    {
        void iconLoaded (int id) override { ids.insert (id); }
        std::set<int> ids;
    } delivered;
    loader->addListener (&delivered);

    // 1000 x 600: the first card row (101 .. 105) is on screen, the next two rows are near it.
    makePage ("VINTREL", 1000, 600);
    ASSERT_TRUE (tavrotest::pumpUntil ([&] { return delivered.ids.size() >= 14; }, 120000));
    tavrotest::drainPostedCalls();
    loader->removeListener (&delivered);

    EXPECT_LE (loader->getMemoryUsed(), limits.memoryCap);

    for (int id = 101; id <= 105; ++id)
        EXPECT_NE (loader->getImages (id), nullptr) << id;
}

TEST_F (ContentAreaTest, ALargePageHasComponentsOnlyForItsHeadersAndTheCardsNearTheView)
{
    addFamily (4000);
    auto& p = makePage ("VINTREL");

    // 600 px in view: the card rows at 403, 615, 827 and 1039 start within one view height below it.
    ASSERT_EQ (p.getNumItems(), 4002);
    EXPECT_EQ (p.grid.getNumItemComponents(), 4002);
    EXPECT_EQ (p.grid.getItemsWithComponents(), range (0, 21));
    EXPECT_EQ (p.grid.getComponentForItem (22), nullptr);
    EXPECT_EQ (p.grid.getComponentForItem (4001), nullptr);
    EXPECT_EQ (countCards (p), 20);
    expectItemsBoundToTheirProducts();

    // The content has every row, components or not.
    EXPECT_EQ (p.grid.getViewport()->getViewedComponent()->getHeight(), 403 + 212 * 799 + 197);

    // List view: 45 px rows from 403, those starting before 1200 have components.
    auto* header = dynamic_cast<GUI_ExpHeader*> (p.grid.getComponentForItem (1));
    header->viewButton.listViewButton.setToggleState (true, juce::sendNotificationSync);
    p.refresh();
    EXPECT_EQ (p.grid.getItemsWithComponents(), range (0, 2 + (1200 - 403 + 44) / 45 - 1));
    EXPECT_EQ (itemBounds (19), juce::Rectangle<int> (56, 403 + 45 * 17, 904, 40));
    EXPECT_EQ (p.grid.getViewport()->getViewedComponent()->getHeight(), 403 + 45 * 3999 + 40);
}

TEST_F (ContentAreaTest, ScrollingALargePageBindsTheCardsItReachesUnderTheStickyHeader)
{
    addFamily (4000);
    auto& p = makePage ("VINTREL");
    auto* header = p.grid.getComponentForItem (1);
    const auto height = p.grid.getViewport()->getViewedComponent()->getHeight();

    for (const int y : { 5000, 80000, height, 2000, 0 })
    {
        scrollTo (y);
        const auto top = p.grid.getViewport()->getViewPositionY();
        SCOPED_TRACE (top);
        expectItemsBoundToTheirProducts();

        // The headers keep their components; the expansions header sticks to the top.
        EXPECT_EQ (p.grid.getComponentForItem (1), header);
        EXPECT_EQ (p.getStickyHeader(), header);
        EXPECT_EQ (itemBounds (1).getY(), juce::jmax (267, top));
        EXPECT_TRUE (header->getParentComponent()->isAlwaysOnTop());

        // Components stay as many as the area near the view holds, however far the page scrolls.
        EXPECT_LE (countCards (p), 50);
    }

    scrollTo (height);
    EXPECT_NE (p.grid.getComponentForItem (4001), nullptr);
    EXPECT_EQ (p.grid.getComponentForItem (2), nullptr);
    EXPECT_EQ (itemBounds (4001), juce::Rectangle<int> (744, 403 + 212 * 799, 137, 197));
}

TEST_F (ContentAreaTest, ASearchOnALargePageKeepsTheRightCardsBound)
{
    addFamily (4000);
    auto& p = makePage ("VINTREL");
    scrollTo (20000);
    auto* header = dynamic_cast<GUI_ExpHeader*> (p.grid.getComponentForItem (1));
    ASSERT_NE (header, nullptr);

    // "Pack 1", "Pack 10" .. "Pack 19", "Pack 100" .. and "Pack 1000" .. "Pack 1999".
    for (const auto* text : { "Pack 1", "Pack 19", "Pack 1", "" })
    {
        SCOPED_TRACE (text);
        header->searchBox.editor.setText (text, true);
        tavrotest::drainPostedCalls();
        expectItemsBoundToTheirProducts();
        EXPECT_EQ (itemBounds (1).getY(), p.grid.getViewport()->getViewPositionY());
        EXPECT_LE (countCards (p), 50);
    }

    EXPECT_EQ (p.page.getLists().expansionIds.size(), 4000u);
}

TEST_F (ContentAreaTest, SelectingOrMovingToACardWithoutAComponentScrollsToItAndBindsIt)
{
    addFamily (4000);
    auto& p = makePage ("VINTREL");
    const auto onScreen = [&] (int index)
    {
        auto* card = dynamic_cast<GUI_ProductCard*> (p.grid.getComponentForItem (index));
        return card != nullptr && card->getProductId() == 101 + index - 2
               && p.grid.getViewport()->getViewArea().contains (itemBounds (index));
    };

    ASSERT_EQ (p.grid.getComponentForItem (3000), nullptr);
    p.grid.selectItem (3000);
    EXPECT_TRUE (onScreen (3000));

    using KP = juce::KeyPress;
    p.grid.keyPressed (KP (KP::endKey));
    EXPECT_EQ (p.grid.getLastItemSelected(), 4001);
    EXPECT_TRUE (onScreen (4001));

    // From a selected card scrolled out of view: the card below it, five items on.
    p.grid.selectItem (500);
    scrollTo (0);
    ASSERT_EQ (p.grid.getComponentForItem (500), nullptr);
    p.grid.keyPressed (KP (KP::downKey));
    EXPECT_EQ (p.grid.getLastItemSelected(), 505);
    EXPECT_TRUE (onScreen (505));
    expectItemsBoundToTheirProducts();
}

TEST_F (ContentAreaTest, APageItsWindowHidesAsksForNoIconsUntilItIsShown)
{
    addFamily (3);
    for (int id = 201; id <= 203; ++id)
        add (id, "KESTRA", "exp", "Kestra " + juce::String (id));

    for (int id : { 101, 102, 103, 201, 202, 203 })
    {
        juce::Image image (juce::Image::ARGB, 40, 40, true);
        image.clear ({ 0, 0, 20, 40 }, juce::Colour (0xff40c040));
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        ASSERT_TRUE (cache.getChildFile (juce::String (id) + ".png").replaceWithData (out.getData(), out.getDataSize()));
    }

    struct Delivered : GUI_IconLoader::Listener
    {
        void iconLoaded (int id) override { ids.insert (id); }
        std::set<int> ids;
    } delivered;
    loader->addListener (&delivered);

    // The window's pages: one shown, the other hidden, both laid out.
    juce::Component window;
    window.setSize (1000, 600);
    GUI_ContentArea shown (*manager, actions, *loader, *formatter, "VINTREL");
    GUI_ContentArea hidden (*manager, actions, *loader, *formatter, "KESTRA");
    window.addAndMakeVisible (shown);
    window.addChildComponent (hidden);
    shown.setBounds (window.getLocalBounds());
    hidden.setBounds (window.getLocalBounds());

    // The shown page's icons are in, the loader has nothing queued or running, and what it and the pages
    // posted has run: a decode the hidden page had asked for would have been delivered by now.
    ASSERT_TRUE (tavrotest::pumpUntilSettled ([&]
    {
        return delivered.ids.count (101) && delivered.ids.count (102) && delivered.ids.count (103)
            && loader->getDecodesOutstanding() == 0;
    }, 60000));
    for (int id : { 201, 202, 203 })
    {
        EXPECT_EQ (delivered.ids.count (id), 0u) << id << " was decoded for a hidden page";
        EXPECT_EQ (loader->getImages (id), nullptr) << id << " was decoded for a hidden page";
    }

    hidden.setVisible (true);
    EXPECT_TRUE (tavrotest::pumpUntil ([&] { return delivered.ids.count (201) && delivered.ids.count (202) && delivered.ids.count (203); }, 60000));
    loader->removeListener (&delivered);
}
