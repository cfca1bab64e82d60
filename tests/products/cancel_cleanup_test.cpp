// What a cancelled or stopped download leaves: a cancel that deletes its files and cannot remove one
// tells it as an uninstall does, a cancelled first install stays not installed with no completion behind,
// and the folders a download made go once they end empty, when it is cancelled keeping its files (as
// Exit does) or stopped with the program.

#include "DownloadTestSupport.h"

#include <products/CancelMarks.h>

#include <cerrno>

#include "support/ManagerWaits.h"
#include "support/ProductManagerTestAccess.h"

using namespace producttest;

namespace
{
constexpr int cancelledProduct = 240100;    // every file in "Samples/Factory"

class CancelCleanupTest : public DownloadServiceTest
{
protected:
    // No files, no cache, not installed, nothing recorded: the next row downloads afresh.
    void startClean()
    {
        ASSERT_TRUE (service.clearFaults());
        ASSERT_TRUE (service.clearLog());
        library.getChildFile ("Samples").deleteRecursively();
        juce::File (dataFolder.get()).getChildFile ("cache/products/" + juce::String (cancelledProduct) + ".json").deleteFile();
        manager->getProduct (cancelledProduct).status = product::notInstalled;
        manager->getProduct (cancelledProduct).completion = 0.0;
        actions.clear();
        recorder.calls.clear();
    }

    // Downloads the product with its first file held back, until every other file is in place.
    void downloadAllButTheFirstFile()
    {
        const auto expected = expectedFiles (cancelledProduct);
        const auto first = "/files/" + juce::String (cancelledProduct) + "/" + juce::String (expected.front().crc) + "/";
        ASSERT_GT (service.addFault (juce::String (R"({"route":"content","path":"PATH","throttle":50})").replace ("PATH", first)), 0);
        ASSERT_TRUE (manager->queueDownload (cancelledProduct, false));
        ASSERT_TRUE (pumpUntil ([&] { return countAll (cancelledProduct) == (int) expected.size() - 1 || manager->getQueueSize() == 0; }));
        ASSERT_EQ (manager->getQueueSize(), 1) << "the slow file holds the download";
    }

    juce::StringArray toldErrors() const
    {
        juce::StringArray found;

        for (const auto& call : recorder.matching ("errorOccurred "))
            found.add (call.fromFirstOccurrenceOf ("errorOccurred ", false, false));

        return found;
    }
};
} // namespace

// Each row cancels a first install with deletion once all but one file are in place; what cannot go
// stays, the user hears of it once, and the product stays not installed.
TEST_F (CancelCleanupTest, ACancelThatCannotDeleteEveryFileTellsItAndShowsWhatTheDiskHolds)
{
    auto& pm = *manager;
    const auto& record = pm.getProduct (cancelledProduct);
    const auto name = record.info.displayName;

    struct Row
    {
        const char* what;
        bool folderInPlace;     // the user puts a folder with a file of theirs where a downloaded file was
        bool refusedBySystem;   // the system refuses to delete one downloaded file
        int statusAfter;
    };

    const Row rows[] = {
        { "every file deletable", false, false, product::notInstalled },
        // No file of the product is left whole: nothing of it is installed, but the user's folder stays.
        { "a folder of the user's where a file was", true, false, product::notInstalled },
        // A whole file stays, told; the cancelled first install stays not installed, and nothing brings
        // it back on its own.
        { "a file the system refuses to delete", false, true, product::notInstalled },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        startClean();
        ASSERT_NO_FATAL_FAILURE (downloadAllButTheFirstFile());
        ASSERT_TRUE (pumpUntil ([&] { return record.completion.load() > 0.0; })) << "the download reports its progress";

        const auto expected = expectedFiles (cancelledProduct);
        const auto blocked = expected.back().file;
        ASSERT_TRUE (blocked.existsAsFile());
        const auto inner = blocked.getChildFile ("mine.txt");

        if (row.folderInPlace)
        {
            ASSERT_TRUE (blocked.deleteFile());
            ASSERT_TRUE (blocked.createDirectory());
            ASSERT_TRUE (inner.replaceWithText ("mine"));
        }

        testAccess (pm).hooks().deleteError = [&] (const juce::File& target) { return row.refusedBySystem && target == blocked ? EACCES : 0; };

        pm.cancelDownload (cancelledProduct, true);
        ASSERT_TRUE (waitUntilIdle());
        ASSERT_TRUE (waitUntilManagerSettles (pm));
        testAccess (pm).hooks().deleteError = nullptr;

        const bool blockedAtAll = row.folderInPlace || row.refusedBySystem;
        EXPECT_EQ (toldErrors(), blockedAtAll ? juce::StringArray ("Unable to delete all files in \"" + name + "\"") : juce::StringArray());
        EXPECT_EQ (countAll (cancelledProduct), row.refusedBySystem ? 1 : 0);

        if (row.folderInPlace)
        {
            EXPECT_EQ (inner.loadFileAsString(), "mine") << "a folder of the user's went with the cancel";
        }

        EXPECT_EQ (record.status.load(), row.statusAfter);
        EXPECT_EQ (record.completion.load(), 0.0);
        EXPECT_TRUE (record.isIdle());
        EXPECT_EQ (temporariesBelow (library), juce::StringArray());
    }
}

// A product the user cancelled is the user's: a check the program starts on its own (as after a library
// folder changes) fetches nothing of it, while the user's own verify is the user's decision, as a
// download is: it forgets the cancel and repairs the product. Rows: a cancelled update, and a cancelled
// first install whose deletion the system refused for one file.
TEST_F (CancelCleanupTest, OnlyTheUsersOwnVerifyRepairsACancelledProduct)
{
    auto& pm = *manager;
    auto& record = pm.getProduct (cancelledProduct);
    const auto expected = expectedFiles (cancelledProduct);
    const auto marked = [&]
    {
        juce::String problem;
        const auto file = juce::File (dataFolder.get()).getChildFile ("cancelledProducts.json");
        return product::parseCancelMarks (file.loadFileAsString(), problem).count (cancelledProduct) > 0;
    };

    pm.setAutoUpdate (true);

    for (const bool firstInstall : { false, true })
    {
        SCOPED_TRACE (firstInstall ? "a cancelled first install, one file kept" : "a cancelled update");
        startClean();

        if (firstInstall)
        {
            ASSERT_NO_FATAL_FAILURE (downloadAllButTheFirstFile());
            const auto refused = expected.back().file;
            testAccess (pm).hooks().deleteError = [refused] (const juce::File& target) { return target == refused ? EACCES : 0; };
        }
        else
        {
            // Installed, then its first file missing: the update that fetches it is held at that file.
            ASSERT_TRUE (pm.queueDownload (cancelledProduct, false));
            ASSERT_TRUE (waitUntilIdle());
            ASSERT_EQ (record.status.load(), product::installed);
            ASSERT_TRUE (expected.front().file.deleteFile());
            record.status = product::outdated;
            ASSERT_GT (service.addFault (R"({"route":"content","throttle":20})"), 0);
            ASSERT_TRUE (pm.queueDownload (cancelledProduct, false));
            ASSERT_TRUE (pumpUntil ([&] { return ! temporariesBelow (library).isEmpty(); })) << "no file was being written";
        }

        pm.cancelDownload (cancelledProduct, true);
        ASSERT_TRUE (waitUntilIdle());
        ASSERT_TRUE (waitUntilManagerSettles (pm));
        testAccess (pm).hooks().deleteError = nullptr;

        const auto kept = countAll (cancelledProduct);
        const auto statusKept = record.status.load();
        ASSERT_GT (kept, 0);
        ASSERT_LT (kept, (int) expected.size());
        ASSERT_EQ (statusKept, firstInstall ? product::notInstalled : product::outdated);
        ASSERT_TRUE (marked());
        ASSERT_TRUE (service.clearFaults());
        ASSERT_TRUE (service.clearLog());

        pm.verifyProduct (cancelledProduct, true, true);
        ASSERT_TRUE (pumpUntil ([&] { return record.isIdle() && pm.getQueueSize() == 0; }));
        ASSERT_TRUE (waitUntilIdle());
        ASSERT_TRUE (waitUntilManagerSettles (pm));
        EXPECT_TRUE (service.requests ("content").isEmpty()) << "the program's own check repaired it";
        EXPECT_EQ (record.status.load(), statusKept);
        EXPECT_EQ (countAll (cancelledProduct), kept);
        EXPECT_TRUE (marked());

        pm.verifyByUser (cancelledProduct);
        EXPECT_TRUE (pumpUntil ([&] { return record.status == product::installed && record.isIdle() && pm.getQueueSize() == 0; }))
            << "status " << record.status.load() << ", activity " << record.activity.load();
        ASSERT_TRUE (waitUntilIdle());
        ASSERT_TRUE (waitUntilManagerSettles (pm));
        EXPECT_FALSE (service.requests ("content").isEmpty()) << "the user's verify fetched nothing";
        EXPECT_EQ (countAll (cancelledProduct), (int) expected.size());
        expectEveryFileRightOrAbsent (cancelledProduct);
        EXPECT_FALSE (marked()) << "the user's verify left the cancel in place";
    }
}

// The folder a download made and left empty goes when the download ends early with its files kept:
// Exit cancels every download that way, and a program ending stops them. One that holds a file of the
// user's, or that was there before, stays.
TEST_F (CancelCleanupTest, AStoppedDownloadRemovesTheEmptyFoldersItMade)
{
    const auto samples = library.getChildFile ("Samples");
    const auto factory = samples.getChildFile ("Factory");

    struct Row
    {
        const char* what;
        bool endProgram;        // the manager goes with the download running, instead of Exit's cancel
        bool samplesBefore;
        bool userFile;
        bool samplesAfter, factoryAfter;
    };

    const Row rows[] = {
        { "Exit", false, false, false, false, false },
        { "the program ends", true, false, false, false, false },
        { "Exit, the parent there before", false, true, false, true, false },
        { "Exit, a file of the user's inside", false, false, true, true, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        startClean();

        if (row.samplesBefore)
        {
            ASSERT_TRUE (samples.createDirectory());
        }

        // Every file trickles: none is complete while the folder holds the writers' temporaries.
        ASSERT_GT (service.addFault (R"({"route":"content","throttle":20})"), 0);
        ASSERT_TRUE (manager->queueDownload (cancelledProduct, false));
        ASSERT_TRUE (pumpUntil ([&] { return ! temporariesBelow (factory).isEmpty(); })) << "no file was being written";

        const auto userFile = factory.getChildFile ("Mine.wav");

        if (row.userFile)
        {
            ASSERT_TRUE (userFile.replaceWithText ("mine"));
        }

        if (row.endProgram)
        {
            manager.reset();
        }
        else
        {
            manager->cancelAll (false);
            ASSERT_TRUE (waitUntilIdle());
        }

        EXPECT_EQ (samples.isDirectory(), row.samplesAfter);
        EXPECT_EQ (factory.isDirectory(), row.factoryAfter);
        EXPECT_TRUE (library.isDirectory()) << "the library itself is never the download's";
        EXPECT_EQ (temporariesBelow (library), juce::StringArray());

        if (row.userFile)
        {
            EXPECT_EQ (userFile.loadFileAsString(), "mine");
        }

        if (manager == nullptr)
        {
            auto& pm = makeManager();
            pm.setUserFolder (home().getChildFile ("User"), false);
            pm.addActionListener (&actionRecorder);
            ASSERT_TRUE (signInTo (service));
            refreshAndWait();
        }
    }
}
