// The flagship library's clean-up over file fixtures, with small injected lists: the layout it produces,
// collisions keeping both files, a second run changing nothing, the folders it refuses, and that it
// leaves the library alone while the flagship downloads.

#include "ProductTestSupport.h"

#include <products/VintrelCleanup.h>

#include <map>

#include "support/ProductManagerTestAccess.h"

using namespace producttest;

namespace
{
// Every file and folder below the root: relative path, and a file's content.
std::map<juce::String, juce::String> snapshot (const juce::File& root)
{
    // Keyed by relative path, so the std::map orders entries and two snapshots are equal only when
    // the same paths exist with the same contents. The "<folder>" marker lets an empty folder
    // count too.
    std::map<juce::String, juce::String> tree;

    // Walks recursively, returning files and folders alike for the "*" pattern.
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories))
    {
        const auto& file = entry.getFile();
        // A file's text is stored, not just its name, so a move that keeps a name but swaps
        // content still shows as a difference.
        tree[file.getRelativePathFrom (root)] = entry.isDirectory() ? juce::String ("<folder>") : file.loadFileAsString();
    }

    return tree;
}

// These lists are injected in place of the shipped ones, which the json test expects to be empty.
product::CleanupLists smallLists()
{
    product::CleanupLists lists;
    // Entries are "folder/name" under Presets. The trailing star on "Keys/PN Felt" lets "Keys/PN
    // Felt.fxp" end up as "Factory Presets/PN Felt SL.fxp". The fixture never writes "Leads/LD
    // Missing", so that entry only checks that a listed preset which isn't there is skipped.
    lists.factoryPresets = { "Keys/PN Soft Piano", "Keys/PN Felt*", "Bass/BA Sub", "Leads/LD Missing", "Pads/PD Air" };
    // Skin names are listed without an extension, while the fixture writes them as .zip archives.
    lists.obsoleteSkins = { "Neon [real]", "Glass [real]", "Retro 1.5 [real]" };
    return lists;
}

// A library with the usual cases of old content, below the given library folder.
void buildLibrary (const juce::File& library)
{
    // Every preset fixture goes under this Presets folder; the Skins folder sits beside it in the
    // same library folder.
    const auto presets = library.getChildFile ("Presets");

    // Step 1: category folders of older content.
    writeText (presets.getChildFile ("Keys/PN Soft Piano.fxp"), "piano");
    writeText (presets.getChildFile ("Keys/PN Felt.fxp"), "felt");
    // This file and the one written next share a name in different folders with different texts,
    // so moving it into Factory Presets collides.
    writeText (presets.getChildFile ("Bass/BA Sub.fxp"), "new sub");
    writeText (presets.getChildFile ("Factory Presets/BA Sub.fxp"), "old sub");
    writeText (presets.getChildFile ("Pads/PD Air.fxp"), "air");
    // Not listed, so it must stay where it is.
    writeText (presets.getChildFile ("Pads/my own.fxp"), "mine");

    // Step 2: sound-set folders.
    writeText (presets.getChildFile ("Strings Vol.1/st.fxp"), "strings");
    // Expected outcome for these folders: "Strings Vol.1" becomes "Strings", "Brass Vol.2" becomes
    // "Brass 2", and lowercase "winds vol.3" becomes "winds 3".
    writeText (presets.getChildFile ("Brass Vol.2/br.fxp"), "brass");
    writeText (presets.getChildFile ("winds vol.3/wi.fxp"), "winds");
    writeText (presets.getChildFile ("Choir Vol.2/ch.fxp"), "choir");
    // "Choir 2" already holds a file, so "Choir Vol.2" must keep its name.
    writeText (presets.getChildFile ("Choir 2/taken.fxp"), "taken");
    writeText (presets.getChildFile ("Organ Vol.2/or.fxp"), "organ");
    // "Organ 2" exists but is empty, and the test expects it to be taken over.
    presets.getChildFile ("Organ 2").createDirectory();

    // Step 3: preset names.
    const auto set = presets.getChildFile ("Sounds");
    // Each file's content is its own original name, so after a rename the test can tell which file
    // ended up where.
    for (const auto* name : { "fl Breath.fxp", "ba Bass.fxp", "SYN Lead (128 BPM).fxp", "XP Chill pd Soft Keys.fxp",
                              "XP Deep Space BA Big Room.fxp", "XP Chill.fxp", "XP Chill pd.fxp", "DRM Kick.fxp",
                              "bs Wobble.fxp", "notes.txt" })
        writeText (set.getChildFile (name), name);

    // This is the name "bs Wobble.fxp" renames to, which forces the " (2)" suffix.
    writeText (set.getChildFile ("BA Wobble.fxp"), "existing wobble");

    // Step 4: skins.
    const auto skins = library.getChildFile ("Skins");
    writeText (skins.getChildFile ("Neon [real].zip"), "zip");
    // A folder carrying an archive's name; only files are deleted.
    skins.getChildFile ("Glass [real].zip").createDirectory();
    writeText (skins.getChildFile ("Retro 1.5 [real].zip"), "zip");
    // The listed "Retro 1.5 [real]" must not be read as "Retro 1" plus an extension, so this file
    // must survive.
    writeText (skins.getChildFile ("Retro 1.zip"), "someone else's");
    // Not listed, so it is kept.
    writeText (skins.getChildFile ("Current [real].zip"), "zip");
}
} // namespace

//==============================================================================
TEST (VintrelCleanup, PresetNames)
{
    // Each row pairs an input name with the name renamedPresetFile must return. The two Groove
    // rows show the parentheses around "BPM" being dropped only when it is in capitals.
    const std::pair<const char*, const char*> rows[] = {
        { "fl Breath.fxp", "WW Breath.fxp" },
        { "ba Bass.fxp", "BA Bass.fxp" },                 // only the case changes (not applied by the job)
        { "SYN Lead.fxp", "SY Lead.fxp" },
        { "SYN Lead (128 BPM).fxp", "SY Lead 128 BPM.fxp" },
        { "DRM Kick.fxp", "DR Kick.fxp" },
        { "Groove (120 BPM).fxp", "GRoove 120 BPM.fxp" },     // the first two characters always in capitals
        { "Groove (120 bpm).fxp", "GRoove (120 bpm).fxp" },   // the wildcard keeps case
        { "XP Chill pd Soft Keys.fxp", "PD [Chill] Soft Keys.fxp" },
        { "XP Deep Space BA Big Room.fxp", "SPACE [Deep] BA Big Room.fxp" },
        { "xp Chill pd Soft.fxp", "PD [Chill] Soft.fxp" },
        { "XP Chill kb Soft.fxp", "SY [Chill] Soft.fxp" },   // the new code after the expansion's
        { "XP Chill.fxp", "XP Chill.fxp" },               // fewer than three words: left as it is
        { "XP Chill pd.fxp", "XP Chill pd.fxp" },
        { "XP.fxp", "XP.fxp" },
        { "WB Growl.fxp", "BA Growl.fxp" },
        { "vc Choir.fxp", "VO Choir.fxp" },
        { "WW Breath.fxp", "WW Breath.fxp" },
    };

    // The input name is streamed so a failing row identifies itself.
    for (const auto& [name, expected] : rows)
        EXPECT_EQ (product::renamedPresetFile (name), expected) << name;
}

TEST (VintrelCleanup, ListsFromTheirJsonForm)
{
    // Valid entries are mixed with ones the parser must drop: no slash, "..", two folder levels,
    // Factory Presets itself, a number, and a duplicate. The skins list adds a path and an empty
    // string.
    const auto lists = product::parseCleanupLists (R"({ "factoryPresets": ["Keys/PN Soft", "Keys/PN Felt*", "NoSlash",
        "../x/PN Bad", "Keys/a/b", "Factory Presets/PN Self", 7, "Keys/PN Soft"],
        "obsoleteSkins": ["Neon [real]", "a/b", ""] })");

    // Only the two well-formed, distinct entries remain, in input order.
    EXPECT_EQ (lists.factoryPresets, juce::StringArray ("Keys/PN Soft", "Keys/PN Felt*"));
    EXPECT_EQ (lists.obsoleteSkins, juce::StringArray ("Neon [real]"));

    const auto& shipped = product::shippedCleanupLists();
    EXPECT_TRUE (shipped.factoryPresets.isEmpty()) << "the lists come with the flagship's content";
    EXPECT_TRUE (shipped.obsoleteSkins.isEmpty());
}

TEST (VintrelCleanup, LibraryIntoTheCurrentLayout)
{
    // Rebuilt from scratch so leftovers from another test cannot change the outcome.
    const auto library = home().getChildFile ("lib/VINTREL library");
    library.deleteRecursively();
    buildLibrary (library);
    const auto presets = library.getChildFile ("Presets");

    // The argument is the Presets folder's path with a trailing slash. The skins are still
    // cleaned, which puts them in the Skins folder beside it.
    product::cleanupVintrelLibrary (presets.getFullPathName() + "/", smallLists());

    const std::pair<const char*, const char*> present[] = {
        { "Factory Presets/PN Soft Piano.fxp", "piano" },
        { "Factory Presets/PN Felt SL.fxp", "felt" },
        { "Factory Presets/BA Sub.fxp", "old sub" },       // an existing preset is kept
        { "Factory Presets/BA Sub (2).fxp", "new sub" },   // and the moved one beside it
        { "Factory Presets/PD Air.fxp", "air" },
        { "Pads/my own.fxp", "mine" },                     // the user's file keeps its folder
        { "Strings/st.fxp", "strings" },
        { "Brass 2/br.fxp", "brass" },
        { "winds 3/wi.fxp", "winds" },
        { "Choir Vol.2/ch.fxp", "choir" },                 // "Choir 2" holds something
        { "Choir 2/taken.fxp", "taken" },
        { "Organ 2/or.fxp", "organ" },                     // an empty folder of the name is taken over
        { "Sounds/WW Breath.fxp", "fl Breath.fxp" },
        { "Sounds/ba Bass.fxp", "ba Bass.fxp" },
        { "Sounds/SY Lead 128 BPM.fxp", "SYN Lead (128 BPM).fxp" },
        { "Sounds/PD [Chill] Soft Keys.fxp", "XP Chill pd Soft Keys.fxp" },
        { "Sounds/SPACE [Deep] BA Big Room.fxp", "XP Deep Space BA Big Room.fxp" },
        { "Sounds/XP Chill.fxp", "XP Chill.fxp" },
        { "Sounds/XP Chill pd.fxp", "XP Chill pd.fxp" },
        { "Sounds/DR Kick.fxp", "DRM Kick.fxp" },
        { "Sounds/BA Wobble.fxp", "existing wobble" },
        { "Sounds/BA Wobble (2).fxp", "bs Wobble.fxp" },
        { "Sounds/notes.txt", "notes.txt" },
    };

    for (const auto& [path, content] : present)
        EXPECT_EQ (presets.getChildFile (path).loadFileAsString(), content) << path;

    // "Leads" was never written, so it only checks that a listed but missing preset creates no
    // folder. The other category and sound-set folders must be gone once emptied or renamed.
    for (const auto* gone : { "Keys", "Bass", "Leads", "Strings Vol.1", "Brass Vol.2", "winds vol.3", "Organ Vol.2",
                              "Sounds/fl Breath.fxp", "Sounds/bs Wobble.fxp", "Sounds/SYN Lead (128 BPM).fxp" })
        EXPECT_FALSE (presets.getChildFile (gone).exists()) << gone;

    const auto skins = library.getChildFile ("Skins");
    EXPECT_FALSE (skins.getChildFile ("Neon [real].zip").exists());
    EXPECT_TRUE (skins.getChildFile ("Glass [real].zip").isDirectory()) << "only a file is deleted";
    EXPECT_FALSE (skins.getChildFile ("Retro 1.5 [real].zip").exists());
    EXPECT_TRUE (skins.getChildFile ("Retro 1.zip").existsAsFile()) << "a dot in a skin's name is no extension";
    EXPECT_TRUE (skins.getChildFile ("Current [real].zip").existsAsFile());

    // A second run over the cleaned library changes nothing.
    const auto before = snapshot (library);
    product::cleanupVintrelLibrary (presets.getFullPathName() + "/", smallLists());
    EXPECT_EQ (snapshot (library), before);
}

TEST (VintrelCleanup, WithoutCategoryFoldersOnlyFactoryPresetsIsMade)
{
    const auto library = home().getChildFile ("bare library");
    library.deleteRecursively();
    library.createDirectory();

    // Presets does not exist yet; the expected result is just Presets holding an empty Factory
    // Presets.
    product::cleanupVintrelLibrary (library.getFullPathName() + "/Presets/", smallLists());

    EXPECT_EQ (snapshot (library), (std::map<juce::String, juce::String> { { "Presets", "<folder>" },
                                                                           { "Presets/Factory Presets", "<folder>" } }));
}

// An unset library expands to nothing ("/Presets/"); the home folder or a missing library are refused too.
TEST (VintrelCleanup, UnsetOrUnusableLibraryChangesNothing)
{
    // A folder at the filesystem root is only checked when none existed before the test.
    const juce::File atRoot ("/Presets");
    const bool rootHadOne = atRoot.exists();
    writeText (home().getChildFile ("Presets/Sounds/fl Breath.fxp"), "x");
    writeText (home().getChildFile ("Skins/Neon [real].zip"), "zip");
    // Records the home Presets tree plus two flags: whether the home skin archive survived, and
    // whether a Factory Presets appeared directly in the home folder.
    const auto homeTree = [] { auto tree = snapshot (home().getChildFile ("Presets"));
                               tree["skin archive"] = home().getChildFile ("Skins/Neon [real].zip").existsAsFile() ? "yes" : "no";
                               tree["top level"] = home().getChildFile ("Factory Presets").exists() ? "yes" : "no";
                               return tree; };
    const auto before = homeTree();

    // Paths covered: the unset expansion, a double slash, the home folder as library, a missing
    // library, a relative path, and an empty string.
    for (const auto& presets : { juce::String ("/Presets/"), juce::String ("//Presets/"), home().getFullPathName() + "/Presets/",
                                 home().getFullPathName() + "/missing/Presets/", juce::String ("relative/Presets/"),
                                 juce::String() })
    {
        product::cleanupVintrelLibrary (presets, smallLists());

        if (! rootHadOne)
        {
            EXPECT_FALSE (atRoot.exists()) << presets;

            // Removes a root folder a run made, so the next path starts from the same state.
            if (atRoot.isDirectory())
                atRoot.deleteRecursively();
        }

        // Each path is streamed so a failure shows which one changed the home tree.
        EXPECT_EQ (homeTree(), before) << presets;
    }
}

// A presets folder that is a link: the files where it leads are not the library's to move.
TEST (VintrelCleanup, PresetsFolderThatIsALinkIsLeftAlone)
{
    const auto elsewhere = home().getChildFile ("elsewhere");
    const auto library = home().getChildFile ("linked library");
    writeText (elsewhere.getChildFile ("Sounds/fl Breath.fxp"), "x");
    writeText (elsewhere.getChildFile ("Keys/PN Soft Piano.fxp"), "piano");
    library.createDirectory();
    // Makes library/Presets a link to elsewhere; true allows overwriting an existing file.
    ASSERT_TRUE (elsewhere.createSymbolicLink (library.getChildFile ("Presets"), true));
    const auto before = snapshot (elsewhere);

    product::cleanupVintrelLibrary (library.getFullPathName() + "/Presets/", smallLists());

    // Compared through the real folder, so any move done through the link shows here.
    EXPECT_EQ (snapshot (elsewhere), before);
}

//==============================================================================
// The job the catalogue queues for a stored flagship library: not while a flagship download is queued
// (the family compared ignoring case), and then on the next load.
TEST_F (ManagerTest, CleanupWaitsForTheFlagshipsDownloads)
{
    const auto library = home().getChildFile ("lib/VINTREL library");
    library.deleteRecursively();
    buildLibrary (library);
    {
        // The inner scope ends the JsonFile once saved, before the manager is made and reads it.
        Tavro::JsonFile familySettings (familySettingsFile ("VINTREL"));
        familySettings.getFile().getParentDirectory().createDirectory();
        familySettings.setStdString ("/library_folder", library.getFullPathName().toStdString());
        ASSERT_TRUE (familySettings.save());
    }

    auto& pm = makeManager();
    testAccess (pm).setCleanupLists (smallLists().factoryPresets, smallLists().obsoleteSkins);

    product::Instance busy;
    busy.info.id = 5;
    // Lowercase, while the settings file uses "VINTREL", so the family match must ignore case.
    busy.info.family = "vintrel";
    testAccess (pm).addProduct (std::move (busy));

    // A queued download of product 5 is what holds the cleanup back.
    testAccess (pm).queue().add ({ pm.findProduct (5), false });

    // Idle means the general job pool has nothing left, whether or not a cleanup job was queued.
    const auto idle = [&] { return testAccess (pm).jobs().general.getNumJobs() == 0; };
    const auto untouched = snapshot (library);
    loadFixtureCatalogue();
    ASSERT_TRUE (pumpUntil (idle));
    // With the download queued, the first load must leave every file and folder as it was.
    EXPECT_EQ (snapshot (library), untouched);

    // Emptying the download queue lets the next load run the cleanup.
    testAccess (pm).queue().takeAll();

    loadFixtureCatalogue();
    ASSERT_TRUE (pumpUntil (idle));
    // One moved preset and one renamed preset show that the job ran with the injected lists.
    EXPECT_EQ (library.getChildFile ("Presets/Factory Presets/PN Felt SL.fxp").loadFileAsString(), "felt");
    EXPECT_EQ (library.getChildFile ("Presets/Sounds/WW Breath.fxp").loadFileAsString(), "fl Breath.fxp");
}
