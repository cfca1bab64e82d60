// The download queue's entries and batch, and the job runner's pending work, on their own: no manager,
// no pools, no network.

#include <products/DownloadQueue.h>
#include <products/JobRunner.h>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace
{
// A record with files of the given sizes, added to the catalogue.
std::shared_ptr<product::Instance> addRecord (product::Catalogue& catalogue, int id, std::vector<juce::int64> sizes)
{
    product::Instance record;
    record.info.id = id;
    record.info.displayName = "P" + juce::String (id);
    // The list is shared: the test later writes bytesDownloaded into these same entries through
    // getFiles(), and batchFigures reads the progress from them.
    auto files = std::make_shared<product::FileList> (sizes.size());

    for (size_t i = 0; i < sizes.size(); ++i)
    {
        (*files)[i].path = "$lib$/f" + std::to_string (i);
        (*files)[i].size = sizes[i];
    }

    record.setFiles (files);
    catalogue.add (std::move (record));
    // Returns the record held by the catalogue, not the local one moved into it, so the queue and
    // the test work on one object.
    return catalogue.findProduct (id);
}

// Accepts each file, so addDownload counts all of a product's files.
const auto everyFile = [] (const product::Filesystem::File&) { return true; };
} // namespace

TEST (QueueParts, AVerificationEntryIsRemovedOnlyByItsOwnTicket)
{
    product::Catalogue catalogue;
    product::DownloadQueue queue (catalogue, 8);
    const auto record = addRecord (catalogue, 1, { 10 });
    std::uint64_t first = 0, second = 0;
    int size = 0;

    // The ticket comes back through the out-parameter, and size is the queue's size after the
    // call.
    ASSERT_TRUE (queue.addVerification (record, first, size));
    EXPECT_EQ (size, 1);
    EXPECT_FALSE (queue.addVerification (record, second, size)) << "a queued product is not queued twice";
    EXPECT_EQ (record->activity.load(), (int) product::queued);

    // Cancelled, then checked again: the first check's late end must not take the second's entry.
    ASSERT_TRUE (queue.removeVerificationOf (*record, size));
    EXPECT_EQ (record->activity.load(), (int) product::idle);
    ASSERT_TRUE (queue.addVerification (record, second, size));
    EXPECT_NE (first, second);

    // A stale ticket removes nothing: size stays 1 and the second check's entry keeps the product
    // queued.
    EXPECT_FALSE (queue.removeVerification (first, size));
    EXPECT_EQ (size, 1);
    EXPECT_TRUE (queue.isQueuedForVerify (1));
    EXPECT_EQ (record->activity.load(), (int) product::queued);

    EXPECT_TRUE (queue.removeVerification (second, size));
    EXPECT_EQ (size, 0);
    EXPECT_EQ (record->activity.load(), (int) product::idle);
}

TEST (QueueParts, TwoThreadsQueueOneVerification)
{
    product::Catalogue catalogue;
    product::DownloadQueue queue (catalogue, 8);
    const auto record = addRecord (catalogue, 1, { 10 });

    // Many rounds give the race between the two threads many chances to show.
    for (int round = 0; round < 200; ++round)
    {
        std::atomic<int> queued { 0 };
        const auto tryQueue = [&]
        {
            std::uint64_t ticket = 0;
            int size = 0;
            // Both threads add the same record at once, and exactly one add may succeed.
            queued += queue.addVerification (record, ticket, size) ? 1 : 0;
        };

        std::thread a (tryQueue), b (tryQueue);
        a.join();
        b.join();

        ASSERT_EQ (queued.load(), 1) << "round " << round;
        ASSERT_EQ (queue.size(), 1);
        queue.takeAll();
        // Activity is set back by hand so that each round starts with an idle product that can be
        // queued.
        record->activity = product::idle;
    }
}

TEST (QueueParts, BatchFiguresKeepWhatAnEarlierDownloadOfTheBatchReceived)
{
    product::Catalogue catalogue;
    product::DownloadQueue queue (catalogue, 8);
    const auto a = addRecord (catalogue, 1, { 100, 50 });
    const auto b = addRecord (catalogue, 2, { 30 });

    queue.beginBatch();
    queue.addDownload (a, everyFile);
    queue.addDownload (b, everyFile);
    (*a->getFiles())[0].bytesDownloaded = 100;
    (*a->getFiles())[1].bytesDownloaded = 20;

    // Worked figures: total 100 + 50 + 30 = 180, done 100 + 20 = 120, three files, and only a's
    // first file is complete (100 of 100).
    auto figures = queue.batchFigures();
    EXPECT_EQ (figures.bytesTotal, 180);
    EXPECT_EQ (figures.bytesDone, 120);
    EXPECT_EQ (figures.fileCount, 3);
    EXPECT_EQ (figures.filesDone, 1);

    // The product's download ends and is queued again in the same batch: it counts from nothing anew,
    // and what the first run received stays in the figures.
    queue.removeDownload (*a, false);
    // Queuing a again adds its files a second time: 180 + 150 = 330 bytes and 3 + 2 = 5 files,
    // while done stays at 120 and 1.
    queue.addDownload (a, everyFile);
    figures = queue.batchFigures();
    EXPECT_EQ (figures.bytesTotal, 330);
    EXPECT_EQ (figures.bytesDone, 120);
    EXPECT_EQ (figures.fileCount, 5);
    EXPECT_EQ (figures.filesDone, 1);

    // A new batch starts from nothing, whatever stamps the last one left.
    queue.takeAll();
    queue.beginBatch();
    figures = queue.batchFigures();
    EXPECT_EQ (figures.bytesTotal, 0);
    EXPECT_EQ (figures.fileCount, 0);
}

TEST (QueueParts, TheFinishedNamesWaitForTheLastEntry)
{
    product::Catalogue catalogue;
    product::DownloadQueue queue (catalogue, 8);
    const auto a = addRecord (catalogue, 1, { 10 });
    const auto b = addRecord (catalogue, 2, { 10 });
    // The batch number is kept to check that it moves on only when the last entry goes with a
    // finished name waiting.
    const int batch = queue.getCurrentBatch();

    queue.addDownload (a, everyFile);
    queue.addDownload (b, everyFile);
    // Passing true marks a as finished, but its name is held back while another entry remains.
    EXPECT_EQ (queue.removeDownload (*a, true), 1);
    EXPECT_TRUE (queue.takeFinishedNames().isEmpty()) << "b is still queued";
    EXPECT_EQ (queue.getCurrentBatch(), batch);

    EXPECT_EQ (queue.removeDownload (*b, false), 0) << "a cancelled download leaves no name";
    // Only a's name appears, since b was removed with false, and taking the names moves the batch
    // on by one.
    EXPECT_EQ (queue.takeFinishedNames(), juce::StringArray ("P1"));
    EXPECT_EQ (queue.getCurrentBatch(), batch + 1);
    // The names are handed out once, so a second call finds none.
    EXPECT_TRUE (queue.takeFinishedNames().isEmpty());
    EXPECT_EQ (queue.getCurrentBatch(), batch + 1) << "an empty end does not advance the number";
}

TEST (QueueParts, PendingWorkCallsBackOnceWhenTheLastUnitFinishes)
{
    // Each row says whether each unit is finished or dropped by assigning an empty handle, and how
    // many callbacks follow.
    struct Row { const char* name; bool finishFirst, finishSecond; int callbacks; };

    const Row rows[] = {
        { "both finish", true, true, 1 },
        { "the last one finishes", false, true, 1 },
        { "the last one goes unrun", true, false, 0 },
        { "neither finishes", false, false, 0 },
    };

    for (const auto& row : rows)
    {
        product::JobRunner runner;
        int callbacks = 0;
        runner.setOnPendingWorkDone ([&] { ++callbacks; });

        // Each hold raises the pending count, and releasing the handle lowers it again.
        auto first = runner.holdPendingWork();
        auto second = runner.holdPendingWork();
        EXPECT_EQ (runner.getPendingWork(), 2) << row.name;

        // Dropping a unit still lowers the count, but the callback fires only when the unit that
        // brings the count to zero is finished: in the third row the dropped second unit gives no
        // callback.
        if (row.finishFirst)
            first.finish();
        else
            first = {};

        EXPECT_EQ (callbacks, 0) << row.name;

        if (row.finishSecond)
            second.finish();
        else
            second = {};

        // By this point the second unit has been released in every row, so this call changes
        // neither the count nor the callbacks.
        second.finish();    // a second end of one unit counts nothing
        EXPECT_EQ (runner.getPendingWork(), 0) << row.name;
        EXPECT_EQ (callbacks, row.callbacks) << row.name;
        runner.join();
    }
}

TEST (QueueParts, PendingWorkOutlivingItsRunnerCountsNothing)
{
    // The optional lets the handle be made inside the runner's scope and then outlive the runner.
    std::optional<product::JobRunner::PendingWork> held;
    bool called = false;

    {
        product::JobRunner runner;
        runner.setOnPendingWorkDone ([&] { called = true; });
        held.emplace (runner.holdPendingWork());
        EXPECT_TRUE (held->isHeld());
        runner.join();
    }

    // Once the runner is gone, finish fires no callback and leaves the handle released.
    held->finish();
    EXPECT_FALSE (called);
    EXPECT_FALSE (held->isHeld());
}
