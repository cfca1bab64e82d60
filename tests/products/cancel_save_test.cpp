// A cancel takes a running download's mark out of the state file without the message thread writing the
// file or waiting for a worker's write of it: the write goes to the saver's thread, and the job writes
// the states again before its end is reported.

#include "DownloadTestSupport.h"

#include <products/LastKnownStateFile.h>

#include <core/FileDescriptors.h>

#include "support/ProductManagerTestAccess.h"

#include <condition_variable>
#include <mutex>

using namespace producttest;

namespace
{
// Holds the first write of the state file that a thread other than the message thread makes, between
// its sync and its rename (the writer holds the state file's lock meanwhile), until released; and
// counts the message thread's writes of it.
struct HeldStateWrite
{
    std::mutex lock;
    std::condition_variable changed;
    bool held = false, released = false, gaveUp = false;
    int messageThreadWrites = 0;

    void onCommit (const juce::File& temporary)
    {
        if (! temporary.getFileName().contains ("lastKnownState"))
            return;

        std::unique_lock<std::mutex> guard (lock);

        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            ++messageThreadWrites;
            return;
        }

        if (held)
            return;

        held = true;
        changed.notify_all();

        // The bound only ends the hold when nothing releases it.
        gaveUp = ! changed.wait_for (guard, std::chrono::seconds (30), [this] { return released; });
    }

    void release()
    {
        const std::lock_guard<std::mutex> guard (lock);
        released = true;
        changed.notify_all();
    }

    bool isHeld()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return held;
    }
};

class CancelSaveTest : public DownloadServiceTest
{
protected:
    std::map<int, LastKnownState> savedStates() const
    {
        return product::parseLastKnownStates (juce::File (dataFolder.get()).getChildFile ("lastKnownState.json").loadFileAsString());
    }
};
} // namespace

TEST_F (CancelSaveTest, ACancelReturnsWhileAWorkerHoldsItsWriteOfTheStatesAndReachesTheDiskBeforeTheEnd)
{
    auto& pm = *manager;
    const int id = 240100;
    pm.getProduct (id).status = product::notInstalled;

    const auto hold = std::make_shared<HeldStateWrite>();
    Tavro::testing::SafeFileHooks hooks;
    hooks.beforeCommitRename = [hold] (const juce::File& temporary) { hold->onCommit (temporary); };
    Tavro::testing::setSafeFileHooksForTesting (hooks);

    // The download's own save of its start (or a coalesced save before it) is held mid-write.
    ASSERT_TRUE (pm.queueDownload (id, false));
    ASSERT_TRUE (pumpUntil ([&] { return hold->isHeld() && pm.getProduct (id).activity == product::downloading; }, 60000));

    pm.cancelDownload (id, false);
    const bool returnedWhileHeld = ! hold->gaveUp;
    hold->release();

    EXPECT_TRUE (returnedWhileHeld) << "the cancel waited for the worker's write";
    EXPECT_EQ (hold->messageThreadWrites, 0) << "the message thread wrote the state file";

    // The job's end follows the cancel's save, and neither marks the download.
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_TRUE (actions.contains ("flash:cancel:" + juce::String (id)));
    EXPECT_TRUE (pumpUntil ([&] { return testAccess (pm).isCancelSaved(); }, 30000));
    const auto saved = savedStates();
    ASSERT_EQ (saved.count (id), 1u);
    EXPECT_FALSE (saved.at (id).downloading);
    EXPECT_FALSE (saved.at (id).deleting);
    EXPECT_EQ (hold->messageThreadWrites, 0);

    Tavro::testing::setSafeFileHooksForTesting ({});
}

// The saver's thread writes a cancel at once, while the job may still be running: a kill from the
// moment the save is told to be done does not take the download up again.
TEST_F (CancelSaveTest, TheCancelsSaveIsWrittenWhileItsJobStillRuns)
{
    auto& pm = *manager;
    const int id = 240100;
    pm.getProduct (id).status = product::notInstalled;

    // The content is slow: the job runs on well past the cancel's save.
    ASSERT_GT (service.addFault (R"({"route":"content","throttle":50})"), 0);
    ASSERT_TRUE (pm.queueDownload (id, false));
    ASSERT_TRUE (pumpUntil ([&] { const auto s = savedStates(); return s.count (id) > 0 && s.at (id).downloading; }, 60000))
        << "the download's start is saved";

    pm.cancelDownload (id, false);
    ASSERT_TRUE (pumpUntil ([&] { return testAccess (pm).isCancelSaved(); }, 30000));
    const auto saved = savedStates();
    ASSERT_EQ (saved.count (id), 1u);
    EXPECT_FALSE (saved.at (id).downloading) << "the saved cancel still marks the download";
    ASSERT_TRUE (waitUntilIdle());
}
