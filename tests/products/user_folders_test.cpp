// The user folder and the VST2 folder settings: moving user files (conflicts, same bytes, the tidy-up),
// the one-time move of the older layout's files, and the VST2 plug-ins' move with a scripted elevator.
#include "ProductTestSupport.h"

#include <products/PluginLocations.h>
#include <products/UserFolders.h>

#include <core/ElevatedFileCopy.h>
#include <core/platform/Broadcast.h>
#include <core/platform/Elevation.h>

#include "support/FakePlugin.h"
#include "support/Files.h"
#include "support/TestEnvironment.h"

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace producttest;

// Creates the parent first so that nested paths such as Presets/User/x.fxp take one call. An
// ASSERT_TRUE failure here returns from this helper only; the calling test goes on.
void write (const juce::File& f, const juce::String& text)
{
    f.getParentDirectory().createDirectory();
    ASSERT_TRUE (f.replaceWithText (text));
}

class FolderSettingsTest : public ManagerTest
{
protected:
    void TearDown() override
    {
        // The elevator lambda in the VST2 test captures that test's locals by reference, so it is
        // cleared before the base teardown runs.
        Tavro::platform::testing::setElevatorForTesting ({});
        ManagerTest::TearDown();
    }

    bool waitForFoldersChanged()
    {
        // Succeeds once the recorder has seen a foldersChanged call. That call marks the end of an
        // asynchronous folder change.
        return pumpUntil ([this] { return recorder.calls.contains ("foldersChanged"); });
    }
};
} // namespace

//==============================================================================
TEST (UserFolderNames, AConflictGetsTheNextFreeNumberInBracketsWithoutABlank)
{
    const auto folder = home().getChildFile ("numbered");
    folder.deleteRecursively();
    folder.createDirectory();

    struct Case
    {
        const char* name;
        std::vector<const char*> taken;
        const char* expected;
    };

    // The number goes before the extension with no blank. An existing "(4)" is continued to "(5)".
    // A name without an extension gets the number at its end. Brackets holding no number, as in
    // "a(b)" or "x()", are not taken as a counter, so "(2)" is appended after them.
    const Case cases[] = {
        { "likes.csv", {}, "likes(2).csv" },
        { "likes.csv", { "likes(2).csv" }, "likes(3).csv" },
        { "likes(4).csv", {}, "likes(5).csv" },
        { "preferences", {}, "preferences(2)" },
        { "a(b).txt", {}, "a(b)(2).txt" },
        { "x().txt", {}, "x()(2).txt" },
    };

    for (const auto& c : cases)
    {
        // The taken names exist only for their own case and are deleted after it, so each case
        // sees just its own conflicts.
        for (auto* name : c.taken)
            folder.getChildFile (name).replaceWithText ("taken");

        EXPECT_EQ (product::freeNumberedSibling (folder.getChildFile (c.name)).getFileName(), juce::String (c.expected)) << c.name;

        for (auto* name : c.taken)
            folder.getChildFile (name).deleteFile();
    }

    // A dangling link takes its name too.
    ASSERT_EQ (::symlink ("/nonexistent", folder.getChildFile ("likes(2).csv").getFullPathName().toRawUTF8()), 0);
    // A link whose target does not exist still occupies its name, so "(2)" is skipped and the
    // result is "(3)".
    EXPECT_EQ (product::freeNumberedSibling (folder.getChildFile ("likes.csv")).getFileName(), "likes(3).csv");
    folder.deleteRecursively();
}

TEST (UserFolderNames, SameBytesComparesWholeFilesInChunks)
{
    const auto folder = home().getChildFile ("same");
    folder.deleteRecursively();
    folder.createDirectory();
    // 8 characters times 40000 gives 320000 bytes. In "c" the one differing byte is at offset
    // 300000, near the end. "d" is one byte longer, so the two files also differ in size.
    const auto big = juce::String::repeatedString ("abcdefgh", 40000);   // several chunks
    write (folder.getChildFile ("a"), big);
    write (folder.getChildFile ("b"), big);
    write (folder.getChildFile ("c"), big.replaceSection (300000, 1, "X"));
    write (folder.getChildFile ("d"), big + "!");

    EXPECT_TRUE (product::holdSameBytes (folder.getChildFile ("a"), folder.getChildFile ("b")));
    EXPECT_FALSE (product::holdSameBytes (folder.getChildFile ("a"), folder.getChildFile ("c"))) << "a difference in a later chunk";
    EXPECT_FALSE (product::holdSameBytes (folder.getChildFile ("a"), folder.getChildFile ("d")));
    // A missing second file never compares as holding the same bytes.
    EXPECT_FALSE (product::holdSameBytes (folder.getChildFile ("a"), folder.getChildFile ("missing")));
    folder.deleteRecursively();
}

// Where a moved file arrives stands what is no file of the user's: a link to a file with the same bytes
// is not the same file, and nothing is waited on. The file arrives beside it, which stays as it was.
TEST (UserFolderNames, AFileMeetingWhatIsNoFileAtItsTargetArrivesBesideItWithoutWaiting)
{
    using tavrotest::NotTheFile;

    const auto root = home().getChildFile ("meet");
    root.deleteRecursively();
    const auto from = root.getChildFile ("old/vintrel"), to = root.getChildFile ("new/vintrel"), outside = root.getChildFile ("outside");

    for (const auto& f : { from, to, outside })
        ASSERT_TRUE (f.createDirectory());

    std::vector<std::string> pipes;

    // For each kind, the source file holds "mine N", and the same text is handed to
    // putInPlaceOfFile for the thing put at the target. A link there can therefore lead to
    // identical bytes. The returned pipe paths are collected for the watch.
    for (const auto kind : tavrotest::everyNotTheFile)
    {
        const auto name = "f" + juce::String ((int) kind) + ".txt";
        const auto mine = "mine " + juce::String ((int) kind);
        write (from.getChildFile (name), mine);
        bool made = false;
        pipes.push_back (tavrotest::putInPlaceOfFile (kind, to.getChildFile (name).getFullPathName().toStdString(),
                                                      outside.getFullPathName().toStdString(), made, mine.toStdString()));
        ASSERT_TRUE (made) << tavrotest::describe (kind);
    }

    // The watch covers every FIFO made above. finish() reports whether the code under test got
    // through without being held on one.
    tavrotest::PipeWatch watch (pipes);

    for (const auto kind : tavrotest::everyNotTheFile)
    {
        const auto name = "f" + juce::String ((int) kind) + ".txt";
        // The check fails even where a link at the target leads to the same bytes: only the file
        // itself counts.
        EXPECT_FALSE (product::holdSameBytes (from.getChildFile (name), to.getChildFile (name))) << tavrotest::describe (kind);
    }

    std::vector<product::LeftFile> left;
    int moved = 0;
    EXPECT_EQ (product::moveUserFiles (from, to, {}, &left, &moved), 0);
    EXPECT_TRUE (watch.finish()) << "the move waited on a FIFO";
    // Every source file is counted as moved, one per kind.
    EXPECT_EQ (moved, (int) std::size (tavrotest::everyNotTheFile));

    for (const auto kind : tavrotest::everyNotTheFile)
    {
        SCOPED_TRACE (tavrotest::describe (kind));
        const auto name = "f" + juce::String ((int) kind);
        // Because the target name is taken, each file arrives under the next free numbered name,
        // "(2)", with its own content.
        EXPECT_EQ (to.getChildFile (name + "(2).txt").loadFileAsString(), "mine " + juce::String ((int) kind));

        struct stat st {};
        // lstat inspects a link itself rather than what it points to, so a link left at the target
        // shows up as a link.
        ASSERT_EQ (::lstat (to.getChildFile (name + ".txt").getFullPathName().toRawUTF8(), &st), 0);
        // FIFO, socket and folder are checked by their own type. Every other kind must still be a
        // symbolic link.
        const bool kept = kind == NotTheFile::fifo ? S_ISFIFO (st.st_mode) : kind == NotTheFile::socket ? S_ISSOCK (st.st_mode)
                        : kind == NotTheFile::folder ? S_ISDIR (st.st_mode) : S_ISLNK (st.st_mode);
        EXPECT_TRUE (kept) << "what stood there stays";
    }

    root.deleteRecursively();
}

//==============================================================================
TEST_F (FolderSettingsTest, AUserFolderChangeMovesTheFamiliesFilesAndTidiesOnlyTheirOldFolders)
{
    auto& pm = makeManager();
    const auto oldRoot = home().getChildFile ("Documents/Old user");
    const auto newRoot = home().getChildFile ("New user");
    oldRoot.deleteRecursively();
    newRoot.deleteRecursively();
    // The old folder is set without moving anything, so the test starts from a known setting.
    pm.setUserFolder (oldRoot, false);
    loadFixtureCatalogue();
    // Posted calls from the setup are drained here so that they cannot reach the recorder after it
    // is cleared below.
    drainPostedCalls();

    const auto oldVintrel = oldRoot.getChildFile ("vintrel");
    const auto newVintrel = newRoot.getChildFile ("vintrel");
    // The same name with different bytes on both sides is the conflict case: the moved file should
    // arrive as likes(2).csv.
    write (oldVintrel.getChildFile ("likes.csv"), "mine");
    write (newVintrel.getChildFile ("likes.csv"), "theirs");
    // The same name with the same bytes on both sides: the moved file is not copied again.
    write (oldVintrel.getChildFile ("same.txt"), "identical");
    write (newVintrel.getChildFile ("same.txt"), "identical");
    write (oldVintrel.getChildFile ("Presets/User/x.fxp"), "preset");
    // The old family folder holds only a .DS_Store beside a preset and an empty nested folder, and
    // it is still expected to be removed after the move.
    write (oldVintrel.getChildFile ("Presets/.DS_Store"), "index");
    oldVintrel.getChildFile ("empty/deeper").createDirectory();
    // A second family's file under the old root, so the move covers more than one family.
    write (oldRoot.getChildFile ("torvane/favorites.csv"), "fav");

    // Beside the old user folder: another program's empty folder, and the documents folder's own.
    const auto otherProgram = oldRoot.getChildFile ("OtherApp");
    otherProgram.createDirectory();
    const auto documentsSibling = home().getChildFile ("Documents/Empty of someone else");
    documentsSibling.createDirectory();

    // A folder that a plug-in wrote into the family settings is not the source.
    const auto pluginsChoice = home().getChildFile ("Plugin choice");
    write (pluginsChoice.getChildFile ("likes.csv"), "plug-in's");
    {
        // The family settings name a folder outside the old user folder. The test expects the
        // move's source to come from the old user folder setting instead, and this folder's file
        // to stay as it is.
        Tavro::JsonFile familySettings (familySettingsFile ("VINTREL"));
        familySettings.setStdString ("/user_folder", pluginsChoice.getFullPathName().toStdString());
        familySettings.save();
    }

    recorder.calls.clear();
    // true asks for the files to be moved. The work runs asynchronously and ends with
    // foldersChanged.
    pm.setUserFolder (newRoot, true);
    EXPECT_EQ (pm.getUserFolderSetting(), oldRoot) << "the call returns before anything moved";
    ASSERT_TRUE (waitForFoldersChanged());
    drainPostedCalls();

    EXPECT_TRUE (recorder.matching ("errorOccurred").isEmpty()) << recorder.calls.joinIntoString ("\n");
    EXPECT_EQ (pm.getUserFolderSetting(), newRoot);
    EXPECT_EQ (newVintrel.getChildFile ("likes.csv").loadFileAsString(), "theirs") << "an existing file is untouched";
    EXPECT_EQ (newVintrel.getChildFile ("likes(2).csv").loadFileAsString(), "mine");
    EXPECT_EQ (newVintrel.getChildFile ("same.txt").loadFileAsString(), "identical");
    EXPECT_FALSE (newVintrel.getChildFile ("same(2).txt").exists()) << "the same bytes are not copied again";
    EXPECT_EQ (newVintrel.getChildFile ("Presets/User/x.fxp").loadFileAsString(), "preset");
    EXPECT_EQ (newRoot.getChildFile ("torvane/favorites.csv").loadFileAsString(), "fav");

    // Only family folders that were emptied by the move are removed. The old root, another
    // program's empty folder and a sibling in Documents are all kept.
    EXPECT_FALSE (oldVintrel.exists()) << "the moved family folder is tidied away";
    EXPECT_FALSE (oldRoot.getChildFile ("torvane").exists());
    EXPECT_TRUE (otherProgram.isDirectory()) << "another program's empty folder stays";
    EXPECT_TRUE (oldRoot.isDirectory()) << "the old user folder itself is not the family's";
    EXPECT_TRUE (documentsSibling.isDirectory());
    EXPECT_EQ (pluginsChoice.getChildFile ("likes.csv").loadFileAsString(), "plug-in's");

    // Each family's settings are rewritten to its folder under the new root, replacing the
    // plug-in's choice.
    EXPECT_EQ (readJson (familySettingsFile ("VINTREL"))["user_folder"].toString(), newVintrel.getFullPathName());
    EXPECT_EQ (readJson (familySettingsFile ("Torvane"))["user_folder"].toString(), newRoot.getChildFile ("torvane").getFullPathName());
}

TEST_F (FolderSettingsTest, WithoutMovingOnlyTheSettingsChangeAndPathsCompareExactly)
{
    auto& pm = makeManager();
    const auto oldRoot = home().getChildFile ("User");
    pm.setUserFolder (oldRoot, false);
    loadFixtureCatalogue();
    drainPostedCalls();
    write (oldRoot.getChildFile ("vintrel/likes.csv"), "stays");

    // Another case is another folder on Linux.
    const auto otherCase = home().getChildFile ("USER");
    // The new path differs from the old one only in letter case. With no move asked, only the
    // settings change, and the old file stays where it is.
    pm.setUserFolder (otherCase, false);

    EXPECT_EQ (pm.getUserFolderSetting(), otherCase);
    EXPECT_EQ (readJson (familySettingsFile ("VINTREL"))["user_folder"].toString(), otherCase.getChildFile ("vintrel").getFullPathName());
    EXPECT_EQ (oldRoot.getChildFile ("vintrel/likes.csv").loadFileAsString(), "stays");
    // Only the new folder is removed here.
    otherCase.deleteRecursively();
}

//==============================================================================
TEST_F (FolderSettingsTest, OldUserFilesMoveOnceUnderTheirConditions)
{
    struct Case
    {
        const char* what;
        bool oldExists;
        bool storeUserFolder;
        bool newExists;
        bool onDrive;
        bool moves;
    };

    // The first row has every condition met and is the only one that moves. Each other row turns
    // off exactly one condition.
    const Case cases[] = {
        { "all conditions hold", true, true, false, true, true },
        { "no user files in the old folder", false, true, false, true, false },
        { "no user folder in the settings", true, false, false, true, false },
        { "the user folder exists already", true, true, true, true, false },
        { "the user folder is on no present drive", true, true, false, false, false },
    };

    for (const auto& c : cases)
    {
        const auto oldFolder = Tavro::platform::documentsFolder().getChildFile ("Tavro/vintrel");
        oldFolder.deleteRecursively();
        // A folder outside driveC is the case where the user folder lies on no present drive.
        const auto userFolder = (c.onDrive ? driveC : home().getChildFile ("nowhere")).getChildFile ("Users/vintrel");
        userFolder.deleteRecursively();
        // The old folder is created in every case, because the family settings file is written
        // into it.
        oldFolder.createDirectory();

        Tavro::JsonFile familySettings (familySettingsFile ("VINTREL"));

        if (c.storeUserFolder)
            familySettings.setStdString ("/user_folder", userFolder.getFullPathName().toStdString());

        // The settings are saved even without a user folder, so that the file exists in every
        // case.
        familySettings.save();

        if (c.oldExists)
        {
            write (oldFolder.getChildFile ("likes.csv"), "likes");
            write (oldFolder.getChildFile ("User_Tags.CSV"), "tags");
            // notes.txt is not a user file: it is never moved and stays in the old folder.
            write (oldFolder.getChildFile ("notes.txt"), "not a user file");
        }

        if (c.newExists)
            userFolder.createDirectory();

        // The move of the older layout's files takes place while the manager is built.
        makeManager();

        EXPECT_EQ (userFolder.getChildFile ("likes.csv").existsAsFile(), c.moves) << c.what;
        EXPECT_EQ (userFolder.getChildFile ("User_Tags.CSV").existsAsFile(), c.moves) << c.what;
        // The old copy remains only when there was one and it was not moved.
        EXPECT_EQ (oldFolder.getChildFile ("likes.csv").existsAsFile(), c.oldExists && ! c.moves) << c.what;
        EXPECT_FALSE (userFolder.getChildFile ("notes.txt").exists()) << c.what;

        if (c.oldExists)
        {
            EXPECT_TRUE (oldFolder.getChildFile ("notes.txt").existsAsFile()) << c.what;
        }

        // The old folder always exists here (it holds the family settings), so the user folder is made
        // whenever the other conditions hold.
        EXPECT_EQ (userFolder.isDirectory(), c.storeUserFolder && c.onDrive) << c.what;
        // The manager is rebuilt for the next case, so the one-time move is attempted again
        // against that case's state.
        destroyManager();
    }
}

//==============================================================================
TEST_F (FolderSettingsTest, AVst2MoveRunsElevatedAndARefusalKeepsTheOldFolder)
{
    const auto pluginName = PluginLocations::makePluginName ("VINTREL") + ".dll";

    for (const bool refuse : { false, true })
    {
        auto& pm = makeManager();
        const auto oldFolder = home().getChildFile ("vst-old");
        oldFolder.deleteRecursively();
        write (oldFolder.getChildFile (pluginName), "plug-in");

        // The new folder's parent is a file: only the elevated side can make it.
        const auto blocker = home().getChildFile ("vst-blocker");
        blocker.deleteRecursively();
        // With a file where the new folder's parent should be, the move cannot go ahead without
        // the elevated side.
        write (blocker, "x");
        const auto newFolder = blocker.getChildFile ("vst");

        pm.setVst2Folder (oldFolder, false);
        // Setting the folder without moving still reports one foldersChanged.
        EXPECT_EQ (recorder.matching ("foldersChanged").size(), 1);
        loadFixtureCatalogue();
        drainPostedCalls();

        int elevations = 0;
        // The scripted elevator counts each call. It either reports a refusal or clears the
        // blocker and runs the batch file given as args[1] through the real helper.
        Tavro::platform::testing::setElevatorForTesting ([&] (const juce::File&, const juce::StringArray& args)
        {
            ++elevations;

            if (refuse)
                return (int) ElevatedFileCopy::refused;

            // What the administrator's side would do: the way is made, then the real helper runs the file.
            blocker.deleteFile();
            return ElevatedFileCopy::runBatchFile (juce::File (args[1]));
        });

        recorder.calls.clear();
        pm.setVst2Folder (newFolder, true);
        EXPECT_EQ (pm.getVst2Folder(), oldFolder) << "the call returns before the move";
        ASSERT_TRUE (waitForFoldersChanged());
        drainPostedCalls();

        // Exactly one elevation is asked for in both passes.
        EXPECT_EQ (elevations, 1);

        if (refuse)
        {
            EXPECT_EQ (pm.getVst2Folder(), oldFolder);
            // After a refusal, one error is reported and the setting and the plug-in stay in the
            // old folder.
            EXPECT_EQ (recorder.matching ("errorOccurred").size(), 1);
            EXPECT_EQ (oldFolder.getChildFile (pluginName).loadFileAsString(), "plug-in");
        }
        else
        {
            EXPECT_EQ (pm.getVst2Folder(), newFolder);
            EXPECT_TRUE (recorder.matching ("errorOccurred").isEmpty()) << recorder.calls.joinIntoString ("\n");
            EXPECT_EQ (newFolder.getChildFile (pluginName).loadFileAsString(), "plug-in");
            EXPECT_FALSE (oldFolder.getChildFile (pluginName).exists());
        }

        // The elevator is cleared before the manager is destroyed, because its lambda refers to
        // this pass's locals.
        Tavro::platform::testing::setElevatorForTesting ({});
        destroyManager();
        blocker.deleteRecursively();
    }
}

//==============================================================================
TEST_F (FolderSettingsTest, ARunningPluginStopsUserAndContentMovesBeforeAnythingMoves)
{
    const auto shared = home().getChildFile ("shared-signals");
    shared.createDirectory();
    ::chmod (shared.getFullPathName().toRawUTF8(), 01777);
    Tavro::platform::testing::setBroadcastFolderForTesting (shared);

    // A fake VINTREL plug-in runs on the shared signal folder, so that any move touching VINTREL
    // finds it running.
    tavrotest::FakePlugin plugin ("VINTREL", shared, home().getChildFile ("plugin-record.txt"));
    ASSERT_TRUE (plugin.waitUntilReady());

    const auto oldRoot = home().getChildFile ("User");
    const auto newRoot = home().getChildFile ("User elsewhere");
    const auto target = driveC.getChildFile ("Tavro/Moved library");

    // One pass tries a content folder move and the other a user folder move. Both must be stopped
    // by the running plug-in.
    for (const bool contentMove : { true, false })
    {
        // A manager of its own for each question, so that each is a pulse of its own.
        auto& pm = makeManager();
        pm.setUserFolder (oldRoot, false);
        loadFixtureCatalogue();
        drainPostedCalls();
        write (oldRoot.getChildFile ("vintrel/likes.csv"), "mine");
        // The library folder is read before the attempt so that it can be compared afterwards.
        const auto library = ProductManager::getLibraryFolder ("VINTREL");
        write (library.getChildFile ("Presets/a.fxp"), "a");
        recorder.calls.clear();

        if (contentMove)
            pm.moveContentFolder ("VINTREL", target);
        else
            pm.setUserFolder (newRoot, true);

        // The move's end is marked by an error rather than by foldersChanged.
        ASSERT_TRUE (pumpUntil ([this] { return ! recorder.matching ("errorOccurred").isEmpty(); }));
        drainPostedCalls();

        const auto errors = recorder.matching ("errorOccurred");
        // The first error asks the user to close VINTREL.
        EXPECT_TRUE (errors[0].contains ("close VINTREL")) << errors[0];
        EXPECT_EQ (pm.getUserFolderSetting(), oldRoot);
        EXPECT_EQ (oldRoot.getChildFile ("vintrel/likes.csv").loadFileAsString(), "mine");
        EXPECT_FALSE (newRoot.getChildFile ("vintrel/likes.csv").exists());
        EXPECT_EQ (ProductManager::getLibraryFolder ("VINTREL"), library);
        EXPECT_EQ (library.getChildFile ("Presets/a.fxp").loadFileAsString(), "a");
        EXPECT_FALSE (target.exists());
        // No task state change means no move was started before the plug-in stopped it.
        EXPECT_TRUE (recorder.matching ("taskStateChanged").isEmpty());
        destroyManager();

        // The next question finds the plug-in ready for it.
        ASSERT_TRUE (pumpUntil ([&] { return plugin.isDoneWithQuestions(); }));
    }

    plugin.stop();
    // The broadcast folder is set back to the shared test signal folder.
    Tavro::platform::testing::setBroadcastFolderForTesting (juce::File (tavrotest::signalFolder()));
}
