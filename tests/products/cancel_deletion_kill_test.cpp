// A cancelled first install deletes what it wrote; killed half-way through that deletion, the next start
// finishes it: none of the product's files stays, nor a folder the download made, and the product is not
// installed, with the automatic updates on or off (they do not fetch it again).
//
// The child is this program again (TAVRO_DELETION_CHILD holds its order as JSON): it signs in, downloads,
// holds the download at a committed file until it has cancelled it with deletion, and is killed at the
// n-th file the job deletes, or (n = 0) as soon as the cancel's state save is on the disk, before the job
// has recorded anything of its deletion, or (n = -1) right after the cancel's click returns. It logs
// what the user was told, and how long the click took to its synced mark.
#include "KillChildSupport.h"

#include <products/CancelMarks.h>
#include <products/CrashPoints.h>
#include <products/LastKnownStateFile.h>

#include <core/DiskNames.h>
#include <core/Logging.h>
#include <core/FileDescriptors.h>

#include "support/Files.h"
#include "support/LogLines.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <iostream>
#include <functional>
#include <thread>

#include <sys/stat.h>

namespace
{
using namespace producttest;
namespace kc = producttest::killchild;

constexpr int deletedProduct = 240100;

// Files in three top-level folders of the library, so that the download makes several folders.
juce::var deletionFixture()
{
    juce::Array<juce::var> groups;

    for (const auto* dir : { "$vintrel$/Samples/Kit", "$vintrel$/Presets/Kit", "$vintrel$/Loops/Kit" })
        groups.add (kc::fileGroup (dir, "Part", ".wav", 5, 2000, 20000));

    return kc::fixtureGenerating (deletedProduct, groups);
}

//==============================================================================
// The child's side.
struct DeletionChild
{
    int holdAt = 0, killAt = 0;
    juce::File stateFile;
    std::atomic<int> commits { 0 }, deletions { 0 };
    std::atomic<bool> holding { false }, cancelMade { false };
    std::atomic<double> clickedAt { 0.0 }, markedAt { 0.0 };
    kc::PointLog log;
};

DeletionChild deletionChild;

void logDeletionPoint (const std::string& text)
{
    deletionChild.log.add (text);
}

// The holdAt-th committed content file waits until the cancel is made; the killAt-th deleted file kills.
void onDeletionPoint (const char* name)
{
    if (std::strcmp (name, "commit.content") == 0 && ++deletionChild.commits == deletionChild.holdAt)
    {
        deletionChild.holding = true;

        for (int waited = 0; waited < 120000 && ! deletionChild.cancelMade; waited += 5)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    else if (std::strcmp (name, "cancel.marked") == 0)
    {
        deletionChild.markedAt = juce::Time::getMillisecondCounterHiRes();
    }
    else if (std::strcmp (name, "download.deleting") == 0 && ++deletionChild.deletions == deletionChild.killAt)
    {
        logDeletionPoint ("killed");
        ::raise (SIGKILL);
    }
    else if (std::strcmp (name, "download.cancelled") == 0 && deletionChild.killAt == 0)
    {
        // The cancel saves its mark on its own; the job has not saved its own yet.
        for (int waited = 0; waited < 120000; waited += 5)
        {
            const auto saved = product::parseLastKnownStates (deletionChild.stateFile.loadFileAsString());

            if (saved.count (deletedProduct) > 0 && saved.at (deletedProduct).deleting)
            {
                logDeletionPoint ("killed");
                ::raise (SIGKILL);
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }
}

// What the child's user is told, for the parent.
struct ToldLog : public ProductManager::Listener
{
    void errorOccurred (const juce::String& message) override { logDeletionPoint ("told " + message.toStdString()); }
};

bool runAsDeletionChild (int& exitCode)
{
    const auto given = kc::startAsChild ("TAVRO_DELETION_CHILD");

    if (! given)
        return false;

    const auto& order = *given;
    const auto homePath = order["home"].toString();

    kc::setDrivesUnder (juce::File (homePath));
    deletionChild.holdAt = (int) order["holdAt"];
    deletionChild.killAt = (int) order["killAt"];
    deletionChild.stateFile = juce::File (dataFolder.get()).getChildFile ("lastKnownState.json");
    deletionChild.log.open (order["log"].toString());
    product::testing::setCrashPointHandler (&onDeletionPoint);

    Tavro::testing::SafeFileHooks hooks;
    hooks.beforeCommitRename = [] (const juce::File& temporary)
    {
        if (temporary.getFullPathName().contains ("/drives/"))
            onDeletionPoint ("commit.content");
    };
    Tavro::testing::setSafeFileHooksForTesting (hooks);
    kc::useService (order["base"].toString(), juce::File (order["ca"].toString()));

    exitCode = 1;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        kc::ChildManager child (order);
        auto& pm = child.manager;
        ToldLog told;
        pm.addListener (&told);
        const juce::ScopeGuard stopTelling { [&] { pm.removeListener (&told); } };

        if (! child.signInAndRefresh (order))
            return true;

        if (! pumpUntil ([&] { return pm.hasProduct (deletedProduct) && testAccess (pm).isSettled(); }, 120000))
            return true;

        child.makeFetchable (deletedProduct);
        const auto& record = pm.getProduct (deletedProduct);

        // The folders the start made (a family's own) are not the download's.
        for (const auto* top : { "Samples", "Presets", "Loops" })
            if (ProductManager::getLibraryFolder ("VINTREL").getChildFile (top).isDirectory())
                logDeletionPoint (std::string ("there before: ") + top);

        logDeletionPoint ("begin");

        if (! pm.queueDownload (deletedProduct, false))
        {
            logDeletionPoint ("not queued, status " + std::to_string (record.status.load()));
            return true;
        }

        if (! pumpUntil ([] { return deletionChild.holding.load(); }, 120000))
            return true;

        logDeletionPoint ("clicking");
        deletionChild.clickedAt = juce::Time::getMillisecondCounterHiRes();
        pm.cancelDownload (deletedProduct, true);
        const auto returnedAt = juce::Time::getMillisecondCounterHiRes();

        if (deletionChild.killAt < 0)
            ::raise (SIGKILL);

        deletionChild.cancelMade = true;
        logDeletionPoint ("cancelled");
        logDeletionPoint ("click to synced mark " + juce::String (deletionChild.markedAt - deletionChild.clickedAt, 3).toStdString()
                          + " ms, the click returned after " + juce::String (returnedAt - deletionChild.clickedAt, 3).toStdString() + " ms");

        // The kill comes from the deletion; a child that reaches the end was not killed in it.
        pumpUntil ([&] { return pm.getProduct (deletedProduct).isIdle(); }, 120000);
    }

    logDeletionPoint ("done");
    exitCode = 0;
    return true;
}

[[maybe_unused]] auto* const deletionChildRole = ::testing::AddGlobalTestEnvironment (new tavrotest::ChildRole (&runAsDeletionChild));

//==============================================================================
// The parent's side.
class KilledDeletionTest : public kc::KilledChildTest
{
protected:
    KilledDeletionTest() : KilledChildTest (deletionFixture(), deletedProduct) {}

    // Killed, or the lines it logged.
    juce::StringArray runKilledChild (int holdAt, int killAt, bool& killed)
    {
        const auto log = home().getChildFile ("deletion-points.txt");
        log.deleteFile();

        juce::DynamicObject::Ptr order (new juce::DynamicObject());
        order->setProperty ("home", home().getFullPathName());
        order->setProperty ("log", log.getFullPathName());
        order->setProperty ("base", service.baseUrl());
        order->setProperty ("ca", service.caFile().getFullPathName());
        order->setProperty ("email", service.email());
        order->setProperty ("password", service.password());
        order->setProperty ("holdAt", holdAt);
        order->setProperty ("killAt", killAt);

        killed = kc::wasKilled (kc::runChild ("TAVRO_DELETION_CHILD", juce::var (order.get()), home().getChildFile ("deletion-child.txt")));
        const auto points = kc::linesOf (log);

        // For the record, never judged: the cancel's mark is synced on the click's path.
        for (const auto& line : points)
            if (line.startsWith ("click to synced mark"))
                std::cout << "[ figure   ] " << line << std::endl;

        return points;
    }

    // In the state file, or in the cancel's own mark.
    bool deletionMarked() const
    {
        const juce::File data (dataFolder.get());
        const auto saved = product::parseLastKnownStates (data.getChildFile ("lastKnownState.json").loadFileAsString());
        juce::String problem;
        const auto marks = product::parseCancelMarks (data.getChildFile ("cancelledProducts.json").loadFileAsString(), problem);
        return (saved.count (deletedProduct) > 0 && saved.at (deletedProduct).deleting)
            || (marks.count (deletedProduct) > 0 && marks.at (deletedProduct).deleting);
    }

    // Starts afresh from the same home, with no mark of a deletion or a cancel and no cached list: the
    // child's download is a first install.
    void forgetEveryMark()
    {
        manager.reset();
        const juce::File data (dataFolder.get());
        data.getChildFile ("lastKnownState.json").deleteFile();
        data.getChildFile ("cancelledProducts.json").deleteFile();
        data.getChildFile ("cache/products/" + juce::String (deletedProduct) + ".json").deleteFile();
    }

    // Afresh, with the user's own files at three listed paths of the product (whose downloads are slowed
    // so that a cancel comes while they run).
    void putUsersOwnFiles (std::vector<ExpectedFile>& users)
    {
        forgetEveryMark();

        for (const auto* top : { "Samples", "Presets", "Loops" })
            library.getChildFile (top).deleteRecursively();

        ASSERT_TRUE (service.clearFaults());

        for (const auto index : { 0, 5, 10 })
        {
            const auto& listed = files[(size_t) index];
            users.push_back (listed);
            ASSERT_GT (service.addFault ("{\"route\":\"content\",\"path\":\"/files/" + juce::String (deletedProduct) + "/"
                                         + juce::String (listed.crc) + "/\",\"throttle\":1}"), 0);
            ASSERT_TRUE (listed.file.getParentDirectory().createDirectory());
            ASSERT_TRUE (listed.file.replaceWithText ("the user's own " + juce::String (index)));
        }
    }
};
} // namespace

TEST_F (KilledDeletionTest, ADeletionKilledHalfWayIsFinishedAtTheNextStart)
{
    const juce::StringArray tops { "Samples", "Presets", "Loops" };

    // A real start loads a product's list only when its card comes near the screen: until then the
    // finish reads the list from the cache alone. Killed at the fourth file the cancel deletes, as soon
    // as the cancel's save of the states is on the disk (before the job records its deletion), or right
    // after the cancel's click returns (only its own mark is on the disk then).
    struct Row
    {
        bool autoUpdate, listShown;
        int killAt;
    };

    for (const auto row : { Row { false, true, 4 }, Row { true, true, 4 }, Row { true, false, 4 }, Row { false, false, 4 }, Row { true, false, 0 },
                            Row { true, false, -1 } })
    {
        const auto autoUpdate = row.autoUpdate;
        SCOPED_TRACE (juce::String (autoUpdate ? "automatic updates on" : "automatic updates off")
                      + (row.listShown ? ", the list loaded by the views" : ", the list only in the cache")
                      + (row.killAt > 0 ? ", killed while deleting"
                                        : row.killAt == 0 ? ", killed right after the cancel's save of the states" : ", killed right after the click"));
        forgetEveryMark();

        for (const auto& top : tops)
            library.getChildFile (top).deleteRecursively();

        // Held at the ninth file written.
        bool killed = false;
        const auto points = runKilledChild (9, row.killAt, killed);
        ASSERT_TRUE (killed && points.contains ("clicking") && points.contains ("cancelled") == (row.killAt >= 0))
            << points.joinIntoString (" ") << "\n" << home().getChildFile ("deletion-child.txt").loadFileAsString().getLastCharacters (2000);
        const auto left = filesPresent();
        ASSERT_GT (left, 0) << "the kill leaves part of the files";
        EXPECT_TRUE (deletionMarked()) << "the deletion is recorded before it begins";

        ASSERT_TRUE (service.clearLog());
        LogMark mark;
        auto& pm = startAfresh (autoUpdate, row.listShown ? std::set<int>() : std::set<int> { deletedProduct });

        const auto finished = [&]
        {
            return testAccess (pm).isSettled() && filesPresent() == 0 && pm.getProduct (deletedProduct).status == product::notInstalled
                && pm.getProduct (deletedProduct).isIdle() && ! deletionMarked();
        };

        EXPECT_TRUE (pumpUntil (finished, 120000))
            << filesPresent() << " of " << files.size() << " files stay, status " << pm.getProduct (deletedProduct).status.load()
            << (deletionMarked() ? ", still marked" : "");

        for (const auto& top : tops)
        {
            const bool before = points.contains ("there before: " + top);
            EXPECT_EQ (library.getChildFile (top).isDirectory(), before) << top << (before ? ": was there before" : ": the download made it");
            EXPECT_FALSE (library.getChildFile (top).getChildFile ("Kit").exists()) << top << "/Kit: the download made it";
        }

        EXPECT_TRUE (library.isDirectory());
        EXPECT_EQ (temporariesBelow (library), juce::StringArray());
        EXPECT_TRUE (service.requests ("content").isEmpty()) << "the product was fetched again";
        EXPECT_EQ (pm.getQueueSize(), 0);

        bool told = false;

        for (const auto& line : mark.linesSince())
            told = told || line.contains ("finished deleting the files of its cancelled download");

        EXPECT_TRUE (told) << mark.linesSince().joinIntoString ("\n");
    }
}

// A folder of the user's that now stands where a file was is the user's: the finish keeps it with what
// it holds, logs it as kept and tells no failed deletion; the product stays not installed.
TEST_F (KilledDeletionTest, AFolderTheUserPutWhereAFileWasStaysUntold)
{
    bool killed = false;
    const auto points = runKilledChild (9, 4, killed);
    ASSERT_TRUE (killed && points.contains ("cancelled")) << points.joinIntoString (" ");

    const auto left = std::find_if (files.begin(), files.end(), [] (const auto& e) { return e.file.existsAsFile(); });
    ASSERT_NE (left, files.end()) << "the kill leaves part of the files";
    const auto blocked = left->file;
    ASSERT_TRUE (blocked.deleteFile());
    ASSERT_TRUE (blocked.createDirectory());
    const auto inner = blocked.getChildFile ("mine.txt");
    ASSERT_TRUE (inner.replaceWithText ("mine"));

    ASSERT_TRUE (service.clearLog());
    const auto firstEntry = (int) Tavro::Logging::getInstance()->getEntries().size();
    auto& pm = startAfresh (false, { deletedProduct });
    const auto& record = pm.getProduct (deletedProduct);
    const auto told = [&] { return recorder.matching ("errorOccurred ").joinIntoString (" | "); };
    const auto shown = Tavro::names::shown (blocked);

    EXPECT_TRUE (pumpUntil ([&] { return ! deletionMarked() && testAccess (pm).isSettled() && record.isIdle()
                                         && tavrotest::linesLoggedWith (firstEntry, { "kept " + shown + ": a folder stands there" }) == 1; }, 120000));
    EXPECT_EQ (told(), juce::String());
    EXPECT_EQ (tavrotest::linesLoggedWith (firstEntry, { "delete failed" }), 0);
    EXPECT_EQ (filesPresent(), 0);
    EXPECT_EQ (inner.loadFileAsString(), "mine");
    EXPECT_EQ (record.status.load(), product::notInstalled) << "no file of it is whole";
    EXPECT_TRUE (service.requests ("content").isEmpty()) << "the product was fetched again";
}

// The user's own files at listed paths that the download had not reached (their transfers crawl) stay
// byte-exact through a cancel's deletion, whether it runs to its end or is killed at its first file and
// finished at the next start; what the download wrote goes, the user is told once which files were kept,
// and the product stays not installed: two starts with the automatic updates on fetch nothing of it.
TEST_F (KilledDeletionTest, TheUsersFilesAtListedPathsAreKeptToldAndNeverFetchedAgain)
{
    struct Row
    {
        const char* what;
        int killAt;
    };

    for (const auto row : { Row { "killed at its first deletion, finished at the next start", 1 }, Row { "the deletion run to its end", 1 << 30 } })
    {
        SCOPED_TRACE (row.what);
        std::vector<ExpectedFile> users;
        ASSERT_NO_FATAL_FAILURE (putUsersOwnFiles (users));

        const auto isUsers = [&] (const ExpectedFile& e)
        {
            return std::any_of (users.begin(), users.end(), [&] (const ExpectedFile& u) { return u.file == e.file; });
        };

        bool killed = false;
        const auto points = runKilledChild (9, row.killAt, killed);
        ASSERT_TRUE (killed == (row.killAt == 1) && points.contains ("cancelled")) << points.joinIntoString (" ");

        if (killed)
        {
            ASSERT_GT (filesPresent(), (int) users.size()) << "the kill leaves part of what the download wrote";
            ASSERT_TRUE (deletionMarked());
        }

        // What the child's user was told, then each start's.
        juce::StringArray told;

        for (const auto& line : points)
            if (line.startsWith ("told "))
                told.add (line.fromFirstOccurrenceOf ("told ", false, false));

        ASSERT_TRUE (service.clearFaults());
        ASSERT_TRUE (service.clearLog());

        for (int start = 1; start <= 2; ++start)
        {
            manager.reset();    // before the views it tells
            auto& pm = startAfresh (true);
            const auto& record = pm.getProduct (deletedProduct);
            EXPECT_TRUE (pumpUntil ([&] { return ! deletionMarked() && testAccess (pm).isSettled() && record.isIdle(); }, 120000)) << "start " << start;
            EXPECT_EQ (record.status.load(), product::notInstalled) << "start " << start;

            for (const auto& call : recorder.matching ("errorOccurred "))
                told.add (call.fromFirstOccurrenceOf ("errorOccurred ", false, false));
        }

        for (size_t i = 0; i < users.size(); ++i)
            EXPECT_EQ (users[i].file.loadFileAsString(), "the user's own " + juce::String (i * 5)) << users[i].file.getFullPathName();

        for (const auto& e : files)
            if (! isUsers (e))
                EXPECT_FALSE (e.file.exists()) << e.file.getFullPathName() << ": the download wrote it";

        EXPECT_TRUE (service.requests ("content").isEmpty()) << "the product was fetched again";

        // Once, naming each file kept, and nothing else.
        ASSERT_EQ (told.size(), 1) << told.joinIntoString (" | ");
        EXPECT_TRUE (told[0].contains ("were kept")) << told[0];

        for (const auto& user : users)
            EXPECT_TRUE (told[0].contains (Tavro::names::shown (user.file))) << told[0];
    }
}

// A user's cancel stays made whatever becomes of its mark file: cut short, emptied, a FIFO in its place or
// gone, the state file's record of it keeps it; without that record too (a state file an older run wrote)
// nothing that is not installed comes on its own. The user hears once that the marks could not be read.
// Two starts with the automatic updates on fetch nothing of the product, and the user's files at its
// listed paths stay byte-exact.
TEST_F (KilledDeletionTest, ACancelStaysMadeWhateverBecomesOfItsMarkFile)
{
    std::vector<ExpectedFile> users;
    ASSERT_NO_FATAL_FAILURE (putUsersOwnFiles (users));

    bool killed = false;
    const auto points = runKilledChild (9, 1 << 30, killed);
    ASSERT_TRUE (! killed && points.contains ("cancelled")) << points.joinIntoString (" ");
    ASSERT_TRUE (service.clearFaults());

    const juce::File data (dataFolder.get());
    const auto marksFile = data.getChildFile ("cancelledProducts.json");
    const auto stateFile = data.getChildFile ("lastKnownState.json");
    const auto marks = tavrotest::bytesOf (marksFile);
    const auto states = tavrotest::bytesOf (stateFile);
    ASSERT_FALSE (marks.empty());

    // The state file as a run before the second record wrote it.
    juce::var olderStates;
    ASSERT_TRUE (juce::JSON::parse (juce::String::fromUTF8 (states.data(), (int) states.size()), olderStates).wasOk());

    for (auto& entry : *olderStates.getArray())
    {
        entry.getDynamicObject()->removeProperty ("cancelled");
        entry.getDynamicObject()->removeProperty ("firstInstall");
    }

    const auto older = juce::JSON::toString (olderStates).toStdString();
    ASSERT_NE (older, states) << "the state file records the cancel";

    struct Row
    {
        const char* what;
        std::function<void()> damage;
        bool olderStateFile, toldUnreadable;
    };

    const auto cut = [&] { ASSERT_TRUE (marksFile.replaceWithData (marks.data(), marks.size() / 2)); };
    const Row rows[] = {
        { "cut short", cut, false, true },
        { "empty", [&] { ASSERT_TRUE (marksFile.deleteFile() && marksFile.create() && marksFile.getSize() == 0); }, false, true },
        { "a FIFO", [&] { ASSERT_TRUE (marksFile.deleteFile()); ASSERT_EQ (::mkfifo (marksFile.getFullPathName().toRawUTF8(), 0600), 0); }, false, true },
        { "gone", [&] { ASSERT_TRUE (marksFile.deleteFile()); }, false, false },
        { "cut short, with a state file of an older run", cut, true, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        manager.reset();
        const auto& stateBytes = row.olderStateFile ? older : states;
        ASSERT_TRUE (stateFile.replaceWithData (stateBytes.data(), stateBytes.size()));
        ::unlink (marksFile.getFullPathName().toRawUTF8());
        ASSERT_TRUE (marksFile.replaceWithData (marks.data(), marks.size()));
        row.damage();
        ASSERT_TRUE (service.clearLog());
        juce::StringArray told;

        for (int start = 1; start <= 2; ++start)
        {
            manager.reset();
            auto& pm = startAfresh (true);
            const auto& record = pm.getProduct (deletedProduct);
            EXPECT_TRUE (pumpUntil ([&] { return testAccess (pm).isSettled() && record.isIdle(); }, 120000)) << "start " << start;
            EXPECT_EQ (record.status.load(), product::notInstalled) << "start " << start;

            for (const auto& call : recorder.matching ("errorOccurred "))
                told.add (call.fromFirstOccurrenceOf ("errorOccurred ", false, false));
        }

        EXPECT_TRUE (service.requests ("content").isEmpty()) << "the product was fetched again";

        for (size_t i = 0; i < users.size(); ++i)
            EXPECT_EQ (users[i].file.loadFileAsString(), "the user's own " + juce::String (i * 5)) << users[i].file.getFullPathName();

        ASSERT_EQ (told.size(), row.toldUnreadable ? 1 : 0) << told.joinIntoString (" | ");

        if (row.toldUnreadable)
            EXPECT_TRUE (told[0].contains ("could not be read")) << told[0];
    }
}
