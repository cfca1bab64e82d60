// Elevated file operations: the direct attempt, the operations file, the elevated helper's checks and
// its run, and the result codes through a scripted elevator. This test program is also the elevated
// helper: started with "--elevatedfilecopy", it does what the application's entry point does.
#include <core/ElevatedFileCopy.h>
#include <core/platform/Elevation.h>

#include <gtest/gtest.h>

#include "support/Files.h"
#include "support/Process.h"
#include "support/TestEnvironment.h"

#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
namespace platform = Tavro::platform;

using tavrotest::modeOf;

// The program's entry point as the elevated helper: the command line as the application gets it.
bool runAsHelper (int& exitCode)
{
    // The loop starts at index 1, leaving out the first argument, so the rebuilt line begins with
    // the option, as in the command lines the tests pass straight to processCommandLine.
    const auto args = tavrotest::ownArguments();
    juce::StringArray quoted;

    for (size_t i = 1; i < args.size(); ++i)
    {
        auto a = juce::String::fromUTF8 (args[i].c_str());
        // Only arguments holding a space are quoted, so that joining with spaces and splitting
        // again keeps a path such as "/home/u/My Presets/copy.json" as one argument. Other
        // arguments go in as they stand.
        quoted.add (a.containsChar (' ') ? a.quoted() : a);
    }

    // Returns false when the option is missing (see ACommandLineWithoutTheOptionIsLeftAlone), and
    // true with exitCode set when this process acted as the helper.
    return ElevatedFileCopy::processCommandLine (quoted.joinIntoString (" "), exitCode);
}

// The variable exists only so that the registration runs during static initialisation, before any
// test. [[maybe_unused]] keeps the compiler from warning that it is never read.
[[maybe_unused]] auto* const helperEntry = ::testing::AddGlobalTestEnvironment (new tavrotest::ChildRole (&runAsHelper));

// Each test gets its own folder under the test home. It also gets a clear PKEXEC_UID, so a caller
// uid set by one test never reaches another.
class ElevatedFileCopyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The static counter lives across all tests of the process, so each SetUp makes a new
        // folder (ops-1, ops-2, ...) and files left by one test never meet the next.
        static int counter = 0;
        // For example, the third test to run in this process works under "<home>/ops-3".
        root = juce::File (juce::String (tavrotest::homeFolder())).getChildFile ("ops-" + juce::String (++counter));
        root.createDirectory();
        ::unsetenv ("PKEXEC_UID");
    }

    // An empty elevator clears the scripted one a test may have set, so a later test never runs
    // with an earlier test's counter or result code.
    void TearDown() override { platform::testing::setElevatorForTesting ({}); }

    // Writes text to a path relative to root, making the missing parent folders first. It returns
    // the file, so callers can step up with getParentDirectory to reach the folders it made.
    juce::File make (const juce::String& path, const juce::String& text = "data")
    {
        auto f = root.getChildFile (path);
        f.getParentDirectory().createDirectory();
        f.replaceWithText (text);
        return f;
    }

    // An operations file as the caller writes it: 0600 in a fresh 0700 folder.
    juce::File writeOperations (const juce::String& json)
    {
        // Each call gets a private folder of its own, so several operations files in one test
        // never share a folder.
        auto folder = platform::createPrivateFolder ("ops-test-");
        // "copy.json" is the same name writeBatchFile gives its file (checked in
        // TheOperationsFileListsWhatFailed).
        auto file = folder.getChildFile ("copy.json");
        file.replaceWithText (json);
        ::chmod (file.getFullPathName().toRawUTF8(), 0600);
        return file;
    }

    // JSON::toString turns the path into a quoted, escaped JSON string literal, so a test can
    // splice it into hand-written operations JSON. A quote or backslash in the path stays part of
    // the path.
    static juce::String quoted (const juce::File& f) { return juce::JSON::toString (f.getFullPathName()); }

    juce::File root;
};
} // namespace

//==============================================================================
TEST_F (ElevatedFileCopyTest, EverythingPossibleDirectlyNeedsNoElevation)
{
    int elevations = 0;
    // The scripted elevator counts its calls and would answer 3. Because every operation below can
    // be done without privileges, it must never be reached.
    platform::testing::setElevatorForTesting ([&] (auto&, auto&) { ++elevations; return 3; });

    const auto doomedFile = make ("doomed.txt");
    // Going up two levels from "doomed/inner/file.txt" gives "doomed": a folder that is not empty,
    // so deleting it has to remove its contents too.
    const auto doomedFolder = make ("doomed/inner/file.txt").getParentDirectory().getParentDirectory();
    const auto source = make ("source.txt", "moved");
    const auto replaced = make ("existing/target.txt", "old");
    const auto other = make ("other.txt", "new");

    ElevatedFileCopy copy;
    copy.deleteFile (doomedFile);
    copy.deleteFile (doomedFolder);
    // A path that never existed is a deletion with nothing to do. It must not count as a failure
    // that needs elevation.
    copy.deleteFile (root.getChildFile ("never-was"));
    copy.createFolder (root.getChildFile ("a/b/c"));
    // The target's parents "new/parent" do not exist; the move has to make them itself.
    copy.moveFile (source, root.getChildFile ("new/parent/moved.txt"));
    // The target already exists, so this move replaces it.
    copy.moveFile (other, replaced);

    EXPECT_EQ (copy.execute (true), ElevatedFileCopy::done);
    EXPECT_EQ (elevations, 0);
    EXPECT_FALSE (doomedFile.exists());
    EXPECT_FALSE (doomedFolder.exists());
    EXPECT_TRUE (root.getChildFile ("a/b/c").isDirectory());
    EXPECT_EQ (root.getChildFile ("new/parent/moved.txt").loadFileAsString(), "moved");
    EXPECT_EQ (replaced.loadFileAsString(), "new");
    // Both moves are still listed after execute, so the lists can be read again afterwards.
    EXPECT_EQ (copy.moves.size(), 2) << "execute leaves the lists as they are";
}

TEST_F (ElevatedFileCopyTest, AMoveFromAnotherFileSystemReplacesTheTargetOnlyOnceCopied)
{
    // A file system other than the test folder's, so the move cannot be a rename (rename across
    // file systems fails with EXDEV) and has to copy the data.
    char templ[] = "/dev/shm/tavro-move-XXXXXX";

    if (::mkdtemp (templ) == nullptr)
        GTEST_SKIP() << "no /dev/shm";

    const juce::File elsewhere (templ);
    struct stat a {}, b {};

    // Equal st_dev values mean one file system, where rename would work and the copy path would
    // never run, so the test skips.
    if (::stat (templ, &a) != 0 || ::stat (root.getFullPathName().toRawUTF8(), &b) != 0 || a.st_dev == b.st_dev)
    {
        elsewhere.deleteRecursively();
        GTEST_SKIP() << "/dev/shm is on the same file system as the test folder";
    }

    const auto source = elsewhere.getChildFile ("new.bin");
    // 65536 bytes is well past the 4096-byte limit set in the child, so the copy stops part way.
    ASSERT_TRUE (source.replaceWithText (juce::String::repeatedString ("n", 65536)));
    const auto target = make ("installed/target.bin", "old");
    // With the direct attempt failing, the elevator is asked. It answers refused, so the child's
    // whole result is refused and nothing runs with privileges.
    platform::testing::setElevatorForTesting ([] (auto&, auto&) { return (int) ElevatedFileCopy::refused; });

    // A file-size limit makes the copy fail part way, as a full disk does: the old target must stay.
    const pid_t pid = ::fork();

    // The limit is set in a forked child so that it binds only that process and not the test
    // runner.
    if (pid == 0)
    {
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
        // process, so the copy sees an ordinary write error.
        std::signal (SIGXFSZ, SIG_IGN);
        // Soft and hard limits are both 4096 bytes, so the child cannot raise them again.
        struct rlimit limit { 4096, 4096 };
        ::setrlimit (RLIMIT_FSIZE, &limit);
        ElevatedFileCopy copy;
        copy.moveFile (source, target);
        ::_exit (copy.execute (true));
    }

    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), ElevatedFileCopy::refused);
    EXPECT_EQ (target.loadFileAsString(), "old");
    EXPECT_TRUE (source.existsAsFile());

    // The same move without the limit finishes. Together with the child's run, this shows that the
    // target changes only once the copy is complete.
    ElevatedFileCopy copy;
    copy.moveFile (source, target);
    EXPECT_EQ (copy.execute (true), ElevatedFileCopy::done);
    EXPECT_EQ (target.getSize(), 65536);
    EXPECT_FALSE (source.exists());
    // Exactly one entry, the target, is left in its folder: whatever the copy wrote on its way is
    // gone.
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1)
        << "no temporary file is left beside the target";
    elsewhere.deleteRecursively();
}

TEST_F (ElevatedFileCopyTest, DeletingAFolderNeverFollowsALinkOutOfIt)
{
    const auto outside = make ("outside/keep.txt");
    const auto folder = root.getChildFile ("folder");
    folder.createDirectory();
    // The link sits inside the doomed folder and points at a folder outside it. Deleting the
    // folder has to remove the link itself without descending through it.
    ASSERT_TRUE (outside.getParentDirectory().createSymbolicLink (folder.getChildFile ("link"), true));

    ElevatedFileCopy copy;
    copy.deleteFile (folder);
    EXPECT_EQ (copy.execute (true), ElevatedFileCopy::done);
    EXPECT_FALSE (folder.exists());
    EXPECT_TRUE (outside.existsAsFile());
}

TEST_F (ElevatedFileCopyTest, WhatFailedRunsElevatedWithEachResultCode)
{
    // Codes 0 to 3 each pass through the elevator, so every result code is checked on its way back
    // from execute.
    for (int code = 0; code <= 3; ++code)
    {
        juce::File seenFile;
        juce::StringArray seenArgs;
        juce::File seenProgram;
        int seenFileMode = -1, seenFolderMode = -1;

        // The scripted elevator records the program, the arguments and the modes of the operations
        // file and its folder while they still exist, since they are removed once the elevator
        // returns.
        platform::testing::setElevatorForTesting ([&] (const juce::File& program, const juce::StringArray& args)
        {
            seenProgram = program;
            seenArgs = args;
            // args[0] is the option, so args[1] is the path of the operations file.
            seenFile = juce::File (args[1]);
            seenFileMode = modeOf (seenFile);
            seenFolderMode = modeOf (seenFile.getParentDirectory());
            return code;
        });

        ElevatedFileCopy copy;
        // A missing source makes the direct attempt fail, so each pass reaches the elevator.
        copy.moveFile (root.getChildFile ("missing-source"), root.getChildFile ("target"));

        // execute returns the elevator's code unchanged, for each of the four values.
        EXPECT_EQ (copy.execute (true), code);
        EXPECT_EQ (seenProgram, platform::getOwnExecutable());
        ASSERT_EQ (seenArgs.size(), 2);
        EXPECT_EQ (seenArgs[0], "--elevatedfilecopy");
        EXPECT_EQ (seenFileMode, 0600);
        EXPECT_EQ (seenFolderMode, 0700);
        EXPECT_FALSE (seenFile.exists()) << "the operations file is gone afterwards";
        EXPECT_FALSE (seenFile.getParentDirectory().exists()) << "and so is its private folder";
    }
}

TEST_F (ElevatedFileCopyTest, TheOperationsFileListsWhatFailed)
{
    const auto existingFile = make ("del/file.txt");
    const auto existingFolder = make ("del/folder/x.txt").getParentDirectory();
    const auto missingTargetFolder = root.getChildFile ("missing");
    const auto existingTargetFolder = make ("present/y.txt").getParentDirectory();

    // These moves all count as failed. t1 and t2 share a parent that is missing; t3's parent
    // exists.
    juce::Array<ElevatedFileCopy::Move> failedMoves;
    failedMoves.add ({ root.getChildFile ("s1"), missingTargetFolder.getChildFile ("t1") });
    failedMoves.add ({ root.getChildFile ("s2"), missingTargetFolder.getChildFile ("t2") });
    failedMoves.add ({ root.getChildFile ("s3"), existingTargetFolder.getChildFile ("t3") });

    ElevatedFileCopy copy;
    // The arguments are the deletions, the folders to create and the moves. "gone-meanwhile"
    // stands for a deletion whose path no longer exists when the file is written.
    const auto file = copy.writeBatchFile ({ existingFile, existingFolder, root.getChildFile ("gone-meanwhile") },
                                           { root.getChildFile ("f1"), root.getChildFile ("f2") }, failedMoves);

    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getFileName(), "copy.json");
    const auto json = juce::JSON::parse (file.loadFileAsString());

    // Flattens a JSON list into strings: a move, stored as a two-element array, reads "source ->
    // target", and any other entry reads as its path.
    auto paths = [] (const juce::var& list)
    {
        juce::StringArray out;

        for (auto& v : *list.getArray())
            out.add (v.isArray() ? v[0].toString() + " -> " + v[1].toString() : v.toString());

        return out;
    };

    // A path gone by now needs no line; a parent two failed moves share is created once.
    EXPECT_EQ (paths (json["delete"]),
               juce::StringArray (existingFile.getFullPathName(), existingFolder.getFullPathName()));
    // Worked through, the create list is f1 and f2 in the order given, then "missing" once for
    // both t1 and t2. The parent of t3, which exists, gets no line.
    EXPECT_EQ (paths (json["create"]),
               juce::StringArray (root.getChildFile ("f1").getFullPathName(), root.getChildFile ("f2").getFullPathName(),
                                  missingTargetFolder.getFullPathName()));
    // All three failed moves are kept, in order, whether or not their parents needed creating.
    EXPECT_EQ (paths (json["move"]).size(), 3);
    EXPECT_EQ (paths (json["move"])[2],
               root.getChildFile ("s3").getFullPathName() + " -> " + existingTargetFolder.getChildFile ("t3").getFullPathName());

    // writeBatchFile made its own private folder, and the test removes it, since nothing else here
    // will.
    file.getParentDirectory().deleteRecursively();
}

TEST_F (ElevatedFileCopyTest, TheHelperStopsAtAFailedMoveButNotAtFailedFoldersOrDeletions)
{
    const auto blocker = make ("blocker.txt"); // a file where a folder should go
    const auto doomed = make ("doomed.txt");
    const auto s1 = make ("s1.txt", "one");
    const auto s3 = make ("s3.txt", "three");

    // The first create fails because blocker.txt is a file. The second move fails because its
    // source is missing. The third move comes after that failure.
    const auto file = writeOperations (
        "{\"tavro-elevated-operations\": 1,"
        " \"delete\": [" + quoted (doomed) + "],"
        " \"create\": [" + quoted (blocker.getChildFile ("sub")) + ", " + quoted (root.getChildFile ("made")) + "],"
        " \"move\": [[" + quoted (s1) + ", " + quoted (root.getChildFile ("out/t1.txt")) + "],"
        "            [" + quoted (root.getChildFile ("no-such-source")) + ", " + quoted (root.getChildFile ("out/t2.txt")) + "],"
        "            [" + quoted (s3) + ", " + quoted (root.getChildFile ("out/t3.txt")) + "]]}");

    int exitCode = -1;
    // processCommandLine returns true because the option is present; the helper's result comes
    // back only through exitCode.
    ASSERT_TRUE (ElevatedFileCopy::processCommandLine ("--elevatedfilecopy " + file.getFullPathName().quoted(), exitCode));

    // 1 is the code of a failed run, which here comes from the failed move.
    EXPECT_EQ (exitCode, 1);
    EXPECT_FALSE (doomed.exists());
    // "made" was created even though the create before it failed: a failed folder does not stop
    // the run.
    EXPECT_TRUE (root.getChildFile ("made").isDirectory());
    // The move listed before the failure was carried out.
    EXPECT_EQ (root.getChildFile ("out/t1.txt").loadFileAsString(), "one");
    EXPECT_TRUE (s3.existsAsFile()) << "a failed move leaves the later moves undone";
    EXPECT_FALSE (root.getChildFile ("out/t3.txt").exists());
}

TEST_F (ElevatedFileCopyTest, TheHelperRefusesAnythingButAPrivateOperationsFileOfTheCaller)
{
    const auto marker = root.getChildFile ("marker");
    // Every refused case below carries a body that would create marker, so a marker found
    // afterwards means the helper acted on a file it should have refused.
    const auto goodBody = "{\"tavro-elevated-operations\": 1, \"create\": [" + quoted (marker) + "]}";

    struct Case
    {
        const char* what;
        std::function<juce::String()> commandLine;
    };

    const Case cases[] = {
        { "a missing file", [&] { return "--elevatedfilecopy \"" + root.getFullPathName() + "/nothing.json\""; } },
        { "a relative path", [&] { return juce::String ("--elevatedfilecopy \"copy.json\""); } },
        { "a file others may read", [&]
          {
              auto f = writeOperations (goodBody);
              ::chmod (f.getFullPathName().toRawUTF8(), 0644);
              return "--elevatedfilecopy " + f.getFullPathName().quoted();
          } },
        { "a folder others may enter", [&]
          {
              auto f = writeOperations (goodBody);
              ::chmod (f.getParentDirectory().getFullPathName().toRawUTF8(), 0755);
              return "--elevatedfilecopy " + f.getFullPathName().quoted();
          } },
        { "a file of another user", [&]
          {
              auto f = writeOperations (goodBody);
              [[maybe_unused]] auto r = ::chown (f.getFullPathName().toRawUTF8(), 65534, 65534);
              return "--elevatedfilecopy " + f.getFullPathName().quoted();
          } },
        { "a link to an operations file", [&]
          {
              auto f = writeOperations (goodBody);
              auto link = f.getSiblingFile ("link.json");
              // The link sits beside the real file in the same private folder and points at it, so
              // only the fact that the path is a link differs.
              f.createSymbolicLink (link, true);
              return "--elevatedfilecopy " + link.getFullPathName().quoted();
          } },
        { "a relative path inside", [&]
          { return "--elevatedfilecopy " + writeOperations ("{\"tavro-elevated-operations\": 1, \"create\": [\"marker\"]}").getFullPathName().quoted(); } },
        { "a .. inside", [&]
          {
              // "x/../../escape" climbs out of root after the first, valid entry. The whole file
              // is refused, so even the valid marker entry is never created.
              auto body = "{\"tavro-elevated-operations\": 1, \"create\": [" + quoted (marker) + ", \""
                          + root.getFullPathName() + "/x/../../escape\"]}";
              return "--elevatedfilecopy " + writeOperations (body).getFullPathName().quoted();
          } },
        { "an unknown member", [&]
          {
              // A member the format does not know, here "run", makes the whole file unacceptable,
              // even though "create" alone would be valid.
              auto body = "{\"tavro-elevated-operations\": 1, \"create\": [" + quoted (marker) + "], \"run\": [\"/bin/sh\"]}";
              return "--elevatedfilecopy " + writeOperations (body).getFullPathName().quoted();
          } },
        { "another format", [&]
          { return "--elevatedfilecopy " + writeOperations ("{\"create\": [" + quoted (marker) + "]}").getFullPathName().quoted(); } },
        { "a batch script", [&]
          { return "--elevatedfilecopy " + writeOperations ("mkdir \"" + marker.getFullPathName() + "\"\r\nexit /b 0\r\n").getFullPathName().quoted(); } },
        { "a path with a line break", [&]
          {
              // In the C++ source "\\n" puts a backslash and n into the JSON, which parses to a
              // real line break inside the path.
              auto body = "{\"tavro-elevated-operations\": 1, \"create\": [" + quoted (marker) + ", \""
                          + root.getFullPathName() + "/a\\nb\"]}";
              return "--elevatedfilecopy " + writeOperations (body).getFullPathName().quoted();
          } },
    };

    for (auto& c : cases)
    {
        int exitCode = -1;
        // Each case is still handled as the helper (true), and ends with 1.
        EXPECT_TRUE (ElevatedFileCopy::processCommandLine (c.commandLine(), exitCode)) << c.what;
        EXPECT_EQ (exitCode, 1) << c.what;
        // No marker means not one operation ran, not even the valid create that shares the file.
        EXPECT_FALSE (marker.exists()) << c.what;
    }

    // The same file made properly is carried out.
    int exitCode = -1;
    // The same body in a file written by writeOperations is accepted and ends with 0, so the
    // refusals above come from the file's form, not its body.
    ASSERT_TRUE (ElevatedFileCopy::processCommandLine ("--elevatedfilecopy " + writeOperations (goodBody).getFullPathName().quoted(), exitCode));
    EXPECT_EQ (exitCode, 0);
    EXPECT_TRUE (marker.isDirectory());
}

TEST_F (ElevatedFileCopyTest, ACommandLineWithoutTheOptionIsLeftAlone)
{
    int exitCode = 42;
    // Without the option, both lines return false, and exitCode keeps the 42 it had.
    EXPECT_FALSE (ElevatedFileCopy::processCommandLine ("", exitCode));
    EXPECT_FALSE (ElevatedFileCopy::processCommandLine ("--something-else \"/tmp/x\"", exitCode));
    EXPECT_EQ (exitCode, 42);
}

TEST_F (ElevatedFileCopyTest, AsRootTheHelperRunsDirectlyAsASecondProcess)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the direct run needs root";

    // A move that fails directly fails in the helper too: the code comes from the second process.
    const auto source = make ("moved-directly.txt");
    ElevatedFileCopy copy;
    copy.createFolder (root.getChildFile ("made-directly"));
    // This move has no source, so it fails directly, and the batch goes on to the helper.
    copy.moveFile (root.getChildFile ("no-such-source"), root.getChildFile ("target"));
    copy.moveFile (source, root.getChildFile ("never.txt"));

    // The helper's failure comes back as failed even though the other operations were done.
    EXPECT_EQ (copy.execute (true), ElevatedFileCopy::failed);
    EXPECT_TRUE (root.getChildFile ("made-directly").isDirectory());
    EXPECT_FALSE (source.existsAsFile()) << "the direct attempt moved it before the helper ran";
    // never.txt is there because the direct attempt moved it before the helper started.
    EXPECT_TRUE (root.getChildFile ("never.txt").existsAsFile());
}

TEST_F (ElevatedFileCopyTest, TheHelperProgramEndsWithTheRunsCode)
{
    // The whole program as the helper: a second process started with the option, as pkexec would.
    const auto s1 = make ("p1.txt", "one");
    // A valid operations file with one move, which the helper process must carry out.
    const auto ok = writeOperations ("{\"tavro-elevated-operations\": 1, \"move\": [[" + quoted (s1) + ", "
                                     + quoted (root.getChildFile ("p/one.txt")) + "]]}");
    const auto missing = root.getChildFile ("missing.json");

    // The first file should end with 0; the missing file should end with 1.
    for (auto& [file, expected] : { std::pair { ok, 0 }, std::pair { missing, 1 } })
    {
        juce::ChildProcess child;
        // The arguments go as separate array entries, so the path needs no quoting. With stream
        // flags 0, the child's output is not read.
        ASSERT_TRUE (child.start (juce::StringArray { platform::getOwnExecutable().getFullPathName(),
                                                      "--elevatedfilecopy", file.getFullPathName() },
                                  0));
        // 120000 ms gives the child two minutes to finish before the test fails.
        ASSERT_TRUE (child.waitForProcessToFinish (120000));
        EXPECT_EQ ((int) child.getExitCode(), expected) << file.getFullPathName();
    }

    EXPECT_EQ (root.getChildFile ("p/one.txt").loadFileAsString(), "one");
}

TEST (ElevationResultCodes, PkexecOutcomesMapToTheFourCodes)
{
    // Shifting by 8 builds a wait status the way WEXITSTATUS reads it: exit code 1 becomes 256.
    auto exited = [] (int code) { return code << 8; }; // a wait status of a normal exit

    EXPECT_EQ (platform::elevationResultFromPkexec (false, 0), 3) << "pkexec missing or not startable";
    EXPECT_EQ (platform::elevationResultFromPkexec (true, exited (0)), 0);
    EXPECT_EQ (platform::elevationResultFromPkexec (true, exited (1)), 1);
    EXPECT_EQ (platform::elevationResultFromPkexec (true, exited (2)), 1) << "the helper's own codes never read as refusal";
    EXPECT_EQ (platform::elevationResultFromPkexec (true, exited (126)), 2) << "the dialog was dismissed";
    EXPECT_EQ (platform::elevationResultFromPkexec (true, exited (127)), 3) << "not authorised or not runnable";
    // A bare signal number as the status reads as ended by that signal (WIFSIGNALED), which maps
    // to 1.
    EXPECT_EQ (platform::elevationResultFromPkexec (true, SIGKILL), 1) << "ended by a signal";
}

//==============================================================================
// The helper as root: paths walked by handle, and what it makes given to the caller.

namespace
{
// A folder of root's under /tmp that every user may enter (the test HOME is private to root).
juce::File openRootFolder()
{
    char templ[] = "/tmp/tavro-elevated-XXXXXX";

    // On failure the caller gets an invalid File and stops at its isDirectory check.
    if (::mkdtemp (templ) == nullptr)
        return {};

    ::chmod (templ, 0755);
    // mkdtemp makes the folder 0700; the chmod above opens it to 0755 so other users can enter it.
    return juce::File (templ);
}
} // namespace

TEST_F (ElevatedFileCopyTest, AsRootALinkSwappedIntoAPathDuringTheBatchRedirectsNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the elevated helper's walk is tested as root";

    const auto base = openRootFolder();
    ASSERT_TRUE (base.isDirectory());

    // Root's private folder holds what a hostile user would like root to delete, create in or move.
    const auto secret = base.getChildFile ("private");
    // These paths lie inside root's 0700 folder: a delete, create or move that reaches them has
    // been redirected by the link.
    ASSERT_TRUE (secret.getChildFile ("doomed").createDirectory());
    ASSERT_TRUE (secret.getChildFile ("doomed/keep.txt").replaceWithText ("keep"));
    ASSERT_TRUE (secret.getChildFile ("source.txt").replaceWithText ("root's"));
    ::chmod (secret.getFullPathName().toRawUTF8(), 0700);

    // The user's folder, as it looks when the batch is written.
    const auto users = base.getChildFile ("user/a");
    ASSERT_TRUE (users.getChildFile ("doomed").createDirectory());
    ASSERT_TRUE (users.getChildFile ("source.txt").replaceWithText ("user's"));

    const auto file = writeOperations (
        "{\"tavro-elevated-operations\": 1,"
        " \"delete\": [" + quoted (users.getChildFile ("doomed")) + "],"
        " \"create\": [" + quoted (users.getChildFile ("made/inner")) + "],"
        " \"move\": [[" + quoted (users.getChildFile ("source.txt")) + ", " + quoted (users.getChildFile ("moved.txt")) + "]]}");

    // Before the first operation the user's folder becomes a link into root's private folder.
    int calls = 0;
    // The hook runs with each operation's index. At index 0, before anything is done, it swaps the
    // user's folder for a link.
    ElevatedFileCopy::setBetweenOperationsHookForTesting ([&] (int index)
    {
        if (index == 0)
        {
            // The real folder is moved aside first, because the link cannot be made while a folder
            // holds its path.
            users.moveFileTo (users.getSiblingFile ("a.real"));
            // After this line "user/a" is a link to root's private folder, so any later path
            // through it resolves there if followed.
            secret.createSymbolicLink (users, true);
        }

        ++calls;
    });

    int exitCode = -1;
    ASSERT_TRUE (ElevatedFileCopy::processCommandLine ("--elevatedfilecopy " + file.getFullPathName().quoted(), exitCode));
    ElevatedFileCopy::setBetweenOperationsHookForTesting ({});

    // Three calls, one for each operation: the deletion, the create and the move.
    EXPECT_EQ (calls, 3);
    EXPECT_EQ (exitCode, 1) << "the move met the link and failed";
    // keep.txt still holds "keep": the deletion did not run through the link.
    EXPECT_EQ (secret.getChildFile ("doomed/keep.txt").loadFileAsString(), "keep");
    EXPECT_FALSE (secret.getChildFile ("made").exists());
    EXPECT_EQ (secret.getChildFile ("source.txt").loadFileAsString(), "root's");
    EXPECT_FALSE (secret.getChildFile ("moved.txt").exists());
    EXPECT_TRUE (users.isSymbolicLink()) << "and the link itself is left alone";

    file.getParentDirectory().deleteRecursively();
    base.deleteRecursively();
}

TEST_F (ElevatedFileCopyTest, AsRootWhatTheHelperMakesBelongsToTheCaller)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting for another uid needs root";

    const auto base = openRootFolder();
    ASSERT_TRUE (base.isDirectory());
    // Neither "Tavro" nor the library exists yet: the create has to make both.
    const auto library = base.getChildFile ("Tavro/Vintrel library");
    const auto source = base.getChildFile ("incoming/preset.fxp");
    ASSERT_TRUE (source.getParentDirectory().createDirectory());
    ASSERT_TRUE (source.replaceWithText ("preset"));

    // The caller is uid 65534: it owns the operations file, and pkexec names it.
    const auto file = writeOperations ("{\"tavro-elevated-operations\": 1, \"create\": [" + quoted (library) + "],"
                                       " \"move\": [[" + quoted (source) + ", " + quoted (library.getChildFile ("presets/preset.fxp")) + "]]}");
    // The operations file and its folder are made the caller's (uid 65534), matching the uid that
    // PKEXEC_UID gives below.
    ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), 65534, 65534), 0);
    ASSERT_EQ (::chown (file.getParentDirectory().getFullPathName().toRawUTF8(), 65534, 65534), 0);
    ::setenv ("PKEXEC_UID", "65534", 1);

    int exitCode = -1;
    ASSERT_TRUE (ElevatedFileCopy::processCommandLine ("--elevatedfilecopy " + file.getFullPathName().quoted(), exitCode));
    ::unsetenv ("PKEXEC_UID");
    EXPECT_EQ (exitCode, 0);

    // The list includes the parent "Tavro", which the create made on its way; the moved file is
    // checked as well.
    for (const auto& made : { library.getParentDirectory(), library, library.getChildFile ("presets"),
                              library.getChildFile ("presets/preset.fxp") })
    {
        struct stat st {};
        // lstat reads the path itself and never follows a link.
        ASSERT_EQ (::lstat (made.getFullPathName().toRawUTF8(), &st), 0) << made.getFullPathName();
        EXPECT_EQ (st.st_uid, 65534u) << made.getFullPathName();

        if (S_ISDIR (st.st_mode))
        {
            // Folders come out 0755; only their owner may write into them.
            EXPECT_EQ (st.st_mode & 07777, 0755u) << made.getFullPathName();
        }
    }

    // The caller can now write there itself.
    const pid_t pid = ::fork();

    if (pid == 0)
    {
        // Groups, then gid, then uid: once the uid is dropped, the process may no longer change
        // its groups or gid.
        if (::setgroups (0, nullptr) != 0 || ::setresgid (65534, 65534, 65534) != 0 || ::setresuid (65534, 65534, 65534) != 0)
            ::_exit (3);

        const auto made = library.getChildFile ("written-by-user.txt").getFullPathName();
        // O_EXCL makes the call fail if the file already exists, so success means this process
        // created it.
        const int fd = ::open (made.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        // Renaming inside "presets" needs write access to that folder, so it tests the folder the
        // move made as well as the library.
        const bool replaced = ::rename (library.getChildFile ("presets/preset.fxp").getFullPathName().toRawUTF8(),
                                        library.getChildFile ("presets/renamed.fxp").getFullPathName().toRawUTF8()) == 0;
        ::_exit (fd >= 0 && replaced ? 0 : 1);
    }

    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "uid 65534 could not write into the folder made for it";
    EXPECT_TRUE (library.getChildFile ("written-by-user.txt").existsAsFile());

    file.getParentDirectory().deleteRecursively();
    base.deleteRecursively();
}
