// The product manager without the network: catalogue answers, cached file lists and remembered state
// are handed to it directly.

#include "ProductTestSupport.h"

#include <core/JsonPointer.h>
#include <core/Utilities.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/ProductManagerTestAccess.h"

using namespace producttest;

namespace
{
// The ids the fixture catalogue yields, in catalogue order. Tests compare getProductIds against
// this, and the remembered-state file is expected to hold one entry for each of these five.
const std::vector<int> fixtureIds { 230447, 240100, 240101, 227757, 228001 };

// Where the manager looks for a product's cached file list: cache/products/<id>.json under the
// data folder. For example, 240100 gives cache/products/240100.json. Tests write a list there
// before calling loadCachedFileList.
juce::File cacheFileOf (int id)
{
    return juce::File (dataFolder.get()).getChildFile ("cache/products/" + juce::String (id) + ".json");
}

// A job for the tests: runs a function on a pool thread.
struct FunctionJob : public juce::ThreadPoolJob
{
    // Holds the function until the pool runs it. These tests add it with deletion on finish, so
    // the pool owns and deletes it.
    explicit FunctionJob (std::function<void()> f) : juce::ThreadPoolJob ("FunctionJob"), function (std::move (f)) {}
    // Runs the function once and always reports finished, so the pool never runs it a second time.
    JobStatus runJob() override { function(); return jobHasFinished; }
    std::function<void()> function;
};
} // namespace

//==============================================================================
TEST_F (ManagerTest, CatalogueFamiliesAndProductsInOrder)
{
    // The listener below catches the manager's action messages, which reach it only through the
    // message loop.
    auto& pm = makeManager();
    juce::StringArray actions;

    // Appends every action message to the array that actions points at. The array must outlive the
    // registration.
    struct ActionRecorder : public juce::ActionListener
    {
        void actionListenerCallback (const juce::String& message) override { actions->add (message); }
        juce::StringArray* actions;
    } actionRecorder;

    // Wired by pointer because a local struct cannot capture the surrounding local array.
    actionRecorder.actions = &actions;
    pm.addActionListener (&actionRecorder);

    // Marks the log, so the counts below cover only what this load writes.
    const LogMark log;
    loadFixtureCatalogue();

    EXPECT_EQ (pm.getProductIds(), fixtureIds);
    EXPECT_EQ (pm.getFamilies(), (std::vector<juce::String> { "Torvane", "VINTREL" })) << "sorted ignoring case";
    // familyUpdated follows the order the catalogue lists its families, not the sorted order
    // getFamilies returns.
    EXPECT_EQ (recorder.matching ("familyUpdated"), juce::StringArray ("familyUpdated VINTREL", "familyUpdated Torvane"));
    EXPECT_EQ (recorder.calls.indexOf ("productsUpdated"), recorder.calls.size() - 1) << "productsUpdated comes last";
    // The fixture holds a family with id 9 and no name. The load logs it once and skips its
    // products, such as 999001.
    EXPECT_EQ (log.count ("9 is missing a family name"), 1);
    EXPECT_FALSE (pm.hasProduct (999001)) << "a family without a name adds no products";

    // 240101 is an expansion: its parents list names the flagship 230447 and its family is the
    // flagship's.
    const auto& deepHouse = pm.getProduct (240101);
    EXPECT_EQ (deepHouse.info.family, "VINTREL");
    EXPECT_EQ (deepHouse.info.parents, std::vector<int> { 230447 });
    EXPECT_EQ (pm.getProduct (227757).info.family, "Torvane");

    // Action messages are delivered asynchronously, so the loop must run before data_loaded
    // arrives.
    ASSERT_TRUE (pumpUntil ([&] { return actions.size() > 0; }));
    EXPECT_EQ (actions, juce::StringArray ("data_loaded"));
    // Deregistered before actionRecorder leaves scope, so the manager keeps no pointer to a
    // destroyed listener.
    pm.removeActionListener (&actionRecorder);
}

TEST_F (ManagerTest, FailedOrEmptyAnswers)
{
    auto& pm = makeManager();
    // An answer marked as failed: no products are made and no listener is called at all.
    testAccess (pm).parseCatalogue (answer ("{}", false));
    EXPECT_TRUE (pm.getProductIds().empty());
    EXPECT_TRUE (recorder.calls.isEmpty()) << "a failed request tells the listeners nothing";

    // Not JSON: every step still runs and the listeners hear of it.
    loadCatalogue ("<html>busy</html>");
    // A body that is not JSON still ends the load, so the listeners get exactly one
    // productsUpdated and nothing else.
    EXPECT_TRUE (pm.getProductIds().empty());
    EXPECT_EQ (recorder.calls, juce::StringArray ("productsUpdated"));
}

TEST_F (ManagerTest, DuplicateProductIdsAndUnknownIds)
{
    auto& pm = makeManager();
    // One family with two entries for the same id, once as a number and once as a string. Both are
    // read as id 5.
    loadCatalogue (R"({ "families": ["1"], "familyNames": { "1": "VINTREL" }, "categories": { "1": ["exp"] },
                        "data": { "1": { "exp": [ { "PRODUCT_ID": 5, "DISPLAY_NAME": "First" },
                                                  { "PRODUCT_ID": "5", "DISPLAY_NAME": "Second" } ] } } })");

    // Duplicates are not merged in the id list.
    EXPECT_EQ (pm.getProductIds(), (std::vector<int> { 5, 5 }));
    // A lookup finds the entry read later, so the second display name wins.
    EXPECT_EQ (pm.getProduct (5).info.displayName, "Second");

    const LogMark log;
    // An unknown id gives a blank record with id 0 instead of failing, and logs the id once.
    // findProduct, by contrast, answers nullptr.
    auto& unknown = pm.getProduct (77);
    EXPECT_EQ (unknown.info.id, 0);
    EXPECT_EQ (log.count ("Unknown product id: 77"), 1);
    EXPECT_EQ (pm.findProduct (77), nullptr);

    // What a caller writes into the record of an unknown id reaches no later unknown id, nor the catalogue.
    unknown.info.id = 77;
    // Writing into the blank record must not leak into later lookups of unknown ids.
    unknown.info.displayName = "Written";
    unknown.status = product::installed;
    unknown.activity = product::downloading;
    unknown.iconRequested = true;

    // Each later lookup of an unknown id, whether the same 77 or a new 78, sees a fresh blank
    // record. So the manager does not hand out one shared record that callers could dirty.
    for (const int id : { 77, 78 })
    {
        SCOPED_TRACE (id);
        auto& later = pm.getProduct (id);
        EXPECT_EQ (later.info.id, 0);
        EXPECT_TRUE (later.info.displayName.isEmpty());
        EXPECT_EQ (later.status.load(), (int) product::unknown);
        EXPECT_TRUE (later.isIdle());
        EXPECT_FALSE (later.iconRequested.load());
        EXPECT_EQ (pm.findProduct (id), nullptr);
    }

    // The later lookups did not reset the first caller's record, so each unknown lookup returns a
    // separate record.
    EXPECT_EQ (unknown.info.displayName, "Written") << "the caller's own record stays as it wrote it";
    // Nothing written to an unknown record entered the catalogue.
    EXPECT_EQ (pm.getProductIds(), (std::vector<int> { 5, 5 }));
}

//==============================================================================
TEST_F (ManagerTest, PlaceholderTable)
{
    // Checks placeholder expansion: fixed placeholders before any catalogue, family ones after it.
    auto& pm = makeManager();
    // The expected expansion of $tmp$; $app$ is the common application-data folder plus Tavro.
    const auto tmp = Tavro::platform::temporaryFolder().getFullPathName();
    const auto app = Tavro::platform::commonApplicationDataFolder().getChildFile ("Tavro").getFullPathName();

    EXPECT_EQ (testAccess (pm).folders().expandPath ("$tmp$/Setup.exe"), tmp + "/Setup.exe");
    EXPECT_EQ (testAccess (pm).folders().expandPath ("$app$/x"), app + "/x");
    // An empty path stays empty, and a lone $ with no closing placeholder is left as written.
    EXPECT_EQ (testAccess (pm).folders().expandPath (""), "");
    EXPECT_EQ (testAccess (pm).folders().expandPath ("/a$b"), "/a$b");
    // An unresolved placeholder expands to the empty string, never to a path rooted at the folder
    // root.
    EXPECT_EQ (testAccess (pm).folders().expandPath ("$vintrel$/x"), "") << "no family yet";

    loadFixtureCatalogue();
    // With the fake drives, a new family's default library is <drive D>/Tavro/<family name>
    // library.
    const auto library = driveD.getChildFile ("Tavro/VINTREL library").getFullPathName();
    EXPECT_EQ (pm.getContentFolder ("VINTREL"), library);
    EXPECT_EQ (testAccess (pm).folders().expandPath ("$vintrel$/Presets/x.fxp"), library + "/Presets/x.fxp");
    // The placeholder is the family name in lower case; the upper-case spelling matches nothing.
    EXPECT_EQ (testAccess (pm).folders().expandPath ("$VINTREL$/x"), "") << "placeholders are case-sensitive";
    EXPECT_EQ (testAccess (pm).folders().expandPath ("$torvane$/y"), driveD.getChildFile ("Tavro/Torvane library/y").getFullPathName());
    EXPECT_EQ (testAccess (pm).folders().expandPath ("$unknown$/x"), "");

    const LogMark log;
    // The confined form refuses a path that climbs out of the library with "..", returning empty
    // and logging "Refused path" once. Backslashes are read as separators, so the Windows-style
    // path below expands normally.
    EXPECT_EQ (testAccess (pm).folders().expandConfinedPath ("$vintrel$/../../escape.txt"), "");
    EXPECT_EQ (testAccess (pm).folders().expandConfinedPath ("$vintrel$\\Presets\\x.fxp"), library + "/Presets/x.fxp");
    EXPECT_EQ (log.count ("Refused path"), 1);

    // Clearing the catalogue drops every family placeholder but keeps $tmp$ and $app$.
    pm.clearProducts();
    EXPECT_EQ (testAccess (pm).folders().expandPath ("$vintrel$/x"), "") << "family placeholders go with the catalogue";
    EXPECT_EQ (testAccess (pm).folders().expandPath ("$tmp$/x"), tmp + "/x") << "the fixed ones stay";
    EXPECT_TRUE (pm.getFamilies().empty());
}

TEST_F (ManagerTest, FamiliesNamedLikeAFixedPlaceholderAreRefused)
{
    // Family names that equal "tmp" or "app" in any letter case would collide with the fixed
    // placeholders.
    auto& pm = makeManager();
    const auto tmp = Tavro::platform::temporaryFolder().getFullPathName();
    const auto app = Tavro::platform::commonApplicationDataFolder().getChildFile ("Tavro").getFullPathName();
    const LogMark log;

    // Each of these would register "$tmp$" or "$app$" as its library.
    loadCatalogue (R"({ "families": ["1", "2", "3", "4", "5"],
                        "familyNames": { "1": "TMP", "2": "App", "3": "tMp", "4": "APP", "5": "VINTREL" },
                        "categories": { "1": ["exp"], "2": ["exp"], "3": ["exp"], "4": ["exp"], "5": ["exp"] },
                        "data": { "1": { "exp": [ { "PRODUCT_ID": 11, "FAMILY": "TMP" } ] },
                                  "2": { "exp": [ { "PRODUCT_ID": 12, "FAMILY": "App" } ] },
                                  "3": { "exp": [ { "PRODUCT_ID": 13, "FAMILY": "tMp" } ] },
                                  "4": { "exp": [ { "PRODUCT_ID": 14, "FAMILY": "APP" } ] },
                                  "5": { "exp": [ { "PRODUCT_ID": 15, "FAMILY": "VINTREL" } ] } } })");

    // Each colliding name is logged once, in the spelling the catalogue used.
    for (const auto* name : { "TMP", "App", "tMp", "APP" })
        EXPECT_EQ (log.count ("Refused family name: " + juce::String (name)), 1) << name;

    // Only VINTREL survives, with only its own product, and only it is announced.
    EXPECT_EQ (pm.getFamilies(), (std::vector<juce::String> { "VINTREL" }));
    EXPECT_EQ (pm.getProductIds(), (std::vector<int> { 15 })) << "a refused family's products are skipped";
    EXPECT_EQ (recorder.matching ("familyUpdated"), juce::StringArray ("familyUpdated VINTREL"));

    // The fixed placeholders still name the program's own folders, and no family folder was made.
    EXPECT_EQ (testAccess (pm).folders().expandPath ("$tmp$/Setup.exe"), tmp + "/Setup.exe");
    EXPECT_EQ (testAccess (pm).folders().expandPath ("$app$/x"), app + "/x");
    EXPECT_EQ (testAccess (pm).folders().expandConfinedPath ("$tmp$/Setup.exe"), tmp + "/Setup.exe");

    // No library folder was created for a refused name on drive D.
    for (const auto* name : { "TMP library", "App library", "tMp library", "APP library" })
        EXPECT_FALSE (driveD.getChildFile ("Tavro").getChildFile (name).exists()) << name;

    // No user folder was created for them either, under either lower-case spelling.
    for (const auto* name : { "tmp", "app" })
        EXPECT_FALSE (Tavro::platform::documentsFolder().getChildFile ("Tavro").getChildFile (name).exists()) << name;
}

TEST_F (ManagerTest, FamilySettingsAndDefaultFoldersOnFakeDrives)
{
    // The user root is set before the catalogue, so each family's user folder becomes
    // <root>/<family in lower case>.
    auto& pm = makeManager();
    const auto userRoot = home().getChildFile ("User");
    pm.setUserFolder (userRoot, false);
    loadFixtureCatalogue();

    // Both new families land on the fixed drive with the most space; the stick never counts.
    const auto vintrelLibrary = driveD.getChildFile ("Tavro/VINTREL library");
    // Torvane, like VINTREL, goes to drive D, the fixed drive with the most space.
    const auto torvaneLibrary = driveD.getChildFile ("Tavro/Torvane library");
    EXPECT_TRUE (vintrelLibrary.isDirectory()) << "created after the families were set up";
    EXPECT_TRUE (torvaneLibrary.isDirectory());
    // The static lookup reads the family settings file, so it agrees with what setup stored.
    EXPECT_EQ (ProductManager::getLibraryFolder ("VINTREL"), vintrelLibrary);

    // The settings file records both folders as full paths.
    const auto vintrel = readJson (familySettingsFile ("VINTREL"));
    EXPECT_EQ (vintrel["library_folder"].toString(), vintrelLibrary.getFullPathName());
    EXPECT_EQ (vintrel["user_folder"].toString(), userRoot.getChildFile ("vintrel").getFullPathName());
    EXPECT_TRUE (userRoot.getChildFile ("vintrel").isDirectory());
    EXPECT_EQ (readJson (familySettingsFile ("Torvane"))["user_folder"].toString(), userRoot.getChildFile ("torvane").getFullPathName());

    // Two spellings of one family share its settings file.
    EXPECT_EQ (product::FamilyFolders::getFamilySettingsFile ("Torvane"), product::FamilyFolders::getFamilySettingsFile ("TORVANE"));

    // The flagship's library is also kept where older versions looked for it.
    EXPECT_EQ (juce::String (readRegistryString ("Tavro", "Vintrel", "ContentPath", "")), vintrelLibrary.getFullPathName());

    // Ready only for a family that has a library set up; Nexora is not known yet.
    EXPECT_TRUE (pm.isLibraryFolderReady ("VINTREL"));
    EXPECT_FALSE (pm.isLibraryFolderReady ("Nexora"));
    EXPECT_TRUE (pm.findUnavailableLibraryFolders().ok);
    // Two families and two defaults chosen, so two foldersChanged notifications.
    EXPECT_EQ (recorder.matching ("foldersChanged").size(), 2) << "one per library folder set";

    // A family seen later goes beside an existing library: the first other family in sorted order with
    // an existing library folder (Torvane's, moved to C: here) decides.
    Tavro::JsonFile torvaneSettings (familySettingsFile ("Torvane"));
    // Torvane's library is moved to drive C by hand, in its settings file only; the manager is not
    // told.
    const auto movedTorvane = driveC.getChildFile ("Music/Torvane library");
    movedTorvane.createDirectory();
    torvaneSettings.setStdString ("/library_folder", movedTorvane.getFullPathName().toStdString());
    ASSERT_TRUE (torvaneSettings.save());

    // Setting up a family later finishes asynchronously, hence the pump until the libraries have
    // answered.
    testAccess (pm).setupFamily ("Nexora");
    ASSERT_TRUE (pumpUntil ([&pm] { return testAccess (pm).librariesAnswered(); }));
    // Nexora lands in the parent of Torvane's library, so it ends up on C beside it, not on the
    // default drive.
    EXPECT_EQ (ProductManager::getLibraryFolder ("Nexora"), driveC.getChildFile ("Music/Nexora library"));
    // The default this call gives is still on drive D; only the setup took the neighbour's parent.
    EXPECT_EQ (pm.getDefaultLibraryFolder ("Nexora", false), driveD.getChildFile ("Tavro/Nexora library"));

    // A stored folder on a drive that is gone makes the family unavailable.
    setDrives ({ { driveD, 1000, false } });
    // Both Nexora and Torvane are on C. The items come in sorted order and VINTREL, still on D, is
    // absent.
    const auto check = pm.findUnavailableLibraryFolders();
    EXPECT_FALSE (check.ok);
    EXPECT_EQ (check.items, juce::StringArray ("Nexora", "Torvane")) << check.items.joinIntoString (", ");
}

TEST_F (ManagerTest, StoredAndLegacyLibraryFolders)
{
    // A stored folder is used as it is; the flagship without one takes the legacy value.
    const auto stored = home().getChildFile ("drives/C/My Torvane");
    Tavro::JsonFile torvane (familySettingsFile ("Torvane"));
    torvane.setStdString ("/library_folder", stored.getFullPathName().toStdString());
    ASSERT_TRUE (torvane.save());

    // The flagship's legacy content path in the registry, read only when its settings hold no
    // library.
    const auto legacy = driveC.getChildFile ("Old Vintrel");
    ASSERT_TRUE (writeRegistryString ("Tavro", "Vintrel", "ContentPath", legacy.getFullPathName().toStdString()));

    auto& pm = makeManager();
    const LogMark log;
    loadFixtureCatalogue();

    // The stored path is used as is, without choosing a default.
    EXPECT_EQ (pm.getContentFolder ("Torvane"), stored.getFullPathName());
    EXPECT_EQ (pm.getContentFolder ("VINTREL"), legacy.getFullPathName());
    // The legacy path is copied into the flagship's settings file, so later runs find it there.
    EXPECT_EQ (readJson (familySettingsFile ("VINTREL"))["library_folder"].toString(), legacy.getFullPathName());
    EXPECT_TRUE (legacy.isDirectory()) << "every library folder is created";
    // Both folders came from existing values, so no foldersChanged is sent.
    EXPECT_TRUE (recorder.matching ("foldersChanged").isEmpty()) << "no default had to be chosen";
    // The setup log line names the family and its quoted library path.
    EXPECT_EQ (log.count ("Family: VINTREL @ \"" + legacy.getFullPathName() + "\" : "), 1);
}

TEST_F (ManagerTest, NoDriveForANewLibrary)
{
    // Only the stick is listed, and the stick never counts, so no drive qualifies for a new
    // library.
    setDrives ({ { stick, 1000, true } });
    auto& pm = makeManager();
    const LogMark log;
    loadFixtureCatalogue();

    // No library is registered, so the content folder is empty and $vintrel$ expands to nothing.
    EXPECT_EQ (pm.getContentFolder ("VINTREL"), "") << "nothing registered, so nothing expands to the root";
    EXPECT_EQ (testAccess (pm).folders().expandPath ("$vintrel$/x"), "");
    // The missing drive is logged once per family.
    EXPECT_EQ (log.count ("No drive for the library of VINTREL"), 1);
}

TEST_F (ManagerTest, LibraryFolderAccessProbe)
{
    // The probe checks that the library's expected sub-folders can be created.
    const auto library = driveD.getChildFile ("Lib");
    library.getChildFile ("Presets").createDirectory();

    EXPECT_TRUE (ProductManager::checkLibraryFolderAccess (library));
    // Sub-folders that already exist are kept; those the probe made, such as Samples and NKS, are
    // removed again.
    EXPECT_TRUE (library.getChildFile ("Presets").isDirectory()) << "existing sub-folders stay";
    EXPECT_FALSE (library.getChildFile ("Samples").exists()) << "probe folders are removed again";
    EXPECT_FALSE (library.getChildFile ("NKS").exists());

    // A file where a sub-folder belongs fails the probe, and is left alone.
    writeText (library.getChildFile ("Skins"), "not a folder");
    // A plain file named Skins makes the probe fail, and the file itself is not touched.
    EXPECT_FALSE (ProductManager::checkLibraryFolderAccess (library));
    EXPECT_TRUE (library.getChildFile ("Skins").existsAsFile());

    // A library folder that does not exist fails the probe.
    EXPECT_FALSE (ProductManager::checkLibraryFolderAccess (driveD.getChildFile ("missing")));

    // Checks at once (a first run beside a move's check) never see each other's probe folders go.
    const auto fresh = driveD.getChildFile ("Fresh");
    fresh.createDirectory();
    std::atomic<int> refused { 0 };
    std::vector<std::thread> threads;

    // Four threads each probe 200 times, 800 probes in all. None may see another's probe folders
    // vanish midway and refuse.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&]
        {
            for (int i = 0; i < 200; ++i)
                if (! ProductManager::checkLibraryFolderAccess (fresh))
                    ++refused;
        });

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (refused.load(), 0);
    // After all 800 probes the fresh folder is empty again.
    EXPECT_EQ (fresh.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "every probe folder went";
}

TEST_F (ManagerTest, DeepVerifiedFlag)
{
    auto& pm = makeManager();

    // The first runs that the catalogue queues would mark every family: they wait behind this job and go.
    testAccess (pm).jobs().general.addJob (new FunctionJob ([] { while (! juce::ThreadPoolJob::getCurrentThreadPoolJob()->shouldExit()) juce::Thread::sleep (1); }), true);
    // The first runs the load queues sit behind the looping job on the general pool, so none can
    // mark a family as deep-verified yet.
    loadFixtureCatalogue();
    // Stopping everything ends the looping job, which checks shouldExit, and the queued first
    // runs, so the flag below is still unset.
    pm.stopAll();
    EXPECT_FALSE (testAccess (pm).folders().getDeepVerified ("VINTREL"));

    juce::WaitableEvent done;
    // The flag is set from a pool thread, as a real job would set it.
    testAccess (pm).jobs().general.addJob (new FunctionJob ([&] { testAccess (pm).folders().setDeepVerified ("VINTREL"); done.signal(); }), true);
    ASSERT_TRUE (pumpUntil ([&] { return done.wait (0); }));

    EXPECT_TRUE (testAccess (pm).folders().getDeepVerified ("VINTREL"));
    // The flag is persisted in the family's settings file as deep_verified, and only for that
    // family.
    EXPECT_TRUE ((bool) readJson (familySettingsFile ("VINTREL"))["deep_verified"]);
    EXPECT_FALSE (testAccess (pm).folders().getDeepVerified ("Torvane"));
}

// A pool job writes a family settings file under the file's own lock: a message thread that is busy (here
// waiting for the job without dispatching) does not hold the write up.
TEST_F (ManagerTest, FamilySettingsWritesDoNotWaitForTheMessageThread)
{
    auto& pm = makeManager();
    testAccess (pm).jobs().general.addJob (new FunctionJob ([] { while (! juce::ThreadPoolJob::getCurrentThreadPoolJob()->shouldExit()) juce::Thread::sleep (1); }), true);
    loadFixtureCatalogue();
    pm.stopAll();

    juce::WaitableEvent done;
    testAccess (pm).jobs().general.addJob (new FunctionJob ([&] { testAccess (pm).folders().setDeepVerified ("VINTREL"); done.signal(); }), true);
    // The message thread blocks here without dispatching. If the settings write needed the message
    // thread, this wait would time out.
    EXPECT_TRUE (done.wait (20000)) << "the write waited for the message thread";
    // Removes whatever is left, waiting at most 20 s for running jobs.
    EXPECT_TRUE (testAccess (pm).jobs().general.removeAllJobs (true, 20000));
    EXPECT_TRUE ((bool) readJson (familySettingsFile ("VINTREL"))["deep_verified"]);
}

// A pool's thread deletes a finished job after taking it off its list, so the manager's drain may find
// the pool empty while a job's destructor still runs: the pools are joined before the state it reads goes.
TEST_F (ManagerTest, AJobStillBeingDeletedWhenTheManagerGoesSeesItsState)
{
    // A job whose destructor still runs after the pool has taken it off its list, and which reads
    // the manager's products there.
    struct SlowToGo : public juce::ThreadPoolJob
    {
        SlowToGo (ProductManager& m, juce::WaitableEvent& d, std::atomic<size_t>& s)
            : juce::ThreadPoolJob ("SlowToGo"), manager (m), deleting (d), seen (s) {}

        ~SlowToGo() override
        {
            // Signals first, so the test can start destroying the manager while this destructor
            // sleeps.
            deleting.signal();
            juce::Thread::sleep (300);     // a slow clean-up, while the manager is being destroyed
            // Runs after the manager's destruction has begun. It must still see the full id list,
            // which holds only if the pools are joined before that list goes.
            seen = testAccess (manager).getProductIdsCopy().size();
        }

        JobStatus runJob() override { return jobHasFinished; }

        ProductManager& manager;
        juce::WaitableEvent& deleting;
        std::atomic<size_t>& seen;
    };

    auto& pm = makeManager();
    loadFixtureCatalogue();
    const auto count = testAccess (pm).getProductIdsCopy().size();
    ASSERT_GT (count, 0u);

    juce::WaitableEvent deleting;
    std::atomic<size_t> seen { 0 };
    // Added with deletion on finish, so the pool's thread runs the slow destructor.
    testAccess (pm).jobs().installer.addJob (new SlowToGo (pm, deleting, seen), true);
    ASSERT_TRUE (deleting.wait (20000));
    // Destroys the manager while the job's destructor is still asleep.
    manager.reset();
    // The count matches, so the products were still there when the destructor read them.
    EXPECT_EQ (seen.load(), count);
}

//==============================================================================
TEST_F (ManagerTest, RememberedStateRoundTrip)
{
    {
        auto& pm = makeManager();
        loadFixtureCatalogue();

        // The flagship has a file list whose first preset and sample exist.
        const auto library = driveD.getChildFile ("Tavro/VINTREL library");
        writeText (library.getChildFile ("Presets/Factory/Init.FXP"), "preset");
        writeText (library.getChildFile ("Samples/Factory/Wave.vxs"), "sample");
        // The first preset in this list, Init.FXP, exists (its upper-case extension still counts
        // as a preset), and so does the sample. The remembered folders become the folders that
        // hold them.
        writeText (cacheFileOf (230447), R"({ "files": [
            { "NAME": "$vintrel$/Skins/readme.txt", "SIZE": 1, "CRC32C": 1 },
            { "NAME": "$vintrel$/Presets/Factory/Init.FXP", "SIZE": 6, "CRC32C": 2 },
            { "NAME": "$vintrel$/Presets/Missing/Later.fxp", "SIZE": 6, "CRC32C": 3 },
            { "NAME": "$vintrel$/Samples/Factory/Wave.vxs", "SIZE": 6, "CRC32C": 4 } ], "total_length": 13 })");
        // The cached list is read on a pool thread and applied through the message loop, so the
        // test pumps until fileListUpdated.
        pm.loadCachedFileList (pm.getProduct (230447));
        ASSERT_TRUE (pumpUntil ([&] { return recorder.calls.contains ("fileListUpdated 230447"); }));

        // Only the first .fxp of the list counts, and it must exist.
        writeText (cacheFileOf (240101), R"({ "files": [ { "NAME": "$vintrel$/Presets/Missing/Bass.fxp", "SIZE": 1, "CRC32C": 9 } ] })");
        pm.loadCachedFileList (pm.getProduct (240101));
        ASSERT_TRUE (pumpUntil ([&] { return recorder.calls.contains ("fileListUpdated 240101"); }));

        pm.getProduct (230447).status = product::installed;
        pm.getProduct (230447).completion = 1.0;
        pm.getProduct (240101).status = product::outdated;
        pm.getProduct (240101).completion = 0.25;
        // Destroying the manager writes lastKnownState.json.
        destroyManager();
    }

    const auto stateFile = juce::File (dataFolder.get()).getChildFile ("lastKnownState.json");
    const auto written = readJson (stateFile);
    ASSERT_TRUE (written.isArray());
    // One entry per catalogue product, including those whose state was never set.
    EXPECT_EQ (written.size(), 5);

    juce::var flagship, deepHouse;

    for (const auto& entry : *written.getArray())
    {
        if ((int) entry["id"] == 230447) flagship = entry;
        if ((int) entry["id"] == 240101) deepHouse = entry;
    }

    const auto library = driveD.getChildFile ("Tavro/VINTREL library");
    EXPECT_EQ (flagship["presetFolder"].toString(), library.getChildFile ("Presets/Factory").getFullPathName());
    EXPECT_EQ (flagship["sampleFolder"].toString(), library.getChildFile ("Samples/Factory").getFullPathName());
    // Without an existing first preset, the key is left out altogether.
    EXPECT_FALSE (deepHouse.hasProperty ("presetFolder"));

    // The next run starts from what was remembered (and, as the views do, loads the cached list again).
    {
        auto& pm = makeManager();
        loadFixtureCatalogue();
        pm.loadCachedFileList (pm.getProduct (230447));
        ASSERT_TRUE (pumpUntil ([&] { return recorder.calls.contains ("fileListUpdated 230447"); }));
        // States and completion are restored when the catalogue loads again.
        EXPECT_EQ (pm.getProduct (230447).status, product::installed);
        EXPECT_DOUBLE_EQ (pm.getProduct (230447).completion, 1.0);
        EXPECT_EQ (pm.getProduct (240101).status, product::outdated);
        EXPECT_DOUBLE_EQ (pm.getProduct (240101).completion, 0.25);
        // 240100 was never given a state in the first run, so it comes back unknown.
        EXPECT_EQ (pm.getProduct (240100).status, product::unknown);
        destroyManager();
    }

    // A remembered preset folder that is gone means the product is not installed any more.
    library.getChildFile ("Presets/Factory").deleteRecursively();
    {
        auto& pm = makeManager();
        loadFixtureCatalogue();
        // The flagship's remembered preset folder no longer exists, so the restore marks it
        // notInstalled with completion 0.
        EXPECT_EQ (pm.getProduct (230447).status, product::notInstalled);
        EXPECT_DOUBLE_EQ (pm.getProduct (230447).completion, 0.0);
        // 240101 remembered no folders, so nothing is checked and its state stays outdated.
        EXPECT_EQ (pm.getProduct (240101).status, product::outdated) << "no folders remembered: as it was";
    }
}

TEST_F (ManagerTest, OfflineStartOrFailedLoadKeepsRememberedState)
{
    const auto stateFile = juce::File (dataFolder.get()).getChildFile ("lastKnownState.json");
    // The remembered state is written by hand; each case below must leave this exact text in
    // place.
    const juce::String remembered = R"([ { "id": 230447, "status": 3, "completion": 1.0 } ])";
    writeText (stateFile, remembered);

    // A start and stop with no catalogue at all must not overwrite the remembered file.
    makeManager();
    destroyManager();
    EXPECT_EQ (stateFile.loadFileAsString(), remembered) << "an offline start";

    // A catalogue request that failed.
    testAccess (makeManager()).parseCatalogue (answer ("", false));
    destroyManager();
    EXPECT_EQ (stateFile.loadFileAsString(), remembered) << "a failed catalogue load";

    makeManager();
    // A body that is not JSON, such as a login page in its place.
    loadCatalogue ("<html>Sign in to the hotel network</html>");
    destroyManager();
    EXPECT_EQ (stateFile.loadFileAsString(), remembered) << "an answer that is no catalogue";

    // The service's error object with status 200: a failed load, whose members are not acted on.
    for (const auto* body : { R"({"status":"error","message":"Session expired"})",
                              R"({"status":"error","families":[],"delete-list":["$app$/x"]})", "{}" })
    {
        auto& pm = makeManager();
        const LogMark log;
        loadCatalogue (body);
        // Logged once per load, with the service's message when it has one.
        EXPECT_EQ (log.count ("The catalogue did not load: "), 1) << body;
        EXPECT_TRUE (pm.getProductIds().empty());
        // Even a failed load sends productsUpdated, so the views stop waiting.
        EXPECT_EQ (recorder.calls, juce::StringArray ("productsUpdated")) << "the views still hear the load ended";
        // Neither clearing nor destroying after a failed load writes over the remembered file.
        pm.clearProducts();
        EXPECT_EQ (stateFile.loadFileAsString(), remembered) << body;
        destroyManager();
        EXPECT_EQ (stateFile.loadFileAsString(), remembered) << body;
    }

    {
        makeManager();
        const LogMark log;
        loadCatalogue (R"({"status":"error","message":"Session expired"})");
        // The logged reason is the service's message text.
        EXPECT_EQ (log.count ("The catalogue did not load: Session expired"), 1) << "the service's own words";
        destroyManager();
    }

    // Signed in once, then a new sign-in whose load fails: the first load's states are kept.
    {
        // The first load restores the remembered states; 240100 is then changed by hand.
        auto& pm = makeManager();
        loadFixtureCatalogue();
        pm.getProduct (240100).status = product::outdated;
        pm.clearProducts();
        pm.stopAll();
        // After clearing and stopping, a second load fails. On destruction the states of the first
        // load must still be written, not dropped.
        testAccess (pm).parseCatalogue (answer ("", false));
        destroyManager();
    }

    const auto states = readJson (stateFile);
    ASSERT_TRUE (states.isArray());
    // The written file holds all five products of the first load.
    EXPECT_EQ (states.size(), 5);

    for (const auto& entry : *states.getArray())
    {
        if ((int) entry["id"] == 240100)
        {
            EXPECT_EQ ((int) entry["status"], product::outdated);
        }
        else if ((int) entry["id"] == 230447)
        {
            EXPECT_EQ ((int) entry["status"], product::installed) << "as the first load restored it";
        }
    }
}

//==============================================================================
TEST_F (ManagerTest, CachedFileListApplied)
{
    auto& pm = makeManager();
    loadFixtureCatalogue();
    auto& record = pm.getProduct (240100);
    // A total set beforehand, to check that a list without total_length leaves it alone.
    record.totalLength = 77;

    // The fixture list with total_length and urls renamed, so it carries neither.
    writeText (cacheFileOf (240100), fixtureFile ("filelist_download.json").loadFileAsString()
                                         .replace ("\"total_length\": 9221", "\"other\": 1")
                                         .replace ("\"urls\"", "\"unused\""));
    pm.loadCachedFileList (record);
    ASSERT_TRUE (pumpUntil ([&] { return recorder.calls.contains ("fileListUpdated 240100"); }));

    const auto files = record.getFiles();
    // The fixture's five entries are applied in list order.
    EXPECT_EQ (files->size(), 5u);
    EXPECT_EQ ((*files)[1].path, "$vintrel$/Samples/Factory/Wave 1.wav");
    EXPECT_TRUE (record.getUrls()->empty()) << "a cached list carries no addresses";
    EXPECT_EQ (record.totalLength, 77) << "no total in the list: the previous one stays";
    // The record is no longer busy once the list is applied.
    EXPECT_FALSE (record.busy);

    // A missing cache file queues nothing (the first job may still be winding down after its post).
    ASSERT_TRUE (pumpUntil ([&] { return testAccess (pm).jobs().general.getNumJobs() == 0; }));
    // 228001 has no cache file, so no job is queued at all.
    pm.loadCachedFileList (pm.getProduct (228001));
    EXPECT_EQ (testAccess (pm).jobs().general.getNumJobs(), 0);
}

TEST_F (ManagerTest, TheSameFileListAgainKeepsTheRecordsARunningDownloadCountsIn)
{
    auto& pm = makeManager();
    loadFixtureCatalogue();
    auto& record = pm.getProduct (240100);
    const auto listText = fixtureFile ("filelist_download.json").loadFileAsString();

    // Clears the recorder, writes the text as the cached list, loads it, and reports whether
    // fileListUpdated arrived.
    const auto load = [&] (const juce::String& text)
    {
        recorder.calls.clear();
        writeText (cacheFileOf (240100), text);
        pm.loadCachedFileList (record);
        return pumpUntil ([&] { return recorder.calls.contains ("fileListUpdated 240100"); });
    };

    ASSERT_TRUE (load (listText));
    // Holds the shared list so the next load can be compared by identity.
    const auto first = record.getFiles();
    ASSERT_EQ (first->size(), 5u);

    // What a download job writes into the records while it runs.
    (*first)[1].batch = 7;
    (*first)[1].bytesDownloaded = 1234;

    ASSERT_TRUE (load (listText));
    // An identical list keeps the same list object, so the counters a running download wrote
    // survive.
    EXPECT_EQ (record.getFiles(), first) << "the same entries: the records stay";
    EXPECT_EQ ((*record.getFiles())[1].batch.load(), 7);
    EXPECT_EQ ((*record.getFiles())[1].bytesDownloaded.load(), 1234);
    // The fixture list carries urls, so the record has addresses too.
    EXPECT_FALSE (record.getUrls()->empty());

    // A list that differs replaces them.
    ASSERT_TRUE (load (listText.replace ("Wave 1.wav", "Wave 9.wav")));
    // A changed list brings new records, whose batch counters start again at 0.
    EXPECT_NE (record.getFiles(), first);
    EXPECT_EQ ((*record.getFiles())[1].path, "$vintrel$/Samples/Factory/Wave 9.wav");
    EXPECT_EQ ((*record.getFiles())[1].batch.load(), 0);
}

TEST_F (ManagerTest, AnAnswerThatIsNoFileListChangesNothing)
{
    auto& pm = makeManager();
    loadFixtureCatalogue();
    auto& record = pm.getProduct (240100);

    // A good list first, whose files, urls and total every bad answer below must leave in place.
    writeText (cacheFileOf (240100), fixtureFile ("filelist_download.json").loadFileAsString());
    pm.loadCachedFileList (record);
    ASSERT_TRUE (pumpUntil ([&] { return recorder.calls.contains ("fileListUpdated 240100"); }));
    const auto files = record.getFiles();
    const auto urls = record.getUrls();
    ASSERT_EQ (files->size(), 5u);
    ASSERT_FALSE (urls->empty());
    ASSERT_EQ (record.totalLength, 9221);

    // logged is the tail of the expected log reason; nullptr means nothing is logged.
    struct Case
    {
        const char* text;
        const char* logged;
    };

    // Each is kept aside and logged with why; an empty file holds nothing to keep.
    const Case cases[] = {
        { R"({"status":"error","message":"Session expired"})", "not a file list: Session expired" },
        { R"({"status":"error","message":"Not found","total_length":0,"urls":{}})", "not a file list: Not found" },
        { R"({"status":"error"})", "not a file list: error" },
        { R"({})", "not a file list: no message" },
        { R"({"files":{"NAME":"x"},"total_length":1})", "not a file list: no message" },
        { R"([{"files":[]}])", "not a file list: not a JSON object" },
        { "<html>Gateway Timeout</html>", "not JSON: " },
        { "", nullptr },
    };

    for (const auto& c : cases)
    {
        recorder.calls.clear();
        const LogMark log;
        // Each case overwrites the cache file. The empty case writes an empty file.
        writeText (cacheFileOf (240100), c.text);
        pm.loadCachedFileList (record);
        // A bad answer posts no fileListUpdated, so the test waits for the pool to empty and then
        // runs what was posted.
        ASSERT_TRUE (pumpUntil ([&] { return testAccess (pm).jobs().general.getNumJobs() == 0; }));
        ASSERT_TRUE (drainPostedCalls());

        // The list, urls and total are unchanged, and no listener was called.
        EXPECT_EQ (record.getFiles(), files) << c.text;
        EXPECT_EQ (record.getUrls(), urls) << c.text;
        EXPECT_EQ (record.totalLength, 9221) << c.text;
        EXPECT_FALSE (record.busy) << c.text;
        EXPECT_TRUE (recorder.calls.isEmpty()) << c.text;
        // Every logged case starts with this prefix, followed by the reason in parentheses.
        const auto reason = "The stored file " + cacheFileOf (240100).getFullPathName() + " could not be read (";
        EXPECT_EQ (log.count (reason + (c.logged != nullptr ? c.logged : "")), c.logged != nullptr ? 1 : 0)
            << c.text << "\n" << log.linesSince().joinIntoString ("\n");
        // A file that was logged no longer sits at its cache path; the empty file is left where it
        // was.
        EXPECT_EQ (cacheFileOf (240100).existsAsFile(), c.logged == nullptr) << c.text;
    }
}

TEST_F (ManagerTest, HostileCachedFileListEntriesAreRefused)
{
    auto& pm = makeManager();
    loadFixtureCatalogue();
    const LogMark log;

    // A list with one acceptable entry among hostile ones.
    writeText (cacheFileOf (240101), fixtureFile ("filelist_hostile.json").loadFileAsString());
    pm.loadCachedFileList (pm.getProduct (240101));
    ASSERT_TRUE (pumpUntil ([&] { return recorder.calls.contains ("fileListUpdated 240101"); }));

    const auto files = pm.getProduct (240101).getFiles();
    // Only the good preset remains.
    ASSERT_EQ (files->size(), 1u);
    EXPECT_EQ ((*files)[0].path, "$vintrel$/Presets/good.fxp");
    // Each of the ten refused entries is logged once, prefixed with the product's display name.
    EXPECT_EQ (log.count (juce::String::fromUTF8 ("Deep\xc2\xa0House\xc2\xa0Vol\xc2\xa0" "2: Refused path in file list")), 10);
}

TEST_F (ManagerTest, AListPostedForAnEarlierCatalogueIsDropped)
{
    auto& pm = makeManager();
    loadFixtureCatalogue();
    writeText (cacheFileOf (240100), fixtureFile ("filelist_download.json").loadFileAsString());

    // The list is read on the pool; its application waits for the message loop.
    pm.loadCachedFileList (pm.getProduct (240100));
    // The pool runs its jobs in order: once the next one runs, the list job has posted its step.
    juce::WaitableEvent listRead;
    // The pool runs its jobs in order, so once this job runs, the list job has posted its step.
    testAccess (pm).jobs().general.addJob (new FunctionJob ([&listRead] { listRead.signal(); }), true);
    ASSERT_TRUE (listRead.wait (30000));
    // The record stays busy until the posted step runs.
    EXPECT_TRUE (pm.getProduct (240100).busy);
    // Keeps the old record alive past the clear, to check it afterwards.
    const auto asked = pm.findProduct (240100);

    // Clearing, stopping and loading again replaces the record for 240100 before the old load's
    // step runs.
    pm.clearProducts();
    pm.stopAll();
    loadFixtureCatalogue();

    // Runs the step posted for the earlier catalogue; it must apply its list to neither record.
    ASSERT_TRUE (drainPostedCalls());
    EXPECT_TRUE (pm.getProduct (240100).getFiles()->empty()) << "the new record never gets the old load's list";
    EXPECT_FALSE (recorder.calls.contains ("fileListUpdated 240100"));
    EXPECT_TRUE (asked->getFiles()->empty()) << "nor does the old one: it left the catalogue";
    // The old record still gets busy reset, although the list is dropped.
    EXPECT_FALSE (asked->busy) << "the record that asked is not left busy for ever";
    EXPECT_FALSE (pm.getProduct (240100).busy);
}

TEST_F (ManagerTest, ClearingNeverDestroysARecordARunningJobHolds)
{
    auto& pm = makeManager();
    loadFixtureCatalogue();

    juce::WaitableEvent started, release, finished;
    juce::String seenName;
    std::atomic<bool> stopWasAsked { false };

    // The job takes its own shared_ptr to the record, which keeps it alive past any clear.
    auto held = pm.findProduct (240101);
    ASSERT_NE (held, nullptr);

    struct StubbornJob : public juce::ThreadPoolJob
    {
        StubbornJob (std::shared_ptr<product::Instance> p, juce::WaitableEvent& s, juce::WaitableEvent& r,
                     juce::WaitableEvent& f, juce::String& n, std::atomic<bool>& a)
            : juce::ThreadPoolJob ("StubbornJob"), record (std::move (p)), started (s), release (r), finished (f), name (n), asked (a) {}

        JobStatus runJob() override
        {
            started.signal();
            release.wait (60000); // deliberately deaf to the stop request
            // Reads the stop request only after its release, to show the clear asked for it.
            asked = shouldExit();
            // Reads the record after the catalogue was cleared; this holds only because the job
            // owns a share of it.
            name = record->info.displayName;
            record->status = product::installed;
            finished.signal();
            return jobHasFinished;
        }

        std::shared_ptr<product::Instance> record;
        juce::WaitableEvent &started, &release, &finished;
        juce::String& name;
        std::atomic<bool>& asked;
    };

    // Added through the manager's own job list, so clearing sees it and asks it to stop.
    testAccess (pm).jobs().add (testAccess (pm).jobs().general, new StubbornJob (std::move (held), started, release, finished, seenName, stopWasAsked));
    ASSERT_TRUE (started.wait (30000));

    pm.clearProducts(); // gives the job its 5000 ms and goes on
    // The catalogue is emptied while the job still runs.
    EXPECT_FALSE (pm.hasProduct (240101));
    EXPECT_TRUE (pm.getProductIds().empty());

    release.signal();
    ASSERT_TRUE (finished.wait (30000));
    EXPECT_TRUE (stopWasAsked.load());
    // The name the job read after the clear is the product's display name, so the record was not
    // destroyed.
    EXPECT_EQ (seenName, juce::String::fromUTF8 ("Deep\xc2\xa0House\xc2\xa0Vol\xc2\xa0" "2"));
}

TEST_F (ManagerTest, JobsQueuedDuringCatalogueHandlingStartAfterIt)
{
    auto& pm = makeManager();
    std::atomic<bool> productsAnnounced { false };
    std::atomic<int> jobsRun { 0 }, jobsEarly { 0 };
    std::atomic<size_t> seenProducts { 0 };

    // A listener that queues a job from each familyUpdated, while the catalogue is still being
    // handled.
    struct Queuer : public ProductManager::Listener
    {
        void familyUpdated (const juce::String&) override
        {
            testAccess (*manager).jobs().add (testAccess (*manager).jobs().general, new FunctionJob ([this]
            {
                // A job that runs before productsUpdated was sent counts as early.
                if (! announced->load())
                    ++*early;

                // Records how many products the job saw, which must be the whole catalogue.
                seen->store (testAccess (*manager).getProductIdsCopy().size());
                ++*run;
            }));
        }

        void productsUpdated() override { announced->store (true); }

        ProductManager* manager;
        std::atomic<bool>* announced;
        std::atomic<int>* run;
        std::atomic<int>* early;
        std::atomic<size_t>* seen;
    } queuer;

    queuer.manager = &pm;
    queuer.announced = &productsAnnounced;
    queuer.run = &jobsRun;
    queuer.early = &jobsEarly;
    queuer.seen = &seenProducts;
    pm.addListener (&queuer);

    loadFixtureCatalogue();
    // Two families, so two jobs.
    ASSERT_TRUE (pumpUntil ([&] { return jobsRun == 2; }));
    EXPECT_EQ (jobsEarly.load(), 0);
    EXPECT_EQ (seenProducts.load(), fixtureIds.size());
    pm.removeListener (&queuer);
}

//==============================================================================
TEST_F (ManagerTest, ListenersMayRemoveThemselvesAndOthers)
{
    auto& pm = makeManager();
    // Removes the shared recorder, so only these listeners are called.
    pm.removeListener (&recorder);

    struct Counting : public ProductManager::Listener
    {
        // Counts the call, appends its name, then runs its hook, which may change the listener
        // list.
        void productsUpdated() override
        {
            ++count;
            order->add (name);

            if (onCall)
                onCall();
        }

        juce::String name;
        juce::StringArray* order;
        int count = 0;
        std::function<void()> onCall;
    };

    juce::StringArray order;
    Counting first, second, third;
    auto fourth = std::make_unique<Counting>();
    first.name = "first";   first.order = &order;
    second.name = "second"; second.order = &order;
    third.name = "third";   third.order = &order;
    fourth->name = "fourth"; fourth->order = &order;

    // The first removes the third and deletes the fourth; the second removes itself.
    first.onCall = [&] { pm.removeListener (&third); pm.removeListener (fourth.get()); fourth.reset(); };
    second.onCall = [&] { pm.removeListener (&second); };

    pm.addListener (&first);
    pm.addListener (&second);
    // A second registration of the same listener is ignored.
    pm.addListener (&second); // twice: still one call
    pm.addListener (&third);
    pm.addListener (fourth.get());

    // clearProducts notifies synchronously here, so order is filled without pumping.
    pm.clearProducts();
    EXPECT_EQ (order, juce::StringArray ("first", "second")) << "registration order; the removed are skipped";

    first.onCall = nullptr;
    // first is called again; second removed itself and third was removed, so neither hears this
    // pass.
    pm.clearProducts();
    EXPECT_EQ (first.count, 2);
    EXPECT_EQ (second.count, 1);
    EXPECT_EQ (third.count, 0);
    pm.removeListener (&first);
}

TEST_F (ManagerTest, ListenersAddedOrRemovedDuringAPass)
{
    auto& pm = makeManager();
    pm.removeListener (&recorder);

    struct Step : public ProductManager::Listener
    {
        // Records the call, then runs its hook with the id.
        void stateUpdate (int id) override
        {
            order->add (name + " " + juce::String (id));

            if (onCall)
                onCall (id);
        }

        juce::String name;
        juce::StringArray* order = nullptr;
        std::function<void (int)> onCall;
    };

    juce::StringArray order;
    Step a, b, c, d, late;

    const std::pair<Step*, const char*> named[] = { { &a, "a" }, { &b, "b" }, { &c, "c" }, { &d, "d" }, { &late, "late" } };

    for (const auto& [step, name] : named)
    {
        step->name = name;
        step->order = &order;
    }

    for (auto* step : { &a, &b, &c, &d })
        pm.addListener (step);

    // b removes a listener already called (a), which must not make the pass skip c or call anyone
    // twice, and adds one that hears from the next pass on.
    b.onCall = [&] (int) { pm.removeListener (&a); pm.addListener (&late); };
    testAccess (pm).sendStateUpdate (1);
    EXPECT_EQ (order, juce::StringArray ({ "a 1", "b 1", "c 1", "d 1" }));

    order.clear();
    b.onCall = nullptr;
    testAccess (pm).sendStateUpdate (2);
    // late was appended after d, so it comes last.
    EXPECT_EQ (order, juce::StringArray ({ "b 2", "c 2", "d 2", "late 2" }));

    // A notification from inside a callback: the inner pass removes d, which the outer pass has not
    // reached yet, so neither calls it.
    order.clear();
    // Traced for id 3: the outer pass calls b, then c. c sends 30, so the inner pass calls b, c
    // (which removes d) and late. The outer pass then skips the removed d and calls late.
    c.onCall = [&] (int id)
    {
        if (id == 3)
            testAccess (pm).sendStateUpdate (30);
        else
            pm.removeListener (&d);
    };
    testAccess (pm).sendStateUpdate (3);
    EXPECT_EQ (order, juce::StringArray ({ "b 3", "c 3", "b 30", "c 30", "late 30", "late 3" }));

    // Every listener removing itself: each is called once and the list ends empty.
    order.clear();
    c.onCall = nullptr;
    std::vector<std::unique_ptr<Step>> many;

    for (int i = 0; i < 100; ++i)
    {
        auto step = std::make_unique<Step>();
        step->name = "m" + juce::String (i);
        step->order = &order;
        // Each listener removes itself on its first call.
        step->onCall = [&pm, raw = step.get()] (int) { pm.removeListener (raw); };
        pm.addListener (step.get());
        many.push_back (std::move (step));
    }

    for (auto* step : { &b, &c, &late })
        pm.removeListener (step);

    // The first pass calls each of the hundred once in order; the second finds the list empty.
    testAccess (pm).sendStateUpdate (4);
    testAccess (pm).sendStateUpdate (5);
    // Exactly one call per listener, from the first pass only.
    ASSERT_EQ (order.size(), 100);
    EXPECT_EQ (order[0], "m0 4");
    EXPECT_EQ (order[99], "m99 4");
}

TEST_F (ManagerTest, NotificationsFromOtherThreads)
{
    auto& pm = makeManager();

    std::thread worker ([&pm]
    {
        // The text is changed after sending. The expectation below shows the posted call carries
        // it as it was when sent.
        juce::String message ("Disk full: ");
        message << "x";
        testAccess (pm).sendError (message);
        message = "changed";
        testAccess (pm).sendStateUpdate (5);
        testAccess (pm).sendProgressUpdate (6);
        testAccess (pm).sendFileListUpdated (7);
        testAccess (pm).sendQueueSizeChange (8);
        testAccess (pm).sendTaskState (Task::moveContentFolder, State::progress, 0.5f);
    });
    worker.join();

    // Calls from another thread are posted, so nothing has reached the recorder yet.
    EXPECT_TRUE (recorder.calls.isEmpty()) << "posted, not called on the worker";
    ASSERT_TRUE (pumpUntil ([&] { return recorder.calls.size() == 6; }));
    // The posted calls arrive in the order they were sent.
    EXPECT_EQ (recorder.calls, juce::StringArray ({ "errorOccurred Disk full: x", "stateUpdate 5", "progressUpdate 6",
                                                    "fileListUpdated 7", "queueSizeChanged 8", "taskStateChanged 0 1 0.5" }));

    // A call posted just before the manager goes reaches nobody.
    std::thread late ([&pm] { testAccess (pm).sendError ("too late"); });
    late.join();
    // The manager is destroyed before the posted call runs, so draining delivers it to nobody.
    destroyManager();
    ASSERT_TRUE (drainPostedCalls());
    EXPECT_FALSE (recorder.calls.contains ("errorOccurred too late"));
}

//==============================================================================
TEST_F (ManagerTest, FilterInstalledSizeAndUninstall)
{
    auto& pm = makeManager();
    // The states below are set by hand: no automatic update may take them up meanwhile.
    pm.setAutoUpdate (false);
    loadFixtureCatalogue();
    // The load's first runs verify products (activity 3); they end before the states are set by hand.
    const auto idle = [&pm]
    {
        // Idle means an empty queue, no held jobs and an empty general pool.
        return pm.getQueueSize() == 0 && ! testAccess (pm).jobs().holdsAny() && testAccess (pm).jobs().general.getNumJobs() == 0;
    };
    ASSERT_TRUE (pumpUntil (idle, 30000));
    drainPostedCalls();

    // Hand-set states decide which filters below show each product.
    auto& flagship = pm.getProduct (230447);
    auto& factory = pm.getProduct (240100);
    auto& deepHouse = pm.getProduct (240101);
    auto& torvane = pm.getProduct (227757);
    flagship.status = product::installed;
    factory.status = product::outdated;
    deepHouse.status = product::installed;
    torvane.activity = product::downloading;

    // The ids whose record is currently visible, in catalogue order.
    const auto visibleIds = [&]
    {
        std::vector<int> ids;

        for (const auto id : pm.getProductIds())
            if (pm.getProduct (id).visible)
                ids.push_back (id);

        return ids;
    };

    struct Case
    {
        const char* search;
        int filter;
        std::vector<int> expected;
    };

    // Searches: leading stars are dropped, a trailing star and a question mark are wildcards, and
    // matching ignores case. Each case sets both the search and the filter number.
    const Case cases[] = {
        { "", 0, fixtureIds },
        { "**deep house", 0, { 240101 } },             // stars in front are dropped; blanks match no-break spaces
        { "house*", 0, { 240101 } },
        { "vol ?", 0, { 240101 } },
        { "nothing", 0, {} },
        { "", 1, { 230447, 240100, 240101 } },
        { "", 2, { 227757, 228001 } },
        { "", 3, { 240100 } },
        { "", 4, { 227757 } },
        { "", 5, { 240100, 228001 } },
        { "", 7, {} },
        { "torvane", 5, { 228001 } },
    };

    for (const auto& c : cases)
    {
        pm.applyFilter (c.search, c.filter);
        EXPECT_EQ (visibleIds(), c.expected) << "'" << c.search << "' filter " << c.filter;
    }

    // "New": the purchase date as local midnight; 30.9 days is new, 31 is not.
    const auto today = juce::Time::getCurrentTime();
    // Local midnight today; the dates below are counted back from it.
    const auto midnight = juce::Time (today.getYear(), today.getMonth(), today.getDayOfMonth(), 0, 0, 0, 0, true);
    // Products paid 30 and 32 days before midnight, one with an unreadable date and one with none.
    loadCatalogue (juce::String (R"({ "families": ["1"], "familyNames": { "1": "VINTREL" }, "categories": { "1": ["exp"] },
        "data": { "1": { "exp": [ { "PRODUCT_ID": 1, "DISPLAY_NAME": "a", "PAYMENT_DATE": "DATE30" },
                                  { "PRODUCT_ID": 2, "DISPLAY_NAME": "b", "PAYMENT_DATE": "DATE32" },
                                  { "PRODUCT_ID": 3, "DISPLAY_NAME": "c", "PAYMENT_DATE": "garbage" },
                                  { "PRODUCT_ID": 4, "DISPLAY_NAME": "d" } ] } } })")
                      .replace ("DATE30", (midnight - juce::RelativeTime::days (30)).formatted ("%Y-%m-%d"))
                      .replace ("DATE32", (midnight - juce::RelativeTime::days (32)).formatted ("%Y-%m-%d")));
    // That load's checks of the new family end before the queue is looked at below.
    ASSERT_TRUE (pumpUntil (idle, 30000));
    drainPostedCalls();
    // Only the 30-day-old product counts as new; the 32-day one, the unreadable one and the
    // undated one do not.
    pm.applyFilter ("", 6);
    EXPECT_TRUE (pm.getProduct (1).visible);
    EXPECT_FALSE (pm.getProduct (2).visible);
    EXPECT_FALSE (pm.getProduct (3).visible) << "an unreadable date never counts as new";
    EXPECT_FALSE (pm.getProduct (4).visible);

    // Installed sizes ignore the letter case of the family.
    flagship.totalLength = 1000;
    flagship.completion = 1.0;
    factory.totalLength = 999;
    // Installed size is length times completion, truncated: 1000 × 1.0 = 1000 and 999 × 0.5 =
    // 499.5, truncated to 499, for 1499 in all.
    factory.completion = 0.5; // 499.5 -> 499
    EXPECT_EQ (pm.getInstalledSize ("VINTREL"), 1499);
    EXPECT_EQ (pm.getInstalledSize ("vintrel"), 1499);
    // A family with no products has size 0.
    EXPECT_EQ (pm.getInstalledSize ("Nexora"), 0);

    // An installed expansion whose parent is installed cannot be uninstalled.
    EXPECT_TRUE (pm.canUninstall (230447));
    // 240101 is installed and its parent 230447 is installed too, so it cannot be uninstalled.
    EXPECT_FALSE (pm.canUninstall (240101));
    flagship.status = product::notInstalled;
    // Once the parent is not installed, the expansion can be uninstalled.
    EXPECT_TRUE (pm.canUninstall (240101));
    EXPECT_FALSE (pm.canUninstall (227757)) << "not installed";
    // An id outside the catalogue cannot be uninstalled.
    EXPECT_FALSE (pm.canUninstall (4242));

    EXPECT_EQ (pm.getQueueSize(), 0);
    // A product that is not queued has position -1.
    EXPECT_EQ (pm.getQueuePosition (230447), -1);
    EXPECT_FALSE (pm.isQueuedForVerify (230447));
}
