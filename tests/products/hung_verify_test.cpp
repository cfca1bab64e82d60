// A verification whose drive stops answering in the middle of its files (a share whose server went while
// a file was read, a folder of the library on a mount that never answers): the work queued behind it on
// the main disk runs, the product says which drive it waits for, ends not available (nothing found
// broken), and a sign-out and the quit end; the threads it left on the drive end once the drive does.
#include "ProductTestSupport.h"

#include <products/ReadAheadSummer.h>

#include "support/HungMount.h"
#include "support/ProductManagerTestAccess.h"

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace producttest;

namespace
{
// Posts a call to the message thread every few milliseconds and notes whether one waited: a message
// thread held by the drive waits for good, one held up by a loaded machine does not (so the bound is
// generous). A wait past it ends the mount, so that the case fails instead of hanging.
class HungVerifyWatch
{
public:
    explicit HungVerifyWatch (tavrotest::HungMount& mount)
        : thread ([this, &mount]
          {
              std::unique_lock<std::mutex> guard (lock);

              while (! finished)
              {
                  auto ran = std::make_shared<std::atomic<bool>> (false);
                  juce::MessageManager::callAsync ([ran] { *ran = true; });

                  if (! changed.wait_for (guard, std::chrono::seconds (30), [&] { return finished || *ran; }) )
                  {
                      late = true;
                      mount.end();
                      return;
                  }

                  changed.wait_for (guard, std::chrono::milliseconds (20), [this] { return finished; });
              }
          })
    {
    }

    ~HungVerifyWatch() { finish(); }

    // Whether the message thread waited (the mount had to be ended).
    bool finish()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            finished = true;
        }

        changed.notify_all();

        if (thread.joinable())
            thread.join();

        return late;
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool finished = false;
    std::atomic<bool> late { false };
    std::thread thread;
};

class HungVerifyTest : public ManagerTest
{
protected:
    void TearDown() override
    {
        product::ReadAheadSummer::setBoundForTesting (0);
        ManagerTest::TearDown();
    }

    ProductManager& managerWithFamilies()
    {
        auto& pm = makeManager();
        pm.setAutoUpdate (false);
        testAccess (pm).catalogue().addFamily ("VINTREL");
        testAccess (pm).catalogue().addFamily ("Torvane");
        return pm;
    }

    // Ends the mount and waits for every thread the checks left on it.
    static void endMount (tavrotest::HungMount& mount)
    {
        mount.end();
        EXPECT_TRUE (pumpUntil ([] { return product::ReadAheadSummer::getNumLeft() == 0; }, 60000));
    }
};
} // namespace

// Two ways a drive stops answering under a check: a share whose server went while a file was read (a
// deep check), and a folder of the library on a mount that never answers (a shallow check of sizes and
// dates). Queued behind it on the one-thread pool: an uninstall and a verification of products on the
// main disk. Both run; the stuck product says which drive it waits for and ends not available.
TEST_F (HungVerifyTest, WorkOnTheMainDiskRunsWhileAVerificationWaitsOnADriveThatStoppedAnswering)
{
    struct Case
    {
        const char* name;
        bool readHeld;  // else: a folder of the library on a mount that never answers
    };

    for (const auto& c : { Case { "a read held", true }, Case { "a folder that never answers", false } })
    {
        SCOPED_TRACE (c.name);
        const auto base = home().getChildFile ("hungverify");
        base.deleteRecursively();

        // The stuck product's library, and where its files are.
        const auto backing = base.getChildFile ("backing");
        const auto library = c.readHeld ? base.getChildFile ("fuse/Vintrel library") : base.getChildFile ("Vintrel library");
        const auto samples = library.getChildFile ("Samples");
        const auto written = c.readHeld ? backing.getChildFile ("Vintrel library/Samples") : samples;
        const auto first = writeListedFile (written.getChildFile ("a.wav"), "$vintrel$/Samples/a.wav", 300'000);
        const auto second = writeListedFile (written.getChildFile ("b.wav"), "$vintrel$/Samples/b.wav", 2000);

        std::unique_ptr<tavrotest::HungMount> mount;

        if (c.readHeld)
        {
            mount = std::make_unique<tavrotest::HungMount> (base.getChildFile ("fuse"), tavrotest::HungMount::Answering { backing });
        }
        else
        {
            ASSERT_TRUE (library.createDirectory());
            mount = std::make_unique<tavrotest::HungMount> (samples);
        }

        if (! mount->isMounted())
            GTEST_SKIP() << mount->whyNot();

        setDrives ({ { driveC, 20'000'000'000LL, false }, { base, 20'000'000'000LL, false } });
        auto& pm = managerWithFamilies();
        auto& stuck = addListed (pm, 830001, "VINTREL", { first, second });
        useLibrary (pm, "VINTREL", library);

        // On the main disk: one product to uninstall, one to verify.
        const auto mainLibrary = driveC.getChildFile ("Tavro/Torvane library");
        const auto goingFile = mainLibrary.getChildFile ("Going/g.wav");
        auto& going = addListed (pm, 830002, "Torvane", { writeListedFile (goingFile, "$torvane$/Going/g.wav", 500) });
        auto& checked = addListed (pm, 830003, "Torvane", { writeListedFile (mainLibrary.getChildFile ("Kept/k.wav"), "$torvane$/Kept/k.wav", 700) });
        useLibrary (pm, "Torvane", mainLibrary);
        ASSERT_EQ (pm.getLibraryAnswer ("VINTREL"), ProductManager::LibraryAnswer::available);

        HungVerifyWatch watch (*mount);

        if (c.readHeld)
            mount->holdFromNextRead();

        pm.verifyProduct (830001, c.readHeld, true);

        // The product says in words which drive does not answer.
        ASSERT_TRUE (pumpUntil ([&stuck] { return stuck.getWaitingOn().isNotEmpty(); }, 20000));
        EXPECT_EQ (stuck.getWaitingOn(), samples.getFullPathName());

        ASSERT_TRUE (pm.uninstallProduct (830002));
        pm.verifyProduct (830003, true, false);

        EXPECT_TRUE (pumpUntil ([&] { return going.status.load() == product::notInstalled && going.isIdle()
                                             && testAccess (pm).jobs().general.getNumJobs() == 0; }, 25000))
            << "the work on the main disk waited on the drive that does not answer";
        ASSERT_TRUE (drainPostedCalls());
        EXPECT_FALSE (goingFile.exists());
        EXPECT_EQ (checked.status.load(), product::installed);

        // Not available: nothing found broken, no repair, the card back to its state.
        EXPECT_EQ (stuck.status.load(), product::notAvailable);
        EXPECT_TRUE (stuck.getFilesFoundWrong().empty());
        EXPECT_TRUE (stuck.isIdle());
        EXPECT_TRUE (stuck.getWaitingOn().isEmpty());
        EXPECT_EQ (pm.getQueueSize(), 0);
        EXPECT_LE (product::ReadAheadSummer::getNumLeft(), product::ReadAheadSummer::maxLeft);

        // The quit ends, the drive still not answering.
        destroyManager();
        EXPECT_FALSE (watch.finish()) << "the message thread waited on the drive";
        endMount (*mount);
    }
}

// A read that does not answer for a while, with the bound far off: the product says which drive it waits
// for and keeps its activity. Once the read answers the check goes on, and finds nothing wrong; a sign-out
// meanwhile (every job asked to stop, the pools drained) ends without that answer, and so does the quit.
TEST_F (HungVerifyTest, AVerificationWaitingOnASlowReadSaysSoAndGoesOnOrStops)
{
    product::ReadAheadSummer::setBoundForTesting (600'000);

    for (const bool signOut : { false, true })
    {
        SCOPED_TRACE (signOut ? "a sign-out" : "the read answers");
        const auto base = home().getChildFile ("hungverify");
        base.deleteRecursively();
        const auto backing = base.getChildFile ("backing");
        const auto entry = writeListedFile (backing.getChildFile ("Vintrel library/Samples/a.wav"), "$vintrel$/Samples/a.wav", 300'000);
        tavrotest::HungMount mount (base.getChildFile ("fuse"), tavrotest::HungMount::Answering { backing });

        if (! mount.isMounted())
            GTEST_SKIP() << mount.whyNot();

        setDrives ({ { driveC, 20'000'000'000LL, false }, { base, 20'000'000'000LL, false } });
        auto& pm = managerWithFamilies();
        auto& record = addListed (pm, 830011, "VINTREL", { entry });
        useLibrary (pm, "VINTREL", mount.root().getChildFile ("Vintrel library"));
        HungVerifyWatch watch (mount);

        // What the card was told, in turn.
        std::vector<juce::String> told;
        struct Progress : ProductManager::Listener
        {
            Progress (product::Instance& r, std::vector<juce::String>& t) : record (r), texts (t) {}
            void progressUpdate (int id) override
            {
                if (id == 830011 && (texts.empty() || texts.back() != record.getWaitingOn()))
                    texts.push_back (record.getWaitingOn());
            }
            product::Instance& record;
            std::vector<juce::String>& texts;
        } progress (record, told);
        pm.addListener (&progress);

        mount.holdFromNextRead();
        pm.verifyProduct (830011, true, true);
        ASSERT_TRUE (pumpUntil ([&record] { return record.getWaitingOn().isNotEmpty(); }, 20000));
        EXPECT_EQ (record.activity.load(), product::verifying);

        if (signOut)
        {
            bool stopped = false;
            pm.clearAndStopAsync ([&stopped] { stopped = true; });
            EXPECT_TRUE (pumpUntil ([&stopped] { return stopped; }, 30000)) << "the sign-out waited on the drive";
            EXPECT_EQ (testAccess (pm).jobs().general.getNumJobs(), 0);
        }
        else
        {
            mount.release();
            EXPECT_TRUE (pumpUntil ([&pm] { return testAccess (pm).jobs().general.getNumJobs() == 0; }, 30000));
            ASSERT_TRUE (drainPostedCalls());
            EXPECT_EQ (record.status.load(), product::installed);
            EXPECT_TRUE (record.getFilesFoundWrong().empty());
            EXPECT_TRUE (record.getWaitingOn().isEmpty());
            EXPECT_EQ (told, (std::vector<juce::String> { mount.root().getChildFile ("Vintrel library/Samples").getFullPathName(), juce::String() }));
        }

        pm.removeListener (&progress);
        destroyManager();
        EXPECT_FALSE (watch.finish()) << "the message thread waited on the drive";
        endMount (mount);
    }
}
