/*
 * Tests Logging and its helpers: file names built from the start time and UTC offset, the line
 * format, folder pruning, and the system header and support text. LoggingTest fixes the clock and
 * deletes the instance in SetUp, and TearDown clears every test hook, which may capture a finished
 * test's locals. Lines logged before a folder is set wait in memory and head the next file.
 * Written lines reach the file at once, and syncing happens on another thread. One test reruns
 * this executable as a child through runAsLogChild and kills it.
 */
#include <gtest/gtest.h>

#include <core/JsonFile.h>
#include <core/Logging.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "support/MessageLoop.h"
#include "support/Process.h"
#include "support/TestEnvironment.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <thread>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using Tavro::LogLevel;
using Tavro::Logging;

namespace
{
// 2025-01-31 13:05:09.250 UTC: 14:05:09.250 one hour east of UTC.
const juce::int64 fixedUtcMillis = juce::Time (2025, 0, 31, 13, 5, 9, 250, false).toMilliseconds();

class LoggingTest : public ::testing::Test
{
protected:
    // Deleting the instance drops any logger an earlier test built. The fixed clock with a
    // one-hour offset makes file names end in +0100 and lines show 14:05:09, and wiping the folder
    // leaves only this test's files.
    void SetUp() override
    {
        Logging::deleteInstance();
        setClock (fixedUtcMillis, 3600);
        folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("log");
        folder.deleteRecursively();
    }

    // The hooks are cleared only after the instance is gone, since any of them may still capture
    // this test's locals.
    void TearDown() override
    {
        Logging::deleteInstance();
        Tavro::testing::setLogClockForTesting ({}, {});
        Tavro::testing::setLoggingConstructionHookForTesting ({});
        Tavro::testing::setLoggingLifetimeHooksForTesting ({}, {});
        Tavro::testing::setLogSyncHookForTesting ({});
    }

    // Both lambdas capture by value, so the clock stays valid after this call; the offset function
    // ignores the instant it is given.
    void setClock (juce::int64 utcMillis, int offsetSeconds)
    {
        Tavro::testing::setLogClockForTesting ([utcMillis] { return utcMillis; },
                                               [offsetSeconds] (juce::int64) { return offsetSeconds; });
    }

    // Log-file names in the folder itself, sorted.
    juce::StringArray logFilesIn (const juce::File& f) const
    {
        juce::StringArray names;

        // Symbolic links are skipped, so a link named like a log file is not counted.
        for (const auto& child : f.findChildFiles (juce::File::findFiles, false, "*.txt", juce::File::FollowSymlinks::no))
            if (! child.isSymbolicLink())
                names.add (child.getFileName());

        // A case-sensitive sort puts the timestamp names oldest first and ahead of names such as
        // notes.txt.
        names.sort (false);
        return names;
    }

    // Creates missing parent folders and fails the test if the write fails.
    juce::File makeFile (const juce::File& f, const juce::String& text) const
    {
        f.getParentDirectory().createDirectory();
        EXPECT_TRUE (f.replaceWithText (text));
        return f;
    }

    juce::File folder;
};

// Seven names in the log pattern with rising start times and mixed offsets. In the pruning test,
// only the newest three of them survive beside the new file.
const char* const olderNames[] = { "20240101T000000.000Z.txt",     "20240102T000000.000+0100.txt",
                                   "20240103T000000.000-0500.txt", "20240104T000000.000Z.txt",
                                   "20240105T000000.000Z.txt",     "20240106T000000.000Z.txt",
                                   "20240107T000000.000Z.txt" };
} // namespace

// TAVRO_LOG_CHILD = a log folder: the child logs there from a worker and from its main thread, then dies
// by SIGKILL, as a crash ends a process, with no chance to flush or sync anything.
bool runAsLogChild (int& exitCode)
{
    // Without the variable this is an ordinary test run, and the function reports that there is no
    // child role to play.
    const char* logFolder = std::getenv ("TAVRO_LOG_CHILD");

    if (logFolder == nullptr)
        return false;

    // A process killed by a signal cannot remove its private HOME at exit, and leaves no core file.
    std::error_code ec;
    std::filesystem::remove_all (tavrotest::homeFolder(), ec);
    // A zero soft and hard core limit keeps the kill from dumping core.
    const rlimit noCore { 0, 0 };
    setrlimit (RLIMIT_CORE, &noCore);

    // One line comes from a joined worker thread and one from the main thread just before the
    // kill, so the parent can check that both reached the file with no flush at exit.
    Logging::getInstance()->setLogFolder (juce::File (juce::String::fromUTF8 (logFolder)));
    std::thread worker ([] { Logging::logMessage ("from a worker", LogLevel::warning); });
    worker.join();
    Logging::logMessage ("last words", LogLevel::error);
    ::raise (SIGKILL);

    // Reached only if the signal did not end the process; the parent, which expects death by
    // SIGKILL, then fails.
    exitCode = 4; // still alive
    return true;
}

// AddGlobalTestEnvironment runs during static initialisation, so the environment is registered
// before any test starts.
[[maybe_unused]] auto* const logChild = ::testing::AddGlobalTestEnvironment (new tavrotest::ChildRole (&runAsLogChild));

// ---------------------------------------------------------------------------------------------------
// Names and lines

TEST (LogFileName, StartTimeInLocalBasicIso8601)
{
    // The name carries the local start time. 13:05:09.250 UTC plus 3600 seconds gives
    // 140509.250+0100, and offset 0 is written Z. An offset of -34200 seconds gives
    // 033509.250-0930, and -1800 gives -0030. Eleven hours later the local time passes midnight
    // and the date part moves on a day.
    EXPECT_EQ (Tavro::makeLogFileName (fixedUtcMillis, 3600), "20250131T140509.250+0100.txt");
    EXPECT_EQ (Tavro::makeLogFileName (fixedUtcMillis, 0), "20250131T130509.250Z.txt");
    EXPECT_EQ (Tavro::makeLogFileName (fixedUtcMillis, -(9 * 3600 + 30 * 60)), "20250131T033509.250-0930.txt");
    EXPECT_EQ (Tavro::makeLogFileName (fixedUtcMillis, -1800), "20250131T123509.250-0030.txt");
    EXPECT_EQ (Tavro::makeLogFileName (fixedUtcMillis + 11 * 3600 * 1000, 3600), "20250201T010509.250+0100.txt");
}

TEST (LogFileName, OnlyOurNamesCount)
{
    // Only the exact pattern counts: a date, T, a time with milliseconds, then Z or a sign with
    // four digits, then .txt. A short offset, a non-digit, or anything extra before or after
    // fails.
    for (const char* good : { "20250131T140509.250+0100.txt", "20250131T140509.250Z.txt", "20250131T140509.250-0930.txt" })
        EXPECT_TRUE (Tavro::isLogFileName (good)) << good;

    for (const char* bad : { "notes.txt", "20250131T140509.250+0100.log", "20250131T140509.250.txt",
                             "20250131T140509.250+01.txt", "2025013xT140509.250Z.txt", "x20250131T140509.250Z.txt",
                             "20250131T140509.250Zx.txt", ".txt", "" })
        EXPECT_FALSE (Tavro::isLogFileName (bad)) << bad;
}

TEST_F (LoggingTest, FileIsNamedAfterTheStartTime)
{
    // Setting the folder creates the file at once, named after the fixed clock.
    Logging::getInstance()->setLogFolder (folder);
    EXPECT_EQ (logFilesIn (folder), juce::StringArray ("20250131T140509.250+0100.txt"));
}

TEST_F (LoggingTest, LinesAreTimeLevelAndTextFlushedAtOnce)
{
    // Lines show local time of day without milliseconds: 08:05:03 UTC plus one hour gives
    // 09:05:03.
    setClock (juce::Time (2025, 0, 31, 8, 5, 3, 0, false).toMilliseconds(), 3600); // 09:05:03 local
    Logging::getInstance()->setLogFolder (folder);

    Logging::logMessage ("x", LogLevel::error);
    Logging::logMessage ("two\nlines", LogLevel::log);
    Logging::logMessage ("info", LogLevel::info);
    Logging::logMessage ("warn", LogLevel::warning);
    Logging::logMessage ("dbg", LogLevel::debug);

    // Read while the stream is still open: every line must already be on disk.
    const auto file = folder.getChildFile (logFilesIn (folder)[0]);
    // Each line ends in CRLF, and the level tag is padded to four characters. A newline inside the
    // text is written as it is.
    EXPECT_EQ (file.loadFileAsString(),
               "09:05:03: ERR  - x\r\n"
               "09:05:03: LOG  - two\nlines\r\n"
               "09:05:03: INFO - info\r\n"
               "09:05:03: WARN - warn\r\n"
               "09:05:03: DLOG - dbg\r\n");

    // Entries keep the UTC time in whole seconds, the level and the raw text, apart from the file
    // format.
    const auto entries = Logging::getInstance()->getEntries();
    ASSERT_EQ (entries.size(), 5);
    EXPECT_EQ (entries[0].time, juce::Time (2025, 0, 31, 8, 5, 3, 0, false).toMilliseconds() / 1000);
    EXPECT_EQ (entries[0].level, LogLevel::error);
    EXPECT_EQ (entries[1].text, "two\nlines");
}

// The disk may take its time (a busy machine, a slow drive): the line is in the file at once, the sync
// to the disk follows on another thread, and a log call made meanwhile does not wait for it.
TEST_F (LoggingTest, LogCallsNeverWaitForTheSyncToTheDisk)
{
    Logging::getInstance()->setLogFolder (folder);
    const auto file = folder.getChildFile (logFilesIn (folder)[0]);
    const auto caller = std::this_thread::get_id();

    std::atomic<int> syncsOnCaller { 0 };
    juce::WaitableEvent syncing, release;
    std::mutex sizesLock;
    std::vector<juce::int64> sizesSynced;

    // The hook counts syncs run on the test thread. On any other thread it blocks until release,
    // and each sync records the file size it saw.
    Tavro::testing::setLogSyncHookForTesting ([&]
    {
        syncing.signal();

        if (std::this_thread::get_id() == caller)
            ++syncsOnCaller;
        else
            release.wait (30000);

        const std::lock_guard<std::mutex> guard (sizesLock);
        sizesSynced.push_back (file.getSize());
    });

    Logging::logMessage ("first", LogLevel::error);
    // The first line must start a sync, which from here on is held inside the hook.
    ASSERT_TRUE (syncing.wait (30000)) << "no sync after a line";

    // The sync is held: these return anyway, and their lines are in the file already.
    for (int i = 0; i < 5; ++i)
        Logging::logMessage ("while syncing " + juce::String (i), LogLevel::info);

    EXPECT_EQ (syncsOnCaller.load(), 0) << "a log call synced the file itself";
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.contains ("ERR  - first\r\n")) << text;
    EXPECT_TRUE (text.endsWith ("INFO - while syncing 4\r\n")) << text;

    // Once the disk answers, a sync covers the last line too.
    release.signal();
    // whole is the size after all six lines. The loop waits up to 30 seconds for a sync that saw
    // exactly this size, which shows the lines written while the sync was held were synced later.
    const auto whole = file.getSize();
    const auto end = juce::Time::getMillisecondCounter() + 30000;
    bool covered = false;

    while (! covered && juce::Time::getMillisecondCounter() < end)
    {
        {
            const std::lock_guard<std::mutex> guard (sizesLock);
            covered = ! sizesSynced.empty() && sizesSynced.back() == whole;
        }

        if (! covered)
            std::this_thread::yield();
    }

    EXPECT_TRUE (covered) << "the last lines were never synced";
    // Cleared here, before this test's locals go out of scope, since the hook captures them.
    Tavro::testing::setLogSyncHookForTesting ({});
}

// A hook refers to its test's locals: once replaced, no call of it may still be running.
TEST_F (LoggingTest, ReplacingTheSyncHookWaitsForACallUnderWay)
{
    Logging::getInstance()->setLogFolder (folder);

    struct State
    {
        juce::WaitableEvent entered;
        std::atomic<bool> inside { false };
    };
    const auto state = std::make_shared<State>(); // outlives the test if the hook does

    // The hook stays inside for 300 ms so that the replacement below starts while it is running.
    Tavro::testing::setLogSyncHookForTesting ([state]
    {
        state->inside = true;
        state->entered.signal();
        juce::Thread::sleep (300);
        state->inside = false;
    });

    Logging::logMessage ("to sync", LogLevel::info);
    ASSERT_TRUE (state->entered.wait (30000)) << "no sync after a line";

    // Replacing the hook must wait for the running call; inside being false afterwards shows that
    // it did.
    Tavro::testing::setLogSyncHookForTesting ({});
    EXPECT_FALSE (state->inside.load()) << "the old hook was still running";
}

TEST_F (LoggingTest, AProcessKilledRightAfterLoggingLeavesItsLastLinesInTheFile)
{
    ASSERT_TRUE (folder.createDirectory());
    std::vector<std::string> env;

    // Any inherited TAVRO_LOG_CHILD is dropped and replaced with this folder, so the child logs
    // here.
    for (auto& e : tavrotest::currentEnvironment())
        if (e.rfind ("TAVRO_LOG_CHILD=", 0) != 0)
            env.push_back (e);

    env.push_back ("TAVRO_LOG_CHILD=" + folder.getFullPathName().toStdString());
    // The child is this same executable with the same arguments; the environment variable is what
    // sends it into runAsLogChild.
    const auto result = tavrotest::runProcess (tavrotest::ownArguments(), env);

    ASSERT_TRUE (result.started);
    // The status must show death by SIGKILL; exit code 4 would mean the raise returned.
    EXPECT_TRUE (WIFSIGNALED (result.status) && WTERMSIG (result.status) == SIGKILL) << result.status;

    // A single file that holds the worker's line and ends with the main thread's line shows both
    // were on disk before the kill.
    const auto names = logFilesIn (folder);
    ASSERT_EQ (names.size(), 1);
    const auto text = folder.getChildFile (names[0]).loadFileAsString();
    EXPECT_TRUE (text.contains (": WARN - from a worker\r\n")) << text;
    EXPECT_TRUE (text.endsWith (": ERR  - last words\r\n")) << text;
}

TEST_F (LoggingTest, JuceLoggerEntryLogsAtInfo)
{
    juce::Logger* asJuceLogger = Logging::getInstance();
    asJuceLogger->writeToLog ("not through the current logger");
    EXPECT_TRUE (Logging::getInstance()->getEntries().isEmpty()); // never installed as JUCE's logger

    // Casting back calls Logging's one-argument logMessage directly, which records the text at
    // info level.
    static_cast<Logging*> (asJuceLogger)->logMessage (juce::String ("direct"));
    const auto entries = Logging::getInstance()->getEntries();
    ASSERT_EQ (entries.size(), 1);
    EXPECT_EQ (entries[0].level, LogLevel::info);
}

// ---------------------------------------------------------------------------------------------------
// The log folder

TEST_F (LoggingTest, PruningKeepsFourOfOurOwnFilesAndTouchesNothingElse)
{
    for (const auto* name : olderNames)
        makeFile (folder.getChildFile (name), name);

    // The files that must survive are one in a subfolder, one with a foreign name, and one outside
    // the folder. The outside file is reached through a link whose name sorts oldest of all.
    const auto inSubfolder = makeFile (folder.getChildFile ("old/20230101T000000.000Z.txt"), "sub");
    const auto notes = makeFile (folder.getChildFile ("notes.txt"), "notes");
    const auto outside = makeFile (folder.getSiblingFile ("precious.txt"), "precious");
    const auto link = folder.getChildFile ("20200101T000000.000Z.txt"); // the oldest name of all
    ASSERT_EQ (symlink (outside.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    // Pruning keeps four log files including the new one, so the newest three of the seven older
    // names stay. The subfolder, notes.txt, the link and its target are all untouched.
    Logging::getInstance()->setLogFolder (folder);

    EXPECT_EQ (logFilesIn (folder), juce::StringArray ({ "20240105T000000.000Z.txt", "20240106T000000.000Z.txt",
                                                         "20240107T000000.000Z.txt", "20250131T140509.250+0100.txt",
                                                         "notes.txt" }));
    EXPECT_EQ (inSubfolder.loadFileAsString(), "sub");
    EXPECT_EQ (notes.loadFileAsString(), "notes");
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (outside.loadFileAsString(), "precious");
}

TEST_F (LoggingTest, AFreshFolderGetsItsFirstFile)
{
    // A folder that does not exist yet is created, nested levels included.
    Logging::getInstance()->setLogFolder (folder.getChildFile ("new/log"));
    EXPECT_EQ (logFilesIn (folder.getChildFile ("new/log")).size(), 1);

    // A second start in the same folder keeps the first file.
    setClock (fixedUtcMillis + 1000, 3600);
    Logging::getInstance()->setLogFolder (folder.getChildFile ("new/log"));
    EXPECT_EQ (logFilesIn (folder.getChildFile ("new/log")).size(), 2);
}

// A start reads its stored files before the log folder is known: what it logged then, a damaged
// stored file's line among it, is at the top of the file, in order and once; so is what was logged
// while no file was open, in the next file.
TEST_F (LoggingTest, LinesLoggedBeforeTheFileOpensAreAtItsTop)
{
    const auto settings = folder.getChildFile ("data/settings.json");
    // The cut-off settings text makes JsonFile log an error while no folder is set.
    makeFile (settings, "{ \"autoupdate\": fal");

    auto* log = Logging::getInstance();
    Logging::logMessage ("first of the start", LogLevel::info);
    Tavro::JsonFile json (settings);
    Logging::logMessage ("last before the file", LogLevel::warning);

    log->setLogFolder (folder);
    Logging::logMessage ("in the file", LogLevel::info);

    // Four lines in order: the two messages around the load with the load's error between them,
    // then the line logged after the folder was set.
    const auto lines = juce::StringArray::fromLines (folder.getChildFile ("20250131T140509.250+0100.txt").loadFileAsString().trimEnd());
    ASSERT_EQ (lines.size(), 4) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines[0].endsWith ("INFO - first of the start")) << lines[0];
    EXPECT_TRUE (lines[1].contains ("ERR  - The stored file " + settings.getFullPathName() + " could not be read")) << lines[1];
    EXPECT_TRUE (lines[2].endsWith ("WARN - last before the file")) << lines[2];
    EXPECT_TRUE (lines[3].endsWith ("in the file")) << lines[3];

    // An empty File closes the current file. The next line waits in memory and goes into the next
    // file, whose name is one second later: 140510.250.
    log->setLogFolder (juce::File());
    Logging::logMessage ("while closed", LogLevel::info);
    setClock (fixedUtcMillis + 1000, 3600);
    log->setLogFolder (folder);

    const auto next = juce::StringArray::fromLines (folder.getChildFile ("20250131T140510.250+0100.txt").loadFileAsString().trimEnd());
    ASSERT_EQ (next.size(), 1) << next.joinIntoString ("\n");
    EXPECT_TRUE (next[0].endsWith ("while closed"));
}

TEST_F (LoggingTest, NoFolderClosesTheFile)
{
    auto* log = Logging::getInstance();
    log->setLogFolder (folder);
    Logging::logMessage ("in the file", LogLevel::info);
    log->setLogFolder (juce::File());
    Logging::logMessage ("in memory only", LogLevel::info);

    const auto file = folder.getChildFile ("20250131T140509.250+0100.txt");
    EXPECT_TRUE (file.loadFileAsString().contains ("in the file"));
    EXPECT_FALSE (file.loadFileAsString().contains ("in memory only"));

    const auto support = log->getSupportInfo();
    EXPECT_TRUE (support.contains ("in memory only"));
    // With no folder, no older files are read, so the separator appears only once, after the
    // header.
    EXPECT_EQ (support.indexOf (Tavro::logSeparator()), support.lastIndexOf (Tavro::logSeparator())); // header only
}

TEST_F (LoggingTest, SupportInfoHoldsHeaderOlderFilesOldestFirstThenEntries)
{
    // Three older files plus the new one stay within the four that pruning keeps, so all three are
    // still there.
    for (int i = 4; i < 7; ++i)
        makeFile (folder.getChildFile (olderNames[i]), juce::String ("older ") + juce::String (i) + "\r\n");

    auto* log = Logging::getInstance();
    log->creator = "Tavro Pellar 3.1.2";
    Logging::logMessage ("before the folder", LogLevel::info);
    log->setLogFolder (folder);
    Logging::logMessage ("after the folder", LogLevel::warning);

    const auto sep = Tavro::logSeparator();
    const auto support = log->getSupportInfo();
    const auto header = log->getSystemInfo();

    // A creator, when set, puts its line before Location.
    ASSERT_TRUE (support.startsWith ("Creator:   Tavro Pellar 3.1.2\r\nLocation:  "));
    const auto older = support.fromFirstOccurrenceOf (sep, false, false);
    // The older files follow the header oldest first, each followed by a separator. Then come the
    // in-memory entries from before and after the folder was set; the current file itself is not
    // read again.
    EXPECT_TRUE (older.startsWith ("older 4\r\n" + sep + "older 5\r\n" + sep + "older 6\r\n" + sep));
    EXPECT_TRUE (support.endsWith ("14:05:09: INFO - before the folder\r\n14:05:09: WARN - after the folder\r\n"));
    EXPECT_EQ (support.indexOf ("after the folder"), support.lastIndexOf ("after the folder")); // current file not read
    EXPECT_EQ (log->readOldLogFiles(), "older 4\r\n" + sep + "older 5\r\n" + sep + "older 6\r\n" + sep);
}

// ---------------------------------------------------------------------------------------------------
// Memory, threads and the instance

TEST_F (LoggingTest, MemoryKeepsTheNewestEntries)
{
    Logging::getInstance(); // after an earlier test's deletion, log calls alone build no logger
    // Logging maxEntries + 5 lines drops the five oldest, 0 to 4, so the first kept entry is 5 and
    // the last is maxEntries + 4.
    for (int i = 0; i < Logging::maxEntries + 5; ++i)
        Logging::logMessage (juce::String (i), LogLevel::debug);

    const auto entries = Logging::getInstance()->getEntries();
    ASSERT_EQ (entries.size(), Logging::maxEntries);
    EXPECT_EQ (entries.getFirst().text, "5");
    EXPECT_EQ (entries.getLast().text, juce::String (Logging::maxEntries + 4));
}

TEST_F (LoggingTest, ThreadsNeverInterleaveLines)
{
    Logging::getInstance()->setLogFolder (folder);
    // Four threads log 200 long lines each. Every line must come out whole, and memory must hold
    // all 800.
    constexpr int threads = 4, perThread = 200;
    std::vector<std::thread> workers;

    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([t]
        {
            for (int i = 0; i < perThread; ++i)
                Logging::logMessage ("thread " + juce::String (t) + " line " + juce::String (i) + " "
                                         + juce::String::repeatedString ("x", 300),
                                     LogLevel::info);
        });

    for (auto& w : workers)
        w.join();

    auto lines = juce::StringArray::fromLines (folder.getChildFile (logFilesIn (folder)[0]).loadFileAsString());
    lines.removeEmptyStrings();
    ASSERT_EQ (lines.size(), threads * perThread);

    for (const auto& line : lines)
        EXPECT_TRUE (line.startsWith ("14:05:09: INFO - thread ") && line.endsWith (juce::String::repeatedString ("x", 300)));

    EXPECT_EQ (Logging::getInstance()->getEntries().size(), threads * perThread);
}

TEST_F (LoggingTest, LoggingFromInsideConstructionGoesToStandardError)
{
    // The hook runs inside the constructor. Its log call cannot reach the half-built logger, so it
    // goes to standard error, is not kept as an entry, and builds no second instance.
    Tavro::testing::setLoggingConstructionHookForTesting ([] { Logging::logMessage ("while building", LogLevel::error); });

    ::testing::internal::CaptureStderr();
    auto* log = Logging::getInstance();
    const auto err = ::testing::internal::GetCapturedStderr();

    ASSERT_NE (log, nullptr);
    EXPECT_NE (err.find ("14:05:09: ERR  - while building"), std::string::npos) << err;
    EXPECT_TRUE (log->getEntries().isEmpty());
    EXPECT_EQ (Logging::getInstance(), log);
}

TEST_F (LoggingTest, DeleteInstanceGivesAFreshLoggerLater)
{
    // The second deletion has nothing to delete, and the next getInstance builds a logger without
    // the first line.
    Logging::logMessage ("first life", LogLevel::info);
    Logging::deleteInstance();
    Logging::deleteInstance(); // twice is harmless

    EXPECT_TRUE (Logging::getInstance()->getEntries().isEmpty());
}

TEST_F (LoggingTest, DeletionWaitsForALogCallUnderWayAndLaterCallsGoToStandardError)
{
    Logging::getInstance()->setLogFolder (folder);

    // holding means the writer is inside the logger, release lets it go on, and detached means the
    // deletion has cut off new callers.
    juce::WaitableEvent holding, release, detached;
    std::atomic<bool> first { true }, deleted { false };

    // The first log call stops while it holds the logger; the deletion reports once the logger is out of reach.
    Tavro::testing::setLoggingLifetimeHooksForTesting ([&]
    {
        if (first.exchange (false))
        {
            holding.signal();
            release.wait();
        }
    },
    [&] { detached.signal(); });

    std::thread writer ([] { Logging::logMessage ("under way", LogLevel::info); });
    holding.wait();

    std::thread deleter ([&]
    {
        Logging::deleteInstance();
        deleted = true;
    });
    detached.wait();

    // Deletion has begun: a new call neither waits for it nor reaches the logger, and the logger
    // stays alive for the call that holds it.
    Logging::logMessage ("while deleting", LogLevel::warning);
    // The deletion still waits for the held call, so it has not finished yet.
    EXPECT_FALSE (deleted);

    release.signal();
    writer.join();
    deleter.join();
    EXPECT_TRUE (deleted);

    // The held call reached the file; the call made during the deletion did not.
    const auto written = folder.getChildFile (logFilesIn (folder)[0]).loadFileAsString();
    EXPECT_TRUE (written.contains ("INFO - under way")) << written;
    EXPECT_FALSE (written.contains ("while deleting")) << written;

    // After the deletion a call goes to standard error and builds no second logger.
    ::testing::internal::CaptureStderr();
    Logging::logMessage ("after deletion", LogLevel::error);
    const auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE (err.find ("14:05:09: ERR  - after deletion"), std::string::npos) << err;

    Tavro::testing::setLoggingLifetimeHooksForTesting ({}, {});
    EXPECT_TRUE (Logging::getInstance()->getEntries().isEmpty());
}

namespace
{
// Stands in for the log window. It counts refreshes, records the entry count seen at the last
// refresh, and marks its own deletion. Its destructor logs while the logger is being deleted.
struct FakeWindow : Logging::Window
{
    FakeWindow (std::atomic<int>& r, std::atomic<bool>& d) : refreshes (r), deleted (d) {}

    ~FakeWindow() override
    {
        deleted = true;
        Logging::logMessage ("window closing", LogLevel::info); // must not build a new logger
    }

    void refresh() override
    {
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
        ++refreshes;
        lastCount = Logging::getInstance()->getEntries().size();
    }

    std::atomic<int>& refreshes;
    std::atomic<bool>& deleted;
    int lastCount = 0;
};
} // namespace

TEST_F (LoggingTest, WindowIsRefreshedOnTheMessageThreadAndDeletedWithTheLogger)
{
    // The GUI initialiser provides a message thread for refreshes to be posted to.
    juce::ScopedJuceInitialiser_GUI gui;
    std::atomic<int> refreshes { 0 };
    std::atomic<bool> deleted { false };

    auto* log = Logging::getInstance();
    EXPECT_EQ (log->getWindowIfOpen(), nullptr);
    auto window = std::make_unique<FakeWindow> (refreshes, deleted);
    auto* fake = window.get();
    log->setWindow (std::move (window));
    EXPECT_EQ (log->getWindowIfOpen(), fake);

    std::thread worker ([] {
        for (int i = 0; i < 50; ++i)
            Logging::logMessage ("from a worker", LogLevel::info);
    });
    worker.join();

    // Pumps the message loop until a refresh has seen all 50 entries.
    tavrotest::pumpUntil ([&] { return fake->lastCount >= 50; });

    EXPECT_GE (refreshes.load(), 1);
    // Fifty lines give fewer than fifty refreshes, so pending refreshes are merged.
    EXPECT_LT (refreshes.load(), 50); // coalesced
    EXPECT_EQ (fake->lastCount, 50);

    ::testing::internal::CaptureStderr();
    // Deleting the logger deletes the window, and the window's closing log call ends up on
    // standard error.
    Logging::deleteInstance();
    const auto err = ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE (deleted);
    EXPECT_NE (err.find ("window closing"), std::string::npos);
    EXPECT_TRUE (Logging::getInstance()->getEntries().isEmpty());
}

// ---------------------------------------------------------------------------------------------------
// The system-information header

TEST (LogHeader, Layout)
{
    // Labels are padded to eleven characters, and the groups are split by blank lines. The device
    // is trimmed, admin shows as Yes or No, and cores as physical / logical. The header ends with
    // 78 dashes and a blank line.
    Tavro::SystemFacts f;
    f.location = "/opt/pellar/pellar";
    f.timestamp = "31 Jan 2025 14:05:09";
    f.computer = "box";
    f.os = "Linux";
    f.device = " Maker Model ";
    f.admin = true;
    f.cpuVendor = "Vendor";
    f.cpuModel = "Model 9";
    f.cpuMHz = 3200;
    f.physicalCores = 4;
    f.logicalCores = 8;
    f.memoryMB = 16000;

    EXPECT_EQ (Tavro::formatSystemInfo (f),
               "Location:  /opt/pellar/pellar\r\n"
               "Timestamp: 31 Jan 2025 14:05:09\r\n"
               "\r\n"
               "Computer:  box\r\n"
               "OS:        Linux\r\n"
               "Device:    Maker Model\r\n"
               "Admin:     Yes\r\n"
               "\r\n"
               "CPU:       Vendor Model 9 3200 MHz\r\n"
               "Cores:     4 / 8\r\n"
               "Memory:    16 GB\r\n"
               + juce::String::repeatedString ("-", 78) + "\r\n\r\n");

    f.creator = "Tavro Pellar 3.1.2";
    f.admin = false;
    // Each display is shown as its size times its scale: 1920 x 1080 at 1.25 gives 2400 x 1350 @
    // 125%, and 1280 x 720 at 1.5 gives 1920 x 1080 @ 150%.
    f.displays.add ({ { 0, 0, 1920, 1080 }, 1.25 });
    f.displays.add ({ { 1920, 0, 1280, 720 }, 1.5 });
    const auto text = Tavro::formatSystemInfo (f);

    EXPECT_TRUE (text.startsWith ("Creator:   Tavro Pellar 3.1.2\r\nLocation:  "));
    EXPECT_TRUE (text.contains ("Admin:     No\r\n"));
    EXPECT_TRUE (text.contains ("Memory:    16 GB\r\nDisplay:   2400 x 1350 @ 125%\r\nDisplay:   1920 x 1080 @ 150%\r\n---"));
}

TEST (LogHeader, MemoryRoundsToNearestEven)
{
    struct Case { int mb; const char* gb; };

    // Megabytes are divided by 1024 and rounded half to even. 2560 is 2.5 and gives 2, 3584 is 3.5
    // and gives 4, and 16000 is about 15.6 and gives 16. 1535 and 1537 fall just either side of
    // 1.5.
    for (const auto& c : { Case { 16000, "16" }, Case { 8000, "8" }, Case { 2560, "2" }, Case { 3584, "4" },
                           Case { 1535, "1" }, Case { 1537, "2" }, Case { 0, "0" } })
    {
        Tavro::SystemFacts f;
        f.memoryMB = c.mb;
        EXPECT_TRUE (Tavro::formatSystemInfo (f).contains (juce::String ("Memory:    ") + c.gb + " GB\r\n")) << c.mb;
    }
}

TEST_F (LoggingTest, HeaderOfThisMachine)
{
    const auto text = Logging::getInstance()->getSystemInfo();

    // Location is this executable's path, the timestamp follows the fixed clock, and Admin matches
    // whether the effective user id is root.
    EXPECT_TRUE (text.startsWith ("Location:  " + juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName() + "\r\n"));
    EXPECT_TRUE (text.contains ("Timestamp: 31 Jan 2025 "));
    EXPECT_TRUE (text.contains (geteuid() == 0 ? "\r\nAdmin:     Yes\r\n" : "\r\nAdmin:     No\r\n"));
    EXPECT_FALSE (text.contains ("Display:")); // no message loop, no display list
    EXPECT_TRUE (text.endsWith (" GB\r\n" + Tavro::logSeparator()));
}
