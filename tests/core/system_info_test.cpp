/*
 * Checks the system-information helpers against a test home folder. It reads version strings from
 * tiny PE images written there, checks folder access and a write probe that leaves nothing behind,
 * and checks that a documents subfolder is created. It also checks the OS version's three-number
 * form and a volume list built from drives injected through a testing hook. FixedDrives replaces
 * the platform's drive list for the span of a scope, so each volume case runs against exactly the
 * drives it lists.
 */
#include <gtest/gtest.h>

#include <core/SystemInfo.h>
#include <core/platform/Drives.h>

#include "core/fixtures/platform/TestHelpers.h"
#include "core/fixtures/platform/TinyPe.h"
#include "support/TestEnvironment.h"

#include <regex>
#include <sys/utsname.h>

namespace pf = Tavro::platform;

namespace
{
using platformtest::home;

// Holds an injected drive list for its lifetime; the destructor passes nullopt, which clears the
// override so later tests are not affected.
struct FixedDrives
{
    explicit FixedDrives (std::vector<pf::Drive> drives) { pf::testing::setDrivesForTesting (std::move (drives)); }
    ~FixedDrives() { pf::testing::setDrivesForTesting (std::nullopt); }
};

// Builds a drive whose free space is half its total, with the third field 0 and the last false.
pf::Drive drive (const char* root, const char* label, juce::int64 total)
{
    return { juce::File (root), label, 0, total, total / 2, false };
}
} // namespace

TEST (SystemInfo, FileVersionIsMajorMinorBuild)
{
    // Each case writes a tiny PE with a four-part version and expects only the first three parts
    // back as text. Without a resource directory the expected text is empty.
    const struct
    {
        const char* name;
        std::array<uint16_t, 4> version;
        bool withResources;
        const char* expected;
    } cases[] = {
        { "plugin.dll", { 2, 5, 1, 7 }, true, "2.5.1" },
        { "wide.dll", { 1, 0, 256, 9 }, true, "1.0.256" },
        { "bare.exe", { 2, 5, 1, 7 }, false, "" },
    };
    for (auto& c : cases)
    {
        platformtest::TinyPeOptions o;
        o.version = c.version;
        o.withResourceDirectory = c.withResources;
        const auto bytes = platformtest::makeTinyPe (o);
        const auto file = home().getChildFile (c.name);
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        EXPECT_EQ (getFileVersion (file), c.expected) << c.name;
    }
    // A file that does not exist also gives an empty string rather than an error.
    EXPECT_EQ (getFileVersion (home().getChildFile ("missing.dll")), "");
}

TEST (SystemInfo, FolderAccessAndWriteProbe)
{
    const auto folder = home().getChildFile ("content");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("file.txt");
    ASSERT_TRUE (file.replaceWithText ("x"));

    // A folder the test made itself is expected to give 15, and a missing path 0.
    EXPECT_EQ (getFolderAccess (folder), 15);
    EXPECT_EQ (getFolderAccess (folder.getChildFile ("missing")), 0);

    EXPECT_TRUE (isFolderWritable (folder));
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1); // the probe cleaned up
    EXPECT_FALSE (isFolderWritable (folder.getChildFile ("missing")));
    EXPECT_FALSE (isFolderWritable (file));
}

TEST (SystemInfo, WriteProbeFailsWhereCreationFailsDespiteFullRights)
{
    // RemovedOpenFolder yields a path whose access bits and hasWriteAccess both report writable
    // while creating a file in it fails, so the probe must actually try a creation.
    platformtest::RemovedOpenFolder folder;
    const juce::File f (folder.path);
    EXPECT_EQ (getFolderAccess (f), 15);
    EXPECT_TRUE (f.hasWriteAccess());
    EXPECT_FALSE (isFolderWritable (f));
}

TEST (SystemInfo, MakersDocumentsFolderIsCreatedAndTested)
{
    const auto folder = home().getChildFile ("Documents/Tavro");
    // Deleting the whole Documents folder checks that the parents are created as well as the leaf.
    folder.getParentDirectory().deleteRecursively();

    EXPECT_TRUE (isCommonDocumentsFolderWritable());
    EXPECT_TRUE (folder.isDirectory());
}

TEST (SystemInfo, OsVersionHasThreeNumbers)
{
    EXPECT_TRUE (std::regex_match (getOSVersionString().toStdString(), std::regex (R"(\d+\.\d+\.\d+)")))
        << getOSVersionString();

    struct utsname u {};
    ASSERT_EQ (uname (&u), 0);
    // The ARM64 check runs only where both uname and /proc/cpuinfo point to an x86_64 host.
    if (juce::String (u.machine) == "x86_64" && platformtest::readText ("/proc/cpuinfo").find ("CPU architecture") == std::string::npos)
    {
        EXPECT_FALSE (Tavro::isArm64Host());
    }
}

TEST (SystemInfo, VolumeListKeepsTheFirstDriveAndLargeOnes)
{
    using Entries = std::vector<Tavro::VolumeEntry>;
    // The first drive always stays, and later drives stay only if large enough: 2'000'000'000 and
    // 3'000'000'000 are dropped, while 3'000'000'001 is kept. An empty label becomes "Local Disk".
    const struct
    {
        std::vector<pf::Drive> drives;
        Entries expected;
    } cases[] = {
        { { drive ("/c", "System", 500'000'000'000), drive ("/d", "Small", 2'000'000'000), drive ("/e", "", 3'000'000'001) },
          { { "/c", "System" }, { "/e", "Local Disk" } } },
        { { drive ("/d", "Small", 2'000'000'000) }, { { "/d", "Small" } } },
        { { drive ("/c", "", 10'000'000'000), drive ("/x", "Edge", 3'000'000'000) }, { { "/c", "Local Disk" } } },
        { {}, {} },
    };
    for (auto& c : cases)
    {
        FixedDrives fixed (c.drives);
        const auto list = getVolumeList();
        EXPECT_EQ (Entries (list.begin(), list.end()), c.expected);
        // countFileSystemRoots counts every injected drive, including those the volume list drops.
        EXPECT_EQ (countFileSystemRoots(), (int) c.drives.size());
    }
}

TEST (SystemInfo, StoredFoldersAreUsedAsTheyAre)
{
    // resolveFolder returns each folder unchanged, including an empty File and a path under
    // /media.
    for (auto& f : { juce::File(), home().getChildFile ("Tavro/Vintrel library"), juce::File ("/media/x") })
        EXPECT_EQ (resolveFolder (f), f);
}
