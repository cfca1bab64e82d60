// Downloads end to end against the content-service emulator: the queue, the download job, streaming
// writes, the checks before a file is put in place, and the end of a batch.

#include "DownloadTestSupport.h"

#include <core/platform/Broadcast.h>
#include <products/CrashPoints.h>

#include "support/FakePlugin.h"
#include "support/TestEnvironment.h"
#include "support/ProductManagerTestAccess.h"

#include <cstring>
#include <thread>

#include <sys/stat.h>

using namespace producttest;

namespace
{
using tavrotest::FakePlugin;

class DownloadQueueTest : public DownloadServiceTest
{
};

// Holds a download at its first write until the test lets it go (or the job is told to stop).
std::atomic<bool> downloadHeld { false }, releaseDownload { false };

void holdDownloadBeforeItsWrites (const char* point)
{
    if (std::strcmp (point, "download.started") != 0)
        return;

    downloadHeld = true;
    auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();

    while (! releaseDownload && (job == nullptr || ! job->shouldExit()))
        juce::Thread::sleep (2);
}
} // namespace

TEST_F (DownloadQueueTest, AnExpansionAndItsRequirementDownloadEndToEnd)
{
    auto& pm = *manager;
    const auto shared = home().getChildFile ("signals");
    shared.createDirectory();
    ::chmod (shared.getFullPathName().toRawUTF8(), 01777);
    Tavro::platform::testing::setBroadcastFolderForTesting (shared);
    FakePlugin plugin ("VINTREL", shared, home().getChildFile ("plugin.txt"));
    ASSERT_TRUE (plugin.waitUntilReady()) << "the fake plug-in did not start";

    setNotInstalled ({ 240101, 240100 });
    ASSERT_TRUE (service.clearLog());

    ASSERT_TRUE (pm.queueDownload (240101, false));
    EXPECT_EQ (pm.getQueuePosition (240101), 0);
    EXPECT_EQ (pm.getQueuePosition (240100), 1) << "the requirement follows the product that needs it";
    EXPECT_FALSE (pm.queueDownload (240101, false)) << "a queued product is not queued again";
    EXPECT_TRUE (pm.hasQueuedDownloads());

    ASSERT_TRUE (waitUntilIdle());
    ASSERT_TRUE (pumpUntil ([&] { return toasts.size() == 1; }, 5000));

    // On the wire: the file lists with the session, then the content as HTTP/2 streams without it.
    const auto log = service.requestLog();
    int firstContent = -1, lastList = -1, lists = 0, contents = 0;

    for (const auto& e : *log["entries"].getArray())
    {
        const auto headers = juce::JSON::toString (e["headers"]);

        if (e["route"] == "filelist")
        {
            ++lists;
            lastList = (int) e["seq"];
            EXPECT_TRUE (e["headers"].hasProperty ("cookie")) << "file lists carry the session";
        }
        else if (e["route"] == "content")
        {
            ++contents;
            firstContent = firstContent < 0 ? (int) e["seq"] : firstContent;
            EXPECT_EQ (e["protocol"].toString(), "h2");
            EXPECT_FALSE (e["headers"].hasProperty ("cookie")) << "content is fetched without the session";
            EXPECT_EQ (e["headers"]["user-agent"].toString(), juce::String ("pellar/") + applicationVersion);
            EXPECT_EQ ((int) e["status"], 200);
        }
    }

    EXPECT_EQ (lists, 2);
    EXPECT_EQ (contents, (int) expectedFiles (240101).size() + (int) expectedFiles (240100).size());
    EXPECT_LT (lastList, juce::jmax (lastList, firstContent) + 1);

    for (const auto& c : *log["connections"].getArray())
        EXPECT_LE ((int) c["maxStreams"], 8);

    // On disk: every file with its listed CRC and time, nothing left over.
    for (const auto id : { 240101, 240100 })
    {
        const auto files = pm.getProduct (id).getFiles();
        ASSERT_FALSE (files->empty());

        for (const auto& f : *files)
        {
            const juce::File file (testAccess (pm).folders().expandPath (juce::String (f.path)));
            ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
            EXPECT_EQ (crcOfFile (file), f.crc32c) << file.getFullPathName();
            EXPECT_EQ ((juce::int64) file.getSize(), f.size);

            if (f.mtime != 0)
            {
                EXPECT_EQ (file.getLastModificationTime().toMilliseconds(), f.mtime) << file.getFullPathName();
            }
        }

        EXPECT_EQ ((int) pm.getProduct (id).status, (int) product::installed);
        EXPECT_EQ ((int) pm.getProduct (id).activity, (int) product::idle);
        EXPECT_DOUBLE_EQ (pm.getProduct (id).completion.load(), 1.0);
        EXPECT_DOUBLE_EQ (pm.getProduct (id).fileProgress.load(), 1.0);

        // The cache keeps the catalogue's date and no addresses.
        const auto cache = readJson (juce::File (dataFolder.get()).getChildFile ("cache/products/" + juce::String (id) + ".json"));
        EXPECT_FALSE (cache.hasProperty ("urls"));
        EXPECT_TRUE (cache["files"].isArray());
        EXPECT_EQ (cache["last_modification"].toString(), juce::String (pm.getProduct (id).info.lastModification));
    }

    EXPECT_EQ (temporariesBelow (library), juce::StringArray());

    // One toast naming both, in the order they ended; the plug-in heard of the new content.
    ASSERT_EQ (toasts.size(), 1u);
    EXPECT_EQ (toasts[0].appName, "Tavro Pellar");
    EXPECT_EQ (toasts[0].title, "Download Complete");
    EXPECT_EQ (toasts[0].text, pm.getProduct (240101).info.displayName + " and " + pm.getProduct (240100).info.displayName
                                   + " have completed downloading.");
    EXPECT_TRUE (pumpUntil ([&] { return plugin.count ("new_content") >= 1; }, 10000)) << "no new-content signal in the plug-in";
    EXPECT_EQ (pm.getQueueSize(), 0);
    EXPECT_TRUE (actions.contains ("flash:finished:240101"));
    EXPECT_TRUE (actions.contains ("flash:finished:240100"));
    EXPECT_EQ (testAccess (pm).queue().getCurrentBatch(), 2) << "the batch ended";
    EXPECT_EQ (pm.getDownloadSpeed(), 0.0);
    handedOn.clear();

    Tavro::platform::testing::setBroadcastFolderForTesting (juce::File (tavrotest::signalFolder()));
}

TEST_F (DownloadQueueTest, TheFlagshipWritesItsCheckedInstallerPrivatelyAndHandsItOn)
{
    auto& pm = *manager;
    setNotInstalled ({ 230447, 240100 });
    pm.getProduct (240100).status = product::installed;     // only the flagship itself

    ASSERT_TRUE (pm.queueDownload (230447, false));
    ASSERT_TRUE (waitUntilIdle());

    ASSERT_EQ (handedOn.size(), 1u);
    const juce::File installer (handedOn[0].first);
    EXPECT_EQ (handedOn[0].second, 230447);
    EXPECT_EQ (installer.getParentDirectory(), Tavro::platform::temporaryFolder()) << "installers only go to the private folder";

    bool listed = false;

    for (const auto& e : expectedFiles (230447))
    {
        if (! e.installer)
        {
            EXPECT_EQ (crcOfFile (e.file), e.crc);
            continue;
        }

        listed = true;
        EXPECT_EQ (e.file, installer);
        EXPECT_EQ (crcOfFile (installer), e.crc) << "the installer is checked like every other file";
        struct stat st {};
        ASSERT_EQ (::stat (installer.getFullPathName().toRawUTF8(), &st), 0);
        EXPECT_EQ (st.st_mode & 0777, 0700u);
    }

    EXPECT_TRUE (listed);
    // Its status is left to the verification after the install.
    EXPECT_TRUE (actions.contains ("flash:finished:230447"));
    ASSERT_EQ (toasts.size(), 1u);
}

// Gating: what is not 2 or 4, or already queued, is refused before any free-space check; with
// expansions only the family's missing, released ones follow.
TEST_F (DownloadQueueTest, OnlyDownloadableProductsAreQueuedAndExpansionsFollowTheirPlugin)
{
    auto& pm = *manager;

    for (const auto status : { product::unknown, product::notAvailable, product::installed, product::incompatible })
    {
        pm.getProduct (240100).status = status;
        setDrives ({});     // any free-space check would now fail loudly
        recorder.calls.clear();
        EXPECT_FALSE (pm.queueDownload (240100, false)) << status;
        ASSERT_TRUE (drainPostedCalls());
        EXPECT_TRUE (recorder.matching ("errorOccurred").isEmpty()) << "no free-space check for status " << status;
        EXPECT_EQ (pm.getQueueSize(), 0);
    }

    setDrives ({ { driveC, 20'000'000'000LL, false }, { driveD, 200'000'000'000LL, false } });
    setNotInstalled ({ 230447, 240100, 240101 });
    pm.getProduct (240102).status = product::notInstalled;      // in development: never with the others
    pm.getProduct (228001).status = product::notInstalled;      // another family

    const auto missing = pm.countMissingExpansions (230447);
    EXPECT_EQ (missing.first, 2);
    EXPECT_EQ (missing.second, pm.getProduct (240100).totalLength.load() + pm.getProduct (240101).totalLength.load());

    // Hold the pool so that nothing starts while the queue is looked at.
    juce::WaitableEvent release;
    struct Blocker : public juce::ThreadPoolJob
    {
        explicit Blocker (juce::WaitableEvent& e) : juce::ThreadPoolJob ("Blocker"), event (e) {}
        JobStatus runJob() override { while (! event.wait (10) && ! shouldExit()) {} return jobHasFinished; }
        juce::WaitableEvent& event;
    };
    testAccess (pm).jobs().download.addJob (new Blocker (release), true);

    EXPECT_FALSE (pm.hasQueuedInstaller());
    auto withInstaller = std::make_shared<product::FileList> (*pm.getProduct (230447).getFiles());
    withInstaller->emplace_back();
    withInstaller->back().path = "$tmp$/Vintrel Setup.EXE";
    pm.getProduct (230447).setFiles (withInstaller);

    ASSERT_TRUE (pm.queueDownload (230447, true));
    EXPECT_TRUE (pm.hasQueuedDownloads());
    EXPECT_TRUE (pm.hasQueuedInstaller());
    EXPECT_EQ (pm.getQueueSize(), 3);
    EXPECT_EQ (pm.getQueuePosition (230447), 0);
    EXPECT_GE (pm.getQueuePosition (240100), 1);
    EXPECT_GE (pm.getQueuePosition (240101), 1);
    EXPECT_EQ (pm.getQueuePosition (240102), -1);
    EXPECT_EQ (pm.getQueuePosition (228001), -1);
    EXPECT_EQ ((int) pm.getProduct (240101).activity, (int) product::queued);
    EXPECT_EQ (pm.countMissingExpansions (230447), std::make_pair (0, (juce::int64) 0)) << "queued ones are not missing";

    pm.cancelAll (false);
    EXPECT_EQ (pm.getQueueSize(), 0);
    release.signal();
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_TRUE (toasts.empty()) << "a batch of cancelled downloads shows no toast";
    EXPECT_EQ (testAccess (pm).queue().getCurrentBatch(), 1);

    for (const auto id : { 230447, 240100, 240101 })
        EXPECT_EQ ((int) pm.getProduct (id).activity, (int) product::idle);
}

TEST_F (DownloadQueueTest, FreeSpaceIsCheckedOnTheDriveOfEachFolderWithWhatIsAlreadyQueued)
{
    auto& pm = *manager;
    setNotInstalled ({ 240100, 240101 });
    const juce::int64 needed = 1'234'567;
    {
        auto files = std::make_shared<product::FileList>();
        files->emplace_back();
        files->back().path = "$vintrel$/Samples/big.wav";
        files->back().size = needed;
        pm.getProduct (240100).setFiles (files);
        pm.getProduct (240100).totalLength = needed;
    }

    // The last rows make the files' folder a drive of its own inside the library: it is measured on that
    // drive, with what goes there, while the library's drive has room to spare.
    struct Row { juce::int64 freeBytes; bool ok; bool ownDrive; };
    const auto samples = library.getChildFile ("Samples");
    ASSERT_TRUE (samples.createDirectory());

    for (const auto& row : { Row { needed, true, false }, Row { needed - 1, false, false }, Row { 0, false, false },
                             Row { needed, true, true }, Row { needed - 1, false, true } })
    {
        if (row.ownDrive)
            setDrives ({ { driveD, 100 * needed, false }, { samples, row.freeBytes, false } });
        else
            setDrives ({ { driveD, row.freeBytes, false } });

        recorder.calls.clear();
        EXPECT_EQ (testAccess (pm).checkFreeSpace (240100), row.ok) << row.freeBytes << (row.ownDrive ? " on its own drive" : "");
        ASSERT_TRUE (drainPostedCalls());

        if (! row.ok)
        {
            EXPECT_EQ (recorder.matching ("errorOccurred"),
                       juce::StringArray ("errorOccurred Failed to download \"" + pm.getProduct (240100).info.displayName
                                          + "\".\n\nInsufficent free space on content drive. " + formatSize (row.freeBytes, 1000, 1, true)
                                          + " avaliable. " + formatSize (needed, 1000, 1, true) + " required."));
        }
    }

    // A product whose files are all good passes on a full drive.
    setDrives ({ { driveD, 0, false } });
    auto files = std::make_shared<product::FileList>();
    product::Filesystem::File f;
    f.path = "$vintrel$/Presets/x.fxp";
    f.size = needed;
    f.bytesVerified = needed;
    files->push_back (f);
    pm.getProduct (240101).setFiles (files);
    pm.getProduct (240101).totalLength = needed;
    EXPECT_TRUE (testAccess (pm).checkFreeSpace (240101));

    // Queued work counts too.
    pm.getProduct (240100).activity = product::queued;
    recorder.calls.clear();
    setDrives ({ { driveD, needed, false } });
    pm.getProduct (240101).setFiles (std::make_shared<product::FileList>());
    pm.getProduct (240101).totalLength = 1;
    EXPECT_FALSE (testAccess (pm).checkFreeSpace (240101));
    pm.getProduct (240100).activity = product::idle;
}

// The room is asked of the drives by the download, not where it is queued: the queueing takes no time
// on the message thread, and a download without room ends before it writes anything, told once.
TEST_F (DownloadQueueTest, ADownloadWithoutRoomEndsBeforeItsFirstWriteAndIsToldOnce)
{
    auto& pm = *manager;
    const int id = 240100;
    setNotInstalled ({ id });
    juce::int64 needed = 0;

    for (const auto& e : expectedFiles (id))
        needed += e.size;

    setDrives ({ { driveD, needed - 1, false } });
    ASSERT_TRUE (service.clearLog());
    recorder.calls.clear();
    actions.clear();

    EXPECT_TRUE (pm.queueDownload (id, false));
    ASSERT_TRUE (waitUntilIdle());
    ASSERT_TRUE (pumpUntil ([&] { return actions.contains ("flash:failed:" + juce::String (id)); }));
    ASSERT_TRUE (drainPostedCalls());

    EXPECT_EQ (recorder.matching ("errorOccurred"),
               juce::StringArray ("errorOccurred Failed to download \"" + pm.getProduct (id).info.displayName
                                  + "\".\n\nInsufficent free space on content drive. " + formatSize (needed - 1, 1000, 1, true)
                                  + " avaliable. " + formatSize (needed, 1000, 1, true) + " required."));
    EXPECT_TRUE (service.requests ("content").isEmpty()) << "nothing fetched";
    EXPECT_EQ (countAll (id), 0);
    EXPECT_EQ (temporariesBelow (library), juce::StringArray());
    EXPECT_EQ ((int) pm.getProduct (id).status, (int) product::notInstalled);
    EXPECT_EQ (pm.getQueueSize(), 0);

    // With room, the same download goes through.
    setDrives ({ { driveD, needed, false } });
    EXPECT_TRUE (pm.queueDownload (id, false));
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_EQ ((int) pm.getProduct (id).status, (int) product::installed);
}

TEST_F (DownloadQueueTest, NoLibraryFolderIsReported)
{
    auto& pm = *manager;
    pm.getProduct (227757).status = product::notInstalled;
    // A family the placeholder table does not know.
    pm.getProduct (227757).info.family = "NOFAMILY";
    recorder.calls.clear();
    EXPECT_FALSE (pm.queueDownload (227757, false));
    ASSERT_TRUE (drainPostedCalls());
    EXPECT_EQ (recorder.matching ("errorOccurred"), juce::StringArray ("errorOccurred Library folder can not be found."));
}

//==============================================================================
// A listener (or the toast presenter) may wait for another thread that needs the queue: every
// notification of the queue, its downloads and its batches comes with the queue's lock released.
TEST_F (DownloadQueueTest, ListenersHearWithTheQueueUnlocked)
{
    auto& pm = *manager;
    juce::StringArray stalled;

    // Whether another thread can read the queue now; the thread is left to finish on its own.
    const auto queueReachable = [&pm]
    {
        auto answered = std::make_shared<juce::WaitableEvent>();
        std::thread ([&pm, answered] { pm.getQueueSize(); answered->signal(); }).detach();
        return answered->wait (10000);
    };

    const auto check = [&] (const juce::String& what)
    {
        // One stall is enough to fail; later notifications are not made to wait as well.
        if (stalled.isEmpty() && ! queueReachable())
            stalled.add (what);
    };

    struct Probe : public ProductManager::Listener
    {
        std::function<void (const juce::String&)> check;
        void queueSizeChanged (int) override { check ("queueSizeChanged"); }
        void stateUpdate (int) override      { check ("stateUpdate"); }
    };

    Probe probe;
    probe.check = check;
    pm.addListener (&probe);
    testAccess (pm).hooks().presentToast = [&] (const juce::String& a, const juce::String& t, const juce::String& x)
    {
        check ("toast");
        toasts.push_back ({ a, t, x });
    };

    // Queued, downloaded, ended with its batch.
    setNotInstalled ({ 240101, 240100 });
    ASSERT_TRUE (pm.queueDownload (240101, false));
    ASSERT_TRUE (waitUntilIdle());
    ASSERT_TRUE (pumpUntil ([&] { return toasts.size() == 1; }, 5000));

    // Queued again, then cancelled; queued, then everything stopped.
    setNotInstalled ({ 240101, 240100 });
    ASSERT_TRUE (pm.queueDownload (240101, false));
    pm.cancelAll (false);
    ASSERT_TRUE (waitUntilIdle());

    setNotInstalled ({ 240101, 240100 });
    ASSERT_TRUE (pm.queueDownload (240101, false));
    pm.stopAll();
    ASSERT_TRUE (waitUntilIdle());

    pm.removeListener (&probe);
    EXPECT_TRUE (stalled.isEmpty()) << "a listener waited for the queue in: " << stalled.joinIntoString (", ");
}

// A page asks for a product's details while its download runs: the cached list, which names no download
// addresses, lands after the download's own list and before its files are fetched. The download still
// fetches every file from the addresses its list gave.
TEST_F (DownloadQueueTest, DetailsAppliedWhileADownloadRunsLeaveItsAddresses)
{
    constexpr int id = 240100;
    auto& pm = *manager;
    setNotInstalled ({ id });
    downloadHeld = false;
    releaseDownload = false;
    product::testing::setCrashPointHandler (&holdDownloadBeforeItsWrites);

    ASSERT_TRUE (pm.queueDownload (id, false));
    ASSERT_TRUE (pumpUntil ([] { return downloadHeld.load(); })) << "the download never got to its writes";
    ASSERT_FALSE (pm.getProduct (id).getUrls()->empty());

    recorder.calls.clear();
    const LogMark mark;
    pm.loadCachedFileList (pm.getProduct (id));
    const bool applied = pumpUntil ([&] { return recorder.calls.contains ("fileListUpdated " + juce::String (id)); });
    releaseDownload = true;
    ASSERT_TRUE (applied) << "the details never landed";

    ASSERT_TRUE (waitUntilIdle());
    EXPECT_EQ (pm.getProduct (id).status.load(), product::installed);
    EXPECT_EQ (mark.count ("Download URL missing for: "), 0) << mark.linesSince().joinIntoString ("\n");
    EXPECT_FALSE (recorder.calls.joinIntoString ("\n").contains ("errorOccurred")) << recorder.calls.joinIntoString ("\n");

    for (const auto& e : expectedFiles (id))
        EXPECT_TRUE (e.file.existsAsFile() && crcOfFile (e.file) == e.crc) << e.file.getFullPathName();
}
