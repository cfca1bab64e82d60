// The first run of new families, the automatic-update sweep that follows it, the quit job, and the two
// helpers of this area: the folder size and the display-name order.

#include "ProductTestSupport.h"

#include <products/QuitHook.h>

#include <core/JsonPointer.h>
#include <core/Utilities.h>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include "support/ProductManagerTestAccess.h"

using namespace producttest;

namespace
{
// Holds its pool until released or stopped, so that what is queued behind it waits.
class GateJob : public juce::ThreadPoolJob
{
public:
    explicit GateJob (std::function<void()> onRun = {}) : juce::ThreadPoolJob ("GateJob"), ran (std::move (onRun)) {}

    JobStatus runJob() override
    {
        while (! open && ! shouldExit())
            juce::Thread::sleep (1);

        if (ran)
            ran();

        return jobHasFinished;
    }

    static inline std::atomic<bool> open { false };

private:
    std::function<void()> ran;
};

class FirstRunTest : public ManagerTest,
                     public juce::ActionListener
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        GateJob::open = false;
        makeManager();
        manager->addActionListener (this);
    }

    void TearDown() override
    {
        GateJob::open = true;
        manager->removeActionListener (this);
        ManagerTest::TearDown();
        Tavro::setApplicationQuitHook ({});
        Tavro::Logging::deleteInstance();
    }

    // A family whose library folder on drive D is stored already, so setting it up queues nothing.
    juce::File addFamily (const juce::String& name, bool marked)
    {
        const auto library = driveD.getChildFile ("Tavro/" + name + " library");
        EXPECT_TRUE (library.createDirectory());

        familySettingsFile (name).getParentDirectory().createDirectory();
        Tavro::JsonFile familySettings (familySettingsFile (name));
        familySettings.setStdString ("/library_folder", library.getFullPathName().toStdString());

        if (marked)
            jsonPointerSet (familySettings.data, "/deep_verified", true);

        EXPECT_TRUE (familySettings.save());
        testAccess (*manager).setupFamily (name);
        return library;
    }

    // A product of two files of which only the first is on disk: a verification finds it outdated.
    product::Instance& addOutdated (int id, const juce::String& family, const juce::String& name, bool inDevelopment = false)
    {
        const auto library = juce::File (manager->getContentFolder (family));
        const auto present = "$" + family.toLowerCase() + "$/Presets/" + juce::String (id) + ".fxp";
        const auto missing = "$" + family.toLowerCase() + "$/Presets/" + juce::String (id) + "-missing.fxp";

        juce::MemoryBlock content (100);
        content.fillWith ((juce::uint8) id);
        const auto file = library.getChildFile ("Presets/" + juce::String (id) + ".fxp");
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (file.replaceWithData (content.getData(), content.getSize()));

        auto list = std::make_shared<product::FileList>();
        product::Filesystem::File first, second;
        first.path = present.toStdString();
        first.size = 100;
        first.crc32c = crc32cExtend (0, content.getData(), content.getSize());
        second.path = missing.toStdString();
        second.size = 100;
        list->push_back (first);
        list->push_back (second);

        product::Instance record;
        record.info.id = id;
        record.info.family = family.toStdString();
        record.info.category = "exp";
        record.info.displayName = name;
        record.info.inDevelopment = inDevelopment;
        record.setFiles (list);
        record.totalLength = 200;

        auto& added = testAccess (*manager).addProduct (std::move (record));
        added.status = product::outdated;
        return added;
    }

    bool isMarked (const juce::String& family) const
    {
        return readJson (familySettingsFile (family))["deep_verified"] == juce::var (true);
    }

    // Downloads that a sweep queues stay queued: their pool is held.
    void holdDownloads()
    {
        testAccess (*manager).jobs().download.addJob (new GateJob(), true);
    }

    juce::StringArray queuedDownloads() const
    {
        juce::StringArray queued;

        for (const auto& action : actions)
            if (action.startsWith ("flash:queued:"))
                queued.add (action.fromLastOccurrenceOf (":", false, false));

        return queued;
    }

    juce::StringArray actions;

    void actionListenerCallback (const juce::String& message) override { actions.add (message); }
};
} // namespace

//==============================================================================
// Two unmarked families run one first run each, one behind the other, with progress reports; a family
// without outdated idle products is marked silently (a product being downloaded is left to its job);
// then one sweep queues the outdated products that are not in development, in natural name order.
TEST_F (FirstRunTest, TwoFirstRunsThenOneSweepInNameOrder)
{
    LogMark log;
    addFamily ("Alpha", false);
    addFamily ("Beta", false);
    addFamily ("Gamma", false);
    addFamily ("Delta", true);
    addOutdated (101, "Alpha", "Pack 10");
    addOutdated (102, "Alpha", juce::String ("pack") + juce::String::charToString (0xa0) + "2");
    addOutdated (103, "Alpha", "Pack 0", true);
    addOutdated (201, "Beta", "Pack 1");
    addOutdated (401, "Delta", "Pack 3");
    auto& busy = addOutdated (301, "Gamma", "Busy Pack", true);
    busy.activity = product::downloading;   // its own job sets its status
    holdDownloads();

    manager->startFirstRunOrAutoUpdate();
    EXPECT_EQ (testAccess (*manager).jobs().getPendingWork(), 3);   // Alpha, Beta and Gamma

    ASSERT_TRUE (pumpUntil ([this] { return queuedDownloads().size() == 4; }));
    ASSERT_TRUE (drainPostedCalls());

    // Each first run verified the outdated products of its own family, in catalogue order.
    const juce::StringArray verified { "First run verify of: Pack 10", "First run verify of: " + manager->getProduct (102).info.displayName,
                                       "First run verify of: Pack 0", "First run verify of: Pack 1" };
    juce::StringArray seen;

    for (const auto& line : log.linesSince())
        if (line.startsWith ("First run verify of: "))
            seen.add (line);

    EXPECT_EQ (seen, verified);

    // start, status reports, end; twice; nothing of the first run after its end.
    juce::StringArray shape;

    for (const auto& action : actions)
    {
        if (action.startsWith ("firstrun:status:"))
        {
            const auto value = action.fromFirstOccurrenceOf ("firstrun:status:", false, false);
            char text[32];
            std::snprintf (text, sizeof (text), "%g", value.getDoubleValue());
            EXPECT_EQ (value, juce::String (text)) << "at most six significant digits";
            EXPECT_TRUE (value.getDoubleValue() >= 0.0 && value.getDoubleValue() <= 1.0) << value;

            if (! shape.isEmpty() && shape[shape.size() - 1] == "status")
                continue;

            shape.add ("status");
        }
        else if (action.startsWith ("firstrun:"))
        {
            shape.add (action.fromFirstOccurrenceOf ("firstrun:", false, false));
        }
    }

    EXPECT_EQ (shape, juce::StringArray ({ "start", "status", "end", "start", "status", "end" }));

    // The last report of each run is taken after its verifications: all done.
    int lastEnd = -1;

    for (int i = 1; i < actions.size(); ++i)
    {
        if (actions[i] == "firstrun:end")
        {
            EXPECT_EQ (actions[i - 1], "firstrun:status:1");
            lastEnd = i;
        }
    }

    EXPECT_EQ ((int) busy.status, (int) product::outdated);
    EXPECT_EQ ((int) busy.activity, (int) product::downloading);

    for (const auto* family : { "Alpha", "Beta", "Gamma", "Delta" })
        EXPECT_TRUE (isMarked (family)) << family;

    // One sweep: the first-run products stay outdated (a file is missing), the in-development one is left.
    EXPECT_EQ (queuedDownloads(), juce::StringArray ({ "201", "102", "401", "101" }));
    EXPECT_EQ (log.count ("Auto updating: "), 4);
    EXPECT_EQ (testAccess (*manager).jobs().getPendingWork(), 0);

    // The downloads were queued after both first runs had ended.
    EXPECT_GT (actions.indexOf ("flash:queued:201"), lastEnd);
}

// A first run's unit of pending work goes with its job: stopping every job while first runs wait
// leaves nothing pending, so the next start runs them and the sweep after them.
TEST_F (FirstRunTest, StopAllWhileFirstRunsWaitDoesNotBlockLaterSweeps)
{
    addFamily ("Alpha", false);
    addFamily ("Beta", false);
    addOutdated (101, "Alpha", "Pack 1");
    testAccess (*manager).jobs().general.addJob (new GateJob(), true);

    manager->startFirstRunOrAutoUpdate();
    manager->startFirstRunOrAutoUpdate();   // the waiting first runs cover this call
    EXPECT_EQ (testAccess (*manager).jobs().getPendingWork(), 2);
    EXPECT_EQ (testAccess (*manager).jobs().general.getNumJobs(), 3);

    manager->stopAll();
    EXPECT_EQ (testAccess (*manager).jobs().getPendingWork(), 0);
    EXPECT_EQ (testAccess (*manager).jobs().general.getNumJobs(), 0);
    ASSERT_TRUE (drainPostedCalls());
    EXPECT_TRUE (actions.isEmpty()) << actions.joinIntoString (", ");
    EXPECT_FALSE (isMarked ("Alpha"));

    holdDownloads();
    manager->startFirstRunOrAutoUpdate();
    EXPECT_EQ (testAccess (*manager).jobs().getPendingWork(), 2);

    ASSERT_TRUE (pumpUntil ([this] { return queuedDownloads().size() == 1; }));
    EXPECT_EQ (queuedDownloads(), juce::StringArray ({ "101" }));
    EXPECT_TRUE (isMarked ("Alpha"));
    EXPECT_TRUE (isMarked ("Beta"));
    EXPECT_EQ (testAccess (*manager).jobs().getPendingWork(), 0);
}

// The sweep runs only when every family is marked, nothing is pending, automatic updates are on, every
// library is on a present drive and its folders are ready (made on the disk worker first), and no quit has
// been asked for.
TEST_F (FirstRunTest, SweepConditions)
{
    enum class Row { sweeps, autoUpdateOff, libraryOnMissingDrive, libraryNotReady, pendingWork, quitting };

    for (const auto row : { Row::sweeps, Row::autoUpdateOff, Row::libraryOnMissingDrive, Row::libraryNotReady, Row::pendingWork, Row::quitting })
    {
        SCOPED_TRACE ((int) row);
        manager->removeActionListener (this);
        makeManager();
        manager->addActionListener (this);
        actions.clear();
        bool quitAsked = false;
        Tavro::setApplicationQuitHook ([&quitAsked] { quitAsked = true; });

        const auto library = addFamily ("Alpha", true);
        addOutdated (101, "Alpha", "Pack 1");
        holdDownloads();
        std::optional<ProductManagerTestAccess::PendingWork> held;
        // Something other than a folder where a library sub-folder goes: told, and nothing is updated.
        const auto samples = library.getChildFile ("Samples");
        samples.deleteRecursively();

        switch (row)
        {
            case Row::sweeps:                break;
            case Row::autoUpdateOff:         manager->setAutoUpdate (false); break;
            case Row::libraryOnMissingDrive: setDrives ({ { driveC, 20'000'000'000LL, false } }); break;
            case Row::libraryNotReady:       ASSERT_TRUE (samples.replaceWithText ("x")); break;
            case Row::pendingWork:           held.emplace (testAccess (*manager).holdPendingWork()); break;
            case Row::quitting:              manager->queueQuit(); break;
        }

        manager->startFirstRunOrAutoUpdate();
        ASSERT_TRUE (pumpUntil ([this] { return testAccess (*manager).jobs().general.getNumJobs() == 0; }));
        ASSERT_TRUE (drainPostedCalls());

        // A sweep asked for directly obeys the same conditions (the pending work aside: it only holds
        // back the asking).
        if (row != Row::pendingWork)
            testAccess (*manager).autoUpdateInstalled();

        // A queued download is told through a posted message: waited for where it must come, and where it
        // must not, the library folders made and the messages the sweep asked for above delivered.
        if (row == Row::sweeps)
            EXPECT_TRUE (pumpUntil ([this] { return queuedDownloads().size() == 1; }));
        else
            ASSERT_TRUE (pumpUntil ([this] { return testAccess (*manager).foldersSettled(); }) && drainPostedCalls());

        EXPECT_EQ (queuedDownloads().size(), row == Row::sweeps ? 1 : 0);
        EXPECT_EQ (recorder.matching ("errorOccurred").size(), row == Row::libraryNotReady ? 1 : 0)
            << recorder.calls.joinIntoString (" | ");

        if (row == Row::pendingWork)
        {
            // Its end starts the sweep that it held back.
            held->finish();
            ASSERT_TRUE (pumpUntil ([this] { return queuedDownloads().size() == 1; }));
        }

        if (row == Row::quitting)
        {
            ASSERT_TRUE (pumpUntil ([&quitAsked] { return quitAsked; }));
        }

        samples.deleteFile();
        setDrives ({ { driveC, 20'000'000'000LL, false }, { driveD, 200'000'000'000LL, false } });
    }
}

// A sweep asked while a library's check is still out waits for its answer: a drive that went meanwhile
// holds the updates back, one still there lets them run.
TEST_F (FirstRunTest, ASweepWaitsForTheLibraryChecksStillOut)
{
    for (const bool driveGone : { true, false })
    {
        SCOPED_TRACE (driveGone ? "drive gone" : "drive there");
        manager->removeActionListener (this);
        makeManager();
        manager->addActionListener (this);
        actions.clear();
        LogMark log;

        addFamily ("Alpha", true);   // its check answers through the message loop, which has not run yet
        addOutdated (101, "Alpha", "Pack 1");
        holdDownloads();

        if (driveGone)
            setDrives ({ { driveC, 20'000'000'000LL, false } });

        ASSERT_FALSE (testAccess (*manager).librariesAnswered());
        testAccess (*manager).autoUpdateInstalled();
        testAccess (*manager).autoUpdateInstalled();   // covered by the first one's wait

        if (driveGone)
        {
            ASSERT_TRUE (pumpUntil ([this] { return testAccess (*manager).librariesAnswered() && testAccess (*manager).foldersSettled(); }));
            ASSERT_TRUE (drainPostedCalls());
            // The check may have found the drive before it went: the mount table says it has gone.
            EXPECT_EQ (manager->findUnavailableLibraryFolders().items, juce::StringArray ({ "Alpha" }));
            EXPECT_TRUE (queuedDownloads().isEmpty()) << queuedDownloads().joinIntoString (", ");
        }
        else
        {
            ASSERT_TRUE (pumpUntil ([this] { return queuedDownloads().size() == 1; }));
            ASSERT_TRUE (pumpUntil ([this] { return testAccess (*manager).foldersSettled(); }) && drainPostedCalls());
            EXPECT_EQ (queuedDownloads(), juce::StringArray ({ "101" }));
            EXPECT_EQ (log.count ("Auto updating: "), 1);
        }

        setDrives ({ { driveC, 20'000'000'000LL, false }, { driveD, 200'000'000'000LL, false } });
    }
}

// The quit job runs behind the general pool's earlier jobs and reaches the quit hook on the message
// thread; from then on no first run and no sweep queues anything.
TEST_F (FirstRunTest, QuitRunsAfterEarlierJobsAndStopsSweeps)
{
    addFamily ("Alpha", false);
    addOutdated (101, "Alpha", "Pack 1");
    holdDownloads();

    juce::StringArray order;
    std::mutex orderLock;
    const auto note = [&] (const char* what)
    {
        const std::lock_guard<std::mutex> guard (orderLock);
        order.add (what);
    };

    bool hookOnMessageThread = false;
    Tavro::setApplicationQuitHook ([&]
    {
        hookOnMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        note ("quit");
    });

    testAccess (*manager).jobs().general.addJob (new GateJob ([&] { note ("earlier job"); }), true);
    manager->queueQuit();

    // The quit is queued behind the job that holds the pool; the order below shows whether it waited.
    ASSERT_TRUE (pumpUntil ([&] { return testAccess (*manager).jobs().general.getNumJobs() == 2; }));
    ASSERT_TRUE (drainPostedCalls());
    EXPECT_TRUE (order.isEmpty()) << "the quit waits for the earlier job";

    GateJob::open = true;
    ASSERT_TRUE (pumpUntil ([&] { const std::lock_guard<std::mutex> g (orderLock); return order.contains ("quit"); }));
    EXPECT_EQ (order, juce::StringArray ({ "earlier job", "quit" }));
    EXPECT_TRUE (hookOnMessageThread);
    EXPECT_TRUE (testAccess (*manager).isQuitting());

    // The unmarked family and the outdated product stay as they are.
    manager->startFirstRunOrAutoUpdate();
    testAccess (*manager).autoUpdateInstalled();
    EXPECT_EQ (testAccess (*manager).jobs().general.getNumJobs(), 0);
    EXPECT_EQ (testAccess (*manager).jobs().getPendingWork(), 0);
    ASSERT_TRUE (drainPostedCalls());
    EXPECT_TRUE (queuedDownloads().isEmpty());
    EXPECT_FALSE (isMarked ("Alpha"));
    EXPECT_EQ (order.size(), 2);
}

// Work that ends while the manager is being destroyed starts nothing: here the last unit of pending
// work ends from a listener that hears the destructor's stop, which would otherwise queue the waiting
// family's first run (with a unit of its own) into pools that are about to be drained.
TEST_F (FirstRunTest, PendingWorkEndingDuringDestructionStartsNothing)
{
    addFamily ("Alpha", false);
    addOutdated (101, "Alpha", "Pack 1");
    const auto record = manager->findProduct (101);

    struct FinishOnStop : public ProductManager::Listener
    {
        ProductManager* owner = nullptr;
        std::shared_ptr<ProductManagerTestAccess::PendingWork> work;
        int pendingAfter = -1, jobsAfter = -1;

        void queueSizeChanged (int count) override
        {
            if (count != 0 || work == nullptr || ! work->isHeld())
                return;

            work->finish();
            pendingAfter = testAccess (*owner).jobs().getPendingWork();
            jobsAfter = testAccess (*owner).jobs().general.getNumJobs();
        }
    } listener;

    listener.owner = manager.get();
    listener.work = std::make_shared<ProductManagerTestAccess::PendingWork> (testAccess (*manager).holdPendingWork());
    manager->addListener (&listener);
    manager->removeActionListener (this);

    LogMark log;
    manager.reset();

    EXPECT_FALSE (listener.work->isHeld()) << "the destructor's stop was heard";
    EXPECT_EQ (listener.pendingAfter, 0);
    EXPECT_EQ (listener.jobsAfter, 0);
    EXPECT_EQ (log.count ("First run verify of: "), 0);
    EXPECT_EQ ((int) record->activity, (int) product::idle);
    EXPECT_FALSE (isMarked ("Alpha"));
    ASSERT_TRUE (drainPostedCalls());
    EXPECT_TRUE (actions.isEmpty()) << actions.joinIntoString (", ");

    // The same home starts cleanly again.
    makeManager();
}

//==============================================================================
TEST (DisplayNameOrder, NaturalAndIgnoringCase)
{
    const auto nbsp = juce::String::charToString (0xa0);
    std::vector<juce::String> names { "Pack 10", "pack" + nbsp + "2", "Pack 1", "Bass" + nbsp + "Pack", "bass pack 3", "Zeta", "alpha" };
    std::stable_sort (names.begin(), names.end(), [] (const juce::String& a, const juce::String& b) { return compareDisplayNames (a, b) < 0; });

    const std::vector<juce::String> expected { "alpha", "Bass" + nbsp + "Pack", "bass pack 3", "Pack 1", "pack" + nbsp + "2", "Pack 10", "Zeta" };
    EXPECT_EQ (names, expected);

    EXPECT_EQ (compareDisplayNames ("Pack" + nbsp + "2", "pack 2"), 0);
    EXPECT_LT (compareDisplayNames ("Pack 9", "Pack 10"), 0);
    EXPECT_GT (compareDisplayNames ("Pack 10", "Pack 9"), 0);
}

//==============================================================================
// Hidden files count; links, to files or folders, are never followed; a stop ends the walk.
TEST (FolderSize, HiddenFilesCountLinksDoNot)
{
    const auto root = home().getChildFile ("folder-size");
    root.deleteRecursively();
    const auto tree = root.getChildFile ("tree");
    const auto outside = root.getChildFile ("outside");

    const auto write = [] (const juce::File& file, int size)
    {
        file.getParentDirectory().createDirectory();
        juce::MemoryBlock bytes ((size_t) size, true);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    };

    write (tree.getChildFile ("a.wav"), 10);
    write (tree.getChildFile ("Sub/b.wav"), 20);
    ASSERT_TRUE (tree.getChildFile ("Empty").createDirectory());
    EXPECT_EQ (getFolderSize (tree), 30);

    write (tree.getChildFile (".hidden"), 5);
    write (tree.getChildFile (".Hidden Folder/c.wav"), 7);
    EXPECT_EQ (getFolderSize (tree), 42);

    write (outside.getChildFile ("big.bin"), 1000);
    ASSERT_EQ (::symlink (outside.getChildFile ("big.bin").getFullPathName().toRawUTF8(), tree.getChildFile ("link.bin").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), tree.getChildFile ("Sub/linked folder").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink (tree.getFullPathName().toRawUTF8(), tree.getChildFile ("Sub/loop").getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (getFolderSize (tree), 42);

    // The folder itself may be a link (a library reached through one).
    const auto viaLink = root.getChildFile ("via-link");
    ASSERT_EQ (::symlink (tree.getFullPathName().toRawUTF8(), viaLink.getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (getFolderSize (viaLink), 42);

    EXPECT_EQ (getFolderSize (root.getChildFile ("missing")), 0);
    EXPECT_EQ (getFolderSize (tree.getChildFile ("Empty")), 0);
    EXPECT_EQ (getFolderSize (tree.getChildFile ("a.wav")), 0);
    EXPECT_EQ (getFolderSize (juce::File()), 0);

    int asked = 0;
    EXPECT_EQ (getFolderSize (tree, [&] { return ++asked > 0; }), 0);
    EXPECT_GT (asked, 0);

    root.deleteRecursively();
}
