// The catalogue and file lists against the content-service emulator: sign in, load the account's
// catalogue, apply file lists the service serves, and refuse what a hostile service sends.

#include "ProductTestSupport.h"

#include <optional>

#include <products/FileListParser.h>

#include "support/HostileJson.h"
#include "support/RawControls.h"
#include "support/TestService.h"
#include "support/ProductManagerTestAccess.h"

using namespace producttest;

namespace
{
class ServiceCatalogueTest : public ManagerTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (service.isValid()) << service.error();
        ManagerTest::SetUp();
    }

    juce::String sessionBaseUrl() const override { return service.baseUrl(); }

    void refreshAndWait()
    {
        recorder.calls.clear();
        manager->refreshProducts();
        ASSERT_TRUE (pumpUntil ([&] { return recorder.calls.contains ("productsUpdated"); })) << "no catalogue";
    }

    // What the service's answer of a GET is, through the session.
    juce::String fetch (const juce::String& path)
    {
        bool done = false;
        juce::String body;
        session->serverGet (service.baseUrl() + path, [&] (Tavro::DownloadManager::DownloadResult r)
        {
            EXPECT_TRUE (r.ok) << path << ": " << r.error;
            body = r.data.toString();
            done = true;
        });
        EXPECT_TRUE (pumpUntil ([&] { return done; })) << path;
        return body;
    }

    // Every file below the folder whose name holds the text.
    static juce::StringArray filesNamed (const juce::File& folder, const juce::String& text)
    {
        juce::StringArray found;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
            if (entry.getFile().getFileName().contains (text))
                found.add (entry.getFile().getFullPathName());

        return found;
    }

    tavrotest::TestService service;
};

// The hostile names the emulator adds, without the NUL one (a NUL makes the whole answer unreadable).
const char* hostileRule (const char* route)
{
    static juce::String rule;
    rule = juce::String (R"({"route":"ROUTE","hostilePaths":["../../tavro-escape.txt","$vintrel$/../../tavro-escape.txt",
        "$vintrel$/Presets/../../../tavro-escape.txt","/tmp/tavro-escape.txt","C:\\Windows\\tavro-escape.txt",
        "$vintrel$\\..\\..\\tavro-escape.txt","$vintrel$/Presets/file.txt:stream","$vintrel$/Presets/control\u0001char.txt",
        "~/tavro-escape.txt","$unknown$/tavro-escape.txt"]})").replace ("ROUTE", route);
    return rule.toRawUTF8();
}
} // namespace

TEST_F (ServiceCatalogueTest, SignInAndLoadTheTwoFamilyCatalogue)
{
    auto& pm = makeManager();
    pm.setUserFolder (home().getChildFile ("User"), false);

    // The automatic download's folder exists once the flagship is installed; stand in for that.
    const auto vintrelLibrary = driveD.getChildFile ("Tavro/VINTREL library");
    vintrelLibrary.getChildFile ("Skins/Default").createDirectory();

    ASSERT_TRUE (signInTo (service));
    refreshAndWait();

    // Families and products in the service's order.
    const auto fixture = service.fixture();
    juce::StringArray familyNames;
    std::vector<int> expectedIds;

    for (const auto& family : *fixture["families"].getArray())
    {
        familyNames.add (family["name"].toString());

        for (const auto& category : *family["categories"].getArray())
            for (const auto& product : *fixture["products"].getArray())
                if (product["familyKey"].toString() == family["key"].toString() && product["category"].toString() == category.toString())
                    expectedIds.push_back ((int) product["id"]);
    }

    ASSERT_EQ (familyNames, juce::StringArray ("VINTREL", "TORVANE"));
    EXPECT_EQ (pm.getProductIds(), expectedIds);
    EXPECT_EQ (recorder.matching ("familyUpdated"), juce::StringArray ("familyUpdated VINTREL", "familyUpdated TORVANE"));
    EXPECT_EQ (recorder.calls[recorder.calls.size() - 1], "productsUpdated");
    EXPECT_EQ (pm.getFamilies(), (std::vector<juce::String> { "TORVANE", "VINTREL" }));

    for (const auto& product : *fixture["products"].getArray())
    {
        const auto& record = pm.getProduct ((int) product["id"]);
        EXPECT_EQ (juce::String (record.info.family), product["family"].toString());
        EXPECT_EQ (record.info.displayName.replaceCharacter ((juce::juce_wchar) 0xa0, ' '),
                   product["displayName"].toString().replaceCharacter ('_', ' '));
        EXPECT_FALSE (record.info.displayName.containsChar ('_'));
        EXPECT_EQ (juce::String (record.info.version), product["version"].toString());
    }

    EXPECT_TRUE (pm.getProduct (240102).info.inDevelopment);
    EXPECT_TRUE (pm.getProduct (240100).info.free);

    // The catalogue request carried the session.
    const auto requests = service.requests ("catalogue");
    ASSERT_EQ (requests.size(), 1);
    EXPECT_EQ (requests[0]["path"].toString().fromLastOccurrenceOf ("/t/" + service.tenant(), false, false), "/products/owned/");

    // Default libraries on the biggest fixed drive, family settings written, user folders made.
    EXPECT_TRUE (vintrelLibrary.isDirectory());
    EXPECT_TRUE (driveD.getChildFile ("Tavro/TORVANE library").isDirectory());
    EXPECT_EQ (readJson (familySettingsFile ("VINTREL"))["library_folder"].toString(), vintrelLibrary.getFullPathName());
    EXPECT_EQ (readJson (familySettingsFile ("TORVANE"))["user_folder"].toString(), home().getChildFile ("User/torvane").getFullPathName());

    // The automatic download lands in the library, fetched without the session's cookies.
    const auto background = vintrelLibrary.getChildFile ("Skins/Default/background.png");
    ASSERT_TRUE (pumpUntil ([&] { return background.existsAsFile() && background.getSize() > 0; })) << "no automatic download";
    juce::MemoryBlock png;
    ASSERT_TRUE (background.loadFileAsData (png));
    EXPECT_EQ (png[1], 'P');

    for (const auto& request : service.requests ("auto"))
        EXPECT_FALSE (juce::JSON::toString (request["headers"]).containsIgnoreCase ("cookie")) << "no session cookie on automatic downloads";
}

// A library whose content is not installed yet has no "Skins/Default": the automatic download makes
// that folder inside the library and lands there, every load, without an error in the log. Nothing is
// made above the library.
TEST_F (ServiceCatalogueTest, TheAutomaticDownloadMakesItsFolderInsideALibraryWithoutIt)
{
    auto& pm = makeManager();
    const auto vintrelLibrary = driveD.getChildFile ("Tavro/VINTREL library");
    const auto background = vintrelLibrary.getChildFile ("Skins/Default/background.png");
    LogMark log;

    ASSERT_TRUE (signInTo (service));
    refreshAndWait();
    ASSERT_TRUE (pumpUntil ([&] { return background.existsAsFile() && background.getSize() > 0; })) << "no automatic download";

    // Once more, as after the family's library folder is set again.
    ASSERT_TRUE (vintrelLibrary.getChildFile ("Skins").deleteRecursively());
    pm.setLibraryFolder ("VINTREL", vintrelLibrary, false);
    ASSERT_TRUE (pumpUntil ([&] { return background.existsAsFile() && background.getSize() > 0; })) << "not again";

    EXPECT_EQ (log.count ("Write failed"), 0);
    EXPECT_EQ (service.requests ("auto").size(), 2);
}

TEST_F (ServiceCatalogueTest, RememberedStateRoundTripWithAnOfflineRunBetween)
{
    const auto stateFile = juce::File (dataFolder.get()).getChildFile ("lastKnownState.json");

    {
        auto& pm = makeManager();
        ASSERT_TRUE (signInTo (service));
        refreshAndWait();

        // The load's own checks run on the pool and set states too: the states below come after them.
        ASSERT_TRUE (waitUntilJobsSettle (pm));

        pm.getProduct (240100).status = product::installed;
        pm.getProduct (240100).completion = 1.0;
        pm.getProduct (227757).status = product::outdated;
        pm.getProduct (227757).completion = 0.5;
        destroyManager();
    }

    const auto afterGoodRun = stateFile.loadFileAsString();
    ASSERT_TRUE (afterGoodRun.contains ("240100"));

    // A run in which the service cannot be reached leaves the file as it was.
    {
        auto& pm = makeManager();
        ASSERT_GT (service.addFault (R"({"route":"catalogue","status":503})"), 0);
        bool loaded = false;

        struct Waiter : public juce::ActionListener
        {
            void actionListenerCallback (const juce::String& message) override { *flag = *flag || message == "data_loaded"; }
            bool* flag;
        } waiter;

        waiter.flag = &loaded;
        pm.addActionListener (&waiter);
        pm.refreshProducts();
        ASSERT_TRUE (pumpUntil ([&] { return loaded; }));
        pm.removeActionListener (&waiter);
        EXPECT_TRUE (pm.getProductIds().empty());
        destroyManager();
        ASSERT_TRUE (service.clearFaults());
    }

    EXPECT_EQ (stateFile.loadFileAsString(), afterGoodRun);

    // The next good run starts from the states of the last good one.
    auto& pm = makeManager();
    refreshAndWait();
    EXPECT_EQ (pm.getProduct (240100).status, product::installed);
    EXPECT_DOUBLE_EQ (pm.getProduct (240100).completion, 1.0);
    EXPECT_EQ (pm.getProduct (227757).status, product::outdated);
    EXPECT_DOUBLE_EQ (pm.getProduct (227757).completion, 0.5);
    EXPECT_EQ (pm.getProduct (230447).status, product::unknown);
}

TEST_F (ServiceCatalogueTest, FileListsFromTheServiceApplied)
{
    auto& pm = makeManager();
    ASSERT_TRUE (signInTo (service));
    refreshAndWait();

    // The details answer is what the cache holds; the download answer adds the addresses.
    const int id = 240100;
    const auto details = fetch ("/products/list/windows/" + juce::String (id) + ".json");
    const auto withUrls = fetch ("/products/urls/3.1.2/windows/" + juce::String (id) + "/");
    const auto cache = juce::File (dataFolder.get()).getChildFile ("cache/products/" + juce::String (id) + ".json");
    cache.getParentDirectory().createDirectory();

    for (const auto& text : { details, withUrls })
    {
        ASSERT_TRUE (cache.replaceWithText (text));
        recorder.calls.clear();
        pm.loadCachedFileList (pm.getProduct (id));
        ASSERT_TRUE (pumpUntil ([&] { return recorder.calls.contains ("fileListUpdated " + juce::String (id)); }));
    }

    juce::var expected;
    const auto fixture = service.fixture();

    for (const auto& product : *fixture["products"].getArray())
        if ((int) product["id"] == id)
            expected = product;

    const auto& record = pm.getProduct (id);
    const auto files = record.getFiles();
    const auto urls = record.getUrls();
    ASSERT_EQ ((int) files->size(), expected["files"].size());
    EXPECT_EQ (record.totalLength, (juce::int64) expected["totalLength"]);

    for (int i = 0; i < (int) files->size(); ++i)
    {
        const auto& file = (*files)[(size_t) i];
        const auto& listed = expected["files"][i];
        EXPECT_EQ (juce::String (file.path), listed["name"].toString());
        EXPECT_EQ (file.size, (juce::int64) listed["size"]);
        EXPECT_EQ ((juce::int64) file.crc32c, (juce::int64) listed["crc32c"]);
        ASSERT_EQ (urls->count (product::addressKey (file.crc32c)), 1u) << file.path;
        EXPECT_EQ (juce::String (urls->at (product::addressKey (file.crc32c))), listed["url"].toString());
    }
}

TEST_F (ServiceCatalogueTest, HostileCatalogueIsRefused)
{
    auto& pm = makeManager();
    driveD.getChildFile ("Tavro/VINTREL library/Skins/Default").createDirectory();
    ASSERT_TRUE (signInTo (service));
    ASSERT_GT (service.addFault (juce::String (hostileRule ("catalogue"))), 0);
    const LogMark log;
    refreshAndWait();

    // The family named "../../Hostile" is refused with its products; the real ones load.
    EXPECT_EQ (pm.getFamilies(), (std::vector<juce::String> { "TORVANE", "VINTREL" }));
    EXPECT_FALSE (pm.hasProduct (999999));
    EXPECT_EQ (log.count ("Refused family name: ../../Hostile"), 1);
    EXPECT_FALSE (Tavro::platform::documentsFolder().getChildFile ("Hostile").exists());

    // Every hostile list entry is refused and logged; the one whose placeholder is unknown names no place.
    EXPECT_EQ (log.count ("Refused path in automatic downloads"), 9);
    EXPECT_EQ (log.count ("Refused path in delete list"), 9);
    EXPECT_EQ (log.count ("Refused path in rename list"), 10);

    // Let the automatic downloads finish: the real one is written, nothing lands outside its root.
    const auto background = driveD.getChildFile ("Tavro/VINTREL library/Skins/Default/background.png");
    ASSERT_TRUE (pumpUntil ([&] { return background.existsAsFile(); }));
    pumpUntil ([&] { return log.count ("Write failed: . Folder does not exist or is not writeable.") == 1; });
    EXPECT_EQ (log.count ("Write failed: . Folder does not exist or is not writeable."), 1) << "the unknown placeholder";
    EXPECT_TRUE (filesNamed (home(), "tavro-escape").isEmpty()) << filesNamed (home(), "tavro-escape").joinIntoString ("\n");
    EXPECT_FALSE (juce::File ("/tmp/tavro-escape.txt").exists());
}

// Loading the catalogue again in the same run (checking for updates, signing in again) starts every
// product from the state it had just before, not from the start's file: the cards never fall back to
// "unknown" while the verifications run again.
TEST_F (ServiceCatalogueTest, ALoadAgainInTheSameRunStartsFromTheStatesJustSeen)
{
    auto& pm = makeManager();
    ASSERT_TRUE (signInTo (service));
    refreshAndWait();

    ASSERT_TRUE (waitUntilJobsSettle (pm));

    pm.getProduct (240100).status = product::outdated;
    pm.getProduct (240100).completion = 0.75;

    // The states as the new records are announced, before any verification can touch them.
    struct AtAnnouncement : public RecordingListener
    {
        explicit AtAnnouncement (ProductManager& m) : manager (m) {}
        void productsUpdated() override
        {
            RecordingListener::productsUpdated();
            if (manager.hasProduct (240100))
                seen = { manager.getProduct (240100).status.load(), manager.getProduct (240100).completion.load() };
        }
        ProductManager& manager;
        std::optional<std::pair<int, double>> seen;
    } watcher (pm);
    pm.addListener (&watcher);

    bool cleared = false;
    pm.clearAndStopAsync ([&] { cleared = true; pm.refreshProducts(); });
    ASSERT_TRUE (pumpUntil ([&] { return cleared && watcher.seen.has_value(); }, 60000));
    pm.removeListener (&watcher);

    EXPECT_EQ (watcher.seen->first, (int) product::outdated);
    EXPECT_DOUBLE_EQ (watcher.seen->second, 0.75);
}

TEST_F (ServiceCatalogueTest, CatalogueWithANulCharacterIsUnreadable)
{
    auto& pm = makeManager();
    ASSERT_TRUE (signInTo (service));
    ASSERT_GT (service.addFault (R"({"route":"catalogue","hostilePaths":true})"), 0);
    refreshAndWait();

    // The whole answer fails to parse: nothing is set up, but the listeners still hear of the load.
    EXPECT_TRUE (pm.getProductIds().empty());
    EXPECT_TRUE (pm.getFamilies().empty());
    EXPECT_EQ (recorder.calls, juce::StringArray ("productsUpdated"));
}

TEST_F (ServiceCatalogueTest, HostileFileListEntriesAreRefused)
{
    auto& pm = makeManager();
    ASSERT_TRUE (signInTo (service));
    refreshAndWait();
    ASSERT_GT (service.addFault (juce::String (hostileRule ("filelist"))), 0);

    const int id = 240101;
    const auto answer = fetch ("/products/urls/3.1.2/windows/" + juce::String (id) + "/");
    const auto cache = juce::File (dataFolder.get()).getChildFile ("cache/products/" + juce::String (id) + ".json");
    cache.getParentDirectory().createDirectory();
    ASSERT_TRUE (cache.replaceWithText (answer));

    const LogMark log;
    pm.loadCachedFileList (pm.getProduct (id));
    ASSERT_TRUE (pumpUntil ([&] { return recorder.calls.contains ("fileListUpdated " + juce::String (id)); }));

    const auto files = pm.getProduct (id).getFiles();
    juce::StringArray paths;

    for (const auto& file : *files)
        paths.add (file.path);

    EXPECT_EQ (log.count (pm.getProduct (id).info.displayName + ": Refused path in file list"), 9) << log.linesSince().joinIntoString ("\n");
    EXPECT_TRUE (paths.contains ("$unknown$/tavro-escape.txt")) << "kept: it names no place here, so nothing uses it";
    EXPECT_EQ (testAccess (pm).folders().expandConfinedPath ("$unknown$/tavro-escape.txt"), "");

    for (const auto& path : paths)
        EXPECT_FALSE (path.contains ("..") || path.startsWithChar ('/') || path.startsWithChar ('~') || path.contains (":")) << path;
}

TEST_F (ServiceCatalogueTest, ErrorObjectWithStatus200IsAFailedLoad)
{
    const auto stateFile = juce::File (dataFolder.get()).getChildFile ("lastKnownState.json");
    const juce::String remembered = R"([ { "id": 240100, "status": 3, "completion": 1.0 } ])";
    ASSERT_TRUE (stateFile.replaceWithText (remembered));

    auto& pm = makeManager();
    ASSERT_TRUE (signInTo (service));
    ASSERT_GT (service.addFault (R"({"route":"catalogue","status":200,"json":{"status":"error","message":"Session expired"}})"), 0);
    const LogMark log;
    refreshAndWait();

    EXPECT_EQ (service.requests ("catalogue").size(), 1);
    EXPECT_TRUE (pm.getProductIds().empty());
    EXPECT_TRUE (pm.getFamilies().empty());
    EXPECT_EQ (log.count ("The catalogue did not load: Session expired"), 1) << log.linesSince().joinIntoString ("\n");

    // Neither a clearing (a sign-out) nor the end of the run replaces what was remembered.
    pm.clearProducts();
    EXPECT_EQ (stateFile.loadFileAsString(), remembered);
    destroyManager();
    EXPECT_EQ (stateFile.loadFileAsString(), remembered);

    // The next real catalogue starts from it.
    ASSERT_TRUE (service.clearFaults());
    auto& next = makeManager();
    refreshAndWait();
    EXPECT_EQ (next.getProduct (240100).status, product::installed);
}

// The catalogue's texts for people (a product's name and description, an error answer's message) are
// escaped where they enter; the version, which goes back to the service and to the plug-in, stays as it
// came beside its copy for people. No log line carries one of their controls.
TEST_F (ServiceCatalogueTest, ItsTextsForPeopleAreEscapedWhereTheyEnter)
{
    auto& pm = makeManager();
    ASSERT_TRUE (signInTo (service));

    const auto hostile = juce::String::fromUTF8 ("\x1B[31m\a\xC2\x85\xC2\x9B" "2J\xE2\x80\xA8\xE2\x80\xAE\xE2\x80\x8F\xE2\x81\xA6\xF3\xA0\x81\xA8");
    const std::string shown = "\\x1B[31m\\x07\\u0085\\u009B2J\\u2028\\u202E\\u200F\\u2066\\U000E0068";

    const auto catalogue = juce::JSON::parse (fetch ("/products/owned/"));
    juce::DynamicObject* product = nullptr;

    if (auto* products = catalogue["data"]["1"]["exp"].getArray())
        for (const auto& p : *products)
            if ((int) p["PRODUCT_ID"] == 240100)
                product = p.getDynamicObject();

    ASSERT_NE (product, nullptr) << juce::JSON::toString (catalogue);
    product->setProperty ("DISPLAY_NAME", "Factory" + hostile);
    product->setProperty ("PELLAR_DESCRIPTION", "One" + hostile + "\nTwo\\x0A");
    product->setProperty ("VERSION", "1.2.0" + hostile);

    const auto answer = [] (const juce::var& json)
    {
        auto* rule = new juce::DynamicObject();
        rule->setProperty ("route", "catalogue");
        rule->setProperty ("times", 1);
        rule->setProperty ("json", json);
        return juce::var (rule);
    };

    const LogMark log;
    ASSERT_GT (service.addFault (answer (catalogue)), 0);
    refreshAndWait();

    const auto& info = pm.getProduct (240100).info;
    EXPECT_EQ (info.displayName.toStdString(), "Factory" + shown);
    EXPECT_EQ (info.pellarDescription, "One" + shown + "\nTwo\\\\x0A");
    EXPECT_EQ (juce::String (info.version), "1.2.0" + hostile);
    EXPECT_EQ (info.shownVersion().toStdString(), "1.2.0" + shown);

    auto* refusal = new juce::DynamicObject();
    refusal->setProperty ("status", "error");
    refusal->setProperty ("message", "Session" + hostile);
    ASSERT_GT (service.addFault (answer (juce::var (refusal))), 0);
    refreshAndWait();

    EXPECT_EQ (pm.getCatalogueFailure().toStdString(), "Session" + shown);
    EXPECT_EQ (log.count ("The catalogue did not load: Session" + juce::String (shown)), 1) << log.linesSince().joinIntoString ("\n");

    for (const auto& line : log.linesSince())
        EXPECT_EQ (tavrotest::firstRawControl (line, false), juce::String()) << line;
}

TEST_F (ServiceCatalogueTest, FileListErrorObjectChangesNothing)
{
    auto& pm = makeManager();
    ASSERT_TRUE (signInTo (service));
    refreshAndWait();

    const int id = 240100;
    const auto cache = juce::File (dataFolder.get()).getChildFile ("cache/products/" + juce::String (id) + ".json");
    cache.getParentDirectory().createDirectory();
    ASSERT_TRUE (cache.replaceWithText (fetch ("/products/urls/3.1.2/windows/" + juce::String (id) + "/")));
    pm.loadCachedFileList (pm.getProduct (id));
    ASSERT_TRUE (pumpUntil ([&] { return recorder.calls.contains ("fileListUpdated " + juce::String (id)); }));

    const auto& record = pm.getProduct (id);
    const auto files = record.getFiles();
    const auto urls = record.getUrls();
    const auto total = record.totalLength.load();
    ASSERT_FALSE (files->empty());
    ASSERT_FALSE (urls->empty());

    // The service answers the list with its error object and status 200.
    ASSERT_GT (service.addFault (R"({"route":"filelist","status":200,"json":{"status":"error","message":"Session expired"}})"), 0);
    ASSERT_TRUE (cache.replaceWithText (fetch ("/products/urls/3.1.2/windows/" + juce::String (id) + "/")));
    ASSERT_TRUE (cache.loadFileAsString().contains ("Session expired"));

    recorder.calls.clear();
    const LogMark log;
    pm.loadCachedFileList (pm.getProduct (id));
    ASSERT_TRUE (pumpUntil ([&] { return testAccess (pm).jobs().general.getNumJobs() == 0; }));
    ASSERT_TRUE (drainPostedCalls());

    EXPECT_EQ (record.getFiles(), files);
    EXPECT_EQ (record.getUrls(), urls);
    EXPECT_EQ (record.totalLength.load(), total);
    EXPECT_FALSE (record.busy);
    EXPECT_FALSE (recorder.calls.contains ("fileListUpdated " + juce::String (id)));
    EXPECT_EQ (log.count ("The stored file " + cache.getFullPathName() + " could not be read (not a file list: Session expired"), 1)
        << log.linesSince().joinIntoString ("\n");
}

TEST_F (ServiceCatalogueTest, DeepJsonCataloguesAndFileListsAreRefusedNotACrash)
{
    auto& pm = makeManager();
    ASSERT_TRUE (signInTo (service));
    refreshAndWait();

    const int id = 240100;
    const auto cache = juce::File (dataFolder.get()).getChildFile ("cache/products/" + juce::String (id) + ".json");
    cache.getParentDirectory().createDirectory();

    for (const auto& c : tavrotest::hostileJsonTexts())
    {
        SCOPED_TRACE (c.name);

        // A cached file list, read by the same step as the download job's.
        const auto files = pm.getProduct (id).getFiles();
        ASSERT_TRUE (cache.replaceWithData (c.bytes.data(), c.bytes.size()));
        pm.loadCachedFileList (pm.getProduct (id));
        ASSERT_TRUE (pumpUntil ([&] { return testAccess (pm).jobs().general.getNumJobs() == 0; }));
        ASSERT_TRUE (drainPostedCalls());
        EXPECT_EQ (pm.getProduct (id).getFiles(), files);

        // The catalogue as the service sends it: a failed load, which keeps what was there.
        ASSERT_TRUE (service.clearFaults());
        ASSERT_GT (service.addFault (c.answerRule ("catalogue")), 0);

        const LogMark log;
        refreshAndWait();
        EXPECT_EQ (log.count ("The catalogue did not load: "), 1) << log.linesSince().joinIntoString ("\n");
        EXPECT_FALSE (pm.getProductIds().empty());
    }
}
