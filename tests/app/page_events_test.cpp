// A page's one product listener: notifications reach only the views bound to that product, binding
// again moves a view, and a burst of 5,000 posted state changes gives one refresh of the page.
#include "app_support.h"

#include "products/ProductTestSupport.h"

#include <app/views/PageEvents.h>

#include <thread>

#include "support/ProductManagerTestAccess.h"

namespace
{
struct RecordingTarget : PageEvents::Target
{
    void productStateChanged (int id) override     { states.push_back (id); }
    void productProgressChanged (int id) override  { progress.push_back (id); }
    std::vector<int> states, progress;
};

class PageEventsTest : public producttest::ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        makeManager();
    }

    void TearDown() override
    {
        ManagerTest::TearDown();
        Tavro::Logging::deleteInstance();
    }
};
} // namespace

TEST_F (PageEventsTest, NotificationsReachOnlyTheViewsOfThatProduct)
{
    PageEvents events (*manager);
    RecordingTarget a, b, c;
    events.bind (1, &a);
    events.bind (2, &b);
    events.bind (2, &c);

    testAccess (*manager).sendStateUpdate (2);
    testAccess (*manager).sendProgressUpdate (1);
    testAccess (*manager).sendStateUpdate (3);
    EXPECT_TRUE (a.states.empty());
    EXPECT_EQ (a.progress, (std::vector<int> { 1 }));
    EXPECT_EQ (b.states, (std::vector<int> { 2 }));
    EXPECT_EQ (c.states, (std::vector<int> { 2 }));

    // Rebinding moves the view; unbinding ends its calls.
    events.bind (3, &b);
    events.unbind (&c);
    testAccess (*manager).sendStateUpdate (2);
    testAccess (*manager).sendStateUpdate (3);
    EXPECT_EQ (b.states, (std::vector<int> { 2, 3 }));
    EXPECT_EQ (c.states, (std::vector<int> { 2 }));

    // Without a reason to refresh, state changes refresh nothing.
    ASSERT_TRUE (tavrotest::drainPostedCalls());
    EXPECT_EQ (events.getRefreshCount(), 0);
}

TEST_F (PageEventsTest, ABurstOfPostedStateChangesGivesOneRefresh)
{
    PageEvents events (*manager);
    RecordingTarget card;
    events.bind (42, &card);
    events.refreshOnStateChange = [] (int) { return true; };
    int refreshes = 0;
    events.onRefresh = [&] { ++refreshes; };

    // Posted from a worker, as the jobs do; all of them are queued before the loop runs.
    std::thread worker ([&]
    {
        for (int i = 0; i < 5000; ++i)
            testAccess (*manager).sendStateUpdate (i % 100);
    });
    worker.join();

    ASSERT_TRUE (tavrotest::drainPostedCalls());
    ASSERT_TRUE (tavrotest::drainPostedCalls());
    EXPECT_EQ (refreshes, 1);
    EXPECT_EQ (events.getRefreshCount(), 1);
    EXPECT_EQ (card.states.size(), 50u);

    // Only changes that matter to the page ask for a refresh; the queue page follows the queue size.
    events.refreshOnStateChange = [] (int id) { return id == 7; };
    testAccess (*manager).sendStateUpdate (8);
    ASSERT_TRUE (tavrotest::drainPostedCalls());
    EXPECT_EQ (refreshes, 1);
    testAccess (*manager).sendStateUpdate (7);
    ASSERT_TRUE (tavrotest::drainPostedCalls());
    EXPECT_EQ (refreshes, 2);

    testAccess (*manager).sendQueueSizeChange (3);
    ASSERT_TRUE (tavrotest::drainPostedCalls());
    EXPECT_EQ (refreshes, 2);
    events.refreshOnQueueSizeChange = true;
    testAccess (*manager).sendQueueSizeChange (3);
    testAccess (*manager).sendQueueSizeChange (4);
    ASSERT_TRUE (tavrotest::drainPostedCalls());
    EXPECT_EQ (refreshes, 3);
}

TEST_F (PageEventsTest, APageGoneBeforeItsRefreshIsNotCalled)
{
    int refreshes = 0;
    {
        PageEvents events (*manager);
        events.onRefresh = [&] { ++refreshes; };
        events.requestRefresh();
    }
    ASSERT_TRUE (tavrotest::drainPostedCalls());
    EXPECT_EQ (refreshes, 0);
}
