// A page's model against a real catalogue: family pages read only their family, the queue page shows
// queued work in queue order with its empty text, and only changes that can alter a page's lists
// refresh it (never with "Owned", never for another family), once per burst.
#include "app_support.h"

#include "products/ProductTestSupport.h"

#include <app/views/ContentPage.h>

#include "support/ProductManagerTestAccess.h"

namespace
{
class ContentPageTest : public producttest::ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        makeManager();
        add (1, "VINTREL", "main", "Vintrel");
        add (2, "VINTREL", "exp", "pack 10");
        add (3, "VINTREL", "exp", "Pack 2");
        add (4, "TORVANE", "main", "Torvane");
        add (5, "TORVANE", "exp", "Other");
    }

    void TearDown() override
    {
        testAccess (*manager).queue().takeAll();
        ManagerTest::TearDown();
        Tavro::Logging::deleteInstance();
    }

    void add (int id, const char* family, const char* category, const char* name)
    {
        product::Instance record;
        record.info.id = id;
        record.info.family = family;
        record.info.category = category;
        record.info.displayName = name;
        testAccess (*manager).addProduct (std::move (record));
    }

    void enqueue (int id, int activity)
    {
        manager->findProduct (id)->activity = activity;
        testAccess (*manager).queue().add ({ manager->findProduct (id), false });
    }
};
} // namespace

TEST_F (ContentPageTest, FamilyPageReadsItsOwnFamily)
{
    ContentPage page (*manager, "VINTREL");
    page.rebuild();
    EXPECT_EQ (page.getLists().pluginIds, (std::vector<int> { 1 }));
    EXPECT_EQ (page.getLists().expansionIds, (std::vector<int> { 3, 2 }));     // "Pack 2" before "pack 10"
    EXPECT_EQ (page.getNumItems(), 4);
    EXPECT_TRUE (page.isFamilyPageWithExpansions());
    EXPECT_EQ (page.getFadeStart(), 115);
    EXPECT_TRUE (page.getEmptyText().isEmpty());

    page.search = "PACK 1";
    page.rebuild();
    EXPECT_EQ (page.getLists().expansionIds, (std::vector<int> { 2 }));
    EXPECT_EQ (page.getLists().pluginIds, (std::vector<int> { 1 }));          // the plug-in header stays
}

TEST_F (ContentPageTest, QueuePageShowsQueuedWorkInQueueOrder)
{
    ContentPage page (*manager, {});
    page.setQueuePage (true);
    EXPECT_EQ (page.filter, 4);
    EXPECT_EQ (page.sort, 4);
    EXPECT_EQ (page.getFadeStart(), 40);

    page.rebuild();
    EXPECT_EQ (page.getNumItems(), 1);
    EXPECT_EQ (page.getEmptyText(), "The download queue is currently empty.");

    enqueue (5, 2);
    enqueue (3, 1);
    enqueue (2, 3);
    page.search = "nothing";       // the queue page has no search
    page.rebuild();
    EXPECT_EQ (page.getLists().expansionIds, (std::vector<int> { 5, 3, 2 }));
    EXPECT_EQ (page.getNumItems(), 4);
    EXPECT_TRUE (page.getEmptyText().isEmpty());

    int refreshes = 0;
    page.setOnRefresh ([&] { ++refreshes; });
    testAccess (*manager).sendQueueSizeChange (3);
    testAccess (*manager).sendQueueSizeChange (2);
    ASSERT_TRUE (tavrotest::drainPostedCalls());
    EXPECT_EQ (refreshes, 1);
}

TEST_F (ContentPageTest, OnlyChangesThatCanAlterTheListsRefresh)
{
    ContentPage page (*manager, "VINTREL");
    int refreshes = 0;
    page.setOnRefresh ([&] { ++refreshes; });

    testAccess (*manager).sendStateUpdate (2);                     // "Owned": nothing to show or hide
    ASSERT_TRUE (tavrotest::drainPostedCalls());
    EXPECT_EQ (refreshes, 0);

    page.filter = pagemodel::installed;
    testAccess (*manager).sendStateUpdate (5);                     // another family
    testAccess (*manager).sendStateUpdate (999);                   // not in the catalogue
    ASSERT_TRUE (tavrotest::drainPostedCalls());
    EXPECT_EQ (refreshes, 0);

    testAccess (*manager).sendStateUpdate (2);
    testAccess (*manager).sendStateUpdate (3);
    ASSERT_TRUE (tavrotest::drainPostedCalls());
    EXPECT_EQ (refreshes, 1);

    testAccess (*manager).sendQueueSizeChange (1);                 // a family page ignores the queue's size
    ASSERT_TRUE (tavrotest::drainPostedCalls());
    EXPECT_EQ (refreshes, 1);
}
