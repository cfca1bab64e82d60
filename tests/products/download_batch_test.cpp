// The queue's batch figures and each product's progress against what the service really sent, over
// the orders users take: a download, one again after an uninstall or a cancel, two at once, one
// queued while another runs, and the same product twice in one batch.

#include "DownloadTestSupport.h"

#include <map>

#include "support/ProductManagerTestAccess.h"

using namespace producttest;

namespace
{
constexpr int factory = 240100;   // four samples
constexpr int deepHouse = 240101; // a preset and three samples

// What the views would read at each report, in the order the message thread gets the reports.
struct FigureWatcher : public ProductManager::Listener
{
    explicit FigureWatcher (ProductManager& m) : manager (m) { manager.addListener (this); }
    ~FigureWatcher() override { manager.removeListener (this); }

    struct Sample
    {
        juce::int64 done = 0, total = 0;
        int filesDone = 0, files = 0;
    };

    void progressUpdate (int id) override
    {
        take();
        completions[id].push_back (manager.getProduct (id).completion.load());
    }

    void queueSizeChanged (int) override { take(); }

    void take()
    {
        samples.push_back ({ manager.getBatchBytesDone(), manager.getBatchBytesTotal(), manager.getBatchFilesDone(),
                             manager.getBatchFileCount() });
    }

    void clear()
    {
        samples.clear();
        completions.clear();
    }

    ProductManager& manager;
    std::vector<Sample> samples;
    std::map<int, std::vector<double>> completions;
};

// Holds the download pool until released (or stopped).
struct HoldJob : public juce::ThreadPoolJob
{
    explicit HoldJob (std::atomic<bool>& flag) : juce::ThreadPoolJob ("HoldJob"), release (flag) {}

    JobStatus runJob() override
    {
        while (! release && ! shouldExit())
            juce::Thread::sleep (2);

        return jobHasFinished;
    }

    std::atomic<bool>& release;
};

// The default catalogue as it stands: no product requires another here.
juce::var plainFixture()
{
    return juce::JSON::parse (juce::File (TAVRO_SOURCE_DIR).getChildFile ("tools/content-service/fixtures/default.json"));
}

class DownloadBatchTest : public DownloadServiceTest
{
protected:
    DownloadBatchTest() : DownloadServiceTest (plainFixture()) {}

    void SetUp() override
    {
        DownloadServiceTest::SetUp();

        if (manager != nullptr)
            watcher = std::make_unique<FigureWatcher> (*manager);
    }

    void TearDown() override
    {
        release = true;
        watcher.reset();
        DownloadServiceTest::TearDown();
    }

    // The product's content at this many bytes per second, each file alone.
    void slow (int id, int bytesPerSecond)
    {
        ASSERT_GT (service.addFault (juce::String (R"({"route":"content","path":"^/files/ID/","throttle":RATE})")
                                         .replace ("ID", juce::String (id)).replace ("RATE", juce::String (bytesPerSecond))), 0);
    }

    // Only the product's largest file slowly: the rest arrive at once, and the download runs on for
    // seconds after its first progress.
    void slowLargest (int id, int bytesPerSecond)
    {
        ExpectedFile largest;

        for (const auto& e : expectedFiles (id))
            if (e.size > largest.size)
                largest = e;

        ASSERT_GT (service.addFault (juce::String (R"({"route":"content","path":"^/files/ID/CRC/","throttle":RATE})")
                                         .replace ("ID", juce::String (id)).replace ("CRC", juce::String (largest.crc))
                                         .replace ("RATE", juce::String (bytesPerSecond))), 0);
    }

    void beginBatch()
    {
        ASSERT_TRUE (service.clearLog());
        watcher->clear();
    }

    void download (int id)
    {
        ASSERT_TRUE (manager->queueDownload (id, false)) << id;
    }

    void uninstall (int id)
    {
        actions.clear();
        ASSERT_TRUE (manager->uninstallProduct (id)) << id;
        ASSERT_TRUE (pumpUntil ([&] { return actions.contains ("flash:delete:" + juce::String (id)); }, 30000));
        ASSERT_EQ (manager->getProduct (id).status.load(), product::notInstalled);
    }

    bool hasProgressed (int id) const
    {
        const auto found = watcher->completions.find (id);
        return found != watcher->completions.end() && ! found->second.empty();
    }

    // What the service sent in this batch: completed content answers.
    struct Sent
    {
        juce::int64 bytes = 0;
        int files = 0;
    };

    Sent sentSinceBatchBegan() const
    {
        Sent sent;

        for (const auto& e : service.requests ("content"))
        {
            if ((int) e["status"] == 200 && (bool) e["completed"])
            {
                sent.bytes += (juce::int64) e["bytesSent"];
                ++sent.files;
            }
        }

        return sent;
    }

    juce::int64 bytesOf (int id) const
    {
        juce::int64 bytes = 0;

        for (const auto& e : expectedFiles (id))
            bytes += e.size;

        return bytes;
    }

    // Once the batch has ended: the figures never ran backwards or past their total, and at their
    // height they were exactly what the service sent; each downloaded product's own progress rose to 1.
    void checkBatch (const juce::String& what, std::initializer_list<int> downloaded)
    {
        SCOPED_TRACE (what.toStdString());
        ASSERT_TRUE (waitUntilIdle());
        const auto sent = sentSinceBatchBegan();
        ASSERT_GT (sent.bytes, 0);

        FigureWatcher::Sample highest;
        juce::int64 lastDone = 0;

        for (const auto& s : watcher->samples)
        {
            EXPECT_LE (s.done, s.total);
            EXPECT_LE (s.filesDone, s.files);
            EXPECT_GE (s.done, lastDone) << "the bytes done ran backwards";
            lastDone = s.done;
            highest.done = juce::jmax (highest.done, s.done);
            highest.total = juce::jmax (highest.total, s.total);
            highest.filesDone = juce::jmax (highest.filesDone, s.filesDone);
            highest.files = juce::jmax (highest.files, s.files);
        }

        EXPECT_EQ (highest.total, sent.bytes);
        EXPECT_EQ (highest.done, sent.bytes);
        EXPECT_EQ (highest.files, sent.files);
        EXPECT_EQ (highest.filesDone, sent.files);

        for (const auto id : downloaded)
        {
            ASSERT_TRUE (hasProgressed (id)) << id << ": no progress was reported";
            const auto& values = watcher->completions[id];
            EXPECT_DOUBLE_EQ (values.back(), 1.0) << id;
            EXPECT_EQ (manager->getProduct (id).status.load(), product::installed) << id;
        }
    }

    std::unique_ptr<FigureWatcher> watcher;
    std::atomic<bool> release { false };   // lets a held download pool go on
};
} // namespace

TEST_F (DownloadBatchTest, FiguresFollowWhatWasReceivedInEveryOrder)
{
    auto& pm = *manager;

    struct Row
    {
        const char* what;
        std::function<void()> run;
    };

    const Row rows[] = {
        { "download", [&]
        {
            slow (factory, 4000);
            beginBatch();
            download (factory);
            checkBatch ("the download", { factory });
        } },
        { "download, uninstall, download", [&]
        {
            beginBatch();
            download (factory);
            checkBatch ("the first download", { factory });
            uninstall (factory);

            slow (factory, 4000);
            beginBatch();
            download (factory);
            EXPECT_EQ (pm.getBatchBytesTotal(), bytesOf (factory)) << "a known list counts from the moment it is queued";
            EXPECT_EQ (pm.getBatchBytesDone(), 0);
            checkBatch ("the download after the uninstall", { factory });
        } },
        { "cancel, download", [&]
        {
            slow (factory, 500);
            beginBatch();
            download (factory);
            ASSERT_TRUE (pumpUntil ([&] { return pm.getBatchBytesDone() > 0; }));
            pm.cancelDownload (factory, true);
            ASSERT_TRUE (waitUntilIdle());
            EXPECT_EQ (pm.getBatchBytesTotal(), 0) << "a cancelled download leaves the figures";
            ASSERT_TRUE (service.clearFaults());

            beginBatch();
            download (factory);
            checkBatch ("the download after the cancel", { factory });
        } },
        { "two products in one batch", [&]
        {
            slow (factory, 4000);
            beginBatch();
            download (factory);
            download (deepHouse);
            checkBatch ("both", { factory, deepHouse });
        } },
        { "a product queued while a batch runs", [&]
        {
            slowLargest (factory, 200);
            beginBatch();
            download (factory);
            ASSERT_TRUE (pumpUntil ([&] { return hasProgressed (factory); }));
            download (deepHouse);
            checkBatch ("the running and the added one", { factory, deepHouse });
        } },
        { "the same product twice in one batch", [&]
        {
            // The second product waits behind a held job, so the batch stays open while the first is
            // downloaded, uninstalled and queued again behind it.
            beginBatch();
            download (factory);
            testAccess (pm).jobs().download.addJob (new HoldJob (release), true);
            download (deepHouse);
            ASSERT_TRUE (pumpUntil ([&] { return pm.getProduct (factory).status == product::installed && pm.getProduct (factory).isIdle(); }));
            uninstall (factory);
            ASSERT_EQ (pm.getQueueSize(), 1) << "the batch still runs";
            download (factory);
            release = true;
            checkBatch ("one, the other, the first again", { factory, deepHouse });
            EXPECT_EQ (sentSinceBatchBegan().bytes, 2 * bytesOf (factory) + bytesOf (deepHouse));
        } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        setNotInstalled ({ factory, deepHouse });
        row.run();

        // Back to nothing installed for the next row.
        ASSERT_TRUE (waitUntilIdle());
        ASSERT_TRUE (service.clearFaults());

        for (const auto id : { factory, deepHouse })
            if (pm.getProduct (id).status == product::installed)
                uninstall (id);

        ASSERT_TRUE (pumpUntil ([&] { return testAccess (pm).jobs().general.getNumJobs() == 0; }));
        drainPostedCalls();
    }
}
