// The flagship's user-content migrations over file fixtures: which installed version lets them run,
// what they move, convert and merge, that nothing is overwritten, their markers, and that an unset
// folder never sends content to the top of the disk or the home folder.

#include "ProductTestSupport.h"

#include <products/Migrations.h>

#include <core/JsonPointer.h>

#include <atomic>

#include "support/ProductManagerTestAccess.h"

using namespace producttest;

namespace
{
// Parent of the old per-family content folders; tests delete it recursively so each case starts
// with no old content.
juce::File documents()
{
    return Tavro::platform::documentsFolder().getChildFile ("Tavro");
}

// Old location a migration reads from; the tests pass lower-case family names, and the assertions
// expect content to leave exactly these folders.
juce::File oldFolder (const char* family)
{
    return documents().getChildFile (family);
}

// A catalogue of the flagship (230447, 251439) and of the second family (227757), with the offered versions.
juce::String catalogue (const juce::String& flagshipFamily, const juce::String& offered)
{
    // Both placeholders are replaced wherever they occur: FLAGSHIP sets the FAMILY of the two
    // flagship entries, OFFERED the VERSION of all three. For example, catalogue ("vintrel",
    // "5.4.0") gives lower-case flagship families, all offered at 5.4.0.
    return juce::String (R"({ "families": ["1", "2"], "familyNames": { "1": "VINTREL", "2": "Torvane" },
                "categories": { "1": ["main"], "2": ["main"] },
                "data": { "1": { "main": [
                    { "PRODUCT_ID": 230447, "FAMILY": "FLAGSHIP", "DISPLAY_NAME": "VINTREL", "VERSION": "OFFERED" },
                    { "PRODUCT_ID": 251439, "FAMILY": "FLAGSHIP", "DISPLAY_NAME": "VINTREL FX", "VERSION": "OFFERED" } ] },
                          "2": { "main": [
                    { "PRODUCT_ID": 227757, "FAMILY": "Torvane", "DISPLAY_NAME": "TORVANE", "VERSION": "OFFERED" } ] } } })")
        .replace ("FLAGSHIP", flagshipFamily)
        .replace ("OFFERED", offered);
}

// Fixture shared by every migration test; userFolder is only a path below the test home folder and
// is not created here.
class MigrationTest : public ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        settingsFile = juce::File (dataFolder.get()).getChildFile ("settings.json");
        // Deleted before it is attached, so no marker written by an earlier test can be read back
        // by markerInFile.
        settingsFile.deleteFile();
        settings.setFile (settingsFile);
        userFolder = home().getChildFile ("User");
    }

    // A fresh manager with the application-wide user folder pushed, as the settings views do.
    ProductManager& freshManager (const juce::File& user)
    {
        // The folder is pushed before any catalogue load, so a migration started by that load
        // already sees where content should go.
        auto& pm = makeManager();
        pm.setUserFolder (user, false);
        return pm;
    }

    // What the last install of the family recorded: the installed version when no plug-in file says.
    static void setInstalledVersion (const char* family, const juce::String& version)
    {
        // The parent folder is created first so the save can succeed on a fresh disk; an empty
        // version is written as is, which the first test's table uses for "not installed".
        Tavro::JsonFile familySettings (familySettingsFile (family));
        familySettings.getFile().getParentDirectory().createDirectory();
        familySettings.setStdString ("/version", version.toStdString());
        ASSERT_TRUE (familySettings.save());
    }

    // Any JSON pointer key of a family's settings file, used below to point its user or library
    // folder at the path under test.
    static void setFamilySetting (const char* family, const char* key, const juce::String& value)
    {
        Tavro::JsonFile familySettings (familySettingsFile (family));
        familySettings.getFile().getParentDirectory().createDirectory();
        familySettings.setStdString (key, value.toStdString());
        ASSERT_TRUE (familySettings.save());
    }

    bool markerInFile (const char* path) const
    {
        // A new JsonFile read from disk rather than the in-memory settings, so true shows the
        // marker was saved, not only set.
        Tavro::JsonFile reloaded (settingsFile);
        return reloaded.getBool (path, false);
    }

    juce::File settingsFile, userFolder;
};
} // namespace

//==============================================================================
// The catalogue-time run decides by the installed version (the family settings' record here, since no
// plug-in file exists), not by what the catalogue offers; the flagship family matches in any case.
TEST_F (MigrationTest, UserContentMovesOnlyOnceTheNewVersionIsInstalled)
{
    struct Row
    {
        const char* name;
        const char* family;
        const char* installed;
        bool moves;
    };

    // 4.4.9 stays and 4.5.0 moves, so 4.5.0 is the lowest version that moves, as the logged
    // message says; the last row's catalogue family is lower case while the recorded version is
    // under the upper-case name.
    const Row rows[] = {
        { "not installed, 5.4.0 offered", "VINTREL", "", false },
        { "4.4.9 installed", "VINTREL", "4.4.9", false },
        { "4.5.0 installed", "VINTREL", "4.5.0", true },
        { "family in lower case", "vintrel", "5.4.0", true },
    };

    for (const auto& row : rows)
    {
        // Both folders are emptied per row so a file moved by an earlier row cannot pass a later
        // one.
        documents().deleteRecursively();
        userFolder.deleteRecursively();
        auto& pm = freshManager (userFolder);
        // The version and the old file must exist before loadCatalogue, since that load is what
        // runs the migration here.
        setInstalledVersion ("VINTREL", row.installed);
        writeText (oldFolder ("vintrel").getChildFile ("likes.csv"), "liked");

        // Created right before the load, so count sees only this row's messages.
        const LogMark log;
        loadCatalogue (catalogue (row.family, "5.4.0"));

        EXPECT_EQ (userFolder.getChildFile ("vintrel/likes.csv").existsAsFile(), row.moves) << row.name;
        EXPECT_EQ (oldFolder ("vintrel").getChildFile ("likes.csv").existsAsFile(), ! row.moves) << row.name;
        EXPECT_EQ (log.count ("Installing Vintrel 4.5.0 or later"), row.moves ? 1 : 0) << row.name;
        // The manager is not used after creation; keeping the reference only silences the
        // unused-variable warning.
        juce::ignoreUnused (pm);
    }
}

TEST_F (MigrationTest, UserFilesMoveAndNonEmptyTargetsStay)
{
    auto& pm = freshManager (userFolder);
    // All fixtures are written after this load, so only the direct call further down acts on them.
    loadCatalogue (catalogue ("VINTREL", "5.4.0"));
    setInstalledVersion ("VINTREL", "5.4.0");

    const auto from = oldFolder ("vintrel");
    const auto to = userFolder.getChildFile ("vintrel");

    struct Row
    {
        const char* path;
        bool moves;
    };

    // The table fixes the selection rules: names match regardless of case, a user-named folder
    // passes on its direct children only, plain unrelated files stay, and hidden folders are
    // searched too.
    const Row rows[] = {
        { "Likes.CSV", true },                 // names in any case
        { "sub/preferences.json", true },      // sub-folders below old reappear below new
        { "User presets/a.fxp", true },
        { "Bank/User samples/s.wav", true },
        { "User presets/Bank/b.fxp", false },  // deeper below a user folder
        { "notes.txt", false },
        { ".hidden/user_tags.csv", true },
    };

    // Each file holds its own path, so a content check after the move proves it is the same file,
    // not an empty new one.
    for (const auto& row : rows)
        writeText (from.getChildFile (row.path), row.path);

    writeText (from.getChildFile ("bookmarks.csv"), "new marks");
    // "ten bytes!" is exactly 10 characters, which is the size the kept-target log line reports.
    writeText (to.getChildFile ("bookmarks.csv"), "ten bytes!");
    writeText (from.getChildFile ("favorites.csv"), "favourites");
    // An existing but empty target counts as replaceable, unlike the 10-byte one above.
    ASSERT_TRUE (to.getChildFile ("favorites.csv").create());

    const LogMark log;
    // 230447 is the flagship's main product id in the catalogue.
    testAccess (pm).moveVintrelUserContent (230447);

    for (const auto& row : rows)
    {
        EXPECT_EQ (to.getChildFile (row.path).existsAsFile(), row.moves) << row.path;
        EXPECT_EQ (from.getChildFile (row.path).existsAsFile(), ! row.moves) << row.path;

        if (row.moves)
        {
            EXPECT_EQ (to.getChildFile (row.path).loadFileAsString(), row.path);
        }
    }

    EXPECT_EQ (to.getChildFile ("bookmarks.csv").loadFileAsString(), "ten bytes!") << "a non-empty target is kept";
    EXPECT_EQ (from.getChildFile ("bookmarks.csv").loadFileAsString(), "new marks") << "and the source stays";
    EXPECT_EQ (log.count ("Destination already exists with size 10 and date "), 1);
    EXPECT_EQ (to.getChildFile ("favorites.csv").loadFileAsString(), "favourites") << "an empty target is replaced";
    EXPECT_FALSE (from.getChildFile ("favorites.csv").exists());
    EXPECT_EQ (log.count ("Destination already exists but is 0 bytes, replacing"), 1);
    // Only setInstalledVersion wrote this file, so its presence shows the move passed over it.
    EXPECT_TRUE (from.getChildFile ("settings.json").existsAsFile()) << "the family settings are no user file";
}

//==============================================================================
TEST_F (MigrationTest, MergeTakesOnly32CharacterFoldersOncePerFamily)
{
    auto& pm = freshManager (userFolder);
    loadCatalogue (catalogue ("VINTREL", "5.4.0"));
    // The second family (227757) is listed in the same catalogue, so its version is what the merge
    // checks.
    setInstalledVersion ("TORVANE", "2.0.5");

    const auto user = ProductManagerTestAccess::getUserFolder ("Torvane");
    ASSERT_EQ (user, userFolder.getChildFile ("torvane"));

    // Subfolders of 31, 32 and 33 characters each hold x/yN.txt; only the 32-character one's
    // content is copied up into its parent, with its inner structure kept.
    for (const int length : { 31, 32, 33 })
        writeText (user.getChildFile (juce::String::repeatedString ("a", length)).getChildFile ("x/y" + juce::String (length) + ".txt"), "from sub-folder");

    // The old folder gets the same treatment: its 32-character subfolder's file is expected
    // directly in the old folder.
    writeText (oldFolder ("torvane").getChildFile (juce::String::repeatedString ("b", 32)).getChildFile ("old.txt"), "old");

    testAccess (pm).mergeContentFolders (227757);     // the catalogue names the family "Torvane"

    EXPECT_FALSE (user.getChildFile ("x/y31.txt").exists());
    EXPECT_TRUE (user.getChildFile ("x/y32.txt").existsAsFile());
    EXPECT_FALSE (user.getChildFile ("x/y33.txt").exists());
    EXPECT_TRUE (user.getChildFile (juce::String::repeatedString ("a", 32) + "/x/y32.txt").existsAsFile()) << "sources stay";
    EXPECT_TRUE (oldFolder ("torvane").getChildFile ("old.txt").existsAsFile());

    EXPECT_TRUE (settings.getBool ("/merge/torvane", false));
    EXPECT_TRUE (markerInFile ("/merge/torvane")) << "the marker persists across a reload";
    EXPECT_FALSE (markerInFile ("/merge/vintrel")) << "markers are per family";

    // With the marker set, a changed source is not copied again.
    user.getChildFile ("x/y32.txt").deleteFile();
    testAccess (pm).mergeContentFolders (227757);
    EXPECT_FALSE (user.getChildFile ("x/y32.txt").exists());

    // A new manager reading the same settings file does not run it either.
    settings.setFile (settingsFile);
    auto& again = makeManager();
    loadCatalogue (catalogue ("VINTREL", "5.4.0"));
    testAccess (again).mergeContentFolders (227757);
    EXPECT_FALSE (user.getChildFile ("x/y32.txt").exists());
}

// What the merge could not copy, in either folder, is told in one message.
TEST_F (MigrationTest, MergeNamesWhatItLeftInOneMessage)
{
    auto& pm = freshManager (userFolder);
    loadCatalogue (catalogue ("VINTREL", "5.4.0"));
    setInstalledVersion ("TORVANE", "2.0.5");

    const auto user = ProductManagerTestAccess::getUserFolder ("Torvane");
    const auto userSub = user.getChildFile (juce::String::repeatedString ("a", 32));
    const auto oldSub = oldFolder ("torvane").getChildFile (juce::String::repeatedString ("b", 32));
    writeText (userSub.getChildFile ("kept.txt"), "copied");
    writeText (oldSub.getChildFile ("old.txt"), "copied");
    // A named pipe and a symbolic link, one in each folder, give one unsupported entry per side
    // for the single report.
    ASSERT_EQ (::mkfifo (userSub.getChildFile ("pipe").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::symlink ("/etc/hostname", oldSub.getChildFile ("link").getFullPathName().toRawUTF8()), 0);

    // Cleared so only messages from this merge are matched.
    recorder.calls.clear();
    testAccess (pm).mergeContentFolders (227757);
    // Posted calls are run before the recorder is read, so the report is counted once it has been
    // delivered.
    drainPostedCalls();

    EXPECT_TRUE (user.getChildFile ("kept.txt").existsAsFile());
    EXPECT_TRUE (oldFolder ("torvane").getChildFile ("old.txt").existsAsFile());
    const auto told = recorder.matching ("errorOccurred");
    // Exactly one errorOccurred is expected, carrying both paths rather than one message per
    // entry.
    ASSERT_EQ (told.size(), 1) << told.joinIntoString ("\n");
    EXPECT_TRUE (told[0].contains (userSub.getChildFile ("pipe").getFullPathName() + " (not a regular file)")) << told[0];
    EXPECT_TRUE (told[0].contains (oldSub.getChildFile ("link").getFullPathName() + " (a symbolic link, which is not followed)")) << told[0];
}

//==============================================================================
TEST_F (MigrationTest, FxPresetPassesConvertAndNeverOverwrite)
{
    struct Row
    {
        const char* file;
        const char* target;   // below the pass's folder; empty: the file stays
    };

    // Targets show the conversion rules: a known two-letter prefix picks the effect folder and is
    // stripped, an extension naming an effect picks it directly, any case of extension matches,
    // and a file named Default becomes 0Default; an unknown prefix or a name without a prefix
    // stays. Spellings differ by source, for example an RM prefix goes to ringmod while a
    // .ring_mod extension goes to ring_mod.
    const Row rows[] = {
        { "CH Wide Space.vfx", "FX Presets/chorus/Wide Space.vxfxp" },
        { "Default.flanger", "FX Presets/flanger/0Default.vxfxp" },
        { "AE1 Lush Pad.old.insert", "FX Presets/analog_ensemble_a/Lush Pad.vxfxp" },
        { "Grit.ring_mod", "FX Presets/ring_mod/Grit.vxfxp" },
        { "RM Bell.vfx", "FX Presets/ringmod/Bell.vxfxp" },
        { "CH Loud.VFX", "FX Presets/chorus/Loud.vxfxp" },
        { "Soft.analog_phaser a", "FX Presets/analog_phaser a/Soft.vxfxp" },
        { "XY Bass.vfx", "" },
        { "Default.vfx", "" },
        { "Nospace.vfx", "" },
        { "notes.txt", "" },
    };

    const auto folder = home().getChildFile ("presets");
    folder.deleteRecursively();

    for (const auto& row : rows)
        writeText (folder.getChildFile (row.file), row.file);

    // Two old files for one target, and a target that is already there.
    writeText (folder.getChildFile ("CH Twin.vfx"), "first");
    // Both Twin files map to chorus/Twin.vxfxp, so one must be renamed with " (2)".
    writeText (folder.getChildFile ("CH Twin.insert"), "second");
    writeText (folder.getChildFile ("FL Air.vfx"), "converted");
    // A target that already exists is kept and the converted file takes the " (2)" name.
    writeText (folder.getChildFile ("FX Presets/flanger/Air.vxfxp"), "user's own");

    const LogMark log;
    product::renameFxPresetsInFolder (folder, "FX Presets/");

    for (const auto& row : rows)
    {
        if (*row.target == 0)
        {
            EXPECT_TRUE (folder.getChildFile (row.file).existsAsFile()) << row.file;
            continue;
        }

        EXPECT_FALSE (folder.getChildFile (row.file).exists()) << row.file;
        EXPECT_EQ (folder.getChildFile (row.target).loadFileAsString(), row.file) << row.file;
    }

    const auto chorus = folder.getChildFile ("FX Presets/chorus");
    juce::StringArray twins { chorus.getChildFile ("Twin.vxfxp").loadFileAsString(),
                              chorus.getChildFile ("Twin (2).vxfxp").loadFileAsString() };
    // Which Twin file converts first is not fixed, so the two contents are sorted
    // (case-sensitively) before comparison.
    twins.sort (false);
    EXPECT_EQ (twins, juce::StringArray ("first", "second")) << "both old files are kept";
    EXPECT_EQ (folder.getChildFile ("FX Presets/flanger/Air.vxfxp").loadFileAsString(), "user's own");
    EXPECT_EQ (folder.getChildFile ("FX Presets/flanger/Air (2).vxfxp").loadFileAsString(), "converted");
    // Two collisions above, Twin and Air, give two log lines.
    EXPECT_EQ (log.count ("Destination already exists, keeping both: "), 2);

    // Trance-gate presets, with an existing target too.
    writeText (folder.getChildFile ("Default.vtp"), "gate");
    writeText (folder.getChildFile ("Pulse.VTP"), "pulse");
    writeText (folder.getChildFile ("Chop.vtp"), "chop");
    writeText (folder.getChildFile ("FX Presets/trancegate/Chop.vxfxp"), "kept");
    // Same rules for .vtp in any case: Default becomes 0Default, and an existing Chop target is
    // kept with the converted file as Chop (2).
    product::renameTrancegatePresetsInFolder (folder, "FX Presets/");

    EXPECT_EQ (folder.getChildFile ("FX Presets/trancegate/0Default.vxfxp").loadFileAsString(), "gate");
    EXPECT_EQ (folder.getChildFile ("FX Presets/trancegate/Pulse.vxfxp").loadFileAsString(), "pulse");
    EXPECT_EQ (folder.getChildFile ("FX Presets/trancegate/Chop.vxfxp").loadFileAsString(), "kept");
    EXPECT_EQ (folder.getChildFile ("FX Presets/trancegate/Chop (2).vxfxp").loadFileAsString(), "chop");
}

TEST_F (MigrationTest, PresetMigrationsRunOnceWithTheirMarkers)
{
    auto& pm = freshManager (userFolder);
    loadCatalogue (catalogue ("VINTREL", "5.4.0"));
    // 5.3.0 is enough for the FX pass but below the trancegate pass's version, so only the first
    // runs at first.
    setInstalledVersion ("VINTREL", "5.3.0");

    const auto library = ProductManager::getLibraryFolder ("VINTREL");
    const auto user = ProductManagerTestAccess::getUserFolder ("VINTREL");
    ASSERT_TRUE (library.isDirectory());
    writeText (library.getChildFile ("FX Presets/CH Lib.vfx"), "lib");
    writeText (user.getChildFile ("User presets/CH Mine.vfx"), "mine");
    writeText (user.getChildFile ("User presets/Gate.vtp"), "gate");

    // 251439 is the flagship FX entry; the FX pass converts both the library's FX Presets folder
    // and the user folder's User presets, the latter into User presets/FX Presets.
    testAccess (pm).renameFxPresets (251439);
    testAccess (pm).renameTrancegatePresets (251439);     // needs 5.3.7

    EXPECT_EQ (library.getChildFile ("FX Presets/chorus/Lib.vxfxp").loadFileAsString(), "lib");
    EXPECT_EQ (user.getChildFile ("User presets/FX Presets/chorus/Mine.vxfxp").loadFileAsString(), "mine");
    EXPECT_TRUE (user.getChildFile ("User presets/Gate.vtp").existsAsFile());
    EXPECT_TRUE (markerInFile ("/rename/vintrel"));
    EXPECT_FALSE (markerInFile ("/rename_tg/vintrel"));

    // Once the marker is set, a new old preset stays where it is.
    writeText (library.getChildFile ("FX Presets/CH Late.vfx"), "late");
    // The marker set by the first run blocks this one, so the late file keeps its old name.
    testAccess (pm).renameFxPresets (251439);
    EXPECT_TRUE (library.getChildFile ("FX Presets/CH Late.vfx").existsAsFile());

    setInstalledVersion ("VINTREL", "5.3.7");
    testAccess (pm).renameTrancegatePresets (251439);
    EXPECT_EQ (user.getChildFile ("User presets/FX Presets/trancegate/Gate.vxfxp").loadFileAsString(), "gate");
    EXPECT_TRUE (markerInFile ("/rename_tg/vintrel"));

    testAccess (pm).renameFxPresets (999);   // not in the catalogue: nothing, and nothing logged
}

//==============================================================================
// An unset or unusable folder: nothing moves, nothing appears at the root or in the home folder, and no
// marker is set, so the migration runs once a folder is there.
TEST_F (MigrationTest, UnusableFoldersChangeNothing)
{
    const auto rootCandidate = juce::File ("/vintrel");
    // The root check runs only if nothing was there before, so an existing entry on the machine
    // cannot fail the test.
    const bool rootHadOne = rootCandidate.exists();

    // An empty File and the home folder itself are both unusable user folders.
    for (const auto& user : { juce::File(), home() })
    {
        documents().deleteRecursively();
        auto& pm = freshManager (user);
        loadCatalogue (catalogue ("VINTREL", "5.4.0"));
        setInstalledVersion ("VINTREL", "5.4.0");
        writeText (oldFolder ("vintrel").getChildFile ("likes.csv"), "liked");

        testAccess (pm).moveVintrelUserContent (230447);

        EXPECT_TRUE (oldFolder ("vintrel").getChildFile ("likes.csv").existsAsFile()) << user.getFullPathName();
        EXPECT_FALSE (home().getChildFile ("vintrel/likes.csv").exists());

        if (! rootHadOne)
        {
            EXPECT_FALSE (rootCandidate.exists());
        }
    }

    // The family's own folders. The home folder's "FX Presets" and 32-character folder stand for what a
    // pass would take from a folder it must not touch.
    const auto good = home().getChildFile ("Good").getFullPathName();
    const auto homePath = home().getFullPathName();

    struct Row
    {
        juce::String user, library;
        bool mergeRuns, renameRuns;
    };

    // The merge runs only on a usable user folder and ignores the library folder, while the rename
    // needs both usable; a home path with or without a trailing slash is rejected alike.
    const Row rows[] = {
        { "", good, false, false },
        { "/", good, false, false },
        { homePath, good, false, false },
        { homePath + "/", good, false, false },
        { good, homePath, true, false },
        { good, "/", true, false },
        { good, good, true, true },
    };

    for (const auto& row : rows)
    {
        documents().deleteRecursively();
        home().getChildFile ("Good").deleteRecursively();
        home().getChildFile ("Good").createDirectory();
        // Cleared per row so a marker from an earlier row cannot satisfy this row's expectation.
        settings.clear();
        // A plain manager with no pushed folder, so the folders come only from the family settings
        // written below.
        auto& pm = makeManager();
        loadCatalogue (catalogue ("VINTREL", "5.4.0"));
        setInstalledVersion ("VINTREL", "5.4.0");
        setInstalledVersion ("TORVANE", "2.0.5");
        setFamilySetting ("VINTREL", "/user_folder", row.user);
        setFamilySetting ("TORVANE", "/user_folder", row.user);
        setFamilySetting ("VINTREL", "/library_folder", row.library);
        // Content in the home folder that a pass would convert or merge if it ran there; it is
        // removed at the end of each row.
        writeText (home().getChildFile ("FX Presets/CH Top.vfx"), "top");
        writeText (home().getChildFile (juce::String::repeatedString ("c", 32) + "/top.txt"), "top");

        testAccess (pm).mergeContentFolders (227757);
        testAccess (pm).renameFxPresets (251439);
        testAccess (pm).renameTrancegatePresets (251439);

        const auto what = "user \"" + row.user + "\", library \"" + row.library + "\"";
        EXPECT_TRUE (home().getChildFile ("FX Presets/CH Top.vfx").existsAsFile()) << what;
        EXPECT_FALSE (home().getChildFile ("FX Presets/chorus").exists()) << what;
        EXPECT_FALSE (home().getChildFile ("top.txt").exists()) << what;
        EXPECT_EQ (settings.getBool ("/merge/torvane", false), row.mergeRuns) << what;
        EXPECT_EQ (settings.getBool ("/rename/vintrel", false), row.renameRuns) << what;
        home().getChildFile ("FX Presets").deleteRecursively();
        home().getChildFile (juce::String::repeatedString ("c", 32)).deleteRecursively();
    }

    // Relative paths and "//" are rejected, while a real subfolder of home is accepted.
    EXPECT_FALSE (product::isMigratableFolder (juce::String ("relative/path")));
    EXPECT_FALSE (product::isMigratableFolder (juce::String ("//")));
    EXPECT_TRUE (product::isMigratableFolder (home().getChildFile ("User")));
}

//==============================================================================
// From a pool thread (after an install) the markers are read and written on the message thread; a job
// told to stop while it waits for that thread gives up and changes nothing.
TEST_F (MigrationTest, MarkersFromAPoolThreadGoThroughTheMessageThreadAndGiveUpOnStop)
{
    struct FunctionJob : public juce::ThreadPoolJob
    {
        explicit FunctionJob (std::function<void()> f) : juce::ThreadPoolJob ("FunctionJob"), function (std::move (f)) {}
        // Returning jobHasFinished makes the pool run the function once and not reschedule it.
        JobStatus runJob() override { function(); return jobHasFinished; }
        std::function<void()> function;
    };

    auto& pm = freshManager (userFolder);
    loadCatalogue (catalogue ("VINTREL", "5.4.0"));
    setInstalledVersion ("TORVANE", "2.0.5");
    const auto user = ProductManagerTestAccess::getUserFolder ("Torvane");
    writeText (user.getChildFile (juce::String::repeatedString ("d", 32) + "/z.txt"), "z");

    // One thread, so the second job cannot start until the first has finished or been removed.
    juce::ThreadPool pool (1);

    // The message thread is busy (it waits for the pool without dispatching) while the job asks for the
    // lock; the removal tells the job to stop, and it must give up instead of waiting for ever.
    std::atomic<bool> started { false };
    // The sleep lets the main thread reach removeAllJobs, where it blocks without dispatching,
    // before the merge asks for the message thread; the pool deletes the job when done.
    pool.addJob (new FunctionJob ([&] { started = true; juce::Thread::sleep (50); testAccess (pm).mergeContentFolders (227757); }), true);

    // Waiting until the job has started makes the removal interrupt a running job rather than drop
    // a queued one.
    while (! started)
        juce::Thread::yield();

    // Interrupts running jobs and waits up to 20 seconds; true means the job returned in time
    // instead of blocking for ever.
    EXPECT_TRUE (pool.removeAllJobs (true, 20000)) << "the job gave up waiting";
    EXPECT_FALSE (user.getChildFile ("z.txt").exists());
    EXPECT_FALSE (settings.getBool ("/merge/torvane", false));

    // With the message loop running, the same call from the pool does its work and writes the marker.
    std::atomic<bool> finished { false };
    // Here pumpUntil runs the message loop while waiting, so the job's request to the message
    // thread is served.
    pool.addJob (new FunctionJob ([&] { testAccess (pm).mergeContentFolders (227757); finished = true; }), true);
    ASSERT_TRUE (pumpUntil ([&] { return finished.load(); }));
    EXPECT_TRUE (user.getChildFile ("z.txt").existsAsFile());
    EXPECT_TRUE (markerInFile ("/merge/torvane"));
}
