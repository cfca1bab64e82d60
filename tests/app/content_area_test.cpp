// The product page as a component on a real catalogue: where the flow puts headers and cards, the
// expansions header sticking to the top while the page scrolls, the content tall enough for it to get
// there, the queue page's empty text, and a page destroyed while the icon service decodes its icons.
#include "app_support.h"

#include "products/ProductTestSupport.h"

#include <app/ViewColours.h>
#include <app/views/GUI_ContentArea.h>

#include <set>

namespace
{
const auto* const gui = ::testing::AddGlobalTestEnvironment (new apptest::GuiEnvironment());

struct NoActions : UserActions
{
    void download (int) override {}
    void cancelDownload (int) override {}
    void deleteProduct (int) override {}
    void deepVerify (int) override {}
    void versionHistory (int) override {}
};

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
        manager->queue.clear();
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
        auto& added = manager->addProduct (std::move (record));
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

    juce::File cache;
    std::unique_ptr<GUI_IconLoader> loader;
    std::unique_ptr<ProgressFormatter> formatter;
    std::unique_ptr<GUI_ContentArea> page;
    NoActions actions;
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
    manager->queue.add ({ record, false });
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
