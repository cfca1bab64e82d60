// The empty-catalogue flag and the clear and stop that never waits on the message thread: the pools
// drain on a worker and the message thread hears of the end.

#include "ProductTestSupport.h"

#include <atomic>

#include "support/ProductManagerTestAccess.h"

using namespace producttest;

namespace
{
// Runs until told to stop, then keeps running a little longer: a drain must wait for it, the caller
// must not.
struct SlowToStopJob : public juce::ThreadPoolJob
{
    SlowToStopJob (juce::WaitableEvent& s, juce::WaitableEvent& r, std::atomic<bool>& e)
        : juce::ThreadPoolJob ("SlowToStopJob"), started (s), release (r), ended (e) {}

    JobStatus runJob() override
    {
        started.signal();

        while (! shouldExit())
            juce::Thread::sleep (2);

        release.wait (60000);
        ended = true;
        return jobHasFinished;
    }

    juce::WaitableEvent &started, &release;
    std::atomic<bool>& ended;
};
} // namespace

TEST_F (ManagerTest, NoProductsOnlyAfterACatalogueWithoutFamilies)
{
    auto& pm = makeManager();
    EXPECT_FALSE (pm.hasNoProducts()) << "nothing is known before the first catalogue";

    loadCatalogue (R"({"families":[],"familyNames":{},"categories":{},"data":[]})");
    EXPECT_TRUE (pm.getFamilies().empty());
    EXPECT_TRUE (pm.hasNoProducts());

    pm.clearProducts();
    EXPECT_FALSE (pm.hasNoProducts());

    loadFixtureCatalogue();
    EXPECT_FALSE (pm.hasNoProducts());

    // A failed or unreadable answer is no catalogue: it says nothing about the account.
    pm.clearProducts();
    testAccess (pm).parseCatalogue (answer ("not json"));
    EXPECT_FALSE (pm.hasNoProducts());
    testAccess (pm).parseCatalogue (answer ("{}", false));
    EXPECT_FALSE (pm.hasNoProducts());
}

TEST_F (ManagerTest, ClearAndStopReturnsAtOnceAndReportsWhenThePoolsAreEmpty)
{
    auto& pm = makeManager();
    loadFixtureCatalogue();
    ASSERT_FALSE (pm.getProductIds().empty());

    juce::WaitableEvent started, release;
    std::atomic<bool> ended { false };
    testAccess (pm).jobs().add (testAccess (pm).jobs().general, new SlowToStopJob (started, release, ended));
    ASSERT_TRUE (started.wait (30000));

    testAccess (pm).queue().add ({ pm.findProduct (240101), true });

    recorder.calls.clear();
    int done = 0;
    pm.clearAndStopAsync ([&] { ++done; });

    // The call came back while the job still runs: nobody waited for it on this thread.
    EXPECT_FALSE (ended.load());
    EXPECT_TRUE (testAccess (pm).isClearing());
    EXPECT_EQ (done, 0);
    EXPECT_FALSE (pm.getProductIds().empty()) << "the catalogue goes only once the jobs are gone";

    // Still draining: the message loop runs on meanwhile.
    ASSERT_TRUE (drainPostedCalls());
    EXPECT_EQ (done, 0);
    EXPECT_FALSE (recorder.calls.contains ("productsUpdated"));

    release.signal();
    ASSERT_TRUE (pumpUntil ([&] { return done > 0; }));
    EXPECT_TRUE (ended.load());
    EXPECT_EQ (done, 1);
    EXPECT_FALSE (testAccess (pm).isClearing());
    EXPECT_TRUE (pm.getProductIds().empty());
    EXPECT_TRUE (pm.getFamilies().empty());
    EXPECT_EQ (pm.getQueueSize(), 0);
    EXPECT_TRUE (recorder.calls.contains ("productsUpdated"));
    EXPECT_TRUE (recorder.calls.contains ("queueSizeChanged 0"));
    EXPECT_EQ (testAccess (pm).jobs().general.getNumJobs(), 0);
}

TEST_F (ManagerTest, ALaterClearTakesOverAndDestroyingTheManagerDropsTheAnswer)
{
    auto& pm = makeManager();
    loadFixtureCatalogue();

    juce::WaitableEvent started, release;
    std::atomic<bool> ended { false };
    testAccess (pm).jobs().add (testAccess (pm).jobs().download, new SlowToStopJob (started, release, ended));
    ASSERT_TRUE (started.wait (30000));

    int first = 0, second = 0;
    pm.clearAndStopAsync ([&] { ++first; });
    pm.clearAndStopAsync ([&] { ++second; });

    release.signal();
    ASSERT_TRUE (pumpUntil ([&] { return second > 0; }));
    testAccess (pm).jobs().joinDrains (true); // the superseded drain has posted its end too
    ASSERT_TRUE (drainPostedCalls());
    EXPECT_EQ (first, 0) << "the superseded request is never answered";
    EXPECT_EQ (second, 1);

    // Destroyed while a drain runs: no answer, no crash, and the job still stops.
    juce::WaitableEvent started2, release2;
    std::atomic<bool> ended2 { false };
    int third = 0;
    testAccess (pm).jobs().add (testAccess (pm).jobs().installer, new SlowToStopJob (started2, release2, ended2));
    ASSERT_TRUE (started2.wait (30000));
    pm.clearAndStopAsync ([&] { ++third; });
    release2.signal();
    destroyManager();
    EXPECT_TRUE (ended2.load());
    ASSERT_TRUE (drainPostedCalls()); // what the drain posted finds no manager
    EXPECT_EQ (third, 0);
}
