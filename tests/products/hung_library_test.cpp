// A library whose drive stopped answering after its check (here a mount that never answers): verifying
// a product, queueing a download and making the library and content folders never hold the message
// thread; the product reads not available and the user is told the drive is not available.
#include "ProductTestSupport.h"

#include <core/platform/Elevation.h>
#include <core/platform/Folders.h>

#include "support/HungMount.h"
#include "support/ProductManagerTestAccess.h"

#include <condition_variable>
#include <unistd.h>
#include <mutex>
#include <thread>

using namespace producttest;

namespace
{
// Ends the mount if the case has not finished by then: a message thread waiting on the mount goes on
// only that way, and the case fails instead of hanging.
struct MountWatchdog : tavrotest::HungMountWatchdog
{
    explicit MountWatchdog (tavrotest::HungMount& mount) : tavrotest::HungMountWatchdog (mount, 30) {}
};

bool postedCallRunsWithinASecond()
{
    auto ran = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([ran] { *ran = true; });
    return pumpUntil ([ran] { return *ran; }, 1000);
}

product::Instance& addProduct (ProductManager& pm, int id, int status)
{
    auto& added = testAccess (pm).addExpansion (id, "Product_" + juce::String (id));
    auto files = std::make_shared<product::FileList>();
    files->emplace_back();
    files->back().path = "$vintrel$/Samples/f.wav";
    files->back().size = 10;
    added.setFiles (files);
    added.totalLength = 10;
    added.status = status;
    return added;
}
} // namespace

// The content-folder check the window runs and the making of the library folders (a new library folder,
// the automatic updates) both return at once; each folder's question is given the path checks' bound,
// after which the library counts as not available: nothing goes to the elevated helper, no error is told,
// and the family is not asked again.
TEST_F (ManagerTest, MakingTheFoldersOfALibraryWhoseDriveStoppedAnsweringNeverHoldsTheWindow)
{
    tavrotest::HungMount mount (home().getChildFile ("share"));

    if (! mount.isMounted())
        GTEST_SKIP() << mount.whyNot();

    auto& pm = makeManager();
    pm.setAutoUpdate (false);
    const auto library = mount.root().getChildFile ("Vintrel library");
    testAccess (pm).catalogue().addFamily ("VINTREL");
    testAccess (pm).folders().setContentFolder ("VINTREL", library);

    std::atomic<int> elevations { 0 };
    Tavro::platform::testing::setElevatorForTesting ([&elevations] (const juce::File&, const juce::StringArray&) { ++elevations; return 0; });
    const LogMark log;
    recorder.calls.clear();

    struct Outcomes
    {
        std::optional<ProductManager::ContentFolders> contentFolders;
        std::optional<bool> libraryReady;
        bool both() const { return contentFolders.has_value() && libraryReady.has_value(); }
    };

    const auto ask = [&pm] (Outcomes& outcomes)
    {
        pm.createContentFolders ([&outcomes] (ProductManager::ContentFolders o) { outcomes.contentFolders = o; });
        testAccess (pm).createLibraryFolder ([&outcomes] (bool ready) { outcomes.libraryReady = ready; });
    };

    {
        MountWatchdog watchdog (mount);
        Outcomes first;
        ask (first);
        EXPECT_FALSE (watchdog.hasFired()) << "a call waited on the mount";
        EXPECT_TRUE (postedCallRunsWithinASecond());

        // Long before the watchdog: once the mount is ended, the answers would be "could not be made".
        ASSERT_TRUE (pumpUntil ([&first] { return first.both(); }, 60000));
        EXPECT_FALSE (watchdog.finish()) << "the outcomes came only once the mount was ended";
        EXPECT_EQ (*first.contentFolders, ProductManager::ContentFolders::notAvailable);
        EXPECT_EQ (first.libraryReady, std::optional<bool> (false));
        EXPECT_TRUE (pm.isLibraryUnanswered ("VINTREL", library));

        // Asked again, the family is left alone: the same outcomes, no question added.
        const auto running = pm.getPathChecks().getNumRunning();
        Outcomes again;
        ask (again);
        ASSERT_TRUE (pumpUntil ([&again] { return again.both(); }));
        EXPECT_EQ (*again.contentFolders, ProductManager::ContentFolders::notAvailable);
        EXPECT_EQ (again.libraryReady, std::optional<bool> (false));
        EXPECT_EQ (pm.getPathChecks().getNumRunning(), running);
    }

    EXPECT_EQ (elevations.load(), 0);
    EXPECT_EQ (log.count ("Requesting admin access"), 0);
    EXPECT_TRUE (recorder.matching ("errorOccurred").isEmpty()) << recorder.calls.joinIntoString (" | ");
    EXPECT_TRUE (recorder.matching ("foldersChanged").isEmpty());
    Tavro::platform::testing::setElevatorForTesting ({});

    // The mount gone, its questions end.
    mount.end();
    EXPECT_TRUE (pumpUntil ([&pm] { return pm.getPathChecks().getNumRunning() == 0; }));
}

TEST_F (ManagerTest, ALibraryWhoseDriveStoppedAnsweringIsNotAvailableWhileTheWindowAnswers)
{
    tavrotest::HungMount mount (home().getChildFile ("share"));

    if (! mount.isMounted())
        GTEST_SKIP() << mount.whyNot();

    auto& pm = makeManager();
    pm.setAutoUpdate (false);

    // The family never checked counts as answered: its folder is asked only now.
    testAccess (pm).folders().setContentFolder ("VINTREL", mount.root().getChildFile ("Vintrel library"));
    auto& installed = addProduct (pm, 810001, product::installed);
    addProduct (pm, 810002, product::notInstalled);

    MountWatchdog watchdog (mount);

    recorder.calls.clear();
    pm.verifyProduct (810001, false, false);
    EXPECT_FALSE (watchdog.hasFired()) << "the verify waited on the mount";
    EXPECT_TRUE (postedCallRunsWithinASecond());
    ASSERT_TRUE (pumpUntil ([&installed] { return installed.status == product::notAvailable; }))
        << "status " << installed.status.load();
    EXPECT_TRUE (pumpUntil ([this] { return recorder.calls.contains ("stateUpdate 810001"); }));

    // Its question still out, the library is not asked again: a download is refused at once and said why.
    recorder.calls.clear();
    EXPECT_FALSE (pm.queueDownload (810002, false));
    EXPECT_FALSE (watchdog.hasFired()) << "the queueing waited on the mount";
    EXPECT_TRUE (postedCallRunsWithinASecond());
    ASSERT_TRUE (drainPostedCalls());
    EXPECT_EQ (recorder.matching ("errorOccurred"),
               juce::StringArray (juce::String ("errorOccurred ") + product::driveNotAvailableMessage));
    EXPECT_EQ (pm.getQueueSize(), 0);

    EXPECT_FALSE (watchdog.finish()) << "the message thread waited on the mount";

    // The mount gone, the question ends and the job with it.
    mount.end();
    EXPECT_TRUE (pumpUntil ([&pm] { return testAccess (pm).jobs().general.getNumJobs() == 0; }));
    // A question left past its bound would be left to the process's end with the manager.
    EXPECT_TRUE (pumpUntil ([&pm] { return pm.getPathChecks().getNumRunning() == 0; }));
}

// A folder inside the library on a drive of its own that stopped answering (the library itself answered
// its check): queueing a download that goes there asks no drive on the message thread, and the room for
// it, asked by the download, is not available once the bound has passed.
TEST_F (ManagerTest, AFolderInsideTheLibraryThatStopsAnsweringNeverHoldsTheQueueing)
{
    const auto library = home().getChildFile ("Vintrel library");
    ASSERT_TRUE (library.createDirectory());
    tavrotest::HungMount mount (library.getChildFile ("Samples"));

    if (! mount.isMounted())
        GTEST_SKIP() << mount.whyNot();

    auto& pm = makeManager();
    pm.setAutoUpdate (false);
    testAccess (pm).folders().setContentFolder ("VINTREL", library);
    addProduct (pm, 810003, product::notInstalled);

    MountWatchdog watchdog (mount);

    EXPECT_TRUE (pm.queueDownload (810003, false));
    EXPECT_FALSE (watchdog.hasFired()) << "the queueing waited on the mount";
    EXPECT_TRUE (postedCallRunsWithinASecond());
    pm.cancelDownload (810003, false);

    // The download's own question, from a worker as the job asks it.
    recorder.calls.clear();
    std::atomic<int> room { -1 };
    std::thread asker ([&] { room = testAccess (pm).checkFreeSpace (810003) ? 1 : 0; });
    const bool answered = pumpUntil ([&] { return room >= 0; }, 20000);
    EXPECT_TRUE (postedCallRunsWithinASecond());
    EXPECT_FALSE (watchdog.finish()) << "a question waited past its bound";
    mount.end();
    asker.join();

    EXPECT_TRUE (answered);
    EXPECT_EQ (room.load(), 0);
    ASSERT_TRUE (drainPostedCalls());
    EXPECT_EQ (recorder.matching ("errorOccurred"),
               juce::StringArray (juce::String ("errorOccurred ") + product::driveNotAvailableMessage));

    EXPECT_TRUE (pumpUntil ([&pm] { return testAccess (pm).jobs().download.getNumJobs() == 0
                                           && testAccess (pm).jobs().general.getNumJobs() == 0
                                           && pm.getPathChecks().getNumRunning() == 0; }));
}

// Which libraries are not available is told without asking a drive: a library whose path leads into a
// drive that stopped answering after its check answered (here a link turned to a mount that never
// answers) is judged at once by that answer and the mount table; a drive gone from the table is told.
TEST_F (ManagerTest, WhichLibrariesAreNotAvailableIsToldWithoutAskingTheirDrives)
{
    tavrotest::HungMount mount (home().getChildFile ("share"));

    if (! mount.isMounted())
        GTEST_SKIP() << mount.whyNot();

    const auto real = driveD.getChildFile ("Tavro/Linked library");
    ASSERT_TRUE (real.createDirectory());
    const auto link = home().getChildFile ("Library link");
    ASSERT_EQ (::symlink (real.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    auto& pm = loadFamilies();
    pm.setLibraryFolder ("VINTREL", link, false);
    ASSERT_TRUE (pumpUntil ([&pm] { return testAccess (pm).librariesAnswered(); }));
    ASSERT_TRUE (pumpUntil ([&pm] { return testAccess (pm).jobs().general.getNumJobs() == 0; }));
    ASSERT_TRUE (pm.findUnavailableLibraryFolders().ok);

    ASSERT_TRUE (link.deleteFile());
    ASSERT_EQ (::symlink (mount.root().getChildFile ("library").getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    MountWatchdog watchdog (mount);
    EXPECT_TRUE (pm.findUnavailableLibraryFolders().ok) << "judged by its answer, on a drive still mounted";
    EXPECT_FALSE (watchdog.hasFired()) << "the question waited on the mount";

    // Whether each library folder is ready (leaving the settings page asks) is asked on workers: the
    // one on the mount is not, once its bound has passed; the other is.
    ASSERT_TRUE (juce::File (pm.getContentFolder ("Torvane")).createDirectory());
    std::optional<juce::StringArray> notReady;
    pm.askLibraryFoldersReady ([&notReady] (juce::StringArray families) { notReady = families; });
    EXPECT_TRUE (postedCallRunsWithinASecond());
    ASSERT_TRUE (pumpUntil ([&notReady] { return notReady.has_value(); }, 20000));
    EXPECT_EQ (*notReady, juce::StringArray ("VINTREL"));
    // Its row says so too: the family is not answering (not gone), as leaving the page then says.
    EXPECT_EQ (pm.getLibraryAnswer ("VINTREL"), ProductManager::LibraryAnswer::unanswered);
    EXPECT_EQ (pm.findUnavailableLibraryFolders().notAnswering, juce::StringArray ("VINTREL"));
    EXPECT_FALSE (watchdog.hasFired()) << "a question waited past its bound";

    // The drive the answer found is gone from the table.
    setDrives ({ { driveC, 1000, false } });
    EXPECT_EQ (pm.findUnavailableLibraryFolders().items, juce::StringArray ("Torvane", "VINTREL"));
    EXPECT_FALSE (watchdog.finish()) << "the message thread waited on the mount";
    mount.end();
    EXPECT_TRUE (pumpUntil ([&pm] { return pm.getPathChecks().getNumRunning() == 0; }));
}

// A preset folder learnt in this run (a save while running found its file) stays remembered by the quit's
// save whose check of the listed files did not answer (another product's listed file on a mount that
// never answers), not only the folders the run began with.
TEST_F (ManagerTest, AStateSaveWhoseFileCheckDidNotAnswerKeepsTheFoldersFoundInThisRun)
{
    const auto library = driveD.getChildFile ("Tavro/VINTREL library");
    tavrotest::HungMount mount (Tavro::platform::commonApplicationDataFolder().getChildFile ("Tavro/Share"));

    if (! mount.isMounted())
        GTEST_SKIP() << mount.whyNot();

    const auto listOf = [] (int id, const char* text)
    {
        writeText (juce::File (dataFolder.get()).getChildFile ("cache/products/" + juce::String (id) + ".json"), text);
    };

    {
        auto& pm = makeManager();
        pm.setAutoUpdate (false);
        loadFixtureCatalogue();
        writeText (library.getChildFile ("Presets/Factory/Init.fxp"), "preset");
        listOf (230447, R"({ "files": [ { "NAME": "$vintrel$/Presets/Factory/Init.fxp", "SIZE": 6, "CRC32C": 2 } ] })");
        pm.loadCachedFileList (pm.getProduct (230447));
        ASSERT_TRUE (pumpUntil ([&] { return recorder.calls.contains ("fileListUpdated 230447"); }));

        std::thread saver ([&pm] { testAccess (pm).saveStatesWhileRunning(); });
        saver.join();

        listOf (240101, R"({ "files": [ { "NAME": "$app$/Share/Bass.fxp", "SIZE": 1, "CRC32C": 9 } ] })");
        pm.loadCachedFileList (pm.getProduct (240101));
        ASSERT_TRUE (pumpUntil ([&] { return recorder.calls.contains ("fileListUpdated 240101"); }));

        MountWatchdog watchdog (mount);
        const LogMark log;
        destroyManager();
        EXPECT_FALSE (watchdog.finish()) << "the quit waited on the mount";
        EXPECT_EQ (log.count ("A check of listed files did not answer"), 1);
    }

    mount.end();
    const auto written = juce::JSON::parse (juce::File (dataFolder.get()).getChildFile ("lastKnownState.json").loadFileAsString());
    ASSERT_TRUE (written.isArray());
    juce::var flagship;

    for (const auto& entry : *written.getArray())
        if ((int) entry["id"] == 230447)
            flagship = entry;

    EXPECT_EQ (flagship["presetFolder"].toString(), library.getChildFile ("Presets/Factory").getFullPathName());
}

// Products remembered installed, one whose preset folder is on a mount that never answers and one whose
// sample folder is gone: the catalogue answer asks both folders off the message thread. The first keeps
// what was remembered (no answer is not "gone"); the second is not installed.
TEST_F (ManagerTest, RememberedProductFoldersAreAskedOffTheMessageThreadDuringACatalogueAnswer)
{
    tavrotest::HungMount mount (home().getChildFile ("share"));

    if (! mount.isMounted())
        GTEST_SKIP() << mount.whyNot();

    const auto remembered = [] (int id, const char* key, const juce::File& folder)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("id", id);
        entry->setProperty ("status", (int) product::installed);
        entry->setProperty ("completion", 1.0);
        entry->setProperty (key, folder.getFullPathName());
        return juce::var (entry);
    };

    juce::Array<juce::var> states { remembered (230447, "presetFolder", mount.root().getChildFile ("Presets")),
                                    remembered (240101, "sampleFolder", home().getChildFile ("gone/Samples")) };
    writeText (juce::File (dataFolder.get()).getChildFile ("lastKnownState.json"), juce::JSON::toString (juce::var (states)));

    auto& pm = makeManager();
    pm.setAutoUpdate (false);
    MountWatchdog watchdog (mount);
    testAccess (pm).parseCatalogue (answer (fixtureFile ("catalogue_two_families.json").loadFileAsString()));
    EXPECT_FALSE (watchdog.hasFired()) << "the catalogue answer waited on the mount";
    EXPECT_TRUE (postedCallRunsWithinASecond());
    ASSERT_TRUE (waitForCatalogueAnswers (pm));
    EXPECT_FALSE (watchdog.finish()) << "the message thread waited on the mount";

    EXPECT_EQ (pm.getProduct (230447).status, product::installed);
    EXPECT_EQ (pm.getProduct (240101).status, product::notInstalled);

    mount.end();
    EXPECT_TRUE (pumpUntil ([&pm] { return pm.getPathChecks().getNumRunning() == 0; }));
}

// A family new to the home while another family's library is on a mount that never answers: whether that
// library is there is asked off the message thread, and the new family's library goes to the drive with
// the most room once the question has had its bound.
TEST_F (ManagerTest, ANewFamilyBesideALibraryThatDoesNotAnswerIsSetUpWhileTheWindowAnswers)
{
    tavrotest::HungMount mount (home().getChildFile ("share"));

    if (! mount.isMounted())
        GTEST_SKIP() << mount.whyNot();

    auto& pm = makeManager();
    pm.setAutoUpdate (false);
    testAccess (pm).catalogue().addFamily ("Torvane");
    product::FamilyFolders::storeLibraryFolder ("Torvane", mount.root().getChildFile ("Torvane library"));

    MountWatchdog watchdog (mount);
    testAccess (pm).setupFamily ("Nexora");
    EXPECT_FALSE (watchdog.hasFired()) << "the set-up waited on the mount";
    EXPECT_TRUE (postedCallRunsWithinASecond());
    EXPECT_EQ (pm.getLibraryAnswer ("Nexora"), ProductManager::LibraryAnswer::checking);

    ASSERT_TRUE (pumpUntil ([&pm] { return pm.getContentFolder ("Nexora").isNotEmpty(); }));
    EXPECT_FALSE (watchdog.finish()) << "the message thread waited on the mount";
    EXPECT_EQ (ProductManager::getLibraryFolder ("Nexora"), driveD.getChildFile ("Tavro/Nexora library"));
    EXPECT_TRUE (pumpUntil ([&pm] { return testAccess (pm).librariesAnswered() && testAccess (pm).foldersSettled(); }));
    EXPECT_TRUE (driveD.getChildFile ("Tavro/Nexora library").isDirectory());

    mount.end();
    EXPECT_TRUE (pumpUntil ([&pm] { return pm.getPathChecks().getNumRunning() == 0; }));
}
