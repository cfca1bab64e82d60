// Content folders: a family's library moved to a new folder (within one file system and across two),
// refusals, rollback after a failure half-way, the rename list with its user lists, and the elevated
// creation of missing content folders.
#include "ProductTestSupport.h"

#include <products/ContentFolderJobs.h>
#include <products/LibraryMove.h>
#include <products/TreeSnapshot.h>

#include <core/ElevatedFileCopy.h>
#include <core/SafeFiles.h>
#include <core/platform/Elevation.h>

#include "support/Process.h"
#include "support/ProductManagerTestAccess.h"

#include <atomic>
#include <mutex>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace producttest;

// Makes the parent folders first, so any nested path can be written in one call; a failed write
// stops the calling test through ASSERT_TRUE.
void write (const juce::File& f, const juce::String& text)
{
    f.getParentDirectory().createDirectory();
    ASSERT_TRUE (f.replaceWithText (text));
}

// A small library: files at two depths, an empty folder and a link that must stay a link.
void fillLibrary (const juce::File& library, int bigFiles = 0)
{
    // Covers files two levels down, one level down and at the top, so a move has to walk nested
    // folders.
    write (library.getChildFile ("Presets/Bass/One.fxp"), "one");
    write (library.getChildFile ("Presets/Lead.fxp"), "lead");
    write (library.getChildFile ("readme.txt"), "hello");
    // Empty folders have no files to move, so they only survive if the move makes folders as well
    // as files.
    library.getChildFile ("Skins").createDirectory();
    library.getChildFile ("Samples/empty").createDirectory();

    // Each sample's name is padded to three digits, so name order matches number order. Each size
    // is 50000 + i bytes, so no two samples have the same size: with 60 files, from 50000 up to
    // 50059.
    for (int i = 0; i < bigFiles; ++i)
        write (library.getChildFile ("Samples/s" + juce::String (i).paddedLeft ('0', 3) + ".vxs"),
               juce::String::repeatedString ("x", 50000 + i));

    ::unlink (library.getChildFile ("Samples/outside").getFullPathName().toRawUTF8());
    // The old link is removed first because symlink fails when the name already exists. This
    // matters when a test fills the same library again. The link points outside the library, so a
    // copy that followed it would bring in a foreign file instead of a link.
    ASSERT_EQ (::symlink ("/etc/hostname", library.getChildFile ("Samples/outside").getFullPathName().toRawUTF8()), 0);
}

// Collects the progress values of the move's task, in the order they were reported. Each value is
// the text after the last space of a recorded call that starts with "taskStateChanged 0 1 ".
std::vector<float> progressOf (const RecordingListener& recorder)
{
    std::vector<float> values;

    for (const auto& call : recorder.matching ("taskStateChanged 0 1 "))
        values.push_back (call.fromLastOccurrenceOf (" ", false, false).getFloatValue());

    return values;
}

// Two paths are on one file system when stat gives the same device for both. If either stat fails
// the answer is false, so a missing path counts as a different file system.
bool sameFileSystem (const juce::File& a, const juce::File& b)
{
    struct stat sa {}, sb {};
    return ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0
           && sa.st_dev == sb.st_dev;
}

class ContentMoveTest : public ManagerTest
{
protected:
    // The step hook is cleared before the base teardown runs. Hooks set by tests capture locals by
    // reference, and those locals are gone once the test body returns.
    void TearDown() override
    {
        if (manager != nullptr)
            testAccess (*manager).hooks().contentMoveStep = nullptr;

        ManagerTest::TearDown();

        // Only a folder that makeShmFolder actually created is removed. When mkdtemp failed, shm
        // is still the empty File.
        if (shm != juce::File())
            shm.deleteRecursively();
    }

    // The move's end, and the library folders that its switch of the setting makes on the disk worker.
    bool waitForFinish()
    {
        // Waits for either the task's final state or an error. It also waits until the manager
        // reports its folders settled, so checks made afterwards see the folders created after the
        // setting switch.
        return pumpUntil ([this] { return (recorder.matching ("taskStateChanged 0 2").size() > 0
                                           || recorder.matching ("errorOccurred").size() > 0)
                                          && testAccess (*manager).foldersSettled(); });
    }

    // Makes a fresh folder under /dev/shm, which is usually a memory file system apart from the
    // test drive. On failure it returns the empty File, and callers then skip their test.
    juce::File makeShmFolder()
    {
        char templ[] = "/dev/shm/tavro-content-XXXXXX";

        if (::mkdtemp (templ) == nullptr)
            return {};

        shm = juce::File (templ);
        return shm;
    }

    juce::File shm;
};

// Keeps each broadcast action message in arrival order, so a test can compare the whole sequence.
struct ActionRecorder : public juce::ActionListener
{
    void actionListenerCallback (const juce::String& message) override { messages.add (message); }
    juce::StringArray messages;
};
} // namespace

//==============================================================================
TEST_F (ContentMoveTest, AMoveWithinOneFileSystemRenamesEachChildAndSwitchesTheSetting)
{
    auto& pm = loadFamilies();
    const auto source = ProductManager::getLibraryFolder ("VINTREL");
    fillLibrary (source);
    const auto before = product::snapshotTree (source);
    ASSERT_TRUE (before.has_value());

    const auto target = driveC.getChildFile ("Tavro/Moved library");
    // Clearing the recorder here means the setup's own calls cannot satisfy the checks below.
    recorder.calls.clear();
    pm.moveContentFolder ("VINTREL", target);
    // The call only queues the move, so no task state may have been reported when it returns.
    EXPECT_TRUE (recorder.matching ("taskStateChanged").isEmpty()) << "the call returns before the move starts";

    ASSERT_TRUE (waitForFinish());
    drainPostedCalls();

    EXPECT_TRUE (recorder.matching ("errorOccurred").isEmpty()) << recorder.calls.joinIntoString ("\n");
    EXPECT_EQ (ProductManager::getLibraryFolder ("VINTREL"), target);
    EXPECT_EQ (pm.getContentFolder ("VINTREL"), target.getFullPathName());
    // Within one file system each child is renamed across, leaving the source empty, and the empty
    // source is removed.
    EXPECT_FALSE (source.exists()) << "the emptied source folder goes";
    EXPECT_EQ (product::snapshotTree (target), before);
    EXPECT_TRUE (target.getChildFile ("Samples/outside").isSymbolicLink());

    const auto states = recorder.matching ("taskStateChanged");
    ASSERT_GE (states.size(), 2);
    // The first reported state opens the task with progress 0, and the last one ends it with
    // progress 0.
    EXPECT_EQ (states[0], "taskStateChanged 0 0 0");
    EXPECT_EQ (states[states.size() - 1], "taskStateChanged 0 2 0");
    EXPECT_GE (recorder.calls.indexOf ("foldersChanged"), 0);
}

TEST_F (ContentMoveTest, AMoveAcrossFileSystemsCopiesChecksAndOnlyThenDeletesTheSource)
{
    auto& pm = loadFamilies();
    const auto shmRoot = makeShmFolder();

    // This test needs the source on a second file system so that the move has to copy; it skips
    // when no such folder can be made.
    if (shmRoot == juce::File() || sameFileSystem (shmRoot, driveC))
        GTEST_SKIP() << "no second file system";

    const auto source = shmRoot.getChildFile ("VINTREL library");
    source.createDirectory();
    // The library setting is pointed at the shm folder before it is filled, so the move starts
    // from there.
    pm.setLibraryFolder ("VINTREL", source, false);
    fillLibrary (source, 60);
    const auto before = product::snapshotTree (source);
    ASSERT_TRUE (before.has_value());

    // At each step the source must still be whole, and the message thread must still answer.
    std::atomic<int> steps { 0 }, sourceChanged { 0 }, messageThreadStuck { 0 };
    // Runs between steps of the move. It checks that the source tree still matches its snapshot,
    // and that the message thread answers a posted call within 20 seconds, so the copy must not
    // block that thread.
    testAccess (pm).hooks().contentMoveStep = [&]
    {
        ++steps;

        if (product::snapshotTree (source) != before)
            ++sourceChanged;

        // The event is shared with the posted call, so it stays alive if the wait times out and
        // the call runs later.
        auto answered = std::make_shared<juce::WaitableEvent>();
        juce::MessageManager::callAsync ([answered] { answered->signal(); });

        if (! answered->wait (20000))
            ++messageThreadStuck;
    };

    const auto target = driveC.getChildFile ("Tavro/Moved library");
    recorder.calls.clear();
    pm.moveContentFolder ("VINTREL", target);
    ASSERT_TRUE (waitForFinish());
    drainPostedCalls();

    EXPECT_TRUE (recorder.matching ("errorOccurred").isEmpty()) << recorder.calls.joinIntoString ("\n");
    // At least three steps show the hook ran while the move was in progress, not only once.
    EXPECT_GE (steps.load(), 3);
    EXPECT_EQ (sourceChanged.load(), 0) << "nothing of the source goes before the copy is checked";
    EXPECT_EQ (messageThreadStuck.load(), 0);
    EXPECT_EQ (ProductManager::getLibraryFolder ("VINTREL"), target);
    EXPECT_FALSE (source.exists());
    EXPECT_EQ (product::snapshotTree (target), before);
    EXPECT_TRUE (target.getChildFile ("Samples/outside").isSymbolicLink()) << "a link is copied as a link";

    const auto progress = progressOf (recorder);
    // Progress must strictly rise, stay at or below 0.99 until the last report, and end at exactly
    // 1.0. So completion is only reported once the copy is checked and the source deleted.
    ASSERT_GE (progress.size(), 3u);

    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_GT (progress[i], progress[i - 1]) << "progress only rises";

    for (size_t i = 0; i + 1 < progress.size(); ++i)
        EXPECT_LE (progress[i], 0.99f);

    EXPECT_EQ (progress.back(), 1.0f);
}

TEST_F (ContentMoveTest, ACopyThatFailsHalfWayRollsBackAndKeepsTheSetting)
{
    auto& pm = loadFamilies();
    const auto shmRoot = makeShmFolder();

    if (shmRoot == juce::File() || sameFileSystem (shmRoot, driveC))
        GTEST_SKIP() << "no second file system";

    const auto source = shmRoot.getChildFile ("VINTREL library");
    source.createDirectory();
    pm.setLibraryFolder ("VINTREL", source, false);
    fillLibrary (source, 5);

    // A pipe cannot be copied; it comes after the other children.
    ASSERT_EQ (::mkfifo (source.getChildFile ("zz-pipe").getFullPathName().toRawUTF8(), 0600), 0);
    const auto before = product::snapshotTree (source);
    ASSERT_TRUE (before.has_value());

    const auto target = driveC.getChildFile ("Tavro/Moved library");
    recorder.calls.clear();
    pm.moveContentFolder ("VINTREL", target);
    // Only the final task state is awaited here, not foldersSettled. The failed move leaves the
    // setting as it was.
    ASSERT_TRUE (pumpUntil ([this] { return recorder.matching ("taskStateChanged 0 2").size() > 0; }));
    drainPostedCalls();

    const auto errors = recorder.matching ("errorOccurred");
    ASSERT_EQ (errors.size(), 1);
    EXPECT_TRUE (errors[0].startsWith ("errorOccurred Failed to move content folder")) << errors[0];
    EXPECT_EQ (product::snapshotTree (source), before) << "nothing lost";
    EXPECT_FALSE (target.exists()) << "what the move copied, and the folder it made, are gone";
    EXPECT_EQ (ProductManager::getLibraryFolder ("VINTREL"), source);
    EXPECT_EQ (pm.getContentFolder ("VINTREL"), source.getFullPathName());
    // The expected ten entries are three text files, five samples, the link and the pipe. The
    // empty folders are not counted.
    EXPECT_EQ (ProductManager::MoveContentFolderJob::countFiles (source), 10);
}

TEST_F (ContentMoveTest, ADestinationThatWouldSwallowTheLibraryOrIsTakenIsRefusedBeforeAnythingMoves)
{
    auto& pm = loadFamilies();
    const auto source = ProductManager::getLibraryFolder ("VINTREL");
    fillLibrary (source);
    const auto taken = driveC.getChildFile ("Tavro/Taken");
    write (taken.getChildFile ("readme.txt"), "someone else's");

    struct Case
    {
        juce::File destination;
        const char* error;
    };

    // Four destinations to refuse: the library itself, a folder inside it, its parent, and an
    // existing folder that already holds a "readme.txt" like the library's.
    const Case cases[] = {
        { source, "must not be the content folder itself or lie inside it" },
        { source.getChildFile ("Presets/New"), "must not be the content folder itself or lie inside it" },
        { source.getParentDirectory(), "must not hold the content folder" },
        { taken, "already holds \"readme.txt\"" },
    };

    for (const auto& c : cases)
    {
        // Snapshots are taken fresh for each case, so one case's outcome cannot hide another's.
        const auto before = product::snapshotTree (source);
        const auto takenBefore = product::snapshotTree (taken);
        recorder.calls.clear();
        pm.moveContentFolder ("VINTREL", c.destination);
        ASSERT_TRUE (waitForFinish()) << c.destination.getFullPathName();
        drainPostedCalls();

        const auto errors = recorder.matching ("errorOccurred");
        ASSERT_EQ (errors.size(), 1) << c.destination.getFullPathName();
        EXPECT_TRUE (errors[0].contains (c.error)) << errors[0];
        EXPECT_EQ (product::snapshotTree (source), before) << c.destination.getFullPathName();
        EXPECT_EQ (product::snapshotTree (taken), takenBefore);
        EXPECT_EQ (ProductManager::getLibraryFolder ("VINTREL"), source);
        // A refused case must not even make the nested destination.
        EXPECT_FALSE (source.getChildFile ("Presets/New").exists());
    }
}

//==============================================================================
// A move that fails half-way as an unprivileged user: what was renamed is renamed back and what was
// copied is deleted, so both trees look as they did.
TEST (LibraryMoveRollback, AFailureHalfWayLeavesBothTreesAsTheyWere)
{
    // Root is needed to create files owned by root that the forked child, after dropping to the
    // unprivileged ids, cannot rename or read.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to prepare files the unprivileged user cannot move";

    // /var/tmp holds the same-file-system run. The shm folder, when it is on another file system,
    // gives the copying run.
    char diskTempl[] = "/var/tmp/tavro-move-XXXXXX";
    char shmTempl[] = "/dev/shm/tavro-move-XXXXXX";
    ASSERT_NE (::mkdtemp (diskTempl), nullptr);
    const juce::File disk (diskTempl);
    const bool haveShm = ::mkdtemp (shmTempl) != nullptr;
    const juce::File shmRoot (haveShm ? juce::File (shmTempl) : juce::File());

    // Hands a path to the unprivileged ids 65534. lchown changes the entry itself, so a link would
    // not pass ownership on to its target.
    const auto own = [] (const juce::File& f) { ASSERT_EQ (::lchown (f.getFullPathName().toRawUTF8(), 65534, 65534), 0); };

    // Children in name order: two that can move, then one that cannot.
    const auto prepare = [&] (const juce::File& root, bool sameFileSystem)
    {
        ::chmod (root.getFullPathName().toRawUTF8(), 0755);
        // The chmod above opens the root to 0755, since mkdtemp makes it 0700 and the child must
        // be able to reach the source. Both runs put their destinations on the disk folder.
        const auto source = root.getChildFile ("source");
        const auto destination = disk.getChildFile (sameFileSystem ? "dest-same" : "dest-other");

        // The children sort as a.txt, b, c. The two that can move come before the one that cannot,
        // so the failure happens after real progress.
        for (auto f : { source.getChildFile ("a.txt"), source.getChildFile ("b/inner.txt"), source.getChildFile ("c/locked.txt") })
            write (f, "content of " + f.getFileName());

        // The child owns the source, a.txt, b and b/inner.txt. Folder c stays root's unless the
        // other-file-system branch below hands it over.
        for (auto f : { source, source.getChildFile ("a.txt"), source.getChildFile ("b"), source.getChildFile ("b/inner.txt") })
            own (f);

        destination.createDirectory();
        // The destination belongs to the child, so it can create and remove entries in it during
        // the move and the rollback.
        own (destination);

        // For a rename, folder c stays root's at 0755, so the child cannot move it to another
        // parent. For a copy, c is the child's but locked.txt stays root's at 0600, so the copy
        // cannot read it.
        if (sameFileSystem)
        {
            // Renaming a folder to another parent needs write access to it: root's folder stays put.
            ::chmod (source.getChildFile ("c").getFullPathName().toRawUTF8(), 0755);
        }
        else
        {
            // The copy cannot read this file.
            own (source.getChildFile ("c"));
            ::chmod (source.getChildFile ("c/locked.txt").getFullPathName().toRawUTF8(), 0600);
        }

        return std::make_pair (source, destination);
    };

    std::vector<std::pair<juce::File, juce::File>> runs { prepare (disk, true) };

    // The copying run is added only when the shm folder exists and sits on another file system
    // than the disk folder.
    if (haveShm && ! sameFileSystem (shmRoot, disk))
        runs.push_back (prepare (shmRoot, false));

    for (const auto& [source, destination] : runs)
    {
        const auto before = product::snapshotTree (source);
        ASSERT_TRUE (before.has_value());

        // The move runs in a forked child, so the permission drop applies to the move alone and
        // not to this test process.
        const pid_t pid = ::fork();

        if (pid == 0)
        {
            // Supplementary groups and group ids are dropped before the user id, because after
            // setresuid the process can no longer change its groups. Exit code 3 marks a failed
            // drop.
            if (::setgroups (0, nullptr) != 0 || ::setresgid (65534, 65534, 65534) != 0 || ::setresuid (65534, 65534, 65534) != 0)
                ::_exit (3);

            product::LibraryMove move (source, destination, false);
            int steps = 0;
            product::LibraryMove::Hooks hooks;
            hooks.betweenEntries = [&steps] { ++steps; };
            // _exit ends the child without running the test framework's shutdown. Exit 0 means the
            // move failed after exactly three betweenEntries calls. Any other outcome exits with
            // 10 plus its value, so the parent's status shows which outcome it was.
            const auto outcome = move.transfer (hooks);
            ::_exit (outcome == product::LibraryMove::Outcome::failed && steps == 3 ? 0 : 10 + (int) outcome);
        }

        int status = 0;
        ASSERT_EQ (::waitpid (pid, &status, 0), pid);
        ASSERT_TRUE (WIFEXITED (status));
        EXPECT_EQ (WEXITSTATUS (status), 0) << source.getFullPathName();
        // After the rollback the source must match its snapshot: what was renamed has been renamed
        // back.
        EXPECT_EQ (product::snapshotTree (source), before) << source.getFullPathName();
        // The destination must have no visible entries left, since whatever the move copied or
        // renamed into it has gone again.
        EXPECT_EQ (destination.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 0)
            << destination.getFullPathName();
    }

    disk.deleteRecursively();

    if (haveShm)
        shmRoot.deleteRecursively();
}

TEST (LibraryMoveRollback, AStopLeavesTheSourceWhole)
{
    // The folder is removed first so that leftovers from an earlier run cannot change the
    // snapshot.
    const auto root = home().getChildFile ("stop-move");
    root.deleteRecursively();
    const auto source = root.getChildFile ("source");
    fillLibrary (source, 5);
    const auto before = product::snapshotTree (source);
    const auto destination = root.getChildFile ("dest");
    destination.createDirectory();

    product::LibraryMove move (source, destination, true);
    int steps = 0;
    product::LibraryMove::Hooks hooks;
    hooks.betweenEntries = [&steps] { ++steps; };
    // The move is asked to stop once three entries are done. Until then only betweenEntries raises
    // the count.
    hooks.shouldStop = [&steps] { return steps >= 3; };

    // After the stop the source must match its snapshot and the destination must be gone.
    EXPECT_EQ (move.transfer (hooks), product::LibraryMove::Outcome::stopped);
    EXPECT_EQ (product::snapshotTree (source), before);
    EXPECT_FALSE (destination.exists()) << "the destination that this move made goes again";
    root.deleteRecursively();
}

//==============================================================================
TEST_F (ContentMoveTest, TheRenameListMovesConfinedEntriesAndRewritesKeysOnlyAtABoundary)
{
    auto& pm = makeManager();
    const auto userRoot = home().getChildFile ("User");
    // The user lists live under this user folder, in a subfolder named after the family.
    pm.setUserFolder (userRoot, false);
    loadFixtureCatalogue();
    drainPostedCalls();

    const auto library = ProductManager::getLibraryFolder ("VINTREL");
    const auto presets = library.getChildFile ("Presets");
    write (presets.getChildFile ("Old/A.fxp"), "a");
    write (presets.getChildFile ("Old/sub/B.fxp"), "b");
    write (presets.getChildFile ("Old/C.fxp"), "old c");
    write (presets.getChildFile ("New/C.fxp"), "kept c");
    write (presets.getChildFile ("Old/D.fxp"), "d");
    // A folder in the way of New/D.fxp makes that one file move fail. The test then checks that
    // its list key is left unchanged.
    presets.getChildFile ("New/D.fxp").createDirectory();        // in the way: D cannot move
    write (presets.getChildFile ("Solo.fxp"), "solo");

    const auto lists = userRoot.getChildFile ("vintrel");
    // "Old/A" should be rewritten. "MyOld/A" should not, because "Old/" there does not start at a
    // path boundary. The absolute path to sub/B should be rewritten in place. The mixed line
    // endings are expected to come back as \r\n.
    write (lists.getChildFile ("likes.csv"), "\"Old/A\",1\r\n\"MyOld/A\",2\n\"" + presets.getFullPathName() + "/Old/sub/B\",3\n");
    write (lists.getChildFile ("history.csv"), "\"Old/C\"\n\"Old/D\"\n\"Solo\"\n");
    write (lists.getChildFile ("bookmarks.csv"), "nothing here\n");
    // The bookmarks list names nothing that moves. Its modification time shows whether it was
    // written again.
    const auto bookmarksTime = lists.getChildFile ("bookmarks.csv").getLastModificationTime();

    // Four requests: move a folder; move and rename one file; a source that climbs out of the
    // Presets folder with ".."; and a folder moved into its own child. The last two must change
    // nothing.
    testAccess (pm).moveContentAndFixUserLists ("$vintrel$/Presets/Old/", "$vintrel$/Presets/New/");
    testAccess (pm).moveContentAndFixUserLists ("$vintrel$/Presets/Solo.fxp", "$vintrel$/Presets/Moved/Solo2.fxp");
    testAccess (pm).moveContentAndFixUserLists ("$vintrel$/Presets/../../escape/", "$vintrel$/Presets/x/");
    testAccess (pm).moveContentAndFixUserLists ("$vintrel$/Presets/New/", "$vintrel$/Presets/New/deeper/");

    EXPECT_EQ (presets.getChildFile ("New/A.fxp").loadFileAsString(), "a");
    EXPECT_EQ (presets.getChildFile ("New/sub/B.fxp").loadFileAsString(), "b");
    // C already exists under New, so the old C is dropped instead of overwriting it.
    EXPECT_EQ (presets.getChildFile ("New/C.fxp").loadFileAsString(), "kept c") << "an existing target wins";
    EXPECT_FALSE (presets.getChildFile ("Old/C.fxp").exists());
    EXPECT_EQ (presets.getChildFile ("Old/D.fxp").loadFileAsString(), "d") << "a failed move leaves the file";
    EXPECT_TRUE (presets.getChildFile ("Old").isDirectory()) << "not empty, so it stays";
    EXPECT_EQ (presets.getChildFile ("Moved/Solo2.fxp").loadFileAsString(), "solo");
    EXPECT_FALSE (presets.getChildFile ("New/deeper").exists()) << "a folder is never renamed into itself";

    EXPECT_EQ (lists.getChildFile ("likes.csv").loadFileAsString(),
               "\"New/A\",1\r\n\"MyOld/A\",2\r\n\"" + presets.getFullPathName() + "/New/sub/B\",3\r\n");
    // History keys have no extension: "Solo" becomes "Moved/Solo2". "Old/D" stays because D did
    // not move.
    EXPECT_EQ (lists.getChildFile ("history.csv").loadFileAsString(), "\"New/C\"\r\n\"Old/D\"\r\n\"Moved/Solo2\"\r\n");
    EXPECT_EQ (lists.getChildFile ("bookmarks.csv").getLastModificationTime(), bookmarksTime) << "unchanged lists are not written";
}

// A catalogue answer's rename list walks trees, moves files and rewrites lists: the disk worker does it,
// never the message thread, and still before the answer's last steps and the jobs it queued (here the
// delete list, which names a file only the rename puts in place).
TEST_F (ContentMoveTest, TheCatalogueRenameListRunsOnTheDiskWorkerInItsOrder)
{
    // This first manager is only used to set the user folder and load the fixture catalogue before
    // the files are written.
    makeManager().setAutoUpdate (false);
    const auto userRoot = home().getChildFile ("User");
    manager->setUserFolder (userRoot, false);
    loadFixtureCatalogue();
    drainPostedCalls();

    const auto presets = ProductManager::getLibraryFolder ("VINTREL").getChildFile ("Presets");
    write (presets.getChildFile ("Old/A.fxp"), "a");
    write (presets.getChildFile ("Old/sub/B.fxp"), "b");
    write (presets.getChildFile ("Old/Gone.fxp"), "gone");
    write (presets.getChildFile ("Solo.fxp"), "solo");
    const auto likes = userRoot.getChildFile ("vintrel/likes.csv");
    write (likes, "\"Old/A\",1\n\"Solo\",2\n");

    // Every file the moves and the list rewrite put in place, and whether the message thread did it.
    struct Commit
    {
        juce::String folder;
        bool onMessageThread;
    };

    std::mutex lock;
    std::vector<Commit> commits;
    Tavro::testing::SafeFileHooks hooks;
    // With every move forced to copy, each moved file goes through the commit rename. That hook
    // then records where each file landed and on which thread.
    hooks.moveAlwaysCopies = true;
    // Records the folder of each commit and whether it ran on the message thread. The lock is
    // needed because commits happen on the disk worker.
    hooks.beforeCommitRename = [&] (const juce::File& temporary)
    {
        const std::lock_guard<std::mutex> guard (lock);
        commits.push_back ({ temporary.getParentDirectory().getFullPathName(), juce::MessageManager::existsAndIsCurrentThread() });
    };
    Tavro::testing::setSafeFileHooksForTesting (hooks);

    // What the answer's last step finds.
    struct AtTheEnd : public ProductManager::Listener
    {
        // Records, at the answer's last step, whether the renamed file is already in place.
        void productsUpdated() override { renamed.push_back (file.existsAsFile()); }
        juce::File file;
        std::vector<bool> renamed;
    } atTheEnd;

    atTheEnd.file = presets.getChildFile ("New/A.fxp");

    auto answer = juce::JSON::parse (fixtureFile ("catalogue_two_families.json"));
    // Each rename-list entry is a source and a destination separated by " > ".
    answer.getDynamicObject()->setProperty ("rename-list", juce::Array<juce::var> { "$vintrel$/Presets/Old/ > $vintrel$/Presets/New/",
                                                                                    "$vintrel$/Presets/Solo.fxp > $vintrel$/Presets/Moved/Solo2.fxp" });
    // The delete list names a file that exists only after the rename moves Old/Gone.fxp to New.
    // The deletion can only succeed if it runs after the rename.
    answer.getDynamicObject()->setProperty ("delete-list", juce::Array<juce::var> { "$vintrel$/Presets/New/Gone.fxp" });

    auto& pm = makeManager();
    pm.setAutoUpdate (false);
    pm.setUserFolder (userRoot, false);
    pm.addListener (&atTheEnd);
    loadCatalogue (juce::JSON::toString (answer));
    // Waits up to 60000 for the general job queue to empty. That queue holds the rename and the
    // queued delete job.
    EXPECT_TRUE (pumpUntil ([&pm] { return testAccess (pm).jobs().general.getNumJobs() == 0; }, 60000));
    drainPostedCalls();
    pm.removeListener (&atTheEnd);
    // Restores the default file hooks, so later tests copy and commit normally.
    Tavro::testing::setSafeFileHooksForTesting ({});

    // The result is the rename list's.
    EXPECT_EQ (presets.getChildFile ("New/A.fxp").loadFileAsString(), "a");
    EXPECT_EQ (presets.getChildFile ("New/sub/B.fxp").loadFileAsString(), "b");
    EXPECT_EQ (presets.getChildFile ("Moved/Solo2.fxp").loadFileAsString(), "solo");
    EXPECT_TRUE (presets.getChildFile ("Old").findChildFiles (juce::File::findFiles, true).isEmpty());
    EXPECT_EQ (likes.loadFileAsString(), "\"New/A\",1\r\n\"Moved/Solo2\",2\r\n");

    // The delete list's job ran after the move that put its file in place.
    EXPECT_FALSE (presets.getChildFile ("New/Gone.fxp").exists());
    EXPECT_FALSE (presets.getChildFile ("Old/Gone.fxp").exists());

    // And the answer's last step came after the moves.
    EXPECT_EQ (atTheEnd.renamed, std::vector<bool> { true });

    const std::lock_guard<std::mutex> guard (lock);
    int moved = 0, listsWritten = 0;

    // (Settings are stored on the message thread; only the rename's own files count here.)
    for (const auto& commit : commits)
    {
        // A commit counts as a moved file when its folder lies under Presets, and as a list write
        // when it is the user-list folder.
        const bool movedFile = commit.folder.startsWith (presets.getFullPathName());
        const bool list = commit.folder == likes.getParentDirectory().getFullPathName();

        if (movedFile || list)
            EXPECT_FALSE (commit.onMessageThread) << commit.folder;

        moved += movedFile ? 1 : 0;
        listsWritten += list ? 1 : 0;
    }

    // Four moved files: A, sub/B and Gone from Old, plus Solo as Moved/Solo2.
    EXPECT_EQ (moved, 4);
    // The likes list names both Old/A and Solo, so each of the two entries rewrites it once.
    EXPECT_EQ (listsWritten, 2) << "one rewrite per entry that moved a preset the list names";
}

//==============================================================================
TEST_F (ContentMoveTest, MissingContentFoldersAreCreatedElevatedAndEachOutcomeIsReported)
{
    struct Case
    {
        bool elevatorCreates;
        int result;
        bool expectFailure;
    };

    // Three cases: the elevated helper makes the folder and returns 0; it refuses; or it returns 0
    // without making the folder. Only the first one counts as a success.
    const Case cases[] = { { true, 0, false }, { false, ElevatedFileCopy::refused, true }, { false, 0, true } };

    for (const auto& c : cases)
    {
        auto& pm = loadFamilies();
        ActionRecorder actions;
        pm.addActionListener (&actions);

        // Its parent is a file, so the folder cannot be made directly.
        const auto blocker = driveC.getChildFile ("blocker");
        blocker.deleteRecursively();
        write (blocker, "x");
        const auto library = blocker.getChildFile ("Torvane library");
        pm.setLibraryFolder ("Torvane", library, false);
        drainPostedCalls();

        int elevations = 0;
        // The elevator is called once. In the success case it replaces the blocking file with the
        // library folder, as a privileged helper would.
        Tavro::platform::testing::setElevatorForTesting ([&] (const juce::File&, const juce::StringArray&)
        {
            ++elevations;

            if (c.elevatorCreates)
            {
                blocker.deleteFile();
                library.createDirectory();
            }

            return c.result;
        });

        std::optional<ProductManager::ContentFolders> outcome;
        pm.createContentFolders ([&outcome] (ProductManager::ContentFolders o) { outcome = o; });
        ASSERT_TRUE (pumpUntil ([&] { return outcome.has_value(); }));
        // The first answer only says that creation was queued; the result comes later as action
        // messages.
        EXPECT_EQ (*outcome, ProductManager::ContentFolders::creating) << "a job was queued";
        // "verifycontent:ok" is expected at the end in every case. A failure shows up as a
        // "verifycontent:fail: <path>" message before it.
        ASSERT_TRUE (pumpUntil ([&] { return actions.messages.contains ("verifycontent:ok"); }));
        // The test elevator is removed before the next case, so its lambda does not outlive the
        // captured locals.
        Tavro::platform::testing::setElevatorForTesting ({});

        EXPECT_EQ (elevations, 1);
        juce::StringArray expected;

        if (c.expectFailure)
            expected.add ("verifycontent:fail: " + library.getFullPathName());

        expected.add ("verifycontent:ok");
        EXPECT_EQ (actions.messages, expected);
        pm.removeActionListener (&actions);
        blocker.deleteRecursively();
    }
}

TEST_F (ContentMoveTest, ADestinationOnlyTheAdministratorCanMakeIsMadeElevatedOrTheMoveStops)
{
    // Each round uses a new manager and a new blocker. The first round refuses elevation; the
    // second lets the elevated helper make the destination.
    for (const bool refuse : { true, false })
    {
        auto& pm = loadFamilies();
        const auto source = ProductManager::getLibraryFolder ("VINTREL");
        fillLibrary (source);
        const auto before = product::snapshotTree (source);

        // The destination's parent is a file: the folder cannot be made directly.
        const auto blocker = driveC.getChildFile ("blocked");
        blocker.deleteRecursively();
        write (blocker, "x");
        const auto target = blocker.getChildFile ("Moved library");

        int elevations = 0;
        Tavro::platform::testing::setElevatorForTesting ([&] (const juce::File&, const juce::StringArray&)
        {
            ++elevations;

            if (refuse)
                return (int) ElevatedFileCopy::refused;

            // As in the folder-creation test, the helper replaces the blocking file with the
            // destination folder and reports success.
            blocker.deleteFile();
            target.createDirectory();
            return 0;
        });

        recorder.calls.clear();
        pm.moveContentFolder ("VINTREL", target);
        ASSERT_TRUE (waitForFinish());
        drainPostedCalls();
        Tavro::platform::testing::setElevatorForTesting ({});

        EXPECT_EQ (elevations, 1);
        // Both rounds expect a folders-changed call, whichever way the move ends.
        EXPECT_GE (recorder.calls.indexOf ("foldersChanged"), 0);

        if (refuse)
        {
            // A refused elevation ends with a not-found error naming the destination, after a line
            // break. No task state is ever reported, so the move never started.
            EXPECT_EQ (recorder.matching ("errorOccurred"), juce::StringArray ("errorOccurred Library folder not found: \n" + target.getFullPathName()));
            EXPECT_TRUE (recorder.matching ("taskStateChanged").isEmpty());
            EXPECT_EQ (product::snapshotTree (source), before);
            EXPECT_EQ (ProductManager::getLibraryFolder ("VINTREL"), source);
        }
        else
        {
            EXPECT_TRUE (recorder.matching ("errorOccurred").isEmpty()) << recorder.calls.joinIntoString ("\n");
            EXPECT_EQ (product::snapshotTree (target), before);
            EXPECT_EQ (ProductManager::getLibraryFolder ("VINTREL"), target);
            EXPECT_FALSE (source.exists());
        }

        // The manager is destroyed before the blocker is removed and before the next round makes a
        // new manager.
        destroyManager();
        blocker.deleteRecursively();
    }
}

//==============================================================================
namespace
{
// TAVRO_REFUSED_MOVE_CHILD="<source>\t<destination>\t<drive>": moves the library of VINTREL from source
// to destination and prints each message the user is told ("told ...", line breaks as " | ") and each
// line the move logged ("log ..."). Run as an unprivileged user, for whom a folder can be unreadable.
bool runAsRefusedMoveChild (int& exitCode)
{
    // Without the variable this process runs as the normal test program and the function reports
    // false.
    const char* order = std::getenv ("TAVRO_REFUSED_MOVE_CHILD");

    if (order == nullptr)
        return false;

    // The order holds three tab-separated paths. Tab is used because the paths may contain spaces,
    // as "Lib 1" does.
    const auto parts = juce::StringArray::fromTokens (juce::String (order), "\t", "");
    const juce::File source (parts[0]), destination (parts[1]), drive (parts[2]);
    // Exit code 1 stays as the result only if the function returns before the move has been tried.
    exitCode = 1;

    // One fixed drive rooted at the temporary root, so the manager in the child sees the test
    // folder as its only drive.
    Tavro::platform::Drive fixed;
    fixed.root = drive;
    fixed.label = "C";
    fixed.id = 100;
    fixed.totalBytes = 400'000'000'000LL;
    fixed.freeBytes = 200'000'000'000LL;
    Tavro::platform::testing::setDrivesForTesting (std::vector<Tavro::platform::Drive> { fixed });

    juce::ScopedJuceInitialiser_GUI gui;
    juce::File (dataFolder.get()).createDirectory();
    Tavro::ServerLogin session (dataFolder.get(), "pellar", "https://127.0.0.1:9");
    Tavro::JsonFile settings;

    {
        ProductManager pm (session, settings);
        RecordingListener recorder;
        pm.addListener (&recorder);
        product::FamilyFolders::storeLibraryFolder ("VINTREL", source);
        // Marks the current end of the log, so linesSince gives only the lines logged by this
        // move.
        const LogMark mark;

        pm.moveContentFolder ("VINTREL", destination);
        // Either a final task state or an error ends the wait. A refused move reports only the
        // error.
        const bool ended = pumpUntil ([&] { return recorder.matching ("taskStateChanged 0 2").size() > 0
                                                   || recorder.matching ("errorOccurred").size() > 0; });
        drainPostedCalls();

        // Line breaks become " | " so each message fits on one output line, which the parent test
        // then matches as a whole line.
        for (const auto& call : recorder.matching ("errorOccurred "))
            std::cout << "told " << call.fromFirstOccurrenceOf ("errorOccurred ", false, false).replace ("\n", " | ") << "\n";

        for (const auto& line : mark.linesSince())
            std::cout << "log " << line << "\n";

        pm.removeListener (&recorder);
        // Exit code 2 means the move neither ended nor reported an error in time.
        exitCode = ended ? 0 : 2;
    }

    std::cout << std::flush;
    return true;
}

// Registers the child role as a global test environment with runAsRefusedMoveChild, so a process
// started with the variable set runs that role.
[[maybe_unused]] auto* const refusedMoveChild = ::testing::AddGlobalTestEnvironment (new tavrotest::ChildRole (&runAsRefusedMoveChild));
} // namespace

// A library with a sub-folder the user cannot read cannot move whole: the move is refused before the
// destination is made, and the user is told which folder could not be read. As an unprivileged user,
// since root reads every folder.
TEST (LibraryMoveRefusal, AnUnreadableSubFolderIsNamedAndNothingIsMade)
{
    // Skips with the reason given when the test cannot run the program as the unprivileged user.
    if (const auto why = tavrotest::whyNotRunnableAsNobody(); ! why.empty())
        GTEST_SKIP() << why;

    // A tree the unprivileged user owns, but for one locked folder of root's inside the library.
    std::string root = "/tmp/tavro-refused-move-XXXXXX";
    // mkdtemp writes the generated name into the string's own buffer.
    ASSERT_NE (::mkdtemp (root.data()), nullptr);
    const juce::File rootFolder (root);
    const auto source = rootFolder.getChildFile ("Lib 1"), destination = rootFolder.getChildFile ("New library");
    write (source.getChildFile ("Presets/A.fxp"), "a");
    write (source.getChildFile ("Locked/secret.fxp"), "secret");

    // The whole tree goes to the unprivileged ids. chown runs with a fixed PATH.
    ASSERT_EQ (tavrotest::runProcess ({ "/bin/chown", "-R", "65534:65534", root }, { "PATH=/usr/bin:/bin" }).status, 0);
    // Only the Locked folder goes back to root at 0700, so the child cannot read it while
    // everything else stays its own.
    ASSERT_EQ (::chown (source.getChildFile ("Locked").getFullPathName().toRawUTF8(), 0, 0), 0);
    ASSERT_EQ (::chmod (source.getChildFile ("Locked").getFullPathName().toRawUTF8(), 0700), 0);
    // The root is opened to 0755, since mkdtemp made it 0700 and the child must be able to reach
    // the library.
    ASSERT_EQ (::chmod (root.c_str(), 0755), 0);
    const auto before = product::snapshotTree (source);

    const auto result = tavrotest::runOwnProgramAsNobody (root, "TAVRO_REFUSED_MOVE_CHILD=" + source.getFullPathName().toStdString() + "\t"
                                                                    + destination.getFullPathName().toStdString() + "\t" + root);

    EXPECT_TRUE (WIFEXITED (result.status) && WEXITSTATUS (result.status) == 0) << result.output;
    const auto locked = source.getChildFile ("Locked").getFullPathName().toStdString();
    // The expected line carries the error text with its line break turned into " | ". It names the
    // locked folder by its full path.
    EXPECT_NE (result.output.find ("told Failed to move content folder:  | Could not read the folder " + locked + "\n"), std::string::npos)
        << result.output;
    // The failed count of the unreadable tree must not be reported as "-1 files".
    EXPECT_EQ (result.output.find ("-1 files"), std::string::npos) << result.output;
    // No "Moving content of" line in the log: the move stopped before it started.
    EXPECT_EQ (result.output.find ("Moving content of"), std::string::npos) << "nothing is moved\n" << result.output;
    EXPECT_FALSE (destination.exists()) << "the destination is not made for a move that cannot start";
    EXPECT_EQ (product::snapshotTree (source), before);

    // The cleanup does not follow links, so only entries under the temporary root are deleted.
    Tavro::deleteWithoutFollowingLinks (rootFolder);
}
