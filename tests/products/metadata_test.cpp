// Product details and icons against the content-service emulator: the requests of one message-loop turn
// go out as one batch per kind with the right headers, answers land in the caches and reach the callers
// on the message thread, error answers leave the caches alone, and the pending work always returns to 0.

#include "ProductTestSupport.h"

#include <products/IconCacheName.h>
#include <products/Metadata.h>

#include "support/TestService.h"
#include "support/ProductManagerTestAccess.h"

#include "support/Files.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace producttest;

namespace
{
class MetadataTest : public ManagerTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (service.isValid()) << service.error();
        ManagerTest::SetUp();
        makeManager();
        manager->setAutoUpdate (false);
        ASSERT_TRUE (signInTo (service));
        loadCatalogue();
        metadata = std::make_unique<Metadata> (*manager, *session);
        ASSERT_TRUE (service.clearLog());
    }

    void TearDown() override
    {
        metadata.reset();
        ManagerTest::TearDown();
        Tavro::Logging::deleteInstance();
    }

    juce::String sessionBaseUrl() const override { return service.baseUrl(); }

    // The catalogue, with the first runs it starts run to their end.
    void loadCatalogue()
    {
        recorder.calls.clear();
        manager->refreshProducts();
        ASSERT_TRUE (pumpUntil ([&] { return recorder.calls.contains ("productsUpdated"); })) << "no catalogue";
        ASSERT_TRUE (pumpUntil ([&] { return testAccess (*manager).jobs().general.getNumJobs() == 0 && testAccess (*manager).jobs().getPendingWork() == 0; }));
        ASSERT_TRUE (drainPostedCalls());
        ASSERT_FALSE (manager->getProductIds().empty());
        recorder.calls.clear();
    }

    bool allDone() const
    {
        return testAccess (*manager).jobs().getPendingWork() == 0 && metadata->getRunningThreadCount() == 0 && testAccess (*manager).jobs().general.getNumJobs() == 0;
    }

    static juce::String header (const juce::var& entry, const char* name)
    {
        return entry["headers"][name].toString();
    }

    static std::set<int> connectionsOf (const juce::Array<juce::var>& entries)
    {
        std::set<int> ids;

        for (const auto& e : entries)
            ids.insert ((int) e["connection"]);

        return ids;
    }

    int maxStreamsOn (int connection) const
    {
        const auto log = service.requestLog();

        for (const auto& c : *log["connections"].getArray())
            if ((int) c["id"] == connection)
                return (int) c["maxStreams"];

        return -1;
    }

    tavrotest::TestService service;
    std::unique_ptr<Metadata> metadata;
};
} // namespace

//==============================================================================
// Everything asked for in one turn of the message loop: one batch of details and one of icons, each over
// one connection with at most 30 streams at a time; details carry the session's cookies and libcurl's
// user agent, icons the program's user agent and no cookies. Then everything is cached and fresh.
TEST_F (MetadataTest, OneBatchPerKindThenFresh)
{
    ASSERT_GE (service.addFault (R"({"route":"details","delayMs":300})"), 0);
    ASSERT_GE (service.addFault (R"({"route":"icon","delayMs":300})"), 0);

    const auto ids = manager->getProductIds();
    int detailsCallbacks = 0, iconCallbacks = 0, requested = 0, iconsAsked = 0;
    std::set<juce::String> addresses;

    // Details duplicates are not merged: each is a transfer of its own, and every one lowers the count
    // again. An icon address goes out once while it is on its way; every caller hears of it.
    for (int round = 0; round < 7; ++round)
    {
        for (const auto id : ids)
        {
            auto& record = manager->getProduct (id);
            EXPECT_FALSE (metadata->requestProductJson (record, [&] { ++detailsCallbacks; }));
            ++requested;

            if (! record.info.logo.empty())
            {
                metadata->requestIcon (record.info.logo, [&] { EXPECT_TRUE (juce::MessageManager::existsAndIsCurrentThread()); ++iconCallbacks; });
                addresses.insert (manager->getProduct (id).info.logo);
                ++iconsAsked;
            }
        }
    }

    ASSERT_GT (requested, 30);
    ASSERT_GT (iconsAsked, 30);
    EXPECT_EQ (testAccess (*manager).jobs().getPendingWork(), requested);

    ASSERT_TRUE (pumpUntil ([&] { return allDone() && iconCallbacks == iconsAsked; }));
    ASSERT_TRUE (drainPostedCalls());
    EXPECT_EQ (detailsCallbacks, 0) << "the details' callback is kept, never called";

    const auto details = service.requests ("details");
    const auto icons = service.requests ("icon");
    ASSERT_EQ (details.size(), requested);
    ASSERT_EQ (icons.size(), (int) addresses.size());

    const auto cookie = session->getCookieHeader().fromFirstOccurrenceOf ("Cookie: ", false, false);
    ASSERT_TRUE (cookie.isNotEmpty());

    for (const auto& e : details)
    {
        EXPECT_EQ (e["protocol"].toString(), "h2");
        EXPECT_TRUE (header (e, "user-agent").startsWith ("curl/")) << header (e, "user-agent");
        EXPECT_EQ (header (e, "cookie"), cookie);
    }

    for (const auto& e : icons)
    {
        EXPECT_EQ (e["protocol"].toString(), "h2");
        EXPECT_EQ (header (e, "user-agent"), juce::String ("pellar/") + applicationVersion);
        EXPECT_EQ (header (e, "cookie"), "");
        EXPECT_TRUE (e["path"].toString().startsWith ("/images/")) << "relative addresses go to the service";
    }

    for (const auto* kind : { &details, &icons })
    {
        const auto connections = connectionsOf (*kind);
        ASSERT_EQ (connections.size(), 1u) << "one batch, one client";
        EXPECT_LE (maxStreamsOn (*connections.begin()), 30);
        EXPECT_GT (maxStreamsOn (*connections.begin()), 1) << "the batch runs its transfers side by side";
    }

    EXPECT_NE (*connectionsOf (details).begin(), *connectionsOf (icons).begin());

    // Cached: each product's details (applied to its record) and each icon under its own name.
    for (const auto id : ids)
    {
        const auto cached = readJson (Metadata::detailsCacheFile (id));
        EXPECT_TRUE (cached["files"].isArray()) << id;
        EXPECT_EQ (cached["last_modification"].toString(), juce::String (manager->getProduct (id).info.lastModification)) << id;
        EXPECT_TRUE (recorder.calls.contains ("fileListUpdated " + juce::String (id))) << id;
    }

    for (const auto& address : addresses)
        EXPECT_TRUE (Metadata::iconCacheFile (address).existsAsFile()) << address;

    // Fresh now: nothing is asked for again and nothing is pending.
    ASSERT_TRUE (service.clearLog());

    for (const auto id : ids)
    {
        EXPECT_TRUE (metadata->requestProductJson (manager->getProduct (id), [] {})) << id;
        metadata->requestIcon (manager->getProduct (id).info.logo, [&] { ++iconCallbacks; });
    }

    EXPECT_EQ (testAccess (*manager).jobs().getPendingWork(), 0);
    ASSERT_TRUE (drainPostedCalls()); // the icon requests of the turn start in a later one
    ASSERT_TRUE (pumpUntil ([&] { return allDone(); }));
    ASSERT_TRUE (drainPostedCalls());
    EXPECT_TRUE (service.requests().isEmpty());
    EXPECT_EQ (metadata->getRunningThreadCount(), 0);
}

// A 401 or an answer that is no file list leaves the cached details as they were; a failed icon calls
// back nothing. The pending work returns to 0 either way.
TEST_F (MetadataTest, ErrorAnswersLeaveTheCacheUntouched)
{
    const auto ids = manager->getProductIds();
    const int refused = ids[0], notAList = ids[1];
    const juce::String oldDetails (R"({"last_modification":"1999-01-01 00:00:00","files":[{"NAME":"$vintrel$/Old.fxp","SIZE":1,"CRC32C":1}]})");
    Metadata::detailsCacheFile (refused).getParentDirectory().createDirectory();
    ASSERT_TRUE (Metadata::detailsCacheFile (refused).replaceWithText (oldDetails));

    ASSERT_GE (service.addFault (R"({"route":"details","path":"/)" + juce::String (refused)
                                 + R"(\\.json$","status":401,"json":{"status":"error","message":"Not signed in"}})"), 0);
    ASSERT_GE (service.addFault (R"({"route":"details","path":"/)" + juce::String (notAList)
                                 + R"(\\.json$","json":{"status":"error","urls":{}}})"), 0);
    ASSERT_GE (service.addFault (R"({"route":"icon","status":404})"), 0);

    LogMark log;
    int iconCallbacks = 0;

    EXPECT_FALSE (metadata->requestProductJson (manager->getProduct (refused), [] {}));
    EXPECT_FALSE (metadata->requestProductJson (manager->getProduct (notAList), [] {}));
    metadata->requestIcon (manager->getProduct (refused).info.logo, [&] { ++iconCallbacks; });
    EXPECT_EQ (testAccess (*manager).jobs().getPendingWork(), 2);

    ASSERT_TRUE (pumpUntil ([&] { return allDone(); }, 60000));
    ASSERT_TRUE (drainPostedCalls());

    EXPECT_EQ (Metadata::detailsCacheFile (refused).loadFileAsString(), oldDetails);
    EXPECT_FALSE (Metadata::detailsCacheFile (notAList).exists());
    EXPECT_EQ (log.count ("Failed to download json for: "), 2);
    EXPECT_FALSE (recorder.calls.contains ("fileListUpdated " + juce::String (refused)));

    EXPECT_EQ (iconCallbacks, 0);
    EXPECT_FALSE (Metadata::iconCacheFile (manager->getProduct (refused).info.logo).exists());
    EXPECT_GE (log.count ("Failed to download: "), 1);
}

// The caches are the program's own. A link or a pipe in place of a product's details or an icon never
// blocks the message thread and is never read or written through: it is kept aside as itself, and the
// answer goes to a fresh file. A damaged cache is kept with its bytes and logged before it is replaced.
TEST_F (MetadataTest, WhatStandsInPlaceOfACacheFileIsKeptAsideAndTheAnswerGoesToAFreshFile)
{
    namespace fs = std::filesystem;
    const auto outsideFolder = home().getChildFile ("outside-cache");
    const auto outside = outsideFolder.getChildFile ("target.json"), pipe = outsideFolder.getChildFile ("pipe");
    const std::string outsideText = R"({"last_modification":"1999-01-01 00:00:00","files":[]})";
    outsideFolder.deleteRecursively();
    ASSERT_TRUE (outsideFolder.createDirectory());
    ASSERT_TRUE (outside.replaceWithData (outsideText.data(), outsideText.size()));
    ASSERT_EQ (::chmod (outside.getFullPathName().toRawUTF8(), 0), 0);
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const std::string damaged = R"({"last_modification":"1999-01-01 00:00:00","files":[)";

    struct Case
    {
        const char* name;
        std::function<bool (const std::string&)> put;
        fs::file_type keptAs;
    };

    const Case cases[] = {
        { "a link to a file outside", [&] (const std::string& p) { return ::symlink (outside.getFullPathName().toRawUTF8(), p.c_str()) == 0; }, fs::file_type::symlink },
        { "a link to a pipe", [&] (const std::string& p) { return ::symlink (pipe.getFullPathName().toRawUTF8(), p.c_str()) == 0; }, fs::file_type::symlink },
        { "a pipe", [] (const std::string& p) { return ::mkfifo (p.c_str(), 0600) == 0; }, fs::file_type::fifo },
        { "a damaged cache", [&] (const std::string& p) { return juce::File (p).replaceWithData (damaged.data(), damaged.size()); }, fs::file_type::regular },
    };

    // The entries kept beside a cache file.
    const auto keptBeside = [] (const juce::File& f)
    {
        std::vector<fs::path> kept;
        const auto prefix = f.getFileName().toStdString() + ".";

        for (const auto& entry : fs::directory_iterator (f.getParentDirectory().getFullPathName().toStdString()))
            if (const auto name = entry.path().filename().string(); name.rfind (prefix, 0) == 0 && name.size() > 4
                                                                      && name.compare (name.size() - 4, 4, ".bad") == 0)
                kept.push_back (entry.path());

        return kept;
    };

    const auto ids = manager->getProductIds();
    ASSERT_GE (ids.size(), std::size (cases));
    const auto icon = Metadata::iconCacheFile ("/images/plain.png");
    ASSERT_GE (service.addFault (R"({"route":"icon","path":"^/images/plain\\.png$","status":200,"body":"plain"})"), 0);

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.name);
        const auto details = Metadata::detailsCacheFile (ids[i]);
        ASSERT_TRUE (details.getParentDirectory().createDirectory());
        ASSERT_TRUE (icon.getParentDirectory().createDirectory());
        std::error_code ignored;
        fs::remove (icon.getFullPathName().toStdString(), ignored);

        // A picture's bytes cannot be judged: only what is no file is kept aside in the icon cache.
        const bool withIcon = c.keptAs != fs::file_type::regular;
        std::vector<juce::File> caches { details };
        if (withIcon)
            caches.push_back (icon);

        for (const auto& f : caches)
        {
            for (const auto& old : keptBeside (f))
                fs::remove (old, ignored);

            ASSERT_TRUE (c.put (f.getFullPathName().toStdString()));
        }

        LogMark log;
        int iconCalls = 0;
        tavrotest::PipeWatch watch ({ details.getFullPathName().toStdString(), icon.getFullPathName().toStdString(),
                                      pipe.getFullPathName().toStdString() });
        EXPECT_FALSE (metadata->requestProductJson (manager->getProduct (ids[i]), [] {}));
        if (withIcon)
            metadata->requestIcon ("/images/plain.png", [&] { ++iconCalls; });
        ASSERT_TRUE (drainPostedCalls());
        ASSERT_TRUE (pumpUntil ([&] { return allDone() && iconCalls == (withIcon ? 1 : 0); }));
        ASSERT_TRUE (drainPostedCalls());
        ASSERT_TRUE (watch.finish()) << "a read waited on a pipe";

        // The answers are in fresh files where the caches are read.
        EXPECT_EQ (fs::symlink_status (details.getFullPathName().toStdString()).type(), fs::file_type::regular);
        EXPECT_TRUE (readJson (details)["files"].isArray());
        if (withIcon)
        {
            EXPECT_EQ (fs::symlink_status (icon.getFullPathName().toStdString()).type(), fs::file_type::regular);
            EXPECT_EQ (icon.loadFileAsString(), "plain");
        }

        // What stood there is kept as it was, and told.
        for (const auto& f : caches)
        {
            const auto kept = keptBeside (f);
            ASSERT_EQ (kept.size(), 1u) << f.getFullPathName();
            EXPECT_EQ (fs::symlink_status (kept[0]).type(), c.keptAs);

            if (c.keptAs == fs::file_type::regular)
                EXPECT_EQ (tavrotest::bytesOf (juce::File (kept[0].string())), damaged);

            bool told = false;
            for (const auto& line : log.linesSince())
                told = told || (line.contains (f.getFullPathName() + " could not be read") && line.contains (kept[0].string()));
            EXPECT_TRUE (told) << log.linesSince().joinIntoString ("\n");
        }

        EXPECT_TRUE (tavrotest::outsideUntouched (outside, outsideText, pipe));
        EXPECT_EQ (outsideFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
    }
}

// A product that leaves the catalogue before its answer: nothing written, nothing logged, the count back
// to 0. A batch that stalls: destroying the service ends it without waiting for the answers.
TEST_F (MetadataTest, RemovedProductsAndAStalledBatch)
{
    const auto id = manager->getProductIds().front();
    LogMark log;

    EXPECT_FALSE (metadata->requestProductJson (manager->getProduct (id), [] {}));
    manager->clearProducts();

    ASSERT_TRUE (pumpUntil ([&] { return allDone(); }));
    ASSERT_TRUE (drainPostedCalls());
    EXPECT_EQ (testAccess (*manager).jobs().getPendingWork(), 0);
    EXPECT_FALSE (Metadata::detailsCacheFile (id).exists());
    EXPECT_EQ (log.count ("Failed to download json for: "), 0);

    // A new catalogue, then answers that never come.
    loadCatalogue();
    ASSERT_TRUE (service.clearLog());
    ASSERT_GE (service.addFault (R"({"route":"details","delayMs":600000})"), 0);
    ASSERT_GE (service.addFault (R"({"route":"icon","stallAfter":10})"), 0);

    int iconCallbacks = 0;
    auto& record = manager->getProduct (id);
    EXPECT_FALSE (metadata->requestProductJson (record, [] {}));
    metadata->requestIcon (record.info.logo, [&] { ++iconCallbacks; });

    ASSERT_TRUE (pumpUntil ([&] { return service.requests ("details").size() == 1 && service.requests ("icon").size() == 1; }));
    EXPECT_EQ (metadata->getRunningThreadCount(), 2);
    EXPECT_EQ (testAccess (*manager).jobs().getPendingWork(), 1);

    metadata.reset();
    EXPECT_EQ (testAccess (*manager).jobs().getPendingWork(), 0);
    ASSERT_TRUE (drainPostedCalls());
    EXPECT_EQ (iconCallbacks, 0);
    EXPECT_FALSE (Metadata::detailsCacheFile (id).exists());
}

// Icons are cached under their name without the stamp: a newer stamp refetches into the same file,
// another product's icon of the same name gets its own, and a name without a stamp is fetched once.
// Finished request threads do not pile up.
TEST_F (MetadataTest, IconStampsAndNames)
{
    ASSERT_GE (service.addFault (R"({"route":"icon","path":"^/images/12_logo_","status":200,"body":"twelve-old","times":1})"), 0);
    ASSERT_GE (service.addFault (R"({"route":"icon","path":"^/images/12_logo_","status":200,"body":"twelve-new","times":1})"), 0);
    ASSERT_GE (service.addFault (R"({"route":"icon","path":"^/images/13_logo_","status":200,"body":"thirteen"})"), 0);
    ASSERT_GE (service.addFault (R"({"route":"icon","path":"^/images/plain\\.png$","status":200,"body":"plain"})"), 0);

    int calls = 0;
    const auto fetch = [&] (const char* address)
    {
        const int before = service.requests ("icon").size();
        metadata->requestIcon (address, [&calls] { ++calls; });
        EXPECT_TRUE (drainPostedCalls()); // the requests of a turn start together, in a later one
        EXPECT_TRUE (pumpUntil ([&] { return allDone(); }));
        EXPECT_TRUE (drainPostedCalls());
        return service.requests ("icon").size() - before;
    };

    const auto twelve = Metadata::iconCacheFile ("/images/12_logo_1700.png");
    EXPECT_EQ (fetch ("/images/12_logo_1700.png"), 1);
    EXPECT_EQ (twelve.loadFileAsString(), "twelve-old");
    EXPECT_EQ (fetch ("/images/12_logo_1700.png"), 0) << "fresh";

    // A cached copy older than a newer stamp is fetched again, into the same file.
    ASSERT_TRUE (twelve.setLastModificationTime (juce::Time ((juce::int64) 1750 * 1000)));
    EXPECT_EQ (fetch ("/images/12_logo_1700.png"), 0) << "still newer than its own stamp";
    EXPECT_EQ (fetch ("/images/12_logo_1800.png"), 1);
    EXPECT_EQ (twelve.loadFileAsString(), "twelve-new");

    EXPECT_EQ (fetch ("/images/13_logo_1800.png"), 1);
    EXPECT_EQ (Metadata::iconCacheFile ("/images/13_logo_1800.png").loadFileAsString(), "thirteen");
    EXPECT_EQ (twelve.loadFileAsString(), "twelve-new");

    // No stamp: fetched while missing, fresh once there.
    EXPECT_EQ (fetch ("/images/plain.png"), 1);
    EXPECT_EQ (Metadata::iconCacheFile ("/images/plain.png").loadFileAsString(), "plain");
    EXPECT_EQ (fetch ("/images/plain.png"), 0);

    // Refused names fetch nothing and write nothing.
    EXPECT_EQ (fetch ("/images/.."), 0);
    EXPECT_EQ (fetch ("/images/1_..\\..\\evil_1700.png"), 0);

    EXPECT_EQ (calls, 4);
    EXPECT_LE (metadata->getThreadCount(), 1) << "four batches ran; the finished ones were let go";
}

// A missing icon is asked for once in a run, and logged once: cards ask for their icons at every
// layout. One address asked for by several cards goes out once and answers all.
TEST_F (MetadataTest, AMissingIconIsAskedForOnceAndLoggedOnceASharedOneFetchedOnce)
{
    ASSERT_GE (service.addFault (R"({"route":"icon","path":"^/images/gone\\.png$","status":404})"), 0);
    ASSERT_GE (service.addFault (R"({"route":"icon","path":"^/images/shared\\.png$","status":200,"body":"shared"})"), 0);

    LogMark log;
    int calls = 0;
    const auto askedFor = [&] (const char* path)
    {
        int n = 0;
        for (const auto& r : service.requests ("icon"))
            n += r["path"].toString().endsWith (path) ? 1 : 0;
        return n;
    };
    const auto settle = [&]
    {
        EXPECT_TRUE (drainPostedCalls()); // the requests of a turn start together, in a later one
        EXPECT_TRUE (pumpUntil ([&] { return allDone(); }));
        EXPECT_TRUE (drainPostedCalls());
    };

    for (int round = 0; round < 6; ++round)
    {
        // Three cards in one turn, then the next layout.
        for (int card = 0; card < 3; ++card)
            metadata->requestIcon ("/images/gone.png", [&calls] { ++calls; });
        settle();
    }

    EXPECT_EQ (askedFor ("/images/gone.png"), 1);
    EXPECT_EQ (log.count ("Failed to download: "), 1);
    EXPECT_EQ (log.count ("Download failed: HTTP 404"), 1);
    EXPECT_EQ (calls, 0);

    for (int card = 0; card < 4; ++card)
        metadata->requestIcon ("/images/shared.png", [&calls] { ++calls; });
    settle();
    EXPECT_EQ (askedFor ("/images/shared.png"), 1);
    EXPECT_EQ (calls, 4);
    EXPECT_EQ (Metadata::iconCacheFile ("/images/shared.png").loadFileAsString(), "shared");
}

// The freshness of cached details is a byte search for the modification date, nothing parsed.
TEST (MetadataCache, LastModificationSearch)
{
    const struct
    {
        const char* bytes;
        const char* value;
    } cases[] = {
        { R"({"last_modification":"2024-02-01 10:00:00","files":[]})", "2024-02-01 10:00:00" },
        { R"({"files":[],"last_modification": "x"})", "x" },
        { R"({"last_modification":"","files":[]})", "" },
        { R"({"last_modification":"open)", "" },
        { R"({"last_modification":1})", "" },
        { R"({"files":[]})", "" },
        { "", "" },
        { R"({"a":"last_modification","last_modification":"b"})", "last_modification" }, // the first occurrence counts
    };

    for (const auto& c : cases)
    {
        juce::MemoryBlock bytes (c.bytes, std::strlen (c.bytes));
        EXPECT_EQ (Metadata::findLastModification (bytes), std::string (c.value)) << c.bytes;
    }
}

// A stop while answers are being written: answers that came in before it are dropped, not written one
// after another (each an icon of up to 32 MB, synced), which would hold up the quit. Every write fails
// here (the icon folder is a file), and the first failure's log call holds the request thread until the
// stop is asked; the other answers came in together with it.
TEST_F (MetadataTest, AStopDropsAnswersThatCameInBeforeIt)
{
    ASSERT_GE (service.addFault (R"({"route":"icon","path":"^/images/together","status":200,"body":"icon","delayMs":300})"), 0);
    const auto folder = Metadata::iconCacheFile ("/images/together-0.png").getParentDirectory();
    ASSERT_TRUE (folder.deleteRecursively());
    ASSERT_TRUE (folder.getParentDirectory().createDirectory());
    ASSERT_TRUE (folder.replaceWithText ("in the way"));

    std::atomic<int> writesLogged { 0 };
    std::atomic<bool> holding { false };
    Tavro::testing::setLoggingLifetimeHooksForTesting ([&]
    {
        const auto* thread = juce::Thread::getCurrentThread();

        if (thread == nullptr || thread->getThreadName() != "IconRequestThread" || writesLogged++ > 0)
            return;

        holding = true;
        const auto end = juce::Time::getMillisecondCounter() + 60000;

        while (! juce::Thread::currentThreadShouldExit() && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (1);
    }, {});

    int calls = 0;
    for (int i = 0; i < 12; ++i)
        metadata->requestIcon ("/images/together-" + std::to_string (i) + ".png", [&calls] { ++calls; });

    ASSERT_TRUE (pumpUntil ([&] { return holding.load(); }, 60000));
    metadata.reset();
    Tavro::testing::setLoggingLifetimeHooksForTesting ({}, {});
    ASSERT_TRUE (drainPostedCalls());

    EXPECT_EQ (writesLogged, 1) << "answers were written after the stop";
    EXPECT_EQ (calls, 0);
    EXPECT_TRUE (folder.deleteFile());
}

// An icon's answer goes to a temporary beside its cache file while it arrives (never whole into the
// program's memory): half of a large answer is on the disk while the rest is still missing. A stop
// then leaves nothing behind; a whole answer takes the cache file's place with exactly its bytes.
TEST_F (MetadataTest, AnIconIsWrittenToItsCacheFileAsItArrives)
{
    constexpr juce::int64 size = 8 * 1024 * 1024, half = size / 2;
    ASSERT_GE (service.addFault (R"({"route":"icon","path":"^/images/streamed\\.png$","status":200,"body":"start","padTo":)"
                                 + std::to_string (size) + R"(,"stallAfter":)" + std::to_string (half) + "}"), 0);
    ASSERT_GE (service.addFault (R"({"route":"icon","path":"^/images/whole\\.png$","status":200,"body":"start","padTo":)"
                                 + std::to_string (size) + "}"), 0);

    const auto target = Metadata::iconCacheFile ("/images/streamed.png");
    const auto folder = target.getParentDirectory();
    const auto filesInFolder = [&folder]
    {
        return folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no);
    };

    int calls = 0;
    metadata->requestIcon ("/images/streamed.png", [&calls] { ++calls; });
    ASSERT_TRUE (pumpUntil ([&]
    {
        for (const auto& f : filesInFolder())
            if (f != target && f.getSize() >= half)
                return true;
        return false;
    }, 60000)) << "no temporary holds the half that came";

    EXPECT_FALSE (target.exists());
    EXPECT_EQ (calls, 0);

    metadata.reset();
    ASSERT_TRUE (drainPostedCalls());
    EXPECT_EQ (filesInFolder().size(), 0) << "a stop left a temporary";
    EXPECT_EQ (calls, 0);

    metadata = std::make_unique<Metadata> (*manager, *session);
    metadata->requestIcon ("/images/whole.png", [&calls] { ++calls; });
    ASSERT_TRUE (pumpUntil ([&] { return calls == 1; }, 60000));

    const auto whole = Metadata::iconCacheFile ("/images/whole.png");
    EXPECT_EQ (whole.getSize(), size);
    EXPECT_TRUE (whole.loadFileAsString().startsWith ("start "));
    EXPECT_EQ (filesInFolder().size(), 1);
}
