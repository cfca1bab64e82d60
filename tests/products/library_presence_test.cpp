// A library folder is used wherever it exists and answers (home's file system outside home, a mount
// whose source is no device, as a network share's, a FUSE mount), whatever the drive list holds; a
// drive slow to answer is used once it does; a drive that fails under a check, or goes, is never taken
// as damage nor as a place to make a library in; room is judged on each drive a product writes to.
#include "ProductTestSupport.h"

#include "support/HungMount.h"
#include "support/ProductManagerTestAccess.h"

#include <core/Utilities.h>

#include <cerrno>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace producttest;

namespace
{
// A tmpfs mounted for the case: its source names no device, as that of a network share.
class PresenceTmpfs
{
public:
    explicit PresenceTmpfs (const juce::File& folder) : point (folder)
    {
        point.createDirectory();
        mounted = ::mount ("tavro-share", point.getFullPathName().toRawUTF8(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m") == 0;
        reason = mounted ? juce::String() : "no tmpfs may be mounted here: " + juce::String (std::strerror (errno));
    }

    ~PresenceTmpfs() { end(); }

    void end()
    {
        if (mounted)
            ::umount2 (point.getFullPathName().toRawUTF8(), MNT_DETACH);

        mounted = false;
    }

    bool isMounted() const { return mounted; }
    juce::String whyNot() const { return reason; }
    juce::File root() const { return point; }

private:
    juce::File point;
    bool mounted = false;
    juce::String reason;
};

class LibraryPresenceTest : public ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();

        for (const auto* name : { "presence", "srv-presence" })
        {
            const auto folder = home().getParentDirectory().getChildFile (juce::String (name) + "-" + home().getFileName());
            folder.deleteRecursively();
        }

        home().getChildFile ("presence").deleteRecursively();
    }

    // A folder beside HOME: on its file system, outside it.
    static juce::File besideHome()
    {
        return home().getParentDirectory().getChildFile ("srv-presence-" + home().getFileName());
    }

    ProductManager& managerWithFamily (const juce::String& family = "VINTREL")
    {
        auto& pm = makeManager();
        pm.setAutoUpdate (false);
        testAccess (pm).catalogue().addFamily (family);
        return pm;
    }

    static void verifyDeep (ProductManager& pm, int id)
    {
        pm.verifyProduct (id, true, false);
        ASSERT_TRUE (pumpUntil ([&pm] { return testAccess (pm).jobs().general.getNumJobs() == 0; }, 30000));
        ASSERT_TRUE (drainPostedCalls());
    }
};
} // namespace

// The drive list of the system (no fixed one): a library where it exists and answers is available,
// told missing nowhere, and verified.
TEST_F (LibraryPresenceTest, ALibraryThatExistsAndAnswersIsUsedOnWhateverFileSystemHoldsIt)
{
    Tavro::platform::testing::setDrivesForTesting (std::nullopt);

    enum class Place { besideHome, mountOfNoDevice, fuse };

    for (const auto place : { Place::besideHome, Place::mountOfNoDevice, Place::fuse })
    {
        SCOPED_TRACE (place == Place::besideHome ? "home's file system outside home" : place == Place::fuse ? "FUSE" : "mount of no device");
        std::unique_ptr<PresenceTmpfs> share;
        std::unique_ptr<tavrotest::HungMount> fuse;
        juce::File library, written;

        if (place == Place::besideHome)
        {
            library = besideHome().getChildFile ("Vintrel library");
            written = library;
        }
        else if (place == Place::mountOfNoDevice)
        {
            share = std::make_unique<PresenceTmpfs> (home().getChildFile ("presence/share"));

            if (! share->isMounted())
                GTEST_SKIP() << share->whyNot();

            library = share->root().getChildFile ("Vintrel library");
            written = library;
        }
        else
        {
            const auto backing = home().getChildFile ("presence/backing");
            written = backing.getChildFile ("Vintrel library");
            written.createDirectory();
            fuse = std::make_unique<tavrotest::HungMount> (home().getChildFile ("presence/fuse"), tavrotest::HungMount::Answering { backing });

            if (! fuse->isMounted())
                GTEST_SKIP() << fuse->whyNot();

            library = fuse->root().getChildFile ("Vintrel library");
        }

        const auto listed = writeListedFile (written.getChildFile ("Samples/a.wav"), "$vintrel$/Samples/a.wav", 3000);
        auto& pm = managerWithFamily();
        auto& record = addListed (pm, 820001, "VINTREL", { listed });
        const LogMark log;
        useLibrary (pm, "VINTREL", library);

        EXPECT_EQ (pm.getLibraryAnswer ("VINTREL"), ProductManager::LibraryAnswer::available);
        const auto check = pm.findUnavailableLibraryFolders();
        EXPECT_TRUE (check.ok) << check.items.joinIntoString (", ") << " / " << check.notAnswering.joinIntoString (", ");

        record.status = product::notInstalled;
        verifyDeep (pm, 820001);
        EXPECT_EQ (record.status.load(), product::installed);
        EXPECT_EQ (pm.getLibraryFolder ("VINTREL"), library);

        destroyManager();
        fuse.reset();
        share.reset();
    }
}

// A drive whose first answer comes after the bound: the family is not answering (no missing-drive
// question, nothing reset), and once the drive answers it is used at once, without a restart.
TEST_F (LibraryPresenceTest, ADriveThatAnswersLateIsUsedOnceItAnswers)
{
    const auto backing = home().getChildFile ("presence/backing");
    const auto listed = writeListedFile (backing.getChildFile ("Vintrel library/Samples/a.wav"), "$vintrel$/Samples/a.wav", 2000);
    tavrotest::HungMount::Answering answering { backing };
    answering.holdAnswers = true;
    tavrotest::HungMount mount (home().getChildFile ("presence/slow"), answering);

    if (! mount.isMounted())
        GTEST_SKIP() << mount.whyNot();

    const auto library = mount.root().getChildFile ("Vintrel library");
    setDrives ({ { driveC, 20'000'000'000LL, false }, { mount.root(), 20'000'000'000LL, false } });
    auto& pm = managerWithFamily();
    auto& record = addListed (pm, 820002, "VINTREL", { listed });
    pm.setLibraryFolder ("VINTREL", library, false);

    ASSERT_TRUE (pumpUntil ([&pm] { return pm.getLibraryAnswer ("VINTREL") == ProductManager::LibraryAnswer::unanswered; }, 30000));
    ASSERT_TRUE (pumpUntil ([&record] { return record.status == product::notAvailable; }, 30000));
    const auto waiting = pm.findUnavailableLibraryFolders();
    EXPECT_FALSE (waiting.ok);
    EXPECT_TRUE (waiting.items.isEmpty()) << "told gone: " << waiting.items.joinIntoString (", ");
    EXPECT_EQ (waiting.notAnswering, juce::StringArray ("VINTREL"));

    mount.release();
    ASSERT_TRUE (pumpUntil ([&pm] { return pm.getLibraryAnswer ("VINTREL") == ProductManager::LibraryAnswer::available; }, 30000))
        << "the late answer was not taken";
    ASSERT_TRUE (pumpUntil ([&record] { return record.status == product::installed; }, 30000)) << "status " << record.status.load();
    EXPECT_TRUE (pm.findUnavailableLibraryFolders().ok);
    EXPECT_EQ (pm.getLibraryFolder ("VINTREL"), library) << "nothing reset";

    destroyManager();
    mount.end();
}

// Reads that fail because the drive failed end a deep check as "not available": no file is found
// wrong (nothing for the state file's brokenFiles) and no repair is offered; the drive back, the same
// files are good.
TEST_F (LibraryPresenceTest, AReadFailingWithTheDriveIsNoBrokenFile)
{
    const auto backing = home().getChildFile ("presence/backing");
    const auto listed = writeListedFile (backing.getChildFile ("Vintrel library/Samples/a.wav"), "$vintrel$/Samples/a.wav", 5000);
    tavrotest::HungMount mount (home().getChildFile ("presence/fuse"), tavrotest::HungMount::Answering { backing });

    if (! mount.isMounted())
        GTEST_SKIP() << mount.whyNot();

    setDrives ({ { driveC, 20'000'000'000LL, false }, { mount.root(), 20'000'000'000LL, false } });
    auto& pm = managerWithFamily();
    pm.setAutoUpdate (true);
    auto& record = addListed (pm, 820003, "VINTREL", { listed });
    useLibrary (pm, "VINTREL", mount.root().getChildFile ("Vintrel library"));
    ASSERT_EQ (record.status.load(), product::installed);

    for (const int error : { ENOTCONN, EIO })
    {
        SCOPED_TRACE (std::strerror (error));
        mount.failReadsWith (error);
        recorder.calls.clear();
        pm.verifyProduct (820003, true, true);
        ASSERT_TRUE (pumpUntil ([&pm] { return testAccess (pm).jobs().general.getNumJobs() == 0; }, 30000));
        ASSERT_TRUE (drainPostedCalls());

        EXPECT_EQ (record.status.load(), product::notAvailable);
        EXPECT_TRUE (record.getFilesFoundWrong().empty());
        EXPECT_EQ (pm.getQueueSize(), 0) << "a repair was queued";

        mount.failReadsWith (0);
        verifyDeep (pm, 820003);
        EXPECT_EQ (record.status.load(), product::installed);
    }

    destroyManager();
    mount.end();
}

// A drive that went leaves its empty mount point: no check, catalogue answer or folder work afterwards
// makes anything there, even with the drive still in a fixed list; the library is told gone.
TEST_F (LibraryPresenceTest, NothingIsMadeInTheEmptyMountPointOfADriveThatWent)
{
    PresenceTmpfs share (home().getChildFile ("presence/share"));

    if (! share.isMounted())
        GTEST_SKIP() << share.whyNot();

    setDrives ({ { driveC, 20'000'000'000LL, false }, { share.root(), 20'000'000'000LL, false } });
    const auto library = share.root().getChildFile ("Vintrel library");
    ASSERT_TRUE (library.createDirectory());
    auto& pm = managerWithFamily();
    useLibrary (pm, "VINTREL", library);
    ASSERT_EQ (pm.getLibraryAnswer ("VINTREL"), ProductManager::LibraryAnswer::available);

    share.end();
    ASSERT_FALSE (library.exists());

    // As "Check for updates" does: the catalogue again, then the window's folder check and the sweep's.
    pm.setAutoUpdate (true);
    loadFixtureCatalogue();
    std::optional<ProductManager::ContentFolders> contentFolders;
    std::optional<bool> libraryReady;
    pm.createContentFolders ([&] (ProductManager::ContentFolders outcome) { contentFolders = outcome; });
    testAccess (pm).createLibraryFolder ([&] (bool ready) { libraryReady = ready; });
    ASSERT_TRUE (pumpUntil ([&] { return contentFolders.has_value() && libraryReady.has_value() && testAccess (pm).foldersSettled(); }, 30000));
    ASSERT_TRUE (pumpUntil ([&pm] { return testAccess (pm).jobs().general.getNumJobs() == 0; }, 30000));
    ASSERT_TRUE (drainPostedCalls());

    EXPECT_TRUE (share.root().findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty())
        << share.root().findChildFiles (juce::File::findFilesAndDirectories, true)[0].getFullPathName();
    EXPECT_EQ (*contentFolders, ProductManager::ContentFolders::notAvailable);
    EXPECT_EQ (libraryReady, std::optional<bool> (false));
    EXPECT_TRUE (pm.findUnavailableLibraryFolders().items.contains ("VINTREL"));
    EXPECT_EQ (pm.getLibraryFolder ("VINTREL"), library) << "nothing reset";
}

// Two products queued on two drives, one of them full: only the product that writes to the full drive
// is refused, told once by its name; a product that needs nothing there has its own drive's room.
TEST_F (LibraryPresenceTest, RoomIsJudgedOnEachDriveAProductWritesTo)
{
    const juce::int64 small = 40'000, needed = 100'000, little = 545;
    setDrives ({ { driveC, small, false }, { driveD, 200'000'000'000LL, false } });
    auto& pm = managerWithFamily ("VINTREL");
    testAccess (pm).catalogue().addFamily ("Torvane");
    testAccess (pm).folders().setContentFolder ("VINTREL", driveC.getChildFile ("Tavro/Vintrel library"));
    testAccess (pm).folders().setContentFolder ("Torvane", driveD.getChildFile ("Tavro/Torvane library"));

    const auto entry = [] (const std::string& path, juce::int64 size)
    {
        product::Filesystem::File f;
        f.path = path;
        f.size = size;
        return f;
    };

    auto& onFull = addListed (pm, 820010, "VINTREL", { entry ("$vintrel$/Samples/big.wav", needed) });
    auto& onRoomy = addListed (pm, 820011, "Torvane", { entry ("$torvane$/Samples/small.wav", little) });
    onFull.status = onRoomy.status = product::notInstalled;
    onFull.activity = onRoomy.activity = product::queued;

    recorder.calls.clear();
    EXPECT_TRUE (testAccess (pm).checkFreeSpace (820011)) << "refused for the other product's drive";
    EXPECT_FALSE (testAccess (pm).checkFreeSpace (820010));
    ASSERT_TRUE (drainPostedCalls());
    EXPECT_EQ (recorder.matching ("errorOccurred"),
               juce::StringArray ("errorOccurred Failed to download \"Product_820010\".\n\nInsufficent free space on content drive. "
                                  + formatSize (small, 1000, 1, true) + " avaliable. " + formatSize (needed, 1000, 1, true) + " required."));

    onFull.activity = onRoomy.activity = product::idle;
}
