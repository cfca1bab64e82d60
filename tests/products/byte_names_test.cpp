// File names that are bytes rather than UTF-8 through every operation that walks folders users and
// archives fill: the user-folder move, the library move (one file system and two), a move killed half-way
// and undone at the next start, the merge of per-account folders, the stale-sample rule of a verification
// and the move journal. Each tree must come out byte for byte as it went in (nothing renamed, numbered
// or deleted that was not the program's), no operation may hang, and a file left is named to the user.
#include "KillChildSupport.h"
#include "ProductTestSupport.h"

#include <products/CrashPoints.h>
#include <products/FamilyFolders.h>
#include <products/MergeSubfolders.h>
#include <products/Migrations.h>
#include <products/MoveJournal.h>
#include <products/RenameList.h>
#include <products/UserFolders.h>

#include <core/SafeFiles.h>

#include "support/ByteNames.h"
#include "support/LogLines.h"
#include "support/Process.h"
#include "support/ProductManagerTestAccess.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <future>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace producttest;
using tavrotest::byteTree;
using tavrotest::ByteTree;
using tavrotest::pathOf;
using tavrotest::printable;

namespace
{
namespace kc = producttest::killchild;

// The table's names beside an ordinary file, again one folder down, and the folder whose name ends in a
// cut-off sequence with a file inside.
void plantByteNames (const std::string& folder)
{
    for (const auto& [what, name] : tavrotest::byteNames())
    {
        ASSERT_TRUE (tavrotest::writeBytesFile (folder + "/" + name, "top " + name)) << what;
        ASSERT_TRUE (tavrotest::writeBytesFile (folder + "/Presets/" + name, "presets " + name)) << what;
    }

    ASSERT_TRUE (tavrotest::writeBytesFile (folder + "/" + tavrotest::cutOffFolderName() + "/inner.vxs", "inner"));
    ASSERT_TRUE (tavrotest::writeBytesFile (folder + "/plain.txt", "plain"));
}

// Keys with a numbered name ("x(2)" or "x (2)"): what a collision the program made up would leave.
std::vector<std::string> numberedKeys (const ByteTree& tree)
{
    std::vector<std::string> found;

    for (const auto& [key, value] : tree)
        if (key.find ("(2)") != std::string::npos)
            found.push_back (key);

    return found;
}

// Runs the work on a thread of its own and waits a generous while: a loop that never ends fails the test
// (and ends the process, since such a thread cannot be joined) instead of hanging it.
void runBounded (const char* what, std::function<void()> work, int seconds = 120)
{
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread worker ([work = std::move (work), done] { work(); done->set_value(); });

    if (finished.wait_for (std::chrono::seconds (seconds)) != std::future_status::ready)
    {
        std::fprintf (stderr, "%s did not end within %d s\n", what, seconds);
        std::fflush (stderr);
        std::_Exit (3);
    }

    worker.join();
}

bool onOneFileSystem (const juce::File& a, const juce::File& b)
{
    struct stat sa {}, sb {};
    return ::stat (pathOf (a).c_str(), &sa) == 0 && ::stat (pathOf (b).c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// A folder on another file system than the home (memory-backed), or none.
juce::File otherFileSystemFolder (const char* prefix)
{
    std::string templ = std::string ("/dev/shm/") + prefix + "-XXXXXX";

    if (::mkdtemp (templ.data()) == nullptr)
        return {};

    const juce::File folder (templ);

    if (onOneFileSystem (folder, home()))
    {
        ::rmdir (templ.c_str());
        return {};
    }

    return folder;
}

//==============================================================================
// The child of the kill test: it moves the library and is killed at the armed crash point.
struct ByteNamesKillPoint
{
    std::string name;
    int count = 0;
    std::atomic<int> hits { 0 };
    std::atomic<bool> begun { false };
};

ByteNamesKillPoint byteNamesKillPoint;

void byteNamesCrashPoint (const char* name)
{
    if (byteNamesKillPoint.begun && name == byteNamesKillPoint.name && ++byteNamesKillPoint.hits == byteNamesKillPoint.count)
        ::raise (SIGKILL);
}

void setByteNamesDrives (const juce::File& homeFolder)
{
    std::vector<Tavro::platform::Drive> list;
    juce::uint64 id = 100;

    for (const auto* name : { "C", "D" })
    {
        Tavro::platform::Drive drive;
        drive.root = homeFolder.getChildFile ("drives").getChildFile (name);
        drive.label = name;
        drive.id = id++;
        drive.totalBytes = 400'000'000'000LL;
        drive.freeBytes = 200'000'000'000LL;
        list.push_back (drive);
    }

    Tavro::platform::testing::setDrivesForTesting (list);
}

// TAVRO_BYTE_NAMES_CHILD holds the order as JSON; exit code 0 when the move ran to its end.
bool runAsByteNamesMoveChild (int& exitCode)
{
    const auto given = kc::startAsChild ("TAVRO_BYTE_NAMES_CHILD");

    if (! given)
        return false;

    const auto& order = *given;
    const juce::File homeFolder (order["home"].toString());

    byteNamesKillPoint.name = order["point"].toString().toStdString();
    byteNamesKillPoint.count = (int) order["count"];
    product::testing::setCrashPointHandler (&byteNamesCrashPoint);
    setByteNamesDrives (homeFolder);

    exitCode = 1;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        Tavro::ServerLogin session (dataFolder.get(), "pellar", "https://127.0.0.1:9");
        Tavro::JsonFile settings;
        ProductManager pm (session, settings);
        pm.setAutoUpdate (false);

        kc::TaskFinished finish;
        pm.addListener (&finish);
        const juce::File destination (order["destination"].toString());

        if (order["op"] == "userfolder")
        {
            pm.setUserFolder (homeFolder.getChildFile ("User"), false);
            kc::answerCatalogueFrom (pm, juce::File (order["catalogue"].toString()));

            if (! pumpUntil ([&pm] { return ! testAccess (pm).jobs().isHoldingBack() && testAccess (pm).jobs().general.getNumJobs() == 0; }, 120000))
                return true;

            byteNamesKillPoint.begun = true;
            pm.setUserFolder (destination, true);

            if (! pumpUntil ([&] { return pm.getUserFolderSetting() == destination; }, 120000))
                return true;
        }
        else
        {
            byteNamesKillPoint.begun = true;
            pm.moveContentFolder ("VINTREL", destination);

            if (! pumpUntil ([&] { return finish.finished; }, 120000))
                return true;
        }

        pm.removeListener (&finish);
    }

    exitCode = 0;
    return true;
}

[[maybe_unused]] auto* const byteNamesChild = ::testing::AddGlobalTestEnvironment (new tavrotest::ChildRole (&runAsByteNamesMoveChild));

// Runs the child on this test's home; true when it was killed at its point.
bool runByteNamesMoveChild (const juce::File& destination, const char* point, int count, const juce::String& op = "library")
{
    juce::DynamicObject::Ptr order (new juce::DynamicObject());
    order->setProperty ("op", op);
    order->setProperty ("catalogue", fixtureFile ("catalogue_two_families.json").getFullPathName());
    order->setProperty ("home", home().getFullPathName());
    order->setProperty ("destination", destination.getFullPathName());
    order->setProperty ("point", point);
    order->setProperty ("count", count);

    return kc::wasKilled (kc::runChild ("TAVRO_BYTE_NAMES_CHILD", juce::var (order.get()), home().getChildFile ("byte-names-child.txt")));
}

// A child that moves one user folder (TAVRO_LEFT_FILES_CHILD="old<TAB>new") and prints "moved N" and
// each file it left, shown, with why: run as an unprivileged user, for whom a folder can be unreadable.
bool runAsLeftFilesChild (int& exitCode)
{
    const char* order = std::getenv ("TAVRO_LEFT_FILES_CHILD");

    if (order == nullptr)
        return false;

    const std::string text (order);
    const auto tab = text.find ('\t');
    std::vector<product::LeftFile> left;
    int moved = 0;
    product::moveUserFiles (juce::File (text.substr (0, tab)), juce::File (text.substr (tab + 1)), {}, &left, &moved);

    std::cout << "moved " << moved << "\n";
    for (const auto& file : left)
        std::cout << "left " << Tavro::names::shown (file.path) << " (" << file.why << ")\n";

    std::cout << std::flush;
    Tavro::Logging::deleteInstance();
    exitCode = 0;
    return true;
}

[[maybe_unused]] auto* const leftFilesChild = ::testing::AddGlobalTestEnvironment (new tavrotest::ChildRole (&runAsLeftFilesChild));

class ByteNamesTest : public ManagerTest
{
protected:
    void TearDown() override
    {
        ManagerTest::TearDown();

        // The framework's own deletion walks with its directory iteration, which the odd names overrun.
        for (auto& folder : otherFolders)
            Tavro::deleteWithoutFollowingLinks (pathOf (folder));
    }

    // The move's end, and the library folders that its switch of the setting makes on the disk worker.
    bool waitForMoveToEnd()
    {
        return pumpUntil ([this] { return (recorder.matching ("taskStateChanged 0 2").size() > 0
                                           || recorder.matching ("errorOccurred").size() > 0)
                                          && testAccess (*manager).foldersSettled(); }, 120000);
    }

    juce::File otherFileSystem()
    {
        const auto folder = otherFileSystemFolder ("tavro-names");

        if (folder != juce::File())
            otherFolders.push_back (folder);

        return folder;
    }

    std::vector<juce::File> otherFolders;
};
} // namespace

//==============================================================================
TEST_F (ByteNamesTest, AUserFolderMoveCarriesEveryNameByteExact)
{
    auto& pm = makeManager();
    const auto oldRoot = home().getChildFile ("Old user");
    const auto newRoot = home().getChildFile ("New user");
    pm.setUserFolder (oldRoot, false);
    loadFixtureCatalogue();
    drainPostedCalls();

    const auto oldFamily = pathOf (oldRoot.getChildFile ("vintrel"));
    plantByteNames (oldFamily);
    const auto before = byteTree (oldFamily);

    recorder.calls.clear();
    pm.setUserFolder (newRoot, true);
    ASSERT_TRUE (pumpUntil ([this] { return recorder.calls.contains ("foldersChanged"); }, 120000)) << "the move did not end";
    drainPostedCalls();

    const auto after = byteTree (pathOf (newRoot.getChildFile ("vintrel")));
    EXPECT_EQ (after, before) << printable (after) << "----\n" << printable (before);
    EXPECT_TRUE (numberedKeys (byteTree (newRoot)).empty()) << printable (numberedKeys (byteTree (newRoot)).front());
    EXPECT_FALSE (juce::File (oldFamily).exists()) << "the emptied family folder goes";
    EXPECT_FALSE (oldRoot.exists()) << "the emptied old user folder goes";
    EXPECT_EQ (pm.getUserFolderSetting(), newRoot);
    EXPECT_TRUE (recorder.matching ("errorOccurred").isEmpty()) << recorder.calls.joinIntoString ("\n");
}

TEST_F (ByteNamesTest, ALibraryMoveCarriesEveryNameByteExactOnOneFileSystemAndAcrossTwo)
{
    auto& pm = loadFamilies();
    const auto other = otherFileSystem();

    struct Case
    {
        const char* name;
        juce::File source, target;
    };

    std::vector<Case> cases { { "one file system", driveD.getChildFile ("Tavro/Odd library"), driveC.getChildFile ("Tavro/Moved library") } };

    if (other != juce::File())
        cases.push_back ({ "across file systems", driveC.getChildFile ("Tavro/Odd library 2"), other.getChildFile ("Moved library") });
    else
        ADD_FAILURE() << "no second file system";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (c.source.createDirectory());
        pm.setLibraryFolder ("VINTREL", c.source, false);
        drainPostedCalls();
        plantByteNames (pathOf (c.source));
        const auto before = byteTree (c.source);

        recorder.calls.clear();
        pm.moveContentFolder ("VINTREL", c.target);
        ASSERT_TRUE (waitForMoveToEnd());
        drainPostedCalls();

        EXPECT_TRUE (recorder.matching ("errorOccurred").isEmpty()) << recorder.calls.joinIntoString ("\n");
        EXPECT_EQ (ProductManager::getLibraryFolder ("VINTREL"), c.target);
        const auto after = byteTree (c.target);
        EXPECT_EQ (after, before) << printable (after) << "----\n" << printable (before);
        EXPECT_FALSE (c.source.exists()) << "the emptied source goes";
    }
}

// A move killed after some children went (renamed on one file system, copied across two): the next start
// undoes it from the journal, every odd name included, and the library is back as it was.
TEST_F (ByteNamesTest, AMoveKilledHalfWayIsUndoneNameForNameAtTheNextStart)
{
    const auto other = otherFileSystem();

    struct Case
    {
        const char* name;
        juce::File source, target;
        const char* point;
        int count;
    };

    std::vector<Case> cases { { "renames", driveD.getChildFile ("Tavro/VINTREL library"), driveD.getChildFile ("Tavro/Moved library"),
                                "move.renamed", 4 } };

    if (other != juce::File())
        cases.push_back ({ "copies", driveD.getChildFile ("Tavro/VINTREL library 2"), other.getChildFile ("Moved library"), "move.copying", 10 });
    else
        ADD_FAILURE() << "no second file system";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        manager.reset();
        ASSERT_TRUE (c.source.createDirectory());
        plantByteNames (pathOf (c.source));
        product::FamilyFolders::storeLibraryFolder ("VINTREL", c.source);
        const auto before = byteTree (c.source);

        ASSERT_TRUE (runByteNamesMoveChild (c.target, c.point, c.count)) << home().getChildFile ("byte-names-child.txt").loadFileAsString();
        ASSERT_TRUE (product::MoveJournal::fileFor ("VINTREL").existsAsFile()) << "the kill left the move journalled";
        ASSERT_NE (byteTree (c.target), ByteTree()) << "the kill left part of the library at the target";

        makeManager();
        drainPostedCalls();
        const auto told = recorder.matching ("errorOccurred ").joinIntoString ("\n");

        EXPECT_TRUE (told.contains ("undone")) << told;
        EXPECT_EQ (ProductManager::getLibraryFolder ("VINTREL"), c.source);
        const auto after = byteTree (c.source);
        EXPECT_EQ (after, before) << printable (after) << "----\n" << printable (before);
        EXPECT_EQ (byteTree (c.target), ByteTree()) << printable (byteTree (c.target));
        EXPECT_FALSE (product::MoveJournal::fileFor ("VINTREL").exists());
    }
}

// The same for a user-folder move: what had moved goes back to the old folder, which the setting still names.
TEST_F (ByteNamesTest, AUserFolderMoveKilledHalfWayIsUndoneNameForNameAtTheNextStart)
{
    const auto oldFamily = home().getChildFile ("User/vintrel");
    const auto newRoot = home().getChildFile ("New user folder");
    plantByteNames (pathOf (oldFamily));
    const auto before = byteTree (oldFamily);

    ASSERT_TRUE (runByteNamesMoveChild (newRoot, "userfolder.moved", 6, "userfolder"))
        << home().getChildFile ("byte-names-child.txt").loadFileAsString();
    ASSERT_NE (byteTree (newRoot.getChildFile ("vintrel")), ByteTree()) << "the kill left part of the files in the new folder";

    makeManager();
    drainPostedCalls();
    const auto told = recorder.matching ("errorOccurred ").joinIntoString ("\n");

    EXPECT_TRUE (told.contains ("undone")) << told;
    const auto after = byteTree (oldFamily);
    EXPECT_EQ (after, before) << printable (after) << "----\n" << printable (before);

    for (const auto& [key, value] : byteTree (newRoot))
        EXPECT_EQ (value, "d") << "a file stays in the new folder: " << printable (key);
}

TEST_F (ByteNamesTest, TheMergeOfAccountFoldersCopiesEveryNameByteExactAndEnds)
{
    const auto folder = pathOf (home().getChildFile ("Merged"));
    const std::string account = "0123456789abcdef0123456789abcdef";
    plantByteNames (folder + "/" + account);

    // A folder whose own name is not text is no account's.
    const std::string oddAccount = "0123456789abcdef0123456789abcde\xE9";
    ASSERT_TRUE (tavrotest::writeBytesFile (folder + "/" + oddAccount + "/stays.txt", "stays"));

    const auto before = byteTree (folder);
    runBounded ("the merge", [&folder] { product::mergeSubfolders (juce::File (folder), 32); });

    auto expected = before;

    for (const auto& [key, value] : before)
        if (key.rfind (account + "/", 0) == 0)
            expected[key.substr (account.size() + 1)] = value;

    const auto after = byteTree (folder);
    EXPECT_EQ (after, expected) << printable (after) << "----\n" << printable (expected);
}

// The stale-sample rule matches bytes: an over-long "/" or "." in a name never makes it another file's,
// a name that is not text stays and is named to the user once, and only the really stale sample goes.
TEST_F (ByteNamesTest, TheStaleSampleRuleDeletesOnlyWhatItsBytesName)
{
    auto& pm = makeManager();
    pm.setAutoUpdate (false);
    const auto library = home().getChildFile ("libs/Vintrel library");
    ASSERT_TRUE (library.createDirectory());
    pm.setLibraryFolder ("VINTREL", library, false);
    ASSERT_TRUE (pumpUntil ([&pm] { return testAccess (pm).jobs().general.getNumJobs() == 0; }));

    const auto set = pathOf (library.getChildFile ("Samples/Set"));
    plantByteNames (set);
    ASSERT_TRUE (tavrotest::writeBytesFile (set + "/a/b.vxs", "the user's, in a sub-folder"));
    ASSERT_TRUE (tavrotest::writeBytesFile (set + "/x.vxs", "listed"));
    ASSERT_TRUE (tavrotest::writeBytesFile (set + "/stale.vxs", "stale"));

    product::Instance record;
    record.info.id = 870001;
    record.info.family = "VINTREL";
    record.info.category = "exp";
    record.info.displayName = "Product_870001";
    record.info.version = "1.0.0";
    auto list = std::make_shared<product::FileList>();

    for (const auto* path : { "$vintrel$/Samples/Set/x.vxs", "$vintrel$/Samples/Set/listed-elsewhere.vxs" })
    {
        product::Filesystem::File f;
        f.path = path;
        f.size = 6;
        list->push_back (f);
    }

    record.setFiles (list);
    auto& product = testAccess (pm).addProduct (std::move (record));

    auto expected = byteTree (set);
    expected.erase ("stale.vxs");

    recorder.calls.clear();
    runBounded ("the verification", [&] { testAccess (pm).verifyFiles (product, false, true, {}); });
    ASSERT_TRUE (pumpUntil ([this] { return ! recorder.matching ("errorOccurred").isEmpty(); }));
    drainPostedCalls();

    const auto after = byteTree (set);
    EXPECT_EQ (after, expected) << printable (after) << "----\n" << printable (expected);

    const auto told = recorder.matching ("errorOccurred");
    ASSERT_EQ (told.size(), 1) << told.joinIntoString ("\n");
    EXPECT_TRUE (told[0].contains (juce::String (set) + "/a\\xC0\\xAFb.vxs")) << told[0];
    EXPECT_TRUE (told[0].contains ("not UTF-8")) << told[0];
}

//==============================================================================
// The journal keeps names that are not text as their bytes, reads those of older builds as before, and
// refuses a family that is not a bare name or not its file's own.
TEST_F (ByteNamesTest, TheMoveJournalReadsBackEveryNameByteForByte)
{
    product::MoveJournal journal;
    journal.family = "VINTREL";
    journal.source = driveD.getChildFile ("Tavro/VINTREL library");
    journal.destination = driveC.getChildFile ("Tavro/Moved");

    for (const auto& [what, name] : tavrotest::byteNames())
        journal.children.push_back (name);

    journal.children.push_back (tavrotest::cutOffFolderName());
    journal.children.push_back ("caf\xC3\xA9");
    ASSERT_TRUE (journal.save());

    const auto read = product::MoveJournal::read ("VINTREL");
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->children, journal.children);

    // What older builds wrote: every name a text.
    const auto oldForm = R"({"family":"VINTREL","source":")" + pathOf (journal.source) + R"(","destination":")"
                         + pathOf (journal.destination) + "\",\"createdDestination\":false,\"transferred\":false,\"children\":[\"Samples\",\"caf\xC3\xA9\"]}";
    ASSERT_TRUE (product::MoveJournal::fileFor ("VINTREL").replaceWithData (oldForm.data(), oldForm.size()));
    const auto old = product::MoveJournal::read ("VINTREL");
    ASSERT_TRUE (old.has_value());
    EXPECT_EQ (old->children, (std::vector<std::string> { "Samples", "caf\xC3\xA9" }));
}

TEST_F (ByteNamesTest, AJournalWhoseFamilyIsNotABareNameIsKeptAsideAndTold)
{
    const auto source = driveD.getChildFile ("Tavro/VINTREL library");
    const auto target = driveD.getChildFile ("Tavro/Moved library");
    const auto journal = product::MoveJournal::fileFor ("VINTREL");
    const auto settings = juce::File (dataFolder.get()).getChildFile ("keep.json");

    for (const auto* family : { "../keep", "a/b", "..", "", "TORVANE" })
    {
        SCOPED_TRACE (family);
        Tavro::deleteWithoutFollowingLinks (pathOf (source));
        Tavro::deleteWithoutFollowingLinks (pathOf (target));
        ASSERT_TRUE (source.getChildFile ("Samples/a.wav").create());
        ASSERT_TRUE (target.getChildFile ("Samples/b.wav").create());
        ASSERT_TRUE (settings.replaceWithText ("precious"));
        product::FamilyFolders::storeLibraryFolder ("VINTREL", source);

        const auto text = std::string (R"({"family":")") + family + R"(","source":")" + pathOf (source) + R"(","destination":")"
                          + pathOf (target) + R"(","createdDestination":true,"transferred":false,"children":["Samples"]})";
        journal.getParentDirectory().createDirectory();
        ASSERT_TRUE (journal.replaceWithData (text.data(), text.size()));

        makeManager();
        drainPostedCalls();

        const auto told = recorder.matching ("errorOccurred ");
        ASSERT_EQ (told.size(), 1) << recorder.calls.joinIntoString ("\n");
        EXPECT_TRUE (told[0].contains ("could not be read")) << told[0];
        EXPECT_FALSE (journal.exists()) << "kept aside";
        EXPECT_EQ (journal.getParentDirectory().findChildFiles (juce::File::findFiles, false, journal.getFileName() + ".*.bad").size(), 1);
        EXPECT_TRUE (source.getChildFile ("Samples/a.wav").existsAsFile()) << "nothing was undone";
        EXPECT_TRUE (target.getChildFile ("Samples/b.wav").existsAsFile());
        EXPECT_EQ (settings.loadFileAsString(), "precious");

        for (const auto& aside : journal.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.bad"))
            aside.deleteFile();
    }
}

// A name taken at the target gets its number beside the same bytes, never a path the framework made up.
TEST_F (ByteNamesTest, ANumberedSiblingKeepsTheNamesBytes)
{
    const auto folder = pathOf (home().getChildFile ("numbered"));

    struct Case
    {
        std::string name, expected;
    };

    const Case cases[] = {
        { "caf\xE9.txt", "caf\xE9(2).txt" },
        { "\xB0", "\xB0(2)" },
        { "a\xC0\xAF" "b.vxs", "a\xC0\xAF" "b(2).vxs" },
        { "x\xC0\xAE" "vxs", "x\xC0\xAE" "vxs(2)" },
        { "\x80\x81\xBF(4)", "\x80\x81\xBF(5)" },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (tavrotest::writeBytesFile (folder + "/" + c.name, "taken"));
        EXPECT_EQ (product::freeNumberedSibling (folder + "/" + c.name), folder + "/" + c.expected) << printable (c.name);
    }

    ASSERT_TRUE (tavrotest::writeBytesFile (folder + "/caf\xE9 copy", "taken"));
    ASSERT_TRUE (tavrotest::writeBytesFile (folder + "/\xB0", "other"));
    EXPECT_TRUE (product::holdSameBytes (folder + "/caf\xE9.txt", folder + "/caf\xE9 copy"));
    EXPECT_FALSE (product::holdSameBytes (folder + "/caf\xE9.txt", folder + "/\xB0"));
}

// The preset conversion renames by name: a preset whose name is not text stays where it is and is named
// in what the user is told; the others are converted, and files it does not convert are not named.
TEST_F (ByteNamesTest, APresetConversionLeavesWhatItCannotRenameAndNamesIt)
{
    const auto folder = pathOf (home().getChildFile ("Presets pass"));
    plantByteNames (folder);
    ASSERT_TRUE (tavrotest::writeBytesFile (folder + "/caf\xE9.reverb", "odd reverb"));
    ASSERT_TRUE (tavrotest::writeBytesFile (folder + "/\xB0 gate.VTP", "odd gate"));
    ASSERT_TRUE (tavrotest::writeBytesFile (folder + "/Hall.reverb", "hall"));

    auto expected = byteTree (folder);
    expected.erase ("Hall.reverb");
    expected["FX Presets"] = "d";
    expected["FX Presets/reverb"] = "d";
    expected["FX Presets/reverb/Hall.vxfxp"] = "f:hall";

    Tavro::names::LeftFiles left;
    runBounded ("the conversion", [&]
    {
        product::renameFxPresetsInFolder (juce::File (folder), "FX Presets/", &left);
        product::renameTrancegatePresetsInFolder (juce::File (folder), "FX Presets/", &left);
    });

    const auto after = byteTree (folder);
    EXPECT_EQ (after, expected) << printable (after) << "----\n" << printable (expected);
    EXPECT_EQ (left.getPaths(), (std::vector<std::string> { folder + "/caf\xE9.reverb", folder + "/\xB0 gate.VTP" }));

    const auto told = left.describe ("The conversion");
    EXPECT_TRUE (told.contains ("caf\\xE9.reverb")) << told;
    EXPECT_TRUE (told.contains ("\\xB0 gate.VTP")) << told;
}

// The library clean-up renames what it can read, leaves every sound-set folder and preset whose name is
// not text as it is, and names those (and only those) to the user in one message for the run.
TEST_F (ByteNamesTest, TheLibraryCleanupLeavesWhatItCannotRenameAndTellsTheUserOnce)
{
    const auto library = home().getChildFile ("lib/VINTREL library");
    const auto presets = pathOf (library) + "/Presets";
    std::vector<std::string> leftPaths;

    for (const auto& [what, name] : tavrotest::byteNames())
    {
        ASSERT_TRUE (tavrotest::writeBytesFile (presets + "/Sounds/" + name + ".fxp", "preset " + name)) << what;
        ASSERT_TRUE (tavrotest::writeBytesFile (presets + "/" + name + " Vol.2/in.fxp", "set " + name)) << what;
        leftPaths.push_back (presets + "/Sounds/" + name + ".fxp");
        leftPaths.push_back (presets + "/" + name + " Vol.2");
        leftPaths.push_back (presets + "/" + name + " Vol.2/in.fxp");
    }

    // A folder the sound-set pass would not rename is not named for itself, only its presets are.
    const auto cutOff = presets + "/" + tavrotest::cutOffFolderName();
    ASSERT_TRUE (tavrotest::writeBytesFile (cutOff + "/fl Breath.fxp", "cut-off"));
    ASSERT_TRUE (tavrotest::writeBytesFile (cutOff + "/notes.txt", "notes"));
    leftPaths.push_back (cutOff + "/fl Breath.fxp");

    const std::vector<std::string> notNamed { cutOff, cutOff + "/notes.txt", presets + "/Sounds/caf\xE9.txt" };
    ASSERT_TRUE (tavrotest::writeBytesFile (presets + "/Sounds/caf\xE9.txt", "not a preset"));
    ASSERT_TRUE (tavrotest::writeBytesFile (presets + "/Sounds/fl Breath.fxp", "breath"));
    ASSERT_TRUE (tavrotest::writeBytesFile (presets + "/Strings Vol.1/st.fxp", "strings"));
    {
        Tavro::JsonFile familySettings (familySettingsFile ("VINTREL"));
        familySettings.getFile().getParentDirectory().createDirectory();
        familySettings.setStdString ("/library_folder", pathOf (library));
        ASSERT_TRUE (familySettings.save());
    }

    auto expected = byteTree (presets);
    expected.erase ("Sounds/fl Breath.fxp");
    expected["Sounds/WW Breath.fxp"] = "f:breath";
    expected.erase ("Strings Vol.1");
    expected.erase ("Strings Vol.1/st.fxp");
    expected["Strings"] = "d";
    expected["Strings/st.fxp"] = "f:strings";
    expected["Factory Presets"] = "d";

    auto& pm = makeManager();
    pm.setAutoUpdate (false);
    testAccess (pm).setCleanupLists ({}, {});
    recorder.calls.clear();
    const int from = Tavro::Logging::getInstance()->getEntries().size();
    loadFixtureCatalogue();

    // The clean-up gives way to the flagship's downloads, and on a busy machine the catalogue's automatic
    // download may still run when it comes: it is then left for the next load, which the user's next start
    // would make and this test makes once the download has ended.
    for (int load = 1;; ++load)
    {
        ASSERT_TRUE (pumpUntil ([&] { return ! recorder.matching ("errorOccurred").isEmpty()
                                             || tavrotest::linesLoggedWith (from, { "Library clean-up left for later" }) >= load; },
                                120000));

        if (! recorder.matching ("errorOccurred").isEmpty())
            break;

        ASSERT_LT (load, 5) << "the clean-up was left for later at every load";
        ASSERT_TRUE (pumpUntil ([&pm] { return testAccess (pm).isSettled(); }, 120000));
        loadFixtureCatalogue();
    }

    ASSERT_TRUE (pumpUntil ([&pm] { return testAccess (pm).jobs().general.getNumJobs() == 0; }, 120000));
    drainPostedCalls();

    const auto after = byteTree (presets);
    EXPECT_EQ (after, expected) << printable (after) << "----\n" << printable (expected);

    const auto told = recorder.matching ("errorOccurred");
    ASSERT_EQ (told.size(), 1) << told.joinIntoString ("\n");
    EXPECT_TRUE (told[0].contains ("not UTF-8")) << told[0];

    juce::StringArray lines;
    lines.addLines (told[0]);

    for (const auto& path : leftPaths)
        EXPECT_TRUE (lines.contains (Tavro::names::shown (path))) << printable (path) << "\n" << told[0];

    for (const auto& path : notNamed)
        EXPECT_FALSE (lines.contains (Tavro::names::shown (path))) << printable (path) << "\n" << told[0];

    EXPECT_EQ (lines.size(), (int) leftPaths.size() + 1) << told[0];
}

// A folder the catalogue's rename list moves takes every file with it under its own bytes.
TEST_F (ByteNamesTest, TheRenameListMovesEveryNameByteExact)
{
    makeManager();
    const auto library = home().getChildFile ("libs/Rename library");
    const auto from = pathOf (library.getChildFile ("Old Set"));
    const auto to = pathOf (library.getChildFile ("New Set"));
    plantByteNames (from);
    const auto before = byteTree (from);

    runBounded ("the rename", [&]
    {
        product::moveContentAndFixLists ("$vintrel$/Old Set/", "$vintrel$/New Set/", juce::String (from) + "/", juce::String (to) + "/", {});
    });

    const auto after = byteTree (to);
    EXPECT_EQ (after, before) << printable (after) << "----\n" << printable (before);

    for (const auto& [key, value] : byteTree (from))
        EXPECT_EQ (value, "d") << "a file stays in the old folder: " << printable (key);
}

//==============================================================================
// A folder named "~" or "~user" in a library is a folder like any other: the clean-up renames the presets
// inside it and never touches the home folder (for the framework a name that starts with "~" is one).
TEST_F (ByteNamesTest, TildeFoldersInALibraryAreRenamedInPlaceAndNothingOutsideChanges)
{
    // On a listed drive: the tests' fixed drive list stands for the mount table.
    const auto library = driveD.getChildFile ("tilde/VINTREL library");
    const auto presets = pathOf (library) + "/Presets";
    const std::string preset = "xp Hall Pad My Sound.fxp", renamed = "PAD [Hall] My Sound.fxp";

    // The home folder's own preset of the same name, which the clean-up must never see.
    const auto homePreset = pathOf (home()) + "/" + preset;
    ASSERT_TRUE (tavrotest::writeBytesFile (homePreset, "the user's own"));

    for (const char* folder : { "~", "~root", "~nobody" })
        ASSERT_TRUE (tavrotest::writeBytesFile (presets + "/" + folder + "/" + preset, folder));
    {
        Tavro::JsonFile familySettings (familySettingsFile ("VINTREL"));
        familySettings.getFile().getParentDirectory().createDirectory();
        familySettings.setStdString ("/library_folder", pathOf (library));
        ASSERT_TRUE (familySettings.save());
    }

    auto expected = byteTree (presets);

    for (const char* folder : { "~", "~root", "~nobody" })
    {
        expected.erase (std::string (folder) + "/" + preset);
        expected[std::string (folder) + "/" + renamed] = std::string ("f:") + folder;
    }

    expected["Factory Presets"] = "d";

    auto& pm = makeManager();
    pm.setAutoUpdate (false);
    testAccess (pm).setCleanupLists ({}, {});
    loadFixtureCatalogue();
    ASSERT_TRUE (pumpUntil ([&pm] { return testAccess (pm).jobs().general.getNumJobs() == 0; }, 120000));
    drainPostedCalls();

    const auto after = byteTree (presets);
    EXPECT_EQ (after, expected) << printable (after) << "----\n" << printable (expected);
    EXPECT_EQ (juce::File (homePreset).loadFileAsString(), "the user's own");
    EXPECT_FALSE (home().getChildFile (renamed).exists()) << "the clean-up renamed a file in the home folder";
}

// The preset conversion reads a file named "~..." as a file of its folder, and a name holding a line
// break, an escape or a direction override reaches the log escaped: no forged line, no hidden text.
TEST_F (ByteNamesTest, APresetConversionCarriesTildeNamesAndLogsEveryNameEscaped)
{
    const auto folder = pathOf (home().getChildFile ("Tilde presets"));
    const struct
    {
        std::string source, target, shownPart;
    } cases[] = {
        { "~Hall.reverb", "FX Presets/reverb/~Hall.vxfxp", "/~Hall.reverb >> " },
        { "~root.reverb", "FX Presets/reverb/~root.vxfxp", "/~root.reverb >> " },
        { "Room\n12:00:00: Info - forged\x1B[2J.reverb", "FX Presets/reverb/Room\n12:00:00: Info - forged\x1B[2J.vxfxp",
          "/Room\\x0A12:00:00: Info - forged\\x1B[2J.reverb >> " },
        { "Plate\xE2\x80\xAEpxf.reverb", "FX Presets/reverb/Plate\xE2\x80\xAEpxf.vxfxp", "/Plate\\u202Epxf.reverb >> " },
        { "Spring\xC2\x85.reverb", "FX Presets/reverb/Spring\xC2\x85.vxfxp", "/Spring\\u0085.reverb >> " },
    };

    for (const auto& c : cases)
        ASSERT_TRUE (tavrotest::writeBytesFile (folder + "/" + c.source, c.source));

    const auto firstEntry = Tavro::Logging::getInstance()->getEntries().size();
    runBounded ("the conversion", [&] { product::renameFxPresetsInFolder (juce::File (folder), "FX Presets/"); });

    const auto after = byteTree (folder);
    juce::StringArray logged;
    const auto entries = Tavro::Logging::getInstance()->getEntries();

    for (int i = firstEntry; i < entries.size(); ++i)
        logged.add (entries[i].text);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (printable (c.source));
        EXPECT_EQ (after.count (c.source), 0u) << printable (after);
        ASSERT_EQ (after.count (c.target), 1u) << printable (after);
        EXPECT_EQ (after.at (c.target), "f:" + c.source);

        const auto line = std::find_if (logged.begin(), logged.end(), [&] (const juce::String& text) { return text.contains (c.shownPart); });
        ASSERT_NE (line, logged.end()) << logged.joinIntoString ("\n");
        EXPECT_FALSE (line->containsAnyOf ("\n\r\x1B")) << *line;
        EXPECT_FALSE (line->containsChar ((juce::juce_wchar) 0x202E)) << *line;
        EXPECT_FALSE (line->containsChar ((juce::juce_wchar) 0x85)) << *line;
    }
}

// The user lists are the user's bytes: a preset that moved changes its key, and nothing else changes by
// a byte (a line that is not UTF-8 text, line ends, a missing last line end).
TEST_F (ByteNamesTest, TheRenameListEditsTheUserListsAsBytes)
{
    auto& pm = makeManager();
    const auto userRoot = home().getChildFile ("Byte lists user");
    pm.setUserFolder (userRoot, false);
    loadFixtureCatalogue();
    drainPostedCalls();

    const auto presets = pathOf (ProductManager::getLibraryFolder ("VINTREL").getChildFile ("Presets"));
    ASSERT_TRUE (tavrotest::writeBytesFile (presets + "/Old/Bass.fxp", "bass"));

    const auto lists = pathOf (userRoot.getChildFile ("vintrel"));
    const struct
    {
        const char* name;
        std::string before, after;
    } cases[] = {
        { "likes.csv", "\"Caf\xE9 Pad\",1\r\n\"Old/Bass\",2\r\n\"\xFF\xFE\",3",
                       "\"Caf\xE9 Pad\",1\r\n\"New/Bass\",2\r\n\"\xFF\xFE\",3" },
        { "history.csv", "\"Old/Bass\"\n\"caf\xC3\xA9\"\n\"Old/Bass\xE9\"\n",
                         "\"New/Bass\"\n\"caf\xC3\xA9\"\n\"Old/Bass\xE9\"\n" },
        { "bookmarks.csv", "\xEF\xBB\xBF\"Caf\xE9\",\"Old/Bass\"\r\n", "\xEF\xBB\xBF\"Caf\xE9\",\"New/Bass\"\r\n" },
    };

    for (const auto& c : cases)
        ASSERT_TRUE (tavrotest::writeBytesFile (lists + "/" + c.name, c.before));

    runBounded ("the rename", [&] { testAccess (pm).moveContentAndFixUserLists ("$vintrel$/Presets/Old/", "$vintrel$/Presets/New/"); });

    ASSERT_TRUE (juce::File (juce::String (presets + "/New/Bass.fxp")).existsAsFile());

    for (const auto& c : cases)
    {
        const auto tree = byteTree (lists);
        ASSERT_EQ (tree.count (c.name), 1u) << c.name;
        EXPECT_EQ (tree.at (c.name), "f:" + c.after) << c.name << "\n" << printable (tree.at (c.name));
    }
}

// A user-folder move carries every file it can; a pipe, a socket and a file whose new path would be too
// long stay, and each is named, escaped, in the one message. The new folder is in force, since it holds
// the user's files, and the old one stays, since it still holds something.
TEST_F (ByteNamesTest, AUserFolderMoveMovesWhatItCanAndNamesEachFileItLeaves)
{
    auto& pm = makeManager();
    const auto oldRoot = home().getChildFile ("Left old user");

    // Deep enough that one long name below it passes the system's path limit, and nothing shorter does.
    auto newRootPath = pathOf (home()) + "/Left new user";
    while (newRootPath.size() < 3880)
        newRootPath += "/" + std::string (200, 'n');
    ASSERT_TRUE (Tavro::createFolderPath (newRootPath));
    const juce::File newRoot (juce::String::fromUTF8 (newRootPath.c_str()));

    pm.setUserFolder (oldRoot, false);
    loadFixtureCatalogue();
    drainPostedCalls();

    const auto oldFamily = pathOf (oldRoot.getChildFile ("vintrel"));
    ASSERT_TRUE (tavrotest::writeBytesFile (oldFamily + "/likes.csv", "likes"));
    ASSERT_TRUE (tavrotest::writeBytesFile (oldFamily + "/Presets/caf\xE9.fxp", "odd"));
    const auto longName = oldFamily + "/Deep/" + std::string (240, 'x') + "/f\n\x1B.fxp";
    ASSERT_TRUE (tavrotest::writeBytesFile (longName, "long"));
    const auto pipe = oldFamily + "/pipe\xE2\x80\xAE";
    const auto socket = oldFamily + "/Sockets/socket";
    ASSERT_EQ (::mkfifo (pipe.c_str(), 0600), 0);
    ASSERT_TRUE (Tavro::createFolderPath (oldFamily + "/Sockets"));
    ASSERT_EQ (::mknod (socket.c_str(), S_IFSOCK | 0600, 0), 0) << std::strerror (errno);

    recorder.calls.clear();
    pm.setUserFolder (newRoot, true);
    ASSERT_TRUE (pumpUntil ([this] { return recorder.calls.contains ("foldersChanged"); }, 120000)) << "the move did not end";
    drainPostedCalls();

    const auto moved = byteTree (pathOf (newRoot.getChildFile ("vintrel")));
    EXPECT_EQ (moved.count ("likes.csv"), 1u) << printable (moved);
    EXPECT_EQ (moved.count ("Presets/caf\xE9.fxp"), 1u) << printable (moved);
    EXPECT_EQ (pm.getUserFolderSetting(), newRoot);
    EXPECT_TRUE (oldRoot.isDirectory()) << "the old folder still holds the files left";

    const auto told = recorder.matching ("errorOccurred");
    ASSERT_EQ (told.size(), 1) << recorder.calls.joinIntoString ("\n");
    EXPECT_FALSE (told[0].containsAnyOf ("\x1B")) << told[0];

    for (const auto& [left, why] : { std::pair { longName, "too long" }, std::pair { pipe, "not a regular file" },
                                     std::pair { socket, "not a regular file" } })
    {
        SCOPED_TRACE (printable (left));
        struct stat st {};
        EXPECT_EQ (::lstat (left.c_str(), &st), 0) << "a file left stays where it was";
        EXPECT_TRUE (told[0].contains (Tavro::names::shown (left) + " (")) << told[0];
        EXPECT_TRUE (told[0].fromFirstOccurrenceOf (Tavro::names::shown (left), false, false).upToFirstOccurrenceOf ("\n", false, false)
                         .contains (why)) << told[0];
    }

    Tavro::deleteWithoutFollowingLinks (pathOf (home()) + "/Left new user");
}

// One folder the user cannot read stops nothing: every readable file moves, and the folder is named as
// left. As an unprivileged user, since root reads every folder.
TEST (UserFolderLeftFiles, AnUnreadableFolderIsNamedAndTheRestMoves)
{
    if (const auto why = tavrotest::whyNotRunnableAsNobody(); ! why.empty())
        GTEST_SKIP() << why;

    // A tree of its own that the unprivileged user owns, but for one locked folder of root's.
    std::string root = "/tmp/tavro-left-files-XXXXXX";
    ASSERT_NE (::mkdtemp (root.data()), nullptr);
    const auto oldFolder = root + "/old/vintrel", newFolder = root + "/new/vintrel";

    for (const auto* file : { "/likes.csv", "/Presets/A.fxp", "/Presets/Z.fxp", "/Locked/secret.fxp", "/Zeta/last.fxp" })
        ASSERT_TRUE (tavrotest::writeBytesFile (oldFolder + file, file));

    ASSERT_TRUE (Tavro::createFolderPath (root + "/new"));
    ASSERT_EQ (tavrotest::runProcess ({ "/bin/chown", "-R", "65534:65534", root }, { "PATH=/usr/bin:/bin" }).status, 0);
    ASSERT_EQ (::chown ((oldFolder + "/Locked").c_str(), 0, 0), 0);
    ASSERT_EQ (::chmod ((oldFolder + "/Locked").c_str(), 0700), 0);
    ASSERT_EQ (::chmod (root.c_str(), 0755), 0);

    const auto result = tavrotest::runOwnProgramAsNobody (root, "TAVRO_LEFT_FILES_CHILD=" + oldFolder + "\t" + newFolder);

    EXPECT_TRUE (result.started);
    EXPECT_TRUE (WIFEXITED (result.status) && WEXITSTATUS (result.status) == 0) << result.output;

    for (const auto* file : { "/likes.csv", "/Presets/A.fxp", "/Presets/Z.fxp", "/Zeta/last.fxp" })
    {
        EXPECT_TRUE (juce::File (juce::String (newFolder + file)).existsAsFile()) << file << "\n" << result.output;
        EXPECT_FALSE (juce::File (juce::String (oldFolder + file)).exists()) << file;
    }

    EXPECT_TRUE (juce::File (juce::String (oldFolder + "/Locked/secret.fxp")).existsAsFile());
    EXPECT_NE (result.output.find ("moved 4\n"), std::string::npos) << result.output;
    EXPECT_NE (result.output.find ("left " + oldFolder + "/Locked ("), std::string::npos) << result.output;

    Tavro::deleteWithoutFollowingLinks (root);
}
