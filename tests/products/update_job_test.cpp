// The update check that opens every download batch: a valid offer is started before the application is
// asked to quit and the batch is cancelled; a failing offer quits nothing, the downloads go on, and it is
// not asked again in the same run.

#include "DownloadTestSupport.h"

#include <products/AutoUpdater.h>
#include <products/QuitHook.h>

using namespace producttest;

namespace
{
class UpdateJobTest : public DownloadServiceTest
{
protected:
    void SetUp() override
    {
        // The once-per-run update attempt is reset so that a failed offer in an earlier test
        // cannot stop this test's batches from asking. The temporary folder is emptied so that
        // setupLogExists sees only a setup started here.
        Tavro::testing::resetUpdateAttemptForTesting();
        Tavro::platform::clearTemporaryFolder();
        // The hook stands in for quitting the application. It counts each quit request and notes
        // whether the setup had already written its log at that moment.
        Tavro::setApplicationQuitHook ([this]
        {
            ++quits;
            setupLogAtQuit = setupLogExists();
        });
        DownloadServiceTest::SetUp();
    }

    void TearDown() override
    {
        DownloadServiceTest::TearDown();
        // The hook's lambda captures this, so it is cleared after the base teardown and before the
        // fixture object goes away.
        Tavro::setApplicationQuitHook ({});
        Tavro::testing::resetUpdateAttemptForTesting();
    }

    // The emulator's setup writes a log beside itself when it runs.
    static bool setupLogExists()
    {
        return ! Tavro::platform::temporaryFolder().findChildFiles (juce::File::findFiles, false, "Tavro Pellar Setup-*.exe.log").isEmpty();
    }

    bool downloadAndWait (int id)
    {
        setNotInstalled ({ id });
        // The id is marked as not installed so that the batch has something to download. If
        // queueing fails, the && skips waitUntilIdle and the method returns false.
        return manager->queueDownload (id, false) && waitUntilIdle();
    }

    // These are atomic because the quit hook writes them while the test reads them in its polling.
    std::atomic<int> quits { 0 };
    std::atomic<bool> setupLogAtQuit { false };
};
} // namespace

TEST_F (UpdateJobTest, EachNewBatchAsksOnceWhileNothingIsOffered)
{
    ASSERT_TRUE (downloadAndWait (240100));
    EXPECT_EQ (service.requests ("update").size(), 1);
    EXPECT_TRUE (actions.contains ("flash:finished:240100"));

    ASSERT_TRUE (downloadAndWait (240100));
    // The second batch asks again: with nothing offered, the attempt is not used up, so the count
    // goes from 1 to 2.
    EXPECT_EQ (service.requests ("update").size(), 2);
    EXPECT_EQ (quits.load(), 0);
}

TEST_F (UpdateJobTest, AValidOfferStartsTheSetupThenQuitsAndCancelsTheBatch)
{
    ASSERT_TRUE (service.setUpdateOffer (true, "3.2.0"));
    ASSERT_TRUE (downloadAndWait (240100));

    ASSERT_TRUE (pumpUntil ([&] { return quits.load() == 1; }, 10000));
    EXPECT_TRUE (pumpUntil ([&] { return setupLogExists(); }, 10000));
    EXPECT_TRUE (recorder.calls.contains ("errorOccurred Tavro Pellar is out of date and will now update."));
    EXPECT_TRUE (actions.contains ("flash:cancel:240100")) << actions.joinIntoString (" | ");
    EXPECT_FALSE (actions.contains ("flash:finished:240100"));
    // No content request means the batch was cancelled before any download began.
    EXPECT_EQ (service.requests ("content").size(), 0) << "the batch went on after the update started";
}

TEST_F (UpdateJobTest, AFailingOfferQuitsNothingAndTheDownloadsGoOn)
{
    for (const char* fault : { R"({"route":"setup","corrupt":true})", R"({"route":"setup","status":404})" })
    {
        SCOPED_TRACE (fault);
        // Each fault starts with a fresh attempt, an empty request log and only its own fault, so
        // the counts below begin at zero for every pass.
        Tavro::testing::resetUpdateAttemptForTesting();
        ASSERT_TRUE (service.clearLog());
        ASSERT_TRUE (service.clearFaults());
        ASSERT_TRUE (service.setUpdateOffer (true, "3.2.0"));
        ASSERT_GE (service.addFault (fault), 0);
        actions.clear();

        ASSERT_TRUE (downloadAndWait (240100));
        EXPECT_EQ (service.requests ("update").size(), 1);
        EXPECT_EQ (service.requests ("setup").size(), 1);
        EXPECT_TRUE (actions.contains ("flash:finished:240100")) << actions.joinIntoString (" | ");
        EXPECT_EQ (quits.load(), 0);
        EXPECT_FALSE (setupLogExists());

        // Not asked again in this run.
        ASSERT_TRUE (downloadAndWait (240100));
        // The count is still one: after the failing offer, the second batch did not ask again.
        EXPECT_EQ (service.requests ("update").size(), 1);
        EXPECT_EQ (quits.load(), 0);
    }
}
