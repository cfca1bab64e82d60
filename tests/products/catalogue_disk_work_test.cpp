// A catalogue answer's disk work: the library folders are made and probed (each write probe writes and
// syncs a file) on the manager's disk worker, never on the message thread, and each folder is probed
// once per answer, also for the content-folder check that the main window runs after every answer.

#include "ProductTestSupport.h"

#include <core/DiskNames.h>
#include <core/ElevatedFileCopy.h>
#include <core/platform/Elevation.h>
#include <core/platform/FileAccess.h>

#include <map>
#include <mutex>
#include <vector>

#include <sys/mount.h>
#include <unistd.h>

using namespace producttest;

namespace
{
// Every write probe: its folder, whether it ran on the message thread, and whether the answer had been
// handled by then.
struct ProbeLog
{
    struct Probe
    {
        juce::String folder;
        bool onMessageThread = false, afterAnswer = false;
    };

    ProbeLog()
    {
        Tavro::platform::testing::setWriteProbeHookForTesting ([this] (const juce::File& folder)
        {
            std::function<void()> pause;

            {
                const std::lock_guard<std::mutex> guard (lock);
                probes.push_back ({ folder.getFullPathName(), juce::MessageManager::existsAndIsCurrentThread(), answered });
                pause = whileProbing;
            }

            if (pause)
                pause();
        });
    }

    ~ProbeLog() { Tavro::platform::testing::setWriteProbeHookForTesting ({}); }

    std::vector<Probe> take()
    {
        const std::lock_guard<std::mutex> guard (lock);
        answered = false;
        return std::exchange (probes, {});
    }

    void markAnswered()
    {
        const std::lock_guard<std::mutex> guard (lock);
        answered = true;
    }

    std::mutex lock;
    std::vector<Probe> probes;
    bool answered = false;
    std::function<void()> whileProbing;
};

// What the main window does with every change of the catalogue: check the content folders. What is
// probed after a loaded catalogue's check has come back is not the answer's.
struct WindowLikeListener : public ProductManager::Listener
{
    void productsUpdated() override
    {
        const bool loaded = ! manager->getFamilies().empty();

        manager->createContentFolders ([this, loaded] (ProductManager::ContentFolders outcome)
        {
            EXPECT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
            contentFolders.push_back (outcome);

            if (loaded)
                probes->markAnswered();
        });
    }

    ProductManager* manager = nullptr;
    ProbeLog* probes = nullptr;
    std::vector<ProductManager::ContentFolders> contentFolders;
};
} // namespace

// Loaded, then loaded again as "Check for updates" and a new sign-in do: the catalogue is cleared (the
// window checks the content folders then too), then the answer comes.
TEST_F (ManagerTest, ACatalogueAnswerProbesFoldersOnlyOffTheMessageThreadAndEachOnce)
{
    auto& pm = makeManager();
    ProbeLog probes;
    WindowLikeListener window;
    window.manager = &pm;
    window.probes = &probes;
    pm.addListener (&window);

    for (int load = 0; load < 3; ++load)
    {
        SCOPED_TRACE ("load " + juce::String (load));

        window.contentFolders.clear();
        probes.take();

        if (load > 0)
            pm.clearProducts();

        loadFixtureCatalogue();
        ASSERT_FALSE (pm.getFamilies().empty());

        // Until the jobs the answer released (first runs, verifications, the automatic updates' own
        // library check on the disk worker) have run, and the content-folder checks have come back.
        const size_t checks = load > 0 ? 2 : 1;

        for (int settled = 0; settled < 2; ++settled)
        {
            ASSERT_TRUE (pumpUntil ([&] { return testAccess (pm).jobs().general.getNumJobs() == 0 && testAccess (pm).jobs().download.getNumJobs() == 0
                                                 && testAccess (pm).foldersSettled() && window.contentFolders.size() >= checks; }));
            drainPostedCalls();
        }

        std::map<juce::String, int> perFolder;
        int onMessageThread = 0;

        for (const auto& probe : probes.take())
        {
            if (probe.onMessageThread)
            {
                ++onMessageThread;
                ADD_FAILURE() << "probed on the message thread: " << probe.folder;
            }

            if (! probe.afterAnswer)
                ++perFolder[probe.folder];
        }

        EXPECT_EQ (onMessageThread, 0);

        for (const auto& [folder, count] : perFolder)
            EXPECT_EQ (count, 1) << folder;

        // Every family's library folder and its sub-folders were checked, and they are there.
        for (const auto& family : pm.getFamilies())
        {
            const juce::File library (pm.getContentFolder (family));
            EXPECT_TRUE (library.isDirectory()) << family;
            EXPECT_EQ (perFolder.count (library.getFullPathName()), 1u) << family;
            EXPECT_EQ (perFolder.count (library.getChildFile ("Presets").getFullPathName()), 1u) << family;
        }

        // After a clear too, whose check the last answer's probes answer.
        EXPECT_EQ (window.contentFolders, std::vector<ProductManager::ContentFolders> (checks, ProductManager::ContentFolders::ready));
    }

    pm.removeListener (&window);
}

// A catalogue cleared (signed out, loading again) while its answer's folders are still being probed: the
// answer's remaining steps are dropped, the held jobs go, and the next answer is handled as usual.
TEST_F (ManagerTest, AnAnswerOvertakenByAClearLeavesNothingBehind)
{
    auto& pm = makeManager();
    ProbeLog probes;
    juce::WaitableEvent probing, release;

    loadCatalogue ({});    // a first answer, so that the rest starts from a loaded manager
    recorder.calls.clear();

    {
        const std::lock_guard<std::mutex> guard (probes.lock);
        probes.whileProbing = [&]
        {
            probing.signal();
            release.wait (30000);
        };
    }

    testAccess (pm).parseCatalogue (answer (fixtureFile ("catalogue_two_families.json").loadFileAsString()));
    ASSERT_TRUE (probing.wait (30000)) << "the folders are not probed on the worker";
    EXPECT_TRUE (testAccess (pm).jobs().isHoldingBack());
    EXPECT_FALSE (recorder.calls.contains ("productsUpdated"));

    pm.clearProducts();
    EXPECT_EQ (recorder.matching ("productsUpdated").size(), 1) << "the clear's";
    {
        const std::lock_guard<std::mutex> guard (probes.lock);
        probes.whileProbing = nullptr;
    }
    release.signal();

    ASSERT_TRUE (waitForCatalogueAnswers (pm));
    drainPostedCalls();
    EXPECT_EQ (recorder.matching ("productsUpdated").size(), 1) << "nothing of the dropped answer";
    EXPECT_TRUE (pm.getFamilies().empty());
    EXPECT_FALSE (testAccess (pm).jobs().holdsAny());

    // Two answers in a row, the second handed over before the first has been handled: both end, in order.
    recorder.calls.clear();
    const auto body = fixtureFile ("catalogue_two_families.json").loadFileAsString();
    testAccess (pm).parseCatalogue (answer (body));
    testAccess (pm).parseCatalogue (answer (body));
    ASSERT_TRUE (waitForCatalogueAnswers (pm));
    EXPECT_EQ (recorder.matching ("productsUpdated").size(), 2);
    EXPECT_EQ (pm.getProductIds().size(), 10u) << "each answer's products, as when they came one after the other";
    EXPECT_FALSE (testAccess (pm).jobs().holdsAny());
}

// A library sub-folder that refuses while its library folder takes writes (a file in its place, a folder
// on a read-only mount) is told once, by its name, through the answer's check and the automatic updates'
// check after it; no administrator access is asked for, since making the library folder would not mend it.
TEST_F (ManagerTest, ARefusingLibrarySubfolderIsToldOnceByItsName)
{
    struct Row
    {
        const char* what;
        bool readOnlyMount;
    };

    for (const auto row : { Row { "a file in its place", false }, Row { "a folder on a read-only mount", true } })
    {
        SCOPED_TRACE (row.what);

        if (row.readOnlyMount && ::geteuid() != 0)
            continue;   // only root may mount here; the file's row stands

        // A first load makes the library folders: automatic updates on, so that their check runs too.
        auto& pm = makeManager();
        loadFixtureCatalogue();
        ASSERT_TRUE (pumpUntil ([&] { return testAccess (pm).isSettled(); }));
        drainPostedCalls();
        const juce::File library (pm.getContentFolder (pm.getFamilies().front()));
        const auto samples = library.getChildFile ("Samples");
        ASSERT_TRUE (library.isDirectory());
        pm.clearProducts();

        ASSERT_TRUE (samples.deleteRecursively());
        bool mounted = false;

        if (row.readOnlyMount)
            mounted = samples.createDirectory() && ::mount ("tmpfs", samples.getFullPathName().toRawUTF8(), "tmpfs", MS_RDONLY, "size=4k") == 0;
        else
            ASSERT_TRUE (samples.replaceWithText ("the user's"));

        ASSERT_EQ (mounted, row.readOnlyMount);

        recorder.calls.clear();
        const LogMark log;
        loadFixtureCatalogue();
        ASSERT_TRUE (pumpUntil ([&] { return testAccess (pm).isSettled(); }));
        drainPostedCalls();

        const auto told = recorder.matching ("errorOccurred ");
        ASSERT_EQ (told.size(), 1) << told.joinIntoString (" | ");
        EXPECT_TRUE (told[0].contains (Tavro::names::shown (samples))) << told[0];

        for (const auto& line : log.linesSince())
            EXPECT_FALSE (line.contains ("Requesting admin access")) << line;

        if (mounted)
            ::umount2 (samples.getFullPathName().toRawUTF8(), MNT_DETACH);

        samples.deleteRecursively();
        samples.deleteFile();
    }
}

// Making the library folders (a library folder the user sets, the automatic updates' check) runs on the
// disk worker and its outcome comes back on the message thread: a folder that can be made is; one that
// cannot goes to the elevated helper in one batch, and the listeners hear of it; a folder still missing
// after it is told once.
TEST_F (ManagerTest, LibraryFoldersAreMadeOffTheMessageThreadAndTheOutcomeComesBackOnIt)
{
    struct Row
    {
        const char* what;
        bool blocked;       // the library's parent is a file: only the helper can make it
        int helperResult;
        bool ready;
    };

    const Row rows[] = { { "made directly", false, 0, true },
                         { "made by the helper", true, 0, true },
                         { "refused at the helper", true, ElevatedFileCopy::refused, false } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto& pm = makeManager();
        pm.setAutoUpdate (false);
        ProbeLog probes;

        const auto parent = driveC.getChildFile ("libraries");
        const auto library = parent.getChildFile ("TORVANE library");
        parent.deleteRecursively();

        if (row.blocked)
            ASSERT_TRUE (parent.replaceWithText ("x"));

        testAccess (pm).catalogue().addFamily ("TORVANE");
        testAccess (pm).folders().setContentFolder ("TORVANE", library);

        // After the helper every folder of the table must be there: the program's own ones are.
        for (const auto& [placeholder, path] : *testAccess (pm).folders().snapshot())
            if (placeholder != "$torvane$")
                ASSERT_TRUE (juce::File (path).createDirectory()) << path;

        std::atomic<int> elevations { 0 };
        Tavro::platform::testing::setElevatorForTesting ([&] (const juce::File&, const juce::StringArray&)
        {
            ++elevations;

            if (row.helperResult == 0)
            {
                parent.deleteFile();
                library.createDirectory();
            }

            return row.helperResult;
        });

        recorder.calls.clear();
        std::optional<bool> ready;
        bool onMessageThread = false;

        testAccess (pm).createLibraryFolder ([&] (bool r)
        {
            ready = r;
            onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        });

        ASSERT_TRUE (pumpUntil ([&] { return ready.has_value(); }));
        Tavro::platform::testing::setElevatorForTesting ({});

        EXPECT_TRUE (onMessageThread);
        EXPECT_EQ (*ready, row.ready);
        EXPECT_EQ (library.isDirectory(), row.ready);
        EXPECT_EQ (elevations.load(), row.blocked ? 1 : 0);
        EXPECT_EQ (recorder.matching ("foldersChanged").size(), row.blocked ? 1 : 0);

        const auto told = recorder.matching ("errorOccurred ");
        EXPECT_EQ (told.size(), row.ready ? 0 : 1) << told.joinIntoString (" | ");

        if (! row.ready && ! told.isEmpty())
            EXPECT_TRUE (told[0].contains (library.getFullPathName())) << told[0];

        const auto taken = probes.take();
        EXPECT_FALSE (taken.empty());

        for (const auto& probe : taken)
            EXPECT_FALSE (probe.onMessageThread) << probe.folder;

        parent.deleteRecursively();
        parent.deleteFile();
    }
}
