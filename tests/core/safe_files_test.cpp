// The safe file operations: the streaming atomic writer (crashes, restart, abort, the time a file
// appears with, temporaries left by killed writers), moves and copies (across file systems through the
// copy seam, links as links, destinations inside their source), link-safe deletion, the policies for
// an existing target, and a full disk told apart from a refusal.
#include <core/SafeFiles.h>
#include <core/JsonFile.h>

#include <gtest/gtest.h>

#include "support/Files.h"
#include "support/TestEnvironment.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using Tavro::AtomicFileWriter;
using Tavro::ExistingTarget;
using Tavro::FileError;

// Fixture for the safe-file tests: each test works in its own freshly made folder under the test
// home, and every file-operation hook a test installs is cleared when it ends.
class SafeFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Static across tests, so tests in one process get "safe-1", "safe-2" and so on, and never
        // share a folder.
        static int counter = 0;
        folder = juce::File (juce::String (tavrotest::homeFolder())).getChildFile ("safe-" + juce::String (++counter));
        // A folder of the same name left by an earlier run is cleared first, so stale files or
        // temporaries cannot satisfy or fail the checks.
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory());
    }

    // Setting empty hooks undoes any sweepClock, moveAlwaysCopies or beforeCommitRename a test
    // installed, so the next test sees default behaviour.
    void TearDown() override { Tavro::testing::setSafeFileHooksForTesting ({}); }

    // Creates any missing parent folders, then writes the text; every test that needs a plain file
    // starts from here.
    juce::File make (const juce::String& path, const juce::String& text = "data") const
    {
        auto f = folder.getChildFile (path);
        f.getParentDirectory().createDirectory();
        f.replaceWithText (text);
        return f;
    }

    // Makes a symbolic link whose stored text is used as given; a relative text such as
    // "../a/one.txt" is resolved from the folder holding the link.
    static void link (const juce::String& text, const juce::File& at)
    {
        at.getParentDirectory().createDirectory();
        ASSERT_EQ (::symlink (text.toRawUTF8(), at.getFullPathName().toRawUTF8()), 0);
    }

    // Hidden temporaries of our writers (".~name.xxxxxxxx") in a folder.
    static juce::StringArray temporaries (const juce::File& in)
    {
        // Names starting with ".~" are collected whatever follows, so both writer temporaries and
        // hand-made look-alikes are counted.
        juce::StringArray names;
        // With an error code, a missing or unreadable folder ends the loop and yields an empty
        // list instead of throwing.
        std::error_code ec;

        // rfind from position 0 matches only at the start, making it a prefix test.
        for (auto& entry : std::filesystem::directory_iterator (in.getFullPathName().toStdString(), ec))
            if (entry.path().filename().string().rfind (".~", 0) == 0)
                names.add (entry.path().filename().string());

        // Sorted so a result can be compared with an expected StringArray regardless of directory
        // order.
        names.sort (false);
        return names;
    }

    static juce::String linkText (const juce::File& f)
    {
        // readlink does not add a terminator, so only the returned count of bytes is turned into a
        // string.
        char text[4096];
        const auto n = ::readlink (f.getFullPathName().toRawUTF8(), text, sizeof (text));
        // A failure (-1) or a zero-length result both give an empty string.
        return n > 0 ? juce::String::fromUTF8 (text, (int) n) : juce::String();
    }

    juce::File folder;
};

// Runs fn in a child process; its exit code, or 128 + the signal.
int inChild (const std::function<int()>& fn)
{
    // fork duplicates the process, so anything the child changes (limits, user, signals) stays in
    // the child.
    const pid_t pid = ::fork();

    // In the child fn's result becomes the exit code; _exit skips atexit handlers and static
    // destructors, so the child's copy of the test state never runs teardown.
    if (pid == 0)
        ::_exit (fn());

    // Only the parent reaches here; waitpid blocks until that one child ends.
    int status = 0;
    ::waitpid (pid, &status, 0);
    // A normal exit gives its code, e.g. 0 or 23; a death by signal gives 128 plus its number,
    // e.g. SIGKILL (9) gives 137.
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}

// Runs fn in a child that writes one byte to a pipe at the point it wants to be killed, and kills it
// then. fn gets the descriptor to write to.
void killAtSignal (const std::function<void (int)>& fn)
{
    // fds[0] is the read end kept by the parent, fds[1] the write end passed to fn in the child.
    int fds[2];
    ASSERT_EQ (::pipe (fds), 0);
    // The child never returns from this branch: if fn comes back it pauses until killed, so the
    // kill is always what ends it.
    const pid_t pid = ::fork();

    if (pid == 0)
    {
        ::close (fds[0]);
        // fn decides the moment of death by writing its byte; everything it has done up to that
        // write has happened before the kill.
        fn (fds[1]);
        // Waiting here keeps the child alive, with fn's objects still in scope, until the parent's
        // SIGKILL arrives.
        for (;;)
            ::pause();
    }

    ::close (fds[1]);
    // The parent closed its own write end first, so if the child dies without writing, read sees
    // end of file and returns 0 instead of waiting forever.
    char byte = 0;
    // One byte read means the child reached its chosen point; the kill follows immediately.
    EXPECT_EQ (::read (fds[0], &byte, 1), 1);
    ::kill (pid, SIGKILL);
    // Reaping the child leaves no zombie and makes its death complete before the test looks at the
    // files.
    int status = 0;
    ::waitpid (pid, &status, 0);
    ::close (fds[0]);
}

// Sends the one-byte go-ahead that killAtSignal waits for.
void signalParent (int fd)
{
    // The value of the byte does not matter, only that one arrives.
    const char byte = 1;
    // The write's result is ignored; a failed write shows up in the parent as a read of 0.
    [[maybe_unused]] auto n = ::write (fd, &byte, 1);
}

// 1 << 20 repeats, i.e. 1,048,576 single-byte characters: large enough that a write takes
// measurable time and far beyond the 4096-byte file size limit used below.
juce::String bigText (char c) { return juce::String::repeatedString (juce::String::charToString (c), 1 << 20); }

// lstat reads the link itself when given one, never its target.
juce::int64 mtimeMs (const juce::File& f)
{
    // Zero-initialised, so a failed lstat yields 0.
    struct stat st {};
    ::lstat (f.getFullPathName().toRawUTF8(), &st);
    // Seconds times 1000 plus nanoseconds truncated to milliseconds, e.g. 5 s and 999,999,999 ns
    // give 5999.
    return (juce::int64) st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Returns 0 when the path cannot be examined; used to show the committed target is the very file
// that was the temporary.
ino_t inodeOf (const juce::File& f)
{
    struct stat st {};
    // lstat, so a link's own inode is reported, not its target's.
    return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0 ? st.st_ino : 0;
}
} // namespace

//==============================================================================
// The writer

TEST_F (SafeFilesTest, KilledWritersLeaveOldOrNewAndTheNextSaveRemovesTheirTemporaries)
{
    // The target starts as 1 MiB of 'o', so a mix of old and new, or a truncated file, is easy to
    // spot.
    const auto target = make ("settings.json", bigText ('o'));
    // Two full-size contents of the same length, alternated by the saver below.
    const auto a = bigText ('a'), b = bigText ('b');

    // What a killed writer left counts as old at once (a fresh one may be someone's and stays).
    Tavro::testing::SafeFileHooks hooks;
    // The writers' sweep sees a clock two days (2 × 86400 s) ahead, so every temporary already
    // left counts as stale.
    hooks.sweepClock = [] { return ::time (nullptr) + 2 * 86400; };
    // Set in the parent before forking, so each child inherits the shifted clock.
    Tavro::testing::setSafeFileHooksForTesting (hooks);

    // Killed at fixed points: after the open, half way, with everything written but not committed.
    for (int point = 0; point < 3; ++point)
        killAtSignal ([&] (int fd)
        {
            // Points: 0 killed right after open, 1 after half the bytes (524,288), 2 after all
            // bytes but before commit.
            AtomicFileWriter writer;

            // If open fails the child exits with 3 without signalling; the parent's read then gets
            // 0 and the EXPECT fails.
            if (! writer.open (target))
                ::_exit (3);

            // Copied into a std::string so a raw byte pointer and size can be written.
            const auto bytes = a.toStdString();

            // Point 0 writes nothing; point 1 writes half; point 2 writes everything.
            if (point >= 1)
                writer.write (bytes.data(), point == 1 ? bytes.size() / 2 : bytes.size());

            // After this byte the parent kills the child, with the writer neither committed nor
            // destroyed.
            signalParent (fd);

            // The writer's destructor never runs, so its temporary is left behind as a killed
            // process would leave it.
            for (;;) // killed here, the writer alive
                ::pause();
        });

    // Three kills but only one temporary: each later open swept the stale ones before it, and only
    // the last killed writer's remains.
    EXPECT_EQ (temporaries (folder).size(), 1) << "each killed writer left its temporary, and each open removed the earlier ones";

    // A saver killed at arbitrary moments of its loop of saves.
    for (int round = 0; round < 30; ++round)
        killAtSignal ([&] (int fd)
        {
            // An endless loop of saves alternating a (even i) and b (odd i); the kill arrives
            // during some later save at an unpredictable point.
            for (int i = 0;; ++i)
            {
                // Each save must leave the whole of a or the whole of b at the target, whichever
                // moment the kill lands on.
                writeFileInPlace (target, i % 2 == 0 ? a : b);

                // The signal goes out after save 0, 1 or 2 depending on the round, e.g. round 7
                // signals after save 1, varying where the kill interrupts.
                if (i == round % 3)
                    signalParent (fd);
            }
        });

    // Read after all 30 kills, once no saver remains.
    const auto content = target.loadFileAsString();
    // Either full content is accepted; anything else, including a mix of both, is reported with
    // its length.
    EXPECT_TRUE (content == a || content == b) << "never torn: " << content.length() << " characters";

    // A save in this process, still with the clock two days ahead, sweeps every temporary the
    // killed savers left.
    ASSERT_TRUE (writeFileInPlace (target, juce::String ("{}")));
    EXPECT_EQ (target.loadFileAsString(), "{}");
    // Both the killed writers' and the killed savers' temporaries must be gone after this one
    // save.
    EXPECT_EQ (temporaries (folder), juce::StringArray()) << "the save removed every stale temporary";
}

TEST_F (SafeFilesTest, ASaveNeverDisturbsALiveWriterOfTheSameFile)
{
    // The target holds "old" before any writer touches it.
    const auto target = make ("state.json", "old");

    // This writer stays open and uncommitted during the other save, its temporary holding "live".
    AtomicFileWriter live;
    ASSERT_TRUE (live.open (target));
    ASSERT_TRUE (live.write ("live", 4));

    // A temporary being made right now by a writer without unnamed files: mode 0, not yet locked.
    const auto making = folder.getChildFile (".~state.json.0badc0de");
    // Created now, so its age is the current time; no sweepClock hook is set in this test, so it
    // is young by the real clock.
    ASSERT_TRUE (making.replaceWithText (""));
    ::chmod (making.getFullPathName().toRawUTF8(), 0);

    // Another process saves the same file meanwhile.
    EXPECT_EQ (inChild ([&] { return writeFileInPlace (target, juce::String ("other")) ? 0 : 1; }), 0);
    // The other process's save is complete and visible before the live writer commits.
    EXPECT_EQ (target.loadFileAsString(), "other");
    EXPECT_TRUE (live.getTemporaryFile().existsAsFile()) << "the live writer's temporary stays";
    // The fresh, mode-0 look-alike must survive the other process's sweep as well.
    EXPECT_TRUE (making.exists()) << "so does one being made";

    // Committed after the other save, the live writer's content replaces "other"; the last commit
    // wins.
    ASSERT_TRUE (live.commit());
    EXPECT_EQ (target.loadFileAsString(), "live");
    // The look-alike was never the writers' to remove, so the test deletes it by hand before the
    // final check.
    making.deleteFile();
    // The live commit consumed its own temporary, so none remain.
    EXPECT_EQ (temporaries (folder), juce::StringArray());
}

// Writers on several threads at once (a download's workers, a settings save beside them) each draw their
// own temporary names; under ThreadSanitizer a shared, unguarded generator fails this.
TEST_F (SafeFilesTest, WritersOnManyThreadsAtOnceEachLandTheirFile)
{
    // 6 threads each writing 40 files: 240 files, all in the same folder at once.
    constexpr int threads = 6, filesEach = 40;
    std::atomic<int> failures { 0 };
    // Threads start as soon as they are placed here and are joined below before any check.
    std::vector<std::thread> writers;

    for (int t = 0; t < threads; ++t)
        writers.emplace_back ([&, t]
        {
            for (int i = 0; i < filesEach; ++i)
            {
                // Each file's content equals its own name, e.g. "t3-17" in t3-17.txt, so a file
                // carrying another's bytes is detectable.
                const auto text = "t" + juce::String (t) + "-" + juce::String (i);
                AtomicFileWriter writer;
                AtomicFileWriter::Options options;
                // The writes skip syncing; the check is of temporary naming under concurrency, not
                // durability.
                options.sync = false;

                // The || chain stops at the first failing step, so a file counts as at most one
                // failure.
                if (! writer.open (folder.getChildFile (text + ".txt"), options)
                    || ! writer.write (text.toRawUTF8(), text.getNumBytesAsUTF8()) || ! writer.commit())
                    ++failures;
            }
        });

    // Joining all threads before checking makes every write finished and visible.
    for (auto& w : writers)
        w.join();

    // The failure count is atomic, so concurrent increments are not lost.
    EXPECT_EQ (failures.load(), 0);

    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < filesEach; ++i)
        {
            const auto text = "t" + juce::String (t) + "-" + juce::String (i);
            // Each file is checked by name: content "t3-17" must be found exactly in t3-17.txt.
            EXPECT_EQ (folder.getChildFile (text + ".txt").loadFileAsString(), text);
        }

    // 240 commits must have renamed away all 240 temporaries.
    EXPECT_EQ (temporaries (folder), juce::StringArray());
}

TEST_F (SafeFilesTest, RestartAndAbortLeaveNoTemporary)
{
    // The target holds "old" until the first writer commits.
    const auto target = make ("content.bin", "old");

    {
        AtomicFileWriter writer;
        // The options are given in the order of the Options fields, with the replace policy first.
        ASSERT_TRUE (writer.open (target, { ExistingTarget::replace, false, true }));
        ASSERT_TRUE (writer.write ("an error page", 13));
        // Restart throws away what was written ("an error page") but keeps the writer open on the
        // same target.
        ASSERT_TRUE (writer.restart());
        // After restart the count starts again from zero.
        EXPECT_EQ (writer.getBytesWritten(), 0);
        ASSERT_TRUE (writer.write ("body", 4));
        // Only "body", written after the restart, ends up in the target.
        ASSERT_TRUE (writer.commit());
        // Commit closes the writer, so it can no longer be written to or committed.
        EXPECT_FALSE (writer.isOpen());
    }

    EXPECT_EQ (target.loadFileAsString(), "body");

    {
        AtomicFileWriter writer;
        ASSERT_TRUE (writer.open (target));
        ASSERT_TRUE (writer.write ("partial", 7));
        // The temporary's name is taken before abort, so its removal can be checked.
        const auto temp = writer.getTemporaryFile();
        EXPECT_TRUE (temp.existsAsFile());
        // Abort deletes the temporary and leaves the target as it was ("body").
        writer.abort();
        EXPECT_FALSE (temp.exists());
        // With its temporary gone, a commit after abort has nothing to rename and fails.
        EXPECT_FALSE (writer.commit()) << "nothing left to commit";
    }

    {
        // Leaving this scope destroys the writer without a commit, which must discard its
        // temporary.
        AtomicFileWriter writer; // dropped uncommitted
        ASSERT_TRUE (writer.open (folder.getChildFile ("never.bin")));
        ASSERT_TRUE (writer.write ("x", 1));
    }

    // Neither the abort nor the dropped writer touched the committed content.
    EXPECT_EQ (target.loadFileAsString(), "body");
    // A target that did not exist before a dropped write must not appear.
    EXPECT_FALSE (folder.getChildFile ("never.bin").exists());
    // Restart, abort and destruction each leave no temporary behind.
    EXPECT_EQ (temporaries (folder), juce::StringArray());
}

TEST_F (SafeFilesTest, AFileAppearsWithItsModificationTimeAlreadySet)
{
    // The target exists with "old", so the commit replaces it.
    const auto target = make ("sample.vxs", "old");
    // Built with useLocalTime false and 0 milliseconds, so the comparison in milliseconds is
    // exact.
    const juce::Time wanted (2021, 4, 3, 10, 20, 30, 0, false);
    juce::int64 tempTimeAtRename = 0;
    ino_t tempInode = 0;
    juce::String targetAtRename;

    Tavro::testing::SafeFileHooks hooks;
    // Runs just before the commit's rename, while the temporary still has its temporary name.
    hooks.beforeCommitRename = [&] (const juce::File& temp)
    {
        // The temporary's time at this moment shows whether the time was set before the file
        // became visible.
        tempTimeAtRename = mtimeMs (temp);
        // Recorded so the target's inode can be compared after commit: equal inodes mean the
        // temporary was renamed, not copied.
        tempInode = inodeOf (temp);
        // What a reader would see at the target's name right before the rename.
        targetAtRename = target.loadFileAsString();
    };
    Tavro::testing::setSafeFileHooksForTesting (hooks);

    AtomicFileWriter writer;
    ASSERT_TRUE (writer.open (target, { ExistingTarget::replace, false, true }));
    ASSERT_TRUE (writer.write ("new", 3));
    // commit with a time sets that modification time on the file it puts in place.
    ASSERT_TRUE (writer.commit (wanted));

    // "old" still at the target proves the hook ran before the new content appeared.
    EXPECT_EQ (targetAtRename, "old") << "the hook ran before the rename";
    EXPECT_EQ (tempTimeAtRename, wanted.toMilliseconds()) << "the time was set before the file appeared";
    // Same inode: the file that carried the time is the one now at the target.
    EXPECT_EQ (inodeOf (target), tempInode);
    // The wanted time survives the rename.
    EXPECT_EQ (mtimeMs (target), wanted.toMilliseconds());
    EXPECT_EQ (target.loadFileAsString(), "new");
}

// A new file gets the mode any file made under the process's umask gets and a replacement keeps the
// old file's mode, synced or not, from the moment the temporary has its name.
TEST_F (SafeFilesTest, ANewFileTakesTheUmasksModeAndAReplacementKeepsTheOldOne)
{
    // One row per umask and previous file mode.
    struct Case
    {
        mode_t mask;
        mode_t oldMode;     // 0: no file there before
        // The mode both the temporary and the committed file must have.
        mode_t expected;
    };

    // A new file gets 0666 with the mask's bits cleared, e.g. mask 022 gives 0644 and 027 gives
    // 0640; a replacement keeps the old mode whatever the mask, e.g. 0755 stays 0755 under 022.
    const Case cases[] = {
        { 022, 0, 0644 },
        { 077, 0, 0600 },
        { 002, 0, 0664 },
        { 000, 0, 0666 },
        { 027, 0, 0640 },
        { 022, 0600, 0600 },
        { 077, 0644, 0644 },
        { 000, 0640, 0640 },
        { 022, 0755, 0755 },
    };

    // The previous mask is kept for restoring at the end; 022 is the baseline between cases.
    const auto savedMask = ::umask (022);
    // Runs on over both passes, so the 18 runs use mode-0.bin to mode-17.bin and never reuse a
    // file.
    int index = 0;

    // Every case runs unsynced then synced.
    for (const bool sync : { false, true })
    {
        for (const auto& c : cases)
        {
            // The trace names the case index and pass so a failure can be traced to its row.
            SCOPED_TRACE ("case " + std::to_string (index) + (sync ? " synced" : ""));
            const auto target = folder.getChildFile ("mode-" + juce::String (index++) + ".bin");

            // Cases with oldMode 0 leave no file, making the write a new file.
            if (c.oldMode != 0)
            {
                // replaceWithText creates the file under the baseline mask, so its mode is then
                // set explicitly.
                ASSERT_TRUE (target.replaceWithText ("old"));
                // chmod is not affected by the umask, so the old file gets exactly oldMode.
                ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), c.oldMode), 0);
            }

            ::umask (c.mask);
            AtomicFileWriter writer;
            AtomicFileWriter::Options options;
            options.sync = sync;
            const auto opened = writer.open (target, options);
            ::umask (022);
            // describe() gives the failure's text in the message.
            ASSERT_TRUE (opened) << opened.describe();
            ASSERT_TRUE (writer.write ("new", 3));

            // lstat on the temporary checks it as it is, before commit.
            struct stat temp {};
            ASSERT_EQ (::lstat (writer.getTemporaryFile().getFullPathName().toRawUTF8(), &temp), 0);
            // Only permission bits are compared (& 07777); the file type bits are masked away.
            EXPECT_EQ (temp.st_mode & 07777, c.expected) << "the named temporary has its mode already";

            // The commit must keep the mode the temporary already had.
            ASSERT_TRUE (writer.commit());
            struct stat st {};
            ASSERT_EQ (::lstat (target.getFullPathName().toRawUTF8(), &st), 0);
            // The mode seen after the rename must equal the one seen on the temporary.
            EXPECT_EQ (st.st_mode & 07777, c.expected);
            EXPECT_EQ (target.loadFileAsString(), "new");
        }
    }

    ::umask (savedMask);
    // No temporaries remain after 18 commits.
    EXPECT_EQ (temporaries (folder), juce::StringArray());
}

TEST_F (SafeFilesTest, AFullDiskIsToldApartFromARefusal)
{
    // The target holds "old", which a failed write must not disturb.
    const auto target = make ("big.bin", "old");

    // Run in a child because the file-size limit and the signal setting apply to the whole
    // process.
    const int full = inChild ([&]
    {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // process.
        std::signal (SIGXFSZ, SIG_IGN);
        // Soft and hard limit of 4096 bytes, far below the 1 MiB written below.
        struct rlimit limit { 4096, 4096 };
        ::setrlimit (RLIMIT_FSIZE, &limit);
        // open must still succeed under the limit; a failure there returns 10.
        AtomicFileWriter writer;

        if (! writer.open (target))
            return 10;

        const auto bytes = bigText ('x').toStdString();
        // The write of 1 MiB runs into the 4096-byte limit.
        const auto r = writer.write (bytes.data(), bytes.size());
        // 0 when the result counts as a full disk; otherwise 20 plus the error's value, so the
        // parent sees which error came back.
        return r.isDiskFull() ? 0 : 20 + (int) r.error;
    });

    EXPECT_EQ (full, 0);
    // The failed write left the existing target as it was.
    EXPECT_EQ (target.loadFileAsString(), "old");

    // Only root can change to another user's ids; without root the refusal half is skipped.
    if (::geteuid() == 0)
    {
        // A folder the unprivileged user may enter but not write in.
        char templ[] = "/tmp/tavro-safe-XXXXXX";
        // mkdtemp creates a new, uniquely named folder owned by the running user; the template's
        // Xs are replaced in place.
        ASSERT_NE (::mkdtemp (templ), nullptr);
        ::chmod (templ, 0755);
        // The file does not exist; creating it would need write permission on the folder.
        const auto locked = juce::File (templ).getChildFile ("settings.json");

        const int refused = inChild ([&]
        {
            // Supplementary groups, group ids and user ids are dropped in that order, since after
            // the uid change the process may no longer change its groups; any failure exits with
            // 3.
            if (::setgroups (0, nullptr) != 0 || ::setresgid (65534, 65534, 65534) != 0 || ::setresuid (65534, 65534, 65534) != 0)
                return 3;

            AtomicFileWriter writer;
            const auto r = writer.open (locked);
            // The refusal must be told as permission, not as a full disk or another error.
            return r.error == FileError::permission ? 0 : 20 + (int) r.error;
        });

        EXPECT_EQ (refused, 0);
        // Removed by the test itself, since it is outside the fixture's folder.
        juce::File (templ).deleteRecursively();
    }
}

//==============================================================================
// Existing targets

TEST_F (SafeFilesTest, EachOperationFollowsItsPolicyForAnExistingTarget)
{
    // The three operations that can meet an existing target.
    enum Operation { write, copy, move };

    struct Case
    {
        Operation operation;
        ExistingTarget policy;
        // Whether the operation must succeed.
        bool ok;
        const char* targetAfter; // the content at the target's own name
        const char* siblingAfter; // "name (2).txt", or nullptr when it must not exist
    };

    // replace puts "new" at the target's name; keepBoth leaves "old" there and puts "new" at "file
    // (2).txt"; refuse fails with exists and changes nothing.
    const Case cases[] = {
        { write, ExistingTarget::replace, true, "new", nullptr },
        { write, ExistingTarget::keepBoth, true, "old", "new" },
        { write, ExistingTarget::refuse, false, "old", nullptr },
        { copy, ExistingTarget::replace, true, "new", nullptr },
        { copy, ExistingTarget::keepBoth, true, "old", "new" },
        { copy, ExistingTarget::refuse, false, "old", nullptr },
        { move, ExistingTarget::replace, true, "new", nullptr },
        { move, ExistingTarget::keepBoth, true, "old", "new" },
        { move, ExistingTarget::refuse, false, "old", nullptr },
    };

    // Each table is run twice: moves by rename, and moves forced through the copy path.
    for (const bool viaCopy : { false, true })
    {
        Tavro::testing::SafeFileHooks hooks;
        // Only moves are affected; writes and copies follow the same table both passes.
        hooks.moveAlwaysCopies = viaCopy;
        Tavro::testing::setSafeFileHooksForTesting (hooks);
        int index = 0;

        for (const auto& c : cases)
        {
            SCOPED_TRACE ("case " + std::to_string (index) + (viaCopy ? " via copy" : " via rename"));
            // A separate folder per pass and case, e.g. policy-r0 to policy-r8 and policy-c0 to
            // policy-c8.
            const auto dir = folder.getChildFile ("policy-" + juce::String (viaCopy ? "c" : "r") + juce::String (index++));
            const auto source = dir.getChildFile ("source/file.txt");
            const auto target = dir.getChildFile ("target/file.txt");
            source.getParentDirectory().createDirectory();
            target.getParentDirectory().createDirectory();
            // Every case starts with "new" at the source and "old" at the target.
            source.replaceWithText ("new");
            target.replaceWithText ("old");
            // Set by the operation to the name it actually used, e.g. the sibling under keepBoth.
            juce::File used;
            Tavro::FileResult r;

            if (c.operation == write)
            {
                AtomicFileWriter writer;
                // A refuse policy already fails at open, so nothing is written then.
                r = writer.open (target, { c.policy, false, true });

                if (r)
                {
                    writer.write ("new", 3);
                    r = writer.commit();
                    // The writer's target after commit is the name it used, which differs from the
                    // one asked for under keepBoth.
                    used = writer.getTarget();
                }
            }
            else if (c.operation == copy)
            {
                // Passes &used to receive the name the copy ended at.
                r = Tavro::copyTreeSafely (source, target, c.policy, &used);
            }
            else
            {
                // As the copy, but the source is removed on success.
                r = Tavro::moveSafely (source, target, c.policy, &used);
            }

            // describe() gives the failure's text in the message.
            EXPECT_EQ (r.ok(), c.ok) << r.describe();

            if (! c.ok)
            {
                // A refusal must be told as exists, not as another error.
                EXPECT_EQ (r.error, FileError::exists);
            }

            // keepBoth's sibling adds " (2)" before the extension.
            const auto sibling = target.getSiblingFile ("file (2).txt");
            EXPECT_EQ (target.loadFileAsString(), c.targetAfter);
            EXPECT_EQ (sibling.existsAsFile(), c.siblingAfter != nullptr);

            if (c.siblingAfter != nullptr)
            {
                EXPECT_EQ (sibling.loadFileAsString(), c.siblingAfter);
                // Under keepBoth the operation must report the sibling as the name used.
                EXPECT_EQ (used, sibling);
            }
            else if (c.ok)
            {
                // Otherwise a successful operation must report the target's own name.
                EXPECT_EQ (used, target);
            }

            // Write and copy always keep the source; a move removes it only when it succeeded.
            EXPECT_EQ (source.existsAsFile(), c.operation != move || ! c.ok) << "a refused move keeps its source";
            // No operation, in either pass, leaves a temporary in the target's folder.
            EXPECT_EQ (temporaries (target.getParentDirectory()), juce::StringArray());
        }
    }
}

//==============================================================================
// Moves and copies

TEST_F (SafeFilesTest, AMoveAcrossFileSystemsCopiesChecksAndOnlyThenDeletes)
{
    // Forces the move to copy and delete, as across file systems, without needing a second one.
    Tavro::testing::SafeFileHooks hooks;
    hooks.moveAlwaysCopies = true;
    bool sourceThereAtRename = false;
    // Records whether the source still exists when the copy is about to be put in place.
    hooks.beforeCommitRename = [&] (const juce::File&) { sourceThereAtRename = folder.getChildFile ("from/big.bin").existsAsFile(); };
    Tavro::testing::setSafeFileHooksForTesting (hooks);

    // A 1 MiB source, so the size limit below cuts its copy short.
    const auto source = make ("from/big.bin", bigText ('s'));
    const auto target = make ("to/big.bin", "old");
    const juce::Time when (2020, 1, 2, 3, 4, 5, 0, false);
    // The set time must arrive at the target with the move.
    source.setLastModificationTime (when);

    // A copy cut short, as by a full disk: the source stays, and the old target with it.
    const int code = inChild ([&]
    {
        // With SIGXFSZ ignored, exceeding the limit fails the copy with an error instead of
        // killing the child.
        std::signal (SIGXFSZ, SIG_IGN);
        struct rlimit limit { 4096, 4096 };
        ::setrlimit (RLIMIT_FSIZE, &limit);
        // The move runs under the 4096-byte limit; 0 returned means it reported a full disk.
        const auto r = Tavro::moveSafely (source, target, ExistingTarget::replace);
        return r.isDiskFull() ? 0 : 20 + (int) r.error;
    });

    EXPECT_EQ (code, 0);
    // The source is whole, 1 << 20 bytes, after the failed move.
    EXPECT_EQ (source.getSize(), 1 << 20);
    EXPECT_EQ (target.loadFileAsString(), "old");
    // The cut-short copy left no temporary in the target folder.
    EXPECT_EQ (temporaries (target.getParentDirectory()), juce::StringArray());

    // Without the limit, the same move succeeds in this process.
    ASSERT_TRUE (Tavro::moveSafely (source, target, ExistingTarget::replace));
    EXPECT_TRUE (sourceThereAtRename) << "the source is deleted only after the copy is in place";
    // Once the copy was in place, the source was deleted.
    EXPECT_FALSE (source.exists());
    EXPECT_EQ (target.loadFileAsString(), bigText ('s'));
    // The moved file keeps the source's modification time.
    EXPECT_EQ (target.getLastModificationTime(), when);

    // A folder tree: links inside come across as links, and the source tree goes only at the end.
    make ("tree/a/one.txt", "1");
    make ("tree/b/two.txt", "2");
    // A relative link; copied as its text it still points at one.txt within the moved tree.
    link ("../a/one.txt", folder.getChildFile ("tree/b/to-one"));
    // A link to a path that does not exist; it must come across as its text, not be followed or
    // dropped.
    link ("/nonexistent/elsewhere", folder.getChildFile ("tree/dangling"));
    // to/tree does not exist, so the refuse policy lets the move through.
    ASSERT_TRUE (Tavro::moveSafely (folder.getChildFile ("tree"), folder.getChildFile ("to/tree"), ExistingTarget::refuse));
    EXPECT_FALSE (folder.getChildFile ("tree").exists());
    EXPECT_EQ (folder.getChildFile ("to/tree/b/two.txt").loadFileAsString(), "2");
    EXPECT_TRUE (folder.getChildFile ("to/tree/b/to-one").isSymbolicLink());
    // Reading through the moved relative link reaches the moved one.txt.
    EXPECT_EQ (folder.getChildFile ("to/tree/b/to-one").loadFileAsString(), "1");
    // The dangling link's text is copied unchanged.
    EXPECT_EQ (linkText (folder.getChildFile ("to/tree/dangling")), "/nonexistent/elsewhere");
    // The tree move leaves no temporary in the destination's folder.
    EXPECT_EQ (temporaries (folder.getChildFile ("to")), juce::StringArray());
}

TEST_F (SafeFilesTest, ACopyTakesLinksAsLinksAndNeverWritesThroughOne)
{
    const auto outside = make ("outside/secret.txt", "secret");
    make ("tree/file.txt", "file");
    // A link to a folder outside the tree; a copy following it would copy the outside folder's
    // contents.
    link (outside.getParentDirectory().getFullPathName(), folder.getChildFile ("tree/linked-folder"));
    // A relative link to a file in the same folder.
    link ("file.txt", folder.getChildFile ("tree/linked-file"));

    juce::File copied;
    // copy does not exist, so refuse lets the copy through and it lands at the name asked for.
    ASSERT_TRUE (Tavro::copyTreeSafely (folder.getChildFile ("tree"), folder.getChildFile ("copy"), ExistingTarget::refuse, &copied));
    EXPECT_EQ (copied, folder.getChildFile ("copy"));
    // The folder link arrives as the same link text, not as a copy of the folder.
    EXPECT_EQ (linkText (folder.getChildFile ("copy/linked-folder")), outside.getParentDirectory().getFullPathName());
    EXPECT_EQ (linkText (folder.getChildFile ("copy/linked-file")), "file.txt");
    EXPECT_EQ (folder.getChildFile ("copy/file.txt").loadFileAsString(), "file");
    EXPECT_TRUE (folder.getChildFile ("tree/file.txt").existsAsFile()) << "a copy keeps its source";

    // Targets behind links: the link at the target and a linked folder met while merging.
    const auto victim = make ("outside/victim.txt", "victim");
    link (victim.getFullPathName(), folder.getChildFile ("linked-target.txt"));
    // A copy whose target name is itself a link to a file outside.
    const auto r = Tavro::copyTreeSafely (folder.getChildFile ("tree/file.txt"), folder.getChildFile ("linked-target.txt"),
                                          ExistingTarget::replace);
    // Even with replace, a link at the target is refused as isLink rather than written through.
    EXPECT_EQ (r.error, FileError::isLink);
    EXPECT_EQ (victim.loadFileAsString(), "victim");
    // The link itself is not replaced either.
    EXPECT_TRUE (folder.getChildFile ("linked-target.txt").isSymbolicLink());

    make ("merge-from/sub/planted.txt", "planted");
    link (outside.getParentDirectory().getFullPathName(), folder.getChildFile ("merge-to/sub"));
    EXPECT_EQ (Tavro::copyTreeSafely (folder.getChildFile ("merge-from"), folder.getChildFile ("merge-to"), ExistingTarget::replace).error,
               FileError::isLink);
    // The merge refused before writing anything through the link.
    EXPECT_FALSE (outside.getSiblingFile ("planted.txt").exists());
}

TEST_F (SafeFilesTest, ADestinationInsideItsSourceIsRefused)
{
    make ("tree/sub/file.txt");
    // way-in points at tree/sub, so a path through it lies inside tree once the link is resolved.
    link (folder.getChildFile ("tree/sub").getFullPathName(), folder.getChildFile ("way-in"));

    // Targets: directly inside the source, the source itself, and inside the source through a
    // link.
    for (const auto& target : { folder.getChildFile ("tree/sub/moved"), folder.getChildFile ("tree"),
                                folder.getChildFile ("way-in/moved") })
    {
        SCOPED_TRACE (target.getFullPathName());
        // Both operations refuse all three targets as insideSource.
        EXPECT_EQ (Tavro::moveSafely (folder.getChildFile ("tree"), target, ExistingTarget::refuse).error, FileError::insideSource);
        EXPECT_EQ (Tavro::copyTreeSafely (folder.getChildFile ("tree"), target, ExistingTarget::refuse).error, FileError::insideSource);
    }

    // The relative form below a root follows the same rule.
    EXPECT_EQ (Tavro::moveInside (folder, "tree", "tree/sub/x", ExistingTarget::refuse).error, FileError::insideSource);
    // The refused operations moved and copied nothing.
    EXPECT_TRUE (folder.getChildFile ("tree/sub/file.txt").existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("tree/sub/moved").exists());
}

//==============================================================================
// Deletion

TEST_F (SafeFilesTest, DeletionRemovesLinksAsLinksAndNeverDeletesThroughOne)
{
    const auto outside = make ("outside/keep.txt", "keep");
    const auto library = folder.getChildFile ("library");
    make ("library/product/a.vxs");
    // Links inside the tree to a folder and to a file outside; a deletion following them would
    // remove outside data.
    link (outside.getParentDirectory().getFullPathName(), library.getChildFile ("product/linked-folder"));
    link (outside.getFullPathName(), library.getChildFile ("product/linked-file.vxs"));
    // A link on the way below the root, to the outside folder.
    link (outside.getParentDirectory().getFullPathName(), library.getChildFile ("samples"));

    // A link on the way below the root: nothing is deleted.
    EXPECT_EQ (Tavro::deleteInside (library, "samples/keep.txt").error, FileError::isLink);
    EXPECT_TRUE (outside.existsAsFile());

    // A link as the last component: the link goes, its target stays.
    EXPECT_TRUE (Tavro::deleteInside (library, "product/linked-file.vxs"));
    // isSymbolicLink is false once the link itself is gone.
    EXPECT_FALSE (library.getChildFile ("product/linked-file.vxs").isSymbolicLink());
    EXPECT_TRUE (outside.existsAsFile());

    // A tree holding a link to a folder outside.
    EXPECT_TRUE (Tavro::deleteInside (library, "product"));
    EXPECT_FALSE (library.getChildFile ("product").exists());
    EXPECT_TRUE (outside.existsAsFile());

    // The same by path; a link named as the path is removed itself.
    EXPECT_TRUE (Tavro::deleteWithoutFollowingLinks (library.getChildFile ("samples")));
    EXPECT_FALSE (library.getChildFile ("samples").isSymbolicLink());
    EXPECT_TRUE (outside.existsAsFile());
    // A path that does not exist counts as deleted.
    EXPECT_TRUE (Tavro::deleteWithoutFollowingLinks (library.getChildFile ("never-was")));
    // The same holds for a missing path below a root.
    EXPECT_TRUE (Tavro::deleteInside (library, "never/was"));

    // An empty path, an absolute path, a bare parent, a parent inside the path and a dot segment
    // are all refused as invalid.
    for (const char* hostile : { "", "/", "..", "a/../b", "./x" })
        EXPECT_EQ (Tavro::deleteInside (library, hostile).error, FileError::invalid) << hostile;

    // None of the refusals or deletions removed the root itself.
    EXPECT_TRUE (library.isDirectory());
}

//==============================================================================
// Writing below a root

// A link on the way or at the file is never written through, and each failure names what stood in the
// way, or the folder that refused; the folders made on the way are told to the maker.
TEST_F (SafeFilesTest, AWriterInsideARootNeverGoesThroughALinkAndNamesWhatStoodInTheWay)
{
    const auto root = folder.getChildFile ("library");
    const auto outside = make ("outside/keep.txt", "keep");
    ASSERT_TRUE (root.createDirectory());
    // Samples is a link to the outside folder, so any path through it leaves the root.
    link (outside.getParentDirectory().getFullPathName(), root.getChildFile ("Samples"));
    // The file name itself is a link to a file outside.
    link (outside.getFullPathName(), root.getChildFile ("Presets/a.fxp"));
    // A folder stands where a file is to be written.
    ASSERT_TRUE (root.getChildFile ("Loops/a.wav").createDirectory());
    // A file stands where a folder is needed.
    make ("library/Docs", "a file where a folder goes");
    // A 300-byte name, longer than one name may be, so the open fails with ENAMETOOLONG.
    const auto longName = juce::String::repeatedString ("n", 300);

    // One row per obstacle: the path tried, the error and, if given, errno and the place named as
    // the failure.
    struct Row
    {
        const char* what;
        juce::String relative;
        FileError error;
        int errorNumber;        // 0: any
        juce::String failedAt;  // below the root
    };

    // failedAt is the first path component where the way was blocked, e.g. "Samples" for the link
    // on the way and the whole path for a link at the file.
    const Row rows[] = {
        { "a link to a folder outside on the way", "Samples/Kit/a.wav", FileError::isLink, 0, "Samples" },
        { "a link at the file", "Presets/a.fxp", FileError::isLink, 0, "Presets/a.fxp" },
        { "a folder where the file goes", "Loops/a.wav", FileError::notRegular, 0, "Loops/a.wav" },
        { "a file where a folder goes", "Docs/Kit/a.wav", FileError::notRegular, 0, "Docs" },
        { "a file name too long", "Long/" + longName + ".wav", FileError::other, ENAMETOOLONG, "Long/" + longName + ".wav" },
        { "a folder name too long", longName + "/a.wav", FileError::other, ENAMETOOLONG, longName },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        AtomicFileWriter writer;
        std::string failedAt;
        // No options and no folder maker are given; failedAt receives the absolute path where the
        // way was blocked.
        const auto r = Tavro::openWriterInside (writer, root, row.relative, {}, {}, &failedAt);

        EXPECT_EQ (r.error, row.error) << r.describe();

        if (row.errorNumber != 0)
        {
            EXPECT_EQ (r.errorNumber, row.errorNumber) << r.describe();
        }

        // failedAt is absolute: the root's path, a slash, and the row's relative part.
        EXPECT_EQ (failedAt, (root.getFullPathName() + "/" + row.failedAt).toStdString());
        // A failed open leaves the writer closed.
        EXPECT_FALSE (writer.isOpen());
    }

    // No row wrote through a link into the outside file.
    EXPECT_EQ (outside.loadFileAsString(), "keep");
    // The outside folder still holds only keep.txt; hidden temporaries are checked separately
    // below.
    EXPECT_EQ (outside.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (temporaries (outside.getParentDirectory()), juce::StringArray());
    EXPECT_EQ (temporaries (root.getChildFile ("Loops")), juce::StringArray());

    // The missing folders are made, each told once, and the file lands.
    std::vector<std::string> made;
    // The maker gets the parent folder's descriptor, the new folder's name and its full path, and
    // returns 0 or an errno.
    const auto maker = [&made] (int parentFd, const std::string& name, const std::string& path)
    {
        made.push_back (path);
        // mkdirat creates relative to the descriptor, not to a path that a link could redirect.
        return ::mkdirat (parentFd, name.c_str(), 0777) == 0 ? 0 : errno;
    };

    AtomicFileWriter writer;
    // New and New/Deep do not exist, so the maker is called for each in turn.
    ASSERT_TRUE (Tavro::openWriterInside (writer, root, "New/Deep/a.wav", {}, maker));
    ASSERT_TRUE (writer.write ("new", 3));
    ASSERT_TRUE (writer.commit());
    EXPECT_EQ (root.getChildFile ("New/Deep/a.wav").loadFileAsString(), "new");
    // The folders are made parent first, each exactly once.
    EXPECT_EQ (made, (std::vector<std::string> { (root.getFullPathName() + "/New").toStdString(), (root.getFullPathName() + "/New/Deep").toStdString() }));

    // A maker that refuses stops the write where it refused.
    std::string failedAt;
    // The maker refuses with ECANCELED instead of making Other.
    const auto refused = Tavro::openWriterInside (writer, root, "Other/a.wav", {}, [] (int, const std::string&, const std::string&) { return ECANCELED; }, &failedAt);
    // The maker's errno is passed back as the result's errno.
    EXPECT_EQ (refused.errorNumber, ECANCELED);
    // The failure is named at the root, the folder in which the maker refused to make Other.
    EXPECT_EQ (failedAt, root.getFullPathName().toStdString());
    // The refusal stopped the open before anything was created.
    EXPECT_FALSE (root.getChildFile ("Other").exists());
}

// A read-only folder refuses an unprivileged user, told as a refusal at that folder, whether the file
// goes into it or into a folder still to be made there.
TEST_F (SafeFilesTest, AReadOnlyFolderBelowTheRootIsNamedAsTheOneThatRefused)
{
    // Changing to another user's ids needs root, so otherwise the test is skipped.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as an unprivileged user";

    char templ[] = "/tmp/tavro-confined-XXXXXX";
    ASSERT_NE (::mkdtemp (templ), nullptr);
    const juce::File root (templ);
    // The root folder belongs to the same ids the child takes below, so the child may create
    // folders there.
    ASSERT_EQ (::chown (templ, 65534, 65534), 0);
    // Locked is created by the root process and owned by it, so the child cannot write in it.
    ASSERT_TRUE (root.getChildFile ("Locked").createDirectory());
    ::chmod (templ, 0755);
    ::chmod (root.getChildFile ("Locked").getFullPathName().toRawUTF8(), 0755);

    // The file directly in Locked, and a file in a Kit folder that would have to be made in
    // Locked.
    for (const char* relative : { "Locked/a.wav", "Locked/Kit/a.wav" })
    {
        SCOPED_TRACE (relative);

        const int outcome = inChild ([&]
        {
            // Supplementary groups, group ids, then user ids; 3 if any drop fails.
            if (::setgroups (0, nullptr) != 0 || ::setresgid (65534, 65534, 65534) != 0 || ::setresuid (65534, 65534, 65534) != 0)
                return 3;

            AtomicFileWriter writer;
            std::string failedAt;
            const auto r = Tavro::openWriterInside (writer, root, relative, {}, {}, &failedAt);

            // A wrong error returns 20 plus its value, so the parent sees which came back.
            if (r.error != FileError::permission)
                return 20 + (int) r.error;

            // Both paths must name Locked as where the refusal happened; 4 if another place is
            // named.
            return failedAt == root.getChildFile ("Locked").getFullPathName().toStdString() ? 0 : 4;
        });

        EXPECT_EQ (outcome, 0);
    }

    // Neither attempt left a file or folder inside Locked.
    EXPECT_EQ (root.getChildFile ("Locked").getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 0);
    root.deleteRecursively();
}

//==============================================================================
// The opener of files the program did not make

TEST_F (SafeFilesTest, TheOpenerTakesRegularFilesOnlyAndNeverWaits)
{
    using Tavro::descriptors::FinalLink;
    using tavrotest::NotTheFile;

    // Links of the linkOut kind point into this folder.
    const auto outside = folder.getChildFile ("outside");
    ASSERT_TRUE (outside.createDirectory());
    // A plain file, opened below by name relative to its folder.
    const auto regular = make ("listed/regular.bin", "the listed bytes");

    struct Case
    {
        NotTheFile kind;
        // followed is the error expected with FinalLink::follow, refused the one with
        // FinalLink::refuse.
        FileError followed, refused; // none: opened, and it reads the linked file
    };

    // Only linkOut opens, and only when the final link is followed; a refused final link is told
    // as isLink.
    const Case cases[] = {
        { NotTheFile::fifo,       FileError::notRegular, FileError::notRegular },
        { NotTheFile::linkToFifo, FileError::notRegular, FileError::isLink },
        { NotTheFile::socket,     FileError::notRegular, FileError::notRegular },
        { NotTheFile::linkOut,    FileError::none,       FileError::isLink },
        { NotTheFile::folder,     FileError::notRegular, FileError::notRegular },
    };

    std::vector<std::string> paths, pipes;

    for (const auto& c : cases)
    {
        bool made = false;
        // Each path is named by the kind's integer value.
        paths.push_back (folder.getChildFile ("listed/" + juce::String ((int) c.kind)).getFullPathName().toStdString());
        // The returned FIFO paths are handed to PipeWatch; "outside" is the 7-byte content of the
        // linked file.
        pipes.push_back (tavrotest::putInPlaceOfFile (c.kind, paths.back(), outside.getFullPathName().toStdString(), made, "outside"));
        ASSERT_TRUE (made) << tavrotest::describe (c.kind);
    }

    // A reader blocked on a FIFO is freed past the bound, so that a wait fails the test instead of hanging it.
    tavrotest::PipeWatch watch (pipes);

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (tavrotest::describe (cases[i].kind));

        // Each path is opened once following a final link and once refusing it.
        for (const auto& [link, expected] : { std::pair { FinalLink::follow, cases[i].followed }, std::pair { FinalLink::refuse, cases[i].refused } })
        {
            Tavro::descriptors::Fd fd;
            struct stat info {};
            // &info receives the file's status on success.
            const auto r = Tavro::descriptors::openRegularFile (paths[i], link, fd, &info);
            EXPECT_EQ (r.error, expected) << (link == FinalLink::follow ? "followed" : "refused");
            // The descriptor is valid exactly when no error is returned.
            EXPECT_EQ (fd.valid(), expected == FileError::none);

            if (fd.valid())
            {
                // Zero-initialised, so the 7 bytes read form a terminated string.
                char bytes[16] = {};
                // The linked file's content "outside" is 7 bytes, less than the buffer, so one
                // read returns all of it.
                EXPECT_EQ (::read (fd.get(), bytes, sizeof (bytes)), 7);
                EXPECT_EQ (std::string (bytes), "outside");
                // The status given back describes the linked file, 7 bytes long.
                EXPECT_EQ (info.st_size, 7);
            }
        }
    }

    // A regular file opens either way, relative to a folder too, and its reads block as reads of files do.
    Tavro::descriptors::Fd listedFolder (::open (regular.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Tavro::descriptors::Fd fd;
    // The name is resolved relative to the folder's descriptor, with a final link refused.
    ASSERT_TRUE (Tavro::descriptors::openRegularFile (listedFolder.get(), "regular.bin", FinalLink::refuse, fd));
    // O_NONBLOCK is clear on the returned descriptor, so its reads block as reads of files do.
    EXPECT_EQ (::fcntl (fd.get(), F_GETFL) & O_NONBLOCK, 0);

    // A device is no file, and what is missing is not found.
    EXPECT_EQ (Tavro::descriptors::openRegularFile ("/dev/null", FinalLink::follow, fd).error, FileError::notRegular);
    EXPECT_EQ (Tavro::descriptors::openRegularFile (folder.getChildFile ("missing").getFullPathName().toStdString(), FinalLink::follow, fd).error,
               FileError::notFound);
    // A failed open leaves fd invalid, even after the earlier successful one.
    EXPECT_FALSE (fd.valid());

    // finish reports whether a reader had to be freed from a FIFO.
    EXPECT_TRUE (watch.finish()) << "an open waited on a FIFO";
}

TEST_F (SafeFilesTest, ACopyOfWhatIsNoFileFailsAtOnceAndMakesNothing)
{
    using tavrotest::NotTheFile;

    const auto outside = folder.getChildFile ("outside");
    const auto from = folder.getChildFile ("from"), to = folder.getChildFile ("to");

    // outside is the target of link kinds, from holds the odd entries, to must stay empty.
    for (const auto& f : { outside, from, to })
        ASSERT_TRUE (f.createDirectory());

    std::vector<std::string> pipes;

    // Every kind of not-a-file is placed in from, named by its integer value.
    for (const auto kind : tavrotest::everyNotTheFile)
    {
        bool made = false;
        pipes.push_back (tavrotest::putInPlaceOfFile (kind, from.getChildFile ("f" + juce::String ((int) kind)).getFullPathName().toStdString(),
                                                      outside.getFullPathName().toStdString(), made));
        ASSERT_TRUE (made) << tavrotest::describe (kind);
    }

    tavrotest::PipeWatch watch (pipes);
    // Both folders are opened as descriptors, and the copy is made relative to them.
    Tavro::descriptors::Fd fromFd (::open (from.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Tavro::descriptors::Fd toFd (::open (to.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    for (const auto kind : tavrotest::everyNotTheFile)
    {
        SCOPED_TRACE (tavrotest::describe (kind));
        const auto name = "f" + std::to_string ((int) kind);
        // Each entry is copied under the same name into to, with refuse and the last flag false.
        const auto r = Tavro::descriptors::copyFileAt (fromFd.get(), name, toFd.get(), to.getFullPathName().toStdString(), name,
                                                       ExistingTarget::refuse, false);
        EXPECT_FALSE (r.ok());
        // The link kinds fail as isLink, the rest as notRegular.
        EXPECT_EQ (r.error, kind == NotTheFile::linkToFifo || kind == NotTheFile::linkOut ? FileError::isLink : FileError::notRegular)
            << r.describe();
    }

    // No copy blocked on a FIFO.
    EXPECT_TRUE (watch.finish()) << "a copy waited on a FIFO";
    // None of the failed copies created a file in to.
    EXPECT_EQ (to.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 0);
    // None left a temporary either.
    EXPECT_TRUE (temporaries (to).isEmpty());
}
