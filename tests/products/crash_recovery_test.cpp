// Product management killed at any moment: a child process (this program again) runs a download, a
// library move or a user-folder move and is killed with SIGKILL at the n-th hit of a named point; then a
// fresh manager starts on the same home, and every file is checked (size, CRC-32C, no hidden
// temporaries, nothing lost, the setting naming where the files are).
//
// TAVRO_KILL_ROUNDS sets the rounds of the random loops (one or two by default: each loop first counts the
// hits in uninterrupted runs, which cost as much as rounds) and TAVRO_KILL_SEED the seed of their first
// round; tools/kill-loop runs long ones.
#include "DownloadTestSupport.h"
#include "KillChildSupport.h"

#include <products/ContentFolderJobs.h>
#include <products/CrashPoints.h>
#include <products/LastKnownStateFile.h>
#include <products/MoveJournal.h>

#include <core/SafeFiles.h>

#include "support/Files.h"
#include "support/ManagerWaits.h"
#include "support/Process.h"
#include "support/ProductManagerTestAccess.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace producttest;
namespace kc = producttest::killchild;

constexpr int libraryProduct = 240100;

// A library big enough that a random kill lands in the middle of it: files in three top-level folders.
juce::var killFixture()
{
    return kc::fixtureGenerating (libraryProduct, { kc::fileGroup ("$vintrel$/Samples/Factory", "Wave", ".wav", 12, 100000, 900000),
                                                    kc::fileGroup ("$vintrel$/Presets/Factory", "Patch", ".fxp", 10, 1000, 5000),
                                                    kc::fileGroup ("$vintrel$/Loops/Factory", "Loop", ".wav", 6, 200000, 1000000) });
}

int rounds (int fallback)
{
    const char* text = std::getenv ("TAVRO_KILL_ROUNDS");
    return text != nullptr && std::atoi (text) > 0 ? std::atoi (text) : fallback;
}

//==============================================================================
// The child's side.
struct ChildPoint
{
    std::string name;
    int count = 0;
    std::atomic<int> hits { 0 };      // of the armed point since "begin": the transfers reach it from several threads
    std::atomic<bool> begun { false };
    kc::PointLog log;
};

ChildPoint childPoint;

// A child that cancels its download: the job waits at this point until the message thread has cancelled
// it and killed the process.
std::string cancelPoint;
std::atomic<bool> cancelPointReached { false };

// A child whose coalescing saver is held before each save, as a busy or slow disk holds it, until the
// child ends.
std::atomic<bool> saverReleased { false };

struct SaverRelease
{
    ~SaverRelease() { saverReleased = true; }
};

void logLine (const std::string& text)
{
    childPoint.log.add (text);
}

// Logs every point; kills at the count-th hit of the armed one after the work began, so that a hit while
// the child is still starting up never counts. The kill is logged too: other threads may log their
// points after it.
void onCrashPoint (const char* name)
{
    logLine (name);

    if (std::strcmp (name, "begin") == 0)
        childPoint.begun = true;
    else if (childPoint.begun && name == childPoint.name && ++childPoint.hits == childPoint.count)
    {
        logLine ("killed at " + childPoint.name + " #" + std::to_string (childPoint.count));
        ::raise (SIGKILL);
    }

    if (name == cancelPoint)
    {
        cancelPointReached = true;

        for (int waited = 0; waited < 120000; waited += 10)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

// The file the fixture's catalogue fetches at every start (an automatic download) into the library, and
// the start of its writer's temporaries' names.
const char* const automaticDownloadTarget = "Skins/Default/background.png";
const char* const automaticDownloadTemporary = "/Skins/Default/.~background.png";

// What a commit's rename puts in place: the state file, a move journal, another file of the data
// folder, an installer, a setting (a family's settings, the registry store), the catalogue's automatic
// download (which a start fetches beside a product's download, so its write is no hit of the product's),
// or a content file.
const char* commitKind (const juce::File& temporary)
{
    const auto path = temporary.getFullPathName();

    if (path.contains (automaticDownloadTemporary))
        return "commit.automatic";

    if (path.contains ("/Tavro/pellar/"))
        return path.contains ("lastKnownState") ? "commit.state" : path.contains ("/moves/") ? "commit.journal" : "commit.data";

    if (path.contains ("/Tavro/tmp/"))
        return "commit.installer";

    for (const auto& settings : { Tavro::platform::documentsFolder(), juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory) })
        if (temporary.isAChildOf (settings.getChildFile ("Tavro")))
            return "commit.setting";

    return "commit.content";
}

// Until nothing runs, nothing is due to start and what the work posted has run.
bool settle (ProductManager& pm, int timeoutMs = 180000)
{
    return waitUntilManagerSettles (pm, timeoutMs);
}

// TAVRO_KILL_CHILD holds what to do as JSON; the child ends with exit code 0 when the work ran to its end.
bool runAsKillChild (int& exitCode)
{
    const auto given = kc::startAsChild ("TAVRO_KILL_CHILD");

    if (! given)
        return false;

    const auto& order = *given;
    const auto home = order["home"].toString();
    const juce::File homeFolder (home);

    childPoint.name = order["point"].toString().toStdString();
    childPoint.count = (int) order["count"];
    childPoint.log.open (order["log"].toString());
    cancelPoint = order["cancelAt"].toString().toStdString();
    product::testing::setCrashPointHandler (&onCrashPoint);

    Tavro::testing::SafeFileHooks hooks;
    hooks.beforeCommitRename = [] (const juce::File& temporary) { onCrashPoint (commitKind (temporary)); };
    Tavro::testing::setSafeFileHooksForTesting (hooks);
    kc::setDrivesUnder (homeFolder);

    if (order["base"].toString().isNotEmpty())
        kc::useService (order["base"].toString(), juce::File (order["ca"].toString()));

    exitCode = 1;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        kc::ChildManager child (order);
        auto& pm = child.manager;
        const SaverRelease releaseAtTheEnd;

        if ((bool) order["holdSaver"])
        {
            testAccess (pm).hooks().beforeCoalescedSave = []
            {
                for (int waited = 0; waited < 120000 && ! saverReleased; waited += 10)
                    std::this_thread::sleep_for (std::chrono::milliseconds (10));
            };
        }

        if (order["op"] == "download")
        {
            if (! child.signInAndRefresh (order))
                return true;

            if (! pumpUntil ([&] { return pm.hasProduct (libraryProduct); }, 60000) || ! settle (pm))
                return true;

            child.makeFetchable (libraryProduct);

            onCrashPoint ("begin");

            if (! pm.queueDownload (libraryProduct, false))
                return true;

            if (! cancelPoint.empty())
            {
                // The user's cancel, and the end of the program the moment its save is written (the
                // message thread hands that write to the saver's thread and never waits for it).
                if (! pumpUntil ([] { return cancelPointReached.load(); }, 120000))
                    return true;

                pm.cancelDownload (libraryProduct, true);

                if (! pumpUntil ([&pm] { return testAccess (pm).isCancelSaved(); }, 120000))
                    return true;

                onCrashPoint ("cancelled");
                ::raise (SIGKILL);
            }

            if (! settle (pm))
                return true;
        }
        else if (order["op"] == "userfolder")
        {
            kc::answerCatalogueFrom (pm, juce::File (order["catalogue"].toString()));

            if (! settle (pm))
                return true;

            const juce::File destination (order["destination"].toString());
            onCrashPoint ("begin");
            pm.setUserFolder (destination, true);

            if (! pumpUntil ([&] { return pm.getUserFolderSetting() == destination; }, 120000) || ! settle (pm))
                return true;
        }
        else
        {
            kc::TaskFinished finish;
            pm.addListener (&finish);
            onCrashPoint ("begin");
            pm.moveContentFolder (order["family"].toString(), juce::File (order["destination"].toString()));

            if (! pumpUntil ([&] { return finish.finished; }, 120000))
                return true;

            pm.removeListener (&finish);
        }

        onCrashPoint ("done");
    }

    exitCode = 0;
    return true;
}

[[maybe_unused]] auto* const killChild = ::testing::AddGlobalTestEnvironment (new tavrotest::ChildRole (&runAsKillChild));

//==============================================================================
// The parent's side.
struct ChildRun
{
    bool killed = false;     // ended by SIGKILL at its armed point
    bool completed = false;  // ran its work to the end
    juce::StringArray points;
};

ChildRun runChild (juce::DynamicObject::Ptr order)
{
    const auto log = home().getChildFile ("kill-points.txt");
    log.deleteFile();
    order->setProperty ("home", home().getFullPathName());
    order->setProperty ("log", log.getFullPathName());

    const auto status = kc::runChild ("TAVRO_KILL_CHILD", juce::var (order.get()), home().getChildFile ("kill-child.txt"));
    ChildRun run;

    if (status == -1)
        return run;

    run.killed = kc::wasKilled (status);
    run.completed = kc::exitedCleanly (status);
    run.points = kc::linesOf (log);
    return run;
}

juce::StringArray hiddenTemporaries (const juce::File& folder)
{
    return temporariesBelow (folder);
}

//==============================================================================
// The random loops. Each round kills its child at the n-th hit of a crash point inside the job, the point
// and n drawn from the hits an uninterrupted run of the same kind counted, so that every kill lands
// between two steps of the work rather than before it began or after it ended.
using Hits = std::map<juce::String, int>;

// How often each point was reached after "begin".
Hits hitsInside (const juce::StringArray& points)
{
    Hits hits;
    bool begun = false;

    for (const auto& point : points)
    {
        if (begun)
            ++hits[point];

        begun = begun || point == "begin";
    }

    return hits;
}

struct KillDraw
{
    juce::String point;
    int n = 0;

    juce::String describe() const { return point.isEmpty() ? juce::String ("no point") : point + " #" + juce::String (n); }
};

// One of the points the uninterrupted run reached, and one of its hits.
KillDraw drawKill (std::mt19937& random, const Hits& counted, std::initializer_list<const char*> candidates)
{
    std::vector<std::pair<juce::String, int>> reached;

    for (const auto* point : candidates)
        if (const auto it = counted.find (point); it != counted.end() && it->second > 0)
            reached.emplace_back (*it);

    if (reached.empty())
        return {};

    const auto& [point, hits] = reached[std::uniform_int_distribution<size_t> (0, reached.size() - 1) (random)];
    return { point, std::uniform_int_distribution<int> (1, hits) (random) };
}

// Killed at its own armed point, with the work begun and not yet done.
bool reachedTheMiddle (const ChildRun& run, const KillDraw& draw)
{
    return run.killed && draw.n > 0 && run.points.contains ("killed at " + draw.describe()) && ! run.points.contains ("done");
}

// TAVRO_KILL_SEED is the first round's seed (round r takes seed + r, so one round is replayed with its own
// seed and one round); without it the seed is fixed, and the suite's short loops kill at the same places.
unsigned firstSeed()
{
    const char* text = std::getenv ("TAVRO_KILL_SEED");
    return text != nullptr && *text != 0 ? (unsigned) std::strtoul (text, nullptr, 10) : 1u;
}

juce::String describeHits (const Hits& hits, std::initializer_list<const char*> candidates)
{
    juce::StringArray parts;

    for (const auto* point : candidates)
        if (const auto it = hits.find (point); it != hits.end())
            parts.add (juce::String (point) + "=" + juce::String (it->second));

    return parts.isEmpty() ? juce::String ("none") : parts.joinIntoString (" ");
}

// Figures of a random loop, printed at its end; a loop whose kills all missed the middle tested nothing.
struct LoopFigures
{
    explicit LoopFigures (const char* w) : what (w) {}

    // Returns the round's description for its findings.
    juce::String add (int round, unsigned seed, const juce::String& kind, const KillDraw& draw, const ChildRun& run)
    {
        ++rounds;
        const bool middle = reachedTheMiddle (run, draw);
        middles += middle ? 1 : 0;
        completed += run.completed ? 1 : 0;

        if (middle)
            ++kills[draw.point];

        const auto text = "round " + juce::String (round) + " (seed " + juce::String (seed) + "): " + kind + ", killed at "
                        + draw.describe() + (middle ? juce::String() : ", missed the middle: " + run.points.joinIntoString (" ").getLastCharacters (80));
        std::printf ("kill loop (%s) %s\n", what, text.toRawUTF8());
        std::fflush (stdout);
        return text;
    }

    void print() const
    {
        juce::String points;

        for (const auto& [name, n] : kills)
            points << " " << name << "=" << n;

        std::printf ("kill loop (%s): first seed %u, rounds %d, in the middle %d, ended before the kill %d, findings %d; kills in the middle:%s\n",
                     what, firstSeed(), rounds, middles, completed, findings, points.isEmpty() ? " none" : points.toRawUTF8());
        std::fflush (stdout);
    }

    const char* what;
    int rounds = 0, middles = 0, completed = 0, findings = 0;
    std::map<juce::String, int> kills;  // rounds in the middle, by the point that killed them
};

//==============================================================================
class KilledDownloadTest : public kc::KilledChildTest
{
protected:
    KilledDownloadTest() : KilledChildTest (killFixture(), libraryProduct) {}

    // The user's own files whose names are not UTF-8, beside the product's files and at the top of the
    // library: no download, sweep or start may move, rename or delete them (checkLibrary looks).
    void plantByteNames()
    {
        const auto beside = tavrotest::pathOf (files.front().file.getParentDirectory());

        for (const auto& path : { beside + "/caf\xE9", beside + "/\xB0", tavrotest::pathOf (library) + "/dir\xE0\xA0/x",
                                  tavrotest::pathOf (library) + "/\x80" + std::string (240, 'a') })
        {
            planted.emplace_back (path, "the user's " + path);
            ASSERT_TRUE (tavrotest::writeBytesFile (path, planted.back().second)) << tavrotest::printable (path);
        }
    }

    juce::DynamicObject::Ptr downloadOrder (const juce::String& point = {}, int count = 0)
    {
        juce::DynamicObject::Ptr order (new juce::DynamicObject());
        order->setProperty ("op", "download");
        order->setProperty ("base", service.baseUrl());
        order->setProperty ("ca", service.caFile().getFullPathName());
        order->setProperty ("email", service.email());
        order->setProperty ("password", service.password());
        order->setProperty ("point", point);
        order->setProperty ("count", count);
        return order;
    }

    // The next start, and all its work ended.
    ProductManager& restart (bool autoUpdate = true)
    {
        auto& pm = startAfresh (autoUpdate);
        EXPECT_TRUE (settle (pm)) << "the start did not settle";
        return pm;
    }

    // True once the automatic download's file has been written anew (its writer renames a new file over
    // it) since this was called.
    std::function<bool()> automaticDownloadWritten() const
    {
        const auto path = tavrotest::pathOf (library) + "/" + automaticDownloadTarget;
        struct stat before {};
        const bool existed = ::lstat (path.c_str(), &before) == 0;

        return [path, existed, inode = before.st_ino]
        {
            struct stat now {};
            return ::lstat (path.c_str(), &now) == 0 && (! existed || now.st_ino != inode);
        };
    }

    // After a kill and one more start: every file of the product right, never a temporary.
    int checkLibrary (const juce::String& context)
    {
        int findings = 0;
        int present = 0, right = 0;
        juce::StringArray missing;

        for (const auto& e : files)
        {
            if (! e.file.existsAsFile())
            {
                missing.add (e.file.getFullPathName());
                continue;
            }

            ++present;

            if (e.file.getSize() == e.size && crcOfFile (e.file) == e.crc)
                ++right;
        }

        const auto status = manager->getProduct (libraryProduct).status.load();
        if (right != (int) files.size() || status != product::installed)
        {
            ADD_FAILURE() << context << ": " << right << " of " << files.size() << " files right, " << present
                          << " present, status " << status << "; missing: " << missing.joinIntoString (", ").substring (0, 400);
            ++findings;
        }

        for (const auto& [path, content] : planted)
        {
            if (tavrotest::readBytesFile (path) != content)
            {
                ADD_FAILURE() << context << ": " << tavrotest::printable (path) << " is gone or changed";
                ++findings;
            }
        }

        for (const auto& folder : { library, Tavro::platform::temporaryFolder() })
        {
            if (const auto left = hiddenTemporaries (folder); ! left.isEmpty())
            {
                ADD_FAILURE() << context << ": temporaries left: " << left.joinIntoString (", ");
                ++findings;
            }
        }

        return findings;
    }

    // Back to a library without the product (a first install) or with every file one byte longer (an
    // update over old files).
    void prepare (bool update)
    {
        for (const auto& e : files)
        {
            if (update && e.file.existsAsFile())
                e.file.appendText ("x");
            else if (! update)
                e.file.deleteFile();
        }

        if (! update)
            dataFolder->getChildFile ("lastKnownState.json").deleteFile();
    }

    std::vector<std::pair<std::string, std::string>> planted;   // the user's odd names: path, content
};

TEST_F (KilledDownloadTest, AKillInTheMiddleOfTheFilesIsTakenUpAgainAndItsTemporariesAreSwept)
{
    // Killed at the fourth content file put in place, while other transfers have their temporaries open.
    const auto run = runChild (downloadOrder ("commit.content", 4));
    ASSERT_TRUE (run.killed) << "the child did not reach the point: " << run.points.joinIntoString (" ");
    EXPECT_FALSE (hiddenTemporaries (library).isEmpty()) << "the kill leaves the partial files of the running transfers";

    LogMark mark;
    restart();
    EXPECT_EQ (checkLibrary ("after the kill"), 0);

    bool counted = false;

    for (const auto& line : mark.linesSince())
        counted = counted || (line.contains ("temporary files") && line.contains ("interrupted download"));

    EXPECT_TRUE (counted) << "the sweep says what it removed";
}

TEST_F (KilledDownloadTest, ADownloadKilledBeforeItsFirstFileIsQueuedAgainOrShownOutdated)
{
    for (const bool autoUpdate : { false, true })
    {
        SCOPED_TRACE (autoUpdate ? "automatic updates on" : "automatic updates off");
        manager.reset();
        prepare (false);
        const auto run = runChild (downloadOrder ("download.started", 1));
        ASSERT_TRUE (run.killed) << run.points.joinIntoString (" ");

        auto& pm = restart (autoUpdate);

        if (autoUpdate)
        {
            EXPECT_EQ (checkLibrary ("resumed"), 0);
        }
        else
        {
            EXPECT_EQ (pm.getProduct (libraryProduct).status.load(), (int) product::outdated);
            EXPECT_EQ (filesPresent(), 0) << "nothing is fetched with the automatic updates off";
        }
    }
}

TEST_F (KilledDownloadTest, ADownloadCancelledJustBeforeAKillIsNotTakenUpAgain)
{
    // With the coalescing saver held (a busy machine, a slow disk), the cancel still reaches the disk.
    struct Row
    {
        bool autoUpdate, saverHeld;
    };

    for (const auto row : { Row { false, false }, Row { true, false }, Row { true, true } })
    {
        const auto autoUpdate = row.autoUpdate;
        SCOPED_TRACE (juce::String (autoUpdate ? "automatic updates on" : "automatic updates off") + (row.saverHeld ? ", the saver held" : ""));
        manager.reset();
        prepare (false);

        // The download has marked itself in the state file and waits there until the cancel is made.
        auto order = downloadOrder();
        order->setProperty ("cancelAt", "download.started");
        order->setProperty ("holdSaver", row.saverHeld);
        const auto run = runChild (order);
        ASSERT_TRUE (run.killed && run.points.contains ("cancelled")) << run.points.joinIntoString (" ");

        ASSERT_TRUE (service.clearLog());
        LogMark mark;
        auto& pm = restart (autoUpdate);

        EXPECT_EQ (pm.getProduct (libraryProduct).status.load(), (int) product::notInstalled) << "as before the download";
        EXPECT_EQ (pm.getQueueSize(), 0);
        EXPECT_EQ (filesPresent(), 0);
        EXPECT_TRUE (service.requests ("filelist").isEmpty()) << "no download ran";
        EXPECT_TRUE (service.requests ("content").isEmpty());

        for (const auto& line : mark.linesSince())
            EXPECT_FALSE (line.contains ("its download was interrupted")) << line;
    }
}

// With the automatic updates off nothing downloads the product again: the next start sweeps its folders,
// and its uninstall sweeps what it removes, so that no hidden file stays in the library.
TEST_F (KilledDownloadTest, AKilledDownloadLeavesNoHiddenFileAfterAStartWithoutUpdatesAndAnUninstall)
{
    const auto hiddenFiles = [this]
    {
        juce::StringArray found;

        for (const auto& entry : juce::RangedDirectoryIterator (library, true, ".*", juce::File::findFiles))
            found.add (entry.getFile().getFullPathName());

        return found;
    };

    const auto run = runChild (downloadOrder ("commit.content", 4));
    ASSERT_TRUE (run.killed) << "the child did not reach the point: " << run.points.joinIntoString (" ");
    ASSERT_FALSE (hiddenTemporaries (library).isEmpty()) << "the kill leaves the partial files of the running transfers";
    const auto present = filesPresent();

    auto& pm = restart (false);
    EXPECT_TRUE (pumpUntil ([&] { return hiddenFiles().isEmpty(); }, 60000))
        << "the start leaves: " << hiddenFiles().joinIntoString (", ");
    EXPECT_EQ (filesPresent(), present) << "nothing is fetched with the automatic updates off";

    // A killed writer's temporary beside the product's files, as the start before this one could have
    // left it: the uninstall takes it with the files. Beside a file the kill left written: which ones
    // those are depends on how the transfers ran, and the start's sweep removed the folders it emptied.
    const auto written = std::find_if (files.begin(), files.end(), [] (const auto& f) { return f.file.existsAsFile(); });
    ASSERT_NE (written, files.end()) << "the kill came at the fourth written file";
    const auto folder = written->file.getParentDirectory();
    ASSERT_TRUE (folder.getChildFile (".~" + written->file.getFileName() + ".0123abcd").replaceWithText ("partial"));

    const auto status = pm.getProduct (libraryProduct).status.load();
    ASSERT_TRUE (status == product::outdated || status == product::installed) << status;
    ASSERT_TRUE (pm.uninstallProduct (libraryProduct));
    EXPECT_TRUE (pumpUntil ([&] { return pm.getProduct (libraryProduct).status == product::notInstalled
                                         && pm.getProduct (libraryProduct).isIdle(); }, 60000));
    EXPECT_TRUE (settle (pm));

    EXPECT_EQ (filesPresent(), 0);
    EXPECT_TRUE (hiddenFiles().isEmpty()) << hiddenFiles().joinIntoString (", ");
    EXPECT_FALSE (folder.exists()) << "the folder the uninstall emptied goes";
}

TEST_F (KilledDownloadTest, AnUpdateKilledOverOldFilesIsFinishedAtTheNextStart)
{
    // A complete install first, then every file made an old version of itself.
    auto run = runChild (downloadOrder());
    ASSERT_TRUE (run.completed) << home().getChildFile ("kill-child.txt").loadFileAsString();
    prepare (true);

    run = runChild (downloadOrder ("commit.content", 3));
    ASSERT_TRUE (run.killed);

    restart();
    EXPECT_EQ (checkLibrary ("update after the kill"), 0);
}

TEST_F (KilledDownloadTest, RandomKillsOfDownloadsLeaveEveryLibraryWholeAfterTheNextStart)
{
    const auto points = { "commit.content" };

    // An uninterrupted install counts the hits; it leaves the files an update round starts from.
    const auto install = [this] (const juce::String& context)
    {
        prepare (false);
        const auto run = runChild (downloadOrder());
        // The start writes its automatic download anew, past its settling: its temporary stands until then.
        const auto fetched = automaticDownloadWritten();
        restart();
        EXPECT_TRUE (pumpUntil (fetched, 60000)) << context << ": the start did not write its automatic download";
        const auto findings = checkLibrary (context);
        manager.reset();
        EXPECT_TRUE (run.completed) << context << ": " << home().getChildFile ("kill-child.txt").loadFileAsString().getLastCharacters (2000);
        return std::pair { hitsInside (run.points), findings + (run.completed ? 0 : 1) };
    };

    plantByteNames();
    LoopFigures figures ("downloads");
    const auto [hits, findings] = install ("the uninterrupted install");
    figures.findings += findings;
    std::printf ("kill loop (downloads): an uninterrupted download reaches %s\n", describeHits (hits, points).toRawUTF8());
    const int count = rounds (1);

    for (int round = 0; round < count; ++round)
    {
        const auto seed = firstSeed() + (unsigned) round;
        std::mt19937 random (seed);
        const bool update = std::bernoulli_distribution() (random);
        const auto draw = drawKill (random, hits, points);

        if (update && filesPresent() < (int) files.size())
            figures.findings += install ("the install before round " + juce::String (round)).second;

        prepare (update);
        const auto run = runChild (downloadOrder (draw.point, draw.n));
        const auto context = figures.add (round, seed, update ? "an update" : "a first install", draw, run);

        // The start's own automatic download may be what the kill cut short: its next write, which this
        // start makes, removes the temporary.
        const auto fetched = automaticDownloadWritten();
        restart();
        ASSERT_TRUE (pumpUntil (fetched, 60000)) << context << ": the start did not write its automatic download";
        // Every kill lands after the download began: the next start takes it up again.
        figures.findings += checkLibrary (context);
        manager.reset();
    }

    figures.print();
    EXPECT_EQ (figures.findings, 0);
    EXPECT_GT (figures.middles, 0) << "no kill landed inside a download";
}

//==============================================================================
// A library of known files, moved by a child that is killed.
class KilledMoveTest : public ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        source = driveD.getChildFile ("Tavro/VINTREL library");
    }

    void TearDown() override
    {
        ManagerTest::TearDown();

        // The framework's own deletion would walk the names that are not text.
        if (shm != juce::File())
            Tavro::deleteWithoutFollowingLinks (tavrotest::pathOf (shm));
    }

    // Files in several top-level folders (so that a move has several steps), big enough to copy in chunks,
    // and a few whose names are bytes that are not UTF-8, at the top and further down.
    void fillLibrary (const juce::File& folder)
    {
        folder.createDirectory();
        juce::Random random (42);

        for (const auto* top : { "NKS", "Presets", "Samples", "Skins", "Extra" })
        {
            for (int i = 0; i < 4; ++i)
            {
                const auto file = folder.getChildFile (top).getChildFile ("Sub").getChildFile ("f" + juce::String (i) + ".bin");
                file.getParentDirectory().createDirectory();
                juce::MemoryBlock block ((size_t) (300000 + random.nextInt (1500000)));

                for (size_t b = 0; b < block.getSize(); ++b)
                    block[b] = (char) random.nextInt (256);

                ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));
            }
        }

        folder.getChildFile ("readme.txt").replaceWithText ("library");

        for (const auto& name : byteNamedFiles())
            ASSERT_TRUE (tavrotest::writeBytesFile (tavrotest::pathOf (folder) + "/" + name, std::string (70000, 'n') + name))
                << tavrotest::printable (name);

        expected = contentOf (folder);

        for (const auto& name : byteNamedFiles())
            ASSERT_EQ (expected.count (name), 1u) << "the walk sees " << tavrotest::printable (name);
    }

    // Relative paths (bytes) below a library that are not UTF-8: a top-level file, a folder whose name
    // ends in a cut-off sequence, and files down in the trees.
    static std::vector<std::string> byteNamedFiles()
    {
        return { "caf\xE9", "\xB0", tavrotest::cutOffFolderName() + "/x", "Presets/Sub/\xB0",
                 "Samples/Sub/" + std::string ("\x80") + std::string (240, 'a') };
    }

    // Relative path (bytes) to size and CRC-32C of every visible file below the folder, walked by bytes
    // (an unreadable file counts as size -1).
    static std::map<std::string, std::pair<juce::int64, uint32_t>> contentOf (const juce::File& folder)
    {
        std::map<std::string, std::pair<juce::int64, uint32_t>> content;
        const auto root = tavrotest::pathOf (folder);
        const auto sum = [&] (const std::string& path, const struct stat& info)
        {
            const auto relative = path.substr (root.size() + 1);

            if (relative[0] == '.' || relative.find ("/.") != std::string::npos)
                return std::string();

            const int fd = ::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            uint32_t crc = 0;
            char buffer[65536];

            if (fd < 0)
            {
                content[relative] = { -1, 0 };
                return std::string();
            }

            for (ssize_t got; (got = ::read (fd, buffer, sizeof (buffer))) > 0;)
                crc = crc32cExtend (crc, buffer, (size_t) got);

            ::close (fd);
            content[relative] = { (juce::int64) info.st_size, crc };
            return std::string();
        };

        tavrotest::byteTree (root, sum);
        return content;
    }

    juce::DynamicObject::Ptr moveOrder (const juce::File& destination, const juce::String& point = {}, int count = 0)
    {
        juce::DynamicObject::Ptr order (new juce::DynamicObject());
        order->setProperty ("op", "move");
        order->setProperty ("family", "VINTREL");
        order->setProperty ("destination", destination.getFullPathName());
        order->setProperty ("point", point);
        order->setProperty ("count", count);
        return order;
    }

    // After a kill and one more start: the setting names the one folder that holds the whole library,
    // the other holds nothing of it, and no temporary is left. Returns the findings.
    int checkMove (const juce::String& context, const juce::File& from, const juce::File& to, const juce::File& expectedPlace = {})
    {
        int findings = 0;
        const auto setting = ProductManager::getLibraryFolder ("VINTREL");
        const auto other = setting == to ? from : to;

        if (setting != from && setting != to)
        {
            ADD_FAILURE() << context << ": the setting names " << setting.getFullPathName();
            return 1;
        }

        if (expectedPlace != juce::File() && setting != expectedPlace)
        {
            ADD_FAILURE() << context << ": the library should be in " << expectedPlace.getFullPathName() << ", the setting names "
                          << setting.getFullPathName();
            ++findings;
        }

        if (contentOf (setting) != expected)
        {
            ADD_FAILURE() << context << ": the library in " << setting.getFullPathName() << " is not whole ("
                          << contentOf (setting).size() << " of " << expected.size() << " files)";
            ++findings;
        }

        if (! contentOf (other).empty())
        {
            ADD_FAILURE() << context << ": " << other.getFullPathName() << " still holds " << contentOf (other).size() << " files";
            ++findings;
        }

        for (const auto& folder : { from, to })
        {
            if (const auto left = temporariesBelow (folder); ! left.isEmpty())
            {
                ADD_FAILURE() << context << ": temporaries left: " << left.joinIntoString (", ");
                ++findings;
            }
        }

        if (product::MoveJournal::fileFor ("VINTREL").exists())
        {
            ADD_FAILURE() << context << ": the journal stays";
            ++findings;
        }

        return findings;
    }

    // The next start; the message it gives the user.
    juce::String restart()
    {
        kc::sweepAsAMinuteLater();
        auto& pm = makeManager();
        pm.setAutoUpdate (false);
        drainPostedCalls();
        const auto errors = recorder.matching ("errorOccurred ");
        return errors.isEmpty() ? juce::String() : errors.joinIntoString ("\n");
    }

    bool moveInProcess (const juce::File& to)
    {
        auto& pm = *manager;
        recorder.calls.clear();
        pm.moveContentFolder ("VINTREL", to);
        return pumpUntil ([this] { return recorder.matching ("taskStateChanged 0 2").size() > 0; }, 120000)
            && recorder.matching ("errorOccurred").isEmpty();
    }

    juce::File secondFileSystem()
    {
        char templ[] = "/dev/shm/tavro-kill-XXXXXX";

        if (::mkdtemp (templ) == nullptr)
            return {};

        shm = juce::File (templ);
        struct stat a {}, b {};

        if (::stat (templ, &a) != 0 || ::stat (driveC.getFullPathName().toRawUTF8(), &b) != 0 || a.st_dev == b.st_dev)
            return {};

        return shm;
    }

    juce::File source, shm;
    std::map<std::string, std::pair<juce::int64, uint32_t>> expected;
};

TEST_F (KilledMoveTest, AMoveKilledAfterItsRenamesIsFinishedAtTheNextStart)
{
    fillLibrary (source);
    product::FamilyFolders::storeLibraryFolder ("VINTREL", source);
    const auto target = driveD.getChildFile ("Tavro/Moved library");

    const auto run = runChild (moveOrder (target, "move.transferred", 1));
    ASSERT_TRUE (run.killed) << run.points.joinIntoString (" ");

    const auto told = restart();
    EXPECT_EQ (checkMove ("killed before the setting switched", source, target, target), 0);
    EXPECT_TRUE (told.contains ("finished")) << told;
}

TEST_F (KilledMoveTest, AMoveKilledHalfWayIsUndoneAndARetryCompletesIt)
{
    fillLibrary (source);
    product::FamilyFolders::storeLibraryFolder ("VINTREL", source);
    const auto target = driveD.getChildFile ("Tavro/Moved library");

    const auto run = runChild (moveOrder (target, "move.renamed", 2));
    ASSERT_TRUE (run.killed) << run.points.joinIntoString (" ");

    const auto told = restart();
    EXPECT_EQ (checkMove ("killed half-way", source, target, source), 0);
    EXPECT_TRUE (told.contains ("undone")) << told;

    EXPECT_TRUE (moveInProcess (target)) << recorder.calls.joinIntoString ("\n");
    EXPECT_EQ (checkMove ("the retry", source, target, target), 0);
}

TEST_F (KilledMoveTest, ACopyToAnotherDriveKilledMidFileLeavesNothingBehindAndCanBeRetried)
{
    const auto other = secondFileSystem();

    if (other == juce::File())
        GTEST_SKIP() << "no second file system";

    fillLibrary (source);
    product::FamilyFolders::storeLibraryFolder ("VINTREL", source);
    const auto target = other.getChildFile ("Moved library");

    // The third top-level folder is being copied.
    const auto run = runChild (moveOrder (target, "move.copying", 12));
    ASSERT_TRUE (run.killed) << run.points.joinIntoString (" ");
    EXPECT_FALSE (contentOf (target).empty()) << "the kill leaves a partial copy";

    const auto told = restart();
    EXPECT_EQ (checkMove ("killed mid-copy", source, target, source), 0);
    EXPECT_TRUE (told.contains ("undone")) << told;
    EXPECT_FALSE (target.exists()) << "the folder the move made goes too";

    EXPECT_TRUE (moveInProcess (target)) << recorder.calls.joinIntoString ("\n");
    EXPECT_EQ (checkMove ("the retry", source, target, target), 0);
}

TEST_F (KilledMoveTest, ARetryMeetingWhatAnInterruptedMoveLeftContinues)
{
    fillLibrary (source);
    product::FamilyFolders::storeLibraryFolder ("VINTREL", source);
    const auto target = driveD.getChildFile ("Tavro/Moved library");

    const auto run = runChild (moveOrder (target, "move.renamed", 3));
    ASSERT_TRUE (run.killed);

    // A start that could not put it right (the journal is kept): here, the retry meets the debris.
    const auto journal = product::MoveJournal::read ("VINTREL");
    ASSERT_TRUE (journal.has_value());
    const auto saved = product::MoveJournal::fileFor ("VINTREL").loadFileAsString();
    makeManager();
    drainPostedCalls();
    product::MoveJournal::fileFor ("VINTREL").getParentDirectory().createDirectory();
    ASSERT_TRUE (product::MoveJournal::fileFor ("VINTREL").replaceWithText (saved));

    // Half of the library moved by hand, as the interrupted move had left it.
    target.createDirectory();
    for (const auto& child : journal->children)
    {
        if (child < "R")
        {
            ASSERT_TRUE (source.getChildFile (child).moveFileTo (target.getChildFile (child)));
        }
    }

    EXPECT_TRUE (moveInProcess (target)) << recorder.calls.joinIntoString ("\n");
    EXPECT_EQ (checkMove ("the retry", source, target, target), 0);
}

TEST_F (KilledMoveTest, AUserFolderMoveKilledHalfWayIsUndoneAtTheNextStart)
{
    const auto oldFolder = home().getChildFile ("User");
    const auto newFolder = home().getChildFile ("New user folder");
    fillLibrary (oldFolder.getChildFile ("vintrel"));

    auto order = moveOrder (newFolder, "userfolder.moved", 5);
    order->setProperty ("op", "userfolder");
    order->setProperty ("catalogue", fixtureFile ("catalogue_two_families.json").getFullPathName());
    const auto run = runChild (order);
    ASSERT_TRUE (run.killed) << run.points.joinIntoString (" ");
    ASSERT_FALSE (contentOf (newFolder.getChildFile ("vintrel")).empty());

    // The setting still names the old folder, so the files go back there.
    const auto told = restart();
    EXPECT_EQ (contentOf (oldFolder.getChildFile ("vintrel")), expected);
    EXPECT_TRUE (contentOf (newFolder).empty()) << contentOf (newFolder).size() << " files stay in the new folder";
    EXPECT_TRUE (told.contains ("undone")) << told;
}

TEST_F (KilledMoveTest, RandomKillsOfMovesLeaveOneWholeLibraryWhereTheSettingPoints)
{
    const auto points = { "move.renamed", "move.copying", "commit.content" };
    const auto other = secondFileSystem();
    const auto onOther = [&other] (const juce::File& f) { return other != juce::File() && f.isAChildOf (other); };
    auto here = source;
    fillLibrary (here);
    product::FamilyFolders::storeLibraryFolder ("VINTREL", here);
    LoopFigures figures ("moves");
    int made = 0;

    // Moves the library to a new folder on the same drive or the other one; the run is checked after the next start.
    const auto move = [&] (bool acrossDrives, const KillDraw& draw, const std::function<juce::String (const ChildRun&)>& describe)
    {
        const auto base = acrossDrives != onOther (here) ? other : driveD.getChildFile ("Tavro");
        const auto there = base.getChildFile ("Library " + juce::String (made++));
        const auto run = runChild (moveOrder (there, draw.point, draw.n));
        const auto context = describe (run);
        const auto told = restart();
        figures.findings += checkMove (context, here, there);

        if (run.killed && ! told.contains ("undone") && ! told.contains ("finished"))
        {
            ADD_FAILURE() << context << ": the next start does not say what became of the move: " << told;
            ++figures.findings;
        }

        here = ProductManager::getLibraryFolder ("VINTREL");
        manager.reset();
        return run;
    };

    // An uninterrupted move of each kind counts the hits.
    std::map<bool, Hits> hits;

    for (const bool acrossDrives : { false, true })
    {
        if (acrossDrives && other == juce::File())
            continue;

        const auto kind = acrossDrives ? "a move to another drive" : "a move on the drive";
        const auto run = move (acrossDrives, {}, [kind] (const ChildRun&) { return juce::String ("the uninterrupted ") + kind; });
        EXPECT_TRUE (run.completed) << kind << ": " << home().getChildFile ("kill-child.txt").loadFileAsString().getLastCharacters (2000);
        figures.findings += run.completed ? 0 : 1;
        hits[acrossDrives] = hitsInside (run.points);
        std::printf ("kill loop (moves): %s reaches %s\n", kind, describeHits (hits[acrossDrives], points).toRawUTF8());
    }

    const int count = rounds (2);

    for (int round = 0; round < count; ++round)
    {
        const auto seed = firstSeed() + (unsigned) round;
        std::mt19937 random (seed);
        const bool acrossDrives = std::bernoulli_distribution() (random) && other != juce::File();
        const auto draw = drawKill (random, hits[acrossDrives], points);
        move (acrossDrives, draw, [&] (const ChildRun& run)
        {
            return figures.add (round, seed, acrossDrives ? "a move to another drive" : "a move on the drive", draw, run);
        });
    }

    figures.print();
    EXPECT_EQ (figures.findings, 0);
    EXPECT_GT (figures.middles, 0) << "no kill landed inside a move";
}

//==============================================================================
// A journal that cannot be read is kept aside as a ".bad" sibling with its bytes, never acted on, and the
// user is told that the move could not be recovered and where the files may be; the next start is quiet.
class UnreadableJournalTest : public ManagerTest
{
protected:
    static juce::Array<juce::File> keptAside (const juce::File& journal)
    {
        return journal.getParentDirectory().findChildFiles (juce::File::findFiles, false, journal.getFileName() + ".*.bad");
    }

    static juce::MemoryBlock bytesOf (const std::string& text) { return juce::MemoryBlock (text.data(), text.size()); }

    static std::string replaced (std::string text, const std::string& from, const std::string& to)
    {
        text.replace (text.find (from), from.size(), to);
        return text;
    }

    // A start on the journal: what the user was told, and what was logged.
    juce::StringArray startWith (const juce::File& journal, const std::string& bytes, juce::StringArray& logged)
    {
        for (const auto& old : keptAside (journal))
            old.deleteFile();

        journal.getParentDirectory().createDirectory();
        // (replaceWithData deletes the file for no bytes.)
        EXPECT_TRUE (bytes.empty() ? journal.create().wasOk() : journal.replaceWithData (bytes.data(), bytes.size()));

        const LogMark mark;
        makeManager();
        drainPostedCalls();
        logged = mark.linesSince();
        return recorder.matching ("errorOccurred ");
    }

    // Checks one damaged journal after its start.
    void checkKeptAside (const juce::File& journal, const std::string& bytes, const juce::StringArray& told,
                         const juce::StringArray& logged, const char* mustSay)
    {
        EXPECT_FALSE (journal.exists()) << "the journal is no longer where the next start reads it";

        const auto aside = keptAside (journal);
        ASSERT_EQ (aside.size(), 1);
        juce::MemoryBlock kept;
        ASSERT_TRUE (aside[0].loadFileAsData (kept));
        EXPECT_TRUE (kept == bytesOf (bytes)) << "kept with its bytes";

        ASSERT_EQ (told.size(), 1) << told.joinIntoString ("\n");
        EXPECT_TRUE (told[0].contains (mustSay)) << told[0];
        EXPECT_TRUE (told[0].contains ("could not be read")) << told[0];
        EXPECT_TRUE (told[0].contains (aside[0].getFullPathName())) << told[0];
        EXPECT_FALSE (told[0].contains ("has been undone") || told[0].contains ("It was undone") || told[0].contains ("has now been finished"))
            << told[0];

        bool loggedIt = false;

        for (const auto& line : logged)
            loggedIt = loggedIt || (line.contains (journal.getFullPathName()) && line.contains ("could not be read"));

        EXPECT_TRUE (loggedIt) << logged.joinIntoString ("\n");

        // The next start finds nothing to say.
        makeManager();
        drainPostedCalls();
        EXPECT_TRUE (recorder.matching ("errorOccurred ").isEmpty()) << recorder.calls.joinIntoString ("\n");
        EXPECT_EQ (keptAside (journal).size(), 1);
    }

    static void write (const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (text));
    }
};

TEST_F (UnreadableJournalTest, AnUnreadableUserFolderJournalIsKeptAsideNotTakenAsUndone)
{
    const auto oldFolder = home().getChildFile ("User/vintrel");
    const auto newFolder = home().getChildFile ("New user folder/vintrel");
    const auto journal = juce::File (dataFolder.get()).getChildFile ("userFolderMove.json");
    const auto from = oldFolder.getFullPathName().toStdString(), to = newFolder.getFullPathName().toStdString();
    const auto good = R"({"from":")" + from + R"(","to":")" + to + R"("})";

    struct Case
    {
        const char* name;
        std::string bytes;
    };

    const Case cases[] = {
        { "empty", "" },
        { "not JSON", "not a journal" },
        { "cut short", "[" + good.substr (0, good.size() / 2) },
        { "an object", good },
        { "a list of texts", R"([")" + from + R"("])" },
        { "a relative target", R"([{"from":")" + from + R"(","to":"vintrel"}])" },
        { "no target", R"([{"from":")" + from + R"("}])" },
        { "one good entry and one bad", "[" + good + R"(,{"from":"","to":")" + to + R"("}])" },
        { "invalid UTF-8 in a path", R"([{"from":")" + from + "\xff\xfe" + R"(","to":")" + to + R"("}])" },
        { "a partial character", R"([{"from":")" + from + "\xe0\xa0" + R"(","to":")" + to + R"("}])" },
        { "a NUL byte", "[" + good + std::string (1, '\0') + "]" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        oldFolder.getParentDirectory().deleteRecursively();
        newFolder.getParentDirectory().deleteRecursively();
        write (oldFolder.getChildFile ("likes.csv"), "old");
        write (newFolder.getChildFile ("bookmarks.csv"), "moved");

        juce::StringArray logged;
        const auto told = startWith (journal, c.bytes, logged);
        checkKeptAside (journal, c.bytes, told, logged, "could not be undone");

        // Nothing was moved on the strength of it.
        EXPECT_EQ (oldFolder.getChildFile ("likes.csv").loadFileAsString(), "old");
        EXPECT_EQ (newFolder.getChildFile ("bookmarks.csv").loadFileAsString(), "moved");
        EXPECT_FALSE (oldFolder.getChildFile ("bookmarks.csv").exists());
        EXPECT_EQ (oldFolder.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1)
            << "no folder made from a misread path";
    }
}

TEST_F (UnreadableJournalTest, AReadableUserFolderJournalIsStillUndone)
{
    const auto oldFolder = home().getChildFile ("User/vintrel");
    const auto newFolder = home().getChildFile ("New user folder/vintrel");
    const auto journal = juce::File (dataFolder.get()).getChildFile ("userFolderMove.json");
    write (newFolder.getChildFile ("bookmarks.csv"), "moved");

    juce::StringArray logged;
    const auto told = startWith (journal, R"([{"from":")" + oldFolder.getFullPathName().toStdString() + R"(","to":")"
                                              + newFolder.getFullPathName().toStdString() + R"("}])", logged);

    ASSERT_EQ (told.size(), 1);
    EXPECT_TRUE (told[0].contains ("has been undone")) << told[0];
    EXPECT_EQ (oldFolder.getChildFile ("bookmarks.csv").loadFileAsString(), "moved");
    EXPECT_FALSE (journal.exists());
    EXPECT_TRUE (keptAside (journal).isEmpty());
}

TEST_F (UnreadableJournalTest, AnUnreadableLibraryMoveJournalIsKeptAsideAndTold)
{
    const auto source = driveD.getChildFile ("Tavro/VINTREL library");
    const auto target = driveD.getChildFile ("Tavro/Moved library");
    const auto journal = product::MoveJournal::fileFor ("VINTREL");
    const auto good = R"({"family":"VINTREL","source":")" + source.getFullPathName().toStdString() + R"(","destination":")"
                      + target.getFullPathName().toStdString() + R"(","createdDestination":true,"transferred":false,"children":["Samples"]})";

    struct Case
    {
        const char* name;
        std::string bytes;
        juce::String says; // what the text must name
    };

    const Case cases[] = {
        { "not JSON", "{{{", "in the folder it was being moved to" },
        { "a list", "[" + good + "]", "in the folder it was being moved to" },
        { "no children", R"({"family":"VINTREL","source":")" + source.getFullPathName().toStdString() + R"("})", "VINTREL content" },
        { "a child leading out", replaced (good, "\"Samples\"", "\"..\""), target.getFullPathName() },
        { "invalid UTF-8", replaced (good, "Samples", "Sam\xff"), "VINTREL content" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        source.deleteRecursively();
        target.deleteRecursively();
        write (source.getChildFile ("Samples/a.wav"), "a");
        write (target.getChildFile ("Samples/b.wav"), "b");
        product::FamilyFolders::storeLibraryFolder ("VINTREL", source);

        juce::StringArray logged;
        const auto told = startWith (journal, c.bytes, logged);
        checkKeptAside (journal, c.bytes, told, logged, "could not be finished or undone");
        EXPECT_TRUE (told[0].contains (c.says)) << told[0];

        // Neither folder was touched, and the setting stays.
        EXPECT_EQ (source.getChildFile ("Samples/a.wav").loadFileAsString(), "a");
        EXPECT_EQ (target.getChildFile ("Samples/b.wav").loadFileAsString(), "b");
        EXPECT_EQ (ProductManager::getLibraryFolder ("VINTREL"), source);
    }
}

// A link or a pipe in place of a journal: the start neither waits on it nor reads through it, keeps the
// entry itself aside (never what a link points at, even a file of mode 000 outside that reads as a
// journal) and tells the user once; nothing is moved on the strength of it.
TEST_F (UnreadableJournalTest, ALinkOrAPipeInPlaceOfAJournalIsKeptAsideAsItselfWithoutAWait)
{
    namespace fs = std::filesystem;
    const auto oldFolder = home().getChildFile ("User/vintrel");
    const auto newFolder = home().getChildFile ("New user folder/vintrel");
    const auto outsideFolder = home().getChildFile ("outside-journals");
    const auto outside = outsideFolder.getChildFile ("journal.json"), pipe = outsideFolder.getChildFile ("pipe");
    const auto outsideText = R"([{"from":")" + oldFolder.getFullPathName().toStdString() + R"(","to":")"
                             + newFolder.getFullPathName().toStdString() + R"("}])";
    outsideFolder.deleteRecursively();
    ASSERT_TRUE (outsideFolder.createDirectory());
    ASSERT_TRUE (outside.replaceWithData (outsideText.data(), outsideText.size()));
    ASSERT_EQ (::chmod (outside.getFullPathName().toRawUTF8(), 0), 0);
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    const juce::File journals[] = { juce::File (dataFolder.get()).getChildFile ("userFolderMove.json"),
                                    product::MoveJournal::fileFor ("VINTREL") };

    struct Case
    {
        const char* name;
        juce::File target;   // what a link points at; none for a pipe
        fs::file_type keptAs;
    };

    const Case cases[] = {
        { "a link to a journal outside", outside, fs::file_type::symlink },
        { "a link to a pipe", pipe, fs::file_type::symlink },
        { "a link to nowhere", outsideFolder.getChildFile ("missing.json"), fs::file_type::symlink },
        { "a pipe", juce::File(), fs::file_type::fifo },
    };

    for (const auto& journal : journals)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (journal.getFileName() + ", " + c.name);
            oldFolder.getParentDirectory().deleteRecursively();
            newFolder.getParentDirectory().deleteRecursively();
            write (newFolder.getChildFile ("bookmarks.csv"), "moved");
            journal.getParentDirectory().createDirectory();

            std::error_code ignored;
            for (const auto& old : keptAside (journal))
                old.deleteFile();
            for (const auto& entry : fs::directory_iterator (journal.getParentDirectory().getFullPathName().toStdString()))
                if (entry.path().filename().string().rfind (journal.getFileName().toStdString(), 0) == 0)
                    fs::remove (entry.path(), ignored);

            const auto path = journal.getFullPathName().toStdString();
            ASSERT_EQ (c.target == juce::File() ? ::mkfifo (path.c_str(), 0600) : ::symlink (c.target.getFullPathName().toRawUTF8(), path.c_str()), 0);

            tavrotest::PipeWatch watch ({ path, pipe.getFullPathName().toStdString() });
            makeManager();
            ASSERT_TRUE (drainPostedCalls());
            ASSERT_TRUE (watch.finish()) << "the start waited on a pipe";
            const auto told = recorder.matching ("errorOccurred ");

            // The entry itself is kept, and named to the user.
            EXPECT_FALSE (fs::exists (fs::symlink_status (path)));
            std::vector<fs::path> kept;
            for (const auto& entry : fs::directory_iterator (journal.getParentDirectory().getFullPathName().toStdString()))
                if (const auto name = entry.path().filename().string(); name.rfind (journal.getFileName().toStdString() + ".", 0) == 0)
                    kept.push_back (entry.path());
            ASSERT_EQ (kept.size(), 1u);
            EXPECT_EQ (fs::symlink_status (kept[0]).type(), c.keptAs);
            ASSERT_EQ (told.size(), 1) << told.joinIntoString ("\n");
            EXPECT_TRUE (told[0].contains ("could not be read") && told[0].contains (juce::String (kept[0].string()))) << told[0];

            // Nothing outside was renamed, written or acted on.
            EXPECT_TRUE (tavrotest::outsideUntouched (outside, outsideText, pipe));
            EXPECT_EQ (outsideFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
            EXPECT_EQ (newFolder.getChildFile ("bookmarks.csv").loadFileAsString(), "moved");
            EXPECT_FALSE (oldFolder.exists());
        }
    }
}

//==============================================================================
class StateSaveTest : public ManagerTest
{
};

TEST_F (StateSaveTest, StatesAreSavedWhileTheProgramRunsNotOnlyAtItsEnd)
{
    auto& pm = makeManager();
    loadFixtureCatalogue();
    drainPostedCalls();
    const auto file = dataFolder->getChildFile ("lastKnownState.json");
    file.deleteFile();

    const auto id = pm.getProductIds().front();
    pm.getProduct (id).status = product::installed;
    pm.getProduct (id).completion = 1.0;
    testAccess (pm).sendStateUpdate (id);

    const auto savedStatus = [&]
    {
        const auto saved = product::parseLastKnownStates (file.loadFileAsString());
        return saved.count (id) > 0 ? saved.at (id).status : -1;
    };

    EXPECT_TRUE (pumpUntil ([&] { return savedStatus() == product::installed; }, 20000)) << "no save while running";
    EXPECT_EQ (temporariesBelow (file.getParentDirectory()).size(), 0);
}

TEST (StaleTemporaries, ASweepRemovesWhatKilledWritersLeftAndKeepsWhatALiveWriterHolds)
{
    const auto folder = juce::File (juce::String (tavrotest::homeFolder())).getChildFile ("sweep");
    folder.createDirectory();

    // A live writer: its temporary is held.
    Tavro::AtomicFileWriter live;
    ASSERT_TRUE (live.open (folder.getChildFile ("live.wav")));
    ASSERT_TRUE (live.write ("abc", 3));

    // Writers killed with their process leave their temporaries unlocked (as a dropped handle does).
    for (const auto* name : { ".~a.wav.0123abcd", ".~b.fxp.deadbeef", ".~c.nksf.00000000" })
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("partial"));

    // Not a temporary of ours.
    ASSERT_TRUE (folder.getChildFile (".~notours").replaceWithText ("x"));
    ASSERT_TRUE (folder.getChildFile ("f.wav").replaceWithText ("x"));

    // Swept as by a start a minute after the kill.
    kc::sweepAsAMinuteLater();
    juce::int64 bytes = 0;
    EXPECT_EQ (Tavro::removeStaleTemporariesIn (folder, {}, &bytes), 3);
    EXPECT_EQ (bytes, 21);
    EXPECT_TRUE (live.getTemporaryFile().existsAsFile());
    EXPECT_TRUE (folder.getChildFile (".~notours").existsAsFile());
    EXPECT_TRUE (folder.getChildFile ("f.wav").existsAsFile());
    EXPECT_TRUE (live.commit());
    EXPECT_EQ (folder.getChildFile ("live.wav").loadFileAsString(), "abc");
}
} // namespace
