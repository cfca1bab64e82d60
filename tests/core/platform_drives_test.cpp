/*
 * Tests the drive layer: parsing mount table lines, listing drives, finding the drive or mount
 * that holds a path, volume ids and space, and whether a mount found earlier is still there. Most
 * tests inject a mount table text, a label folder and a block device folder through DriveSeams,
 * then build real folders under a scratch folder so that paths in the table resolve. DriveSeams is
 * declared before the folders it describes, so it is destroyed last and clears both seams for
 * later tests. One test runs a child as an unprivileged user; drivesActions is registered through
 * childHook at static initialisation and answers its "drives:" action by printing the listed drive
 * roots.
 */
#include <gtest/gtest.h>

#include <core/platform/Drives.h>

#include "core/fixtures/platform/TestHelpers.h"
#include "support/TestEnvironment.h"

#include <algorithm>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace Tavro::platform;
namespace pf = Tavro::platform;

namespace
{
// Declared here because the definition sits after the tests, next to its hook registration, which
// has to stay last in the file.
std::string drivesActions (const std::string& action);

using platformtest::home;

std::string fixture (const std::string& name)
{
    // The source folder as this test target was told it (the support library is built without it).
    return platformtest::readText (std::string (TAVRO_SOURCE_DIR) + "/tests/core/fixtures/platform/" + name);
}

// Replaces every occurrence of each key, keys taken in the map's sorted order. The next search
// starts after the inserted value, so a value holding its own key is not expanded again:
// "a@K@b@K@" with "@K@" as "xy" finds 1, gives "axyb@K@", then resumes at 3 and finds 4.
std::string expand (std::string text, const std::map<std::string, std::string>& values)
{
    for (auto& [key, value] : values)
        for (size_t at = text.find (key); at != std::string::npos; at = text.find (key, at + value.size()))
            text.replace (at, key.size(), value);
    return text;
}

// Keeps each line that lacks part, each ending in "\n" even when the input's last line had none.
// Callers pass a mount point plus a trailing space, so "/gone " drops that mount's line but not a
// line whose point merely starts with "/gone".
std::string withoutLineContaining (const std::string& text, const std::string& part)
{
    std::string out, line;
    std::istringstream in (text);
    while (std::getline (in, line))
        if (line.find (part) == std::string::npos)
            out += line + "\n";
    return out;
}

// Resets the drive seams at the end of each test.
struct DriveSeams
{
    // An empty DriveSources and std::nullopt for the fixed list put listDrives back on the real
    // machine for later tests.
    ~DriveSeams()
    {
        pf::testing::setDriveSourcesForTesting ({});
        pf::testing::setDrivesForTesting (std::nullopt);
    }

    // Label and block folders default to an empty File, which is what the tests without label or
    // removable data pass.
    void useMountTable (const std::string& text, const juce::File& labels = {}, const juce::File& blocks = {})
    {
        pf::testing::DriveSources s;
        s.mountInfo = juce::String::fromUTF8 (text.c_str());
        s.labelFolder = labels;
        s.blockDeviceFolder = blocks;
        pf::testing::setDriveSourcesForTesting (s);
    }
};

// Builds a device number the way st_dev does, so dev (8, 17) matches what the table's "8:17"
// parses to.
juce::uint64 dev (unsigned major, unsigned minor) { return makedev (major, minor); }

// What a default library folder is built from: the fixed drives with the most free space first.
juce::File defaultLibraryFolder (const juce::String& family)
{
    // Removable drives never hold the default library.
    auto drives = listDrives();
    drives.erase (std::remove_if (drives.begin(), drives.end(), [] (const Drive& d) { return d.removable; }), drives.end());
    // stable_sort keeps listDrives order among drives with equal free space, so with ties the
    // first listed drive (home on these tables) wins.
    std::stable_sort (drives.begin(), drives.end(), [] (const Drive& a, const Drive& b) { return a.freeBytes > b.freeBytes; });
    // With no fixed drive the result is an empty File.
    return drives.empty() ? juce::File() : drives.front().root.getChildFile ("Tavro").getChildFile (family + " library");
}

// The desktop-like mount table, with its mount points made under a scratch folder outside HOME.
struct DesktopMachine
{
    DesktopMachine()
    {
        // Each name is a mount point in the fixture table; "gone" is later unplugged by removing
        // its line.
        for (auto* name : { "stick", "data", "data-bind", "scratch", "share", "gone" })
            scratch.make (name, 0755);
        // A plain file, so the table can bind-mount the root file system onto a file.
        platformtest::writeText (scratch.path + "/hosts", "127.0.0.1 localhost\n");
        // The table mounts a drive on HOME/music, which must exist for it to be listed.
        home().getChildFile ("music").createDirectory();

        const auto labels = scratch.make ("by-label", 0755);
        // The label folder maps names to device nodes; "\\x20" is an escaped space that must come
        // out as "DATA DISK".
        symlink ("/dev/sdb1", (labels + "/STICK").c_str());
        symlink ("/dev/sdc1", (labels + "/DATA\\x20DISK").c_str());
        const auto blocks = scratch.make ("block", 0755);
        // Each "major:minor" folder holds a removable flag: 8:17 is removable, 8:33 is not, and
        // 8:65 and 8:81 have no entry and come out as fixed.
        for (auto& [node, flag] : std::map<std::string, std::string> { { "8:17", "1\n" }, { "8:33", "0\n" } })
        {
            scratch.make ("block/" + node, 0755);
            platformtest::writeText (blocks + "/" + node + "/removable", flag);
        }
        labelFolder = juce::File (labels);
        blockFolder = juce::File (blocks);
        // @MNT@ and @HOME@ make the fixture's mount points land on folders that exist on this
        // machine.
        table = expand (fixture ("mountinfo-desktop.txt"), { { "@MNT@", scratch.path }, { "@HOME@", tavrotest::homeFolder() } });
    }

    juce::File mnt (const char* name) const { return juce::File (scratch.path).getChildFile (name); }

    platformtest::ScratchFolder scratch { 0755 };
    juce::File labelFolder, blockFolder;
    std::string table;
};
} // namespace

TEST (PlatformDrives, ParsesMountInfoLines)
{
    const auto entries = parseMountInfo ("36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
                                         "37 35 8:17 / /media/u/My\\040Stick\\134x rw shared:2 master:3 - vfat /dev/sdb1 rw\n"
                                         "38 35 0:5 / /no/source rw - tmpfs\n"
                                         "39 35 x:y / /bad rw - ext4 /dev/sda rw\n"
                                         "40 35 8:1 / relative rw - ext4 /dev/sda1 rw\n"
                                         "41 35 8:1 / /no/separator rw ext4 /dev/sda1 rw\n");
    ASSERT_EQ (entries.size(), 3u);

    EXPECT_EQ (entries[0].device, dev (98, 0));
    EXPECT_EQ (entries[0].fsRoot, "/mnt1");
    EXPECT_EQ (entries[0].mountPoint, "/mnt/parent");
    EXPECT_EQ (entries[0].fsType, "ext3");
    EXPECT_EQ (entries[0].source, "/dev/root");

    // \040 decodes to a space and \134 to one backslash.
    EXPECT_EQ (entries[1].mountPoint, "/media/u/My Stick\\x");
    EXPECT_EQ (entries[1].fsType, "vfat");
    EXPECT_EQ (entries[1].source, "/dev/sdb1");

    EXPECT_EQ (entries[2].fsType, "tmpfs");
    // A line with nothing after the file system type yields an empty source.
    EXPECT_EQ (entries[2].source, "");
}

TEST (PlatformDrives, DesktopTableListsHomeThenWritableBlockDevices)
{
    DriveSeams seams;
    DesktopMachine machine;
    seams.useMountTable (machine.table, machine.labelFolder, machine.blockFolder);

    const auto drives = listDrives();
    // Five drives: home first, then the table's drives in order. The root file system and
    // non-block mounts such as tmpfs and the network share are left out.
    ASSERT_EQ (drives.size(), 5u);

    const struct
    {
        juce::File root;
        juce::uint64 id;
        // A drive with no entry in the label folder is named "Local Disk".
        const char* label;
        bool removable;
    } expected[] = {
        { home(), dev (254, 1), "Local Disk", false },
        { machine.mnt ("stick"), dev (8, 17), "STICK", true },
        { machine.mnt ("data"), dev (8, 33), "DATA DISK", false },
        { machine.mnt ("gone"), dev (8, 65), "Local Disk", false },
        { home().getChildFile ("music"), dev (8, 81), "Local Disk", false },
    };
    for (size_t i = 0; i < drives.size(); ++i)
    {
        EXPECT_EQ (drives[i].root, expected[i].root) << i;
        EXPECT_EQ (drives[i].id, expected[i].id) << i;
        EXPECT_EQ (drives[i].label, expected[i].label) << i;
        EXPECT_EQ (drives[i].removable, expected[i].removable) << i;
        EXPECT_GT (drives[i].totalBytes, 0) << i;
        EXPECT_NE (drives[i].root, juce::File ("/")) << i;
    }
}

TEST (PlatformDrives, MembershipFollowsTheLongestMountPoint)
{
    DriveSeams seams;
    DesktopMachine machine;
    seams.useMountTable (machine.table, machine.labelFolder, machine.blockFolder);
    // Both symlinks cross a mount: the drive is judged from where the path resolves, not from how
    // it is spelt.
    symlink (tavrotest::homeFolder().c_str(), (machine.scratch.path + "/link-to-home").c_str());
    symlink (machine.mnt ("stick").getFullPathName().toRawUTF8(), (tavrotest::homeFolder() + "/link-to-stick").c_str());

    const struct
    {
        juce::File path;
        std::optional<juce::File> drive;
    } cases[] = {
        { home().getChildFile ("Tavro/Vintrel library"), home() },
        { home(), home() },
        { home().getChildFile ("music/Tavro"), home().getChildFile ("music") },
        { machine.mnt ("stick").getChildFile ("Tavro/Vintrel library"), machine.mnt ("stick") },
        { machine.mnt ("data-bind").getChildFile ("x"), machine.mnt ("data") },
        { machine.mnt ("link-to-home").getChildFile ("Tavro"), home() },
        { home().getChildFile ("link-to-stick/Tavro"), machine.mnt ("stick") },
        { juce::File ("/opt/Tavro"), std::nullopt },                             // the root file system outside HOME
        { juce::File ("/"), std::nullopt },
        { juce::File (tavrotest::homeFolder() + "/../elsewhere"), std::nullopt },
        { machine.mnt ("scratch").getChildFile ("x"), std::nullopt },             // tmpfs
        { machine.mnt ("share").getChildFile ("x"), std::nullopt },               // network
        { machine.mnt ("hosts"), std::nullopt },                                  // a file bind of the root fs
        { juce::File(), std::nullopt },
    };
    // isOnPresentDrive must agree with findDriveOf on every case, including the empty File.
    for (auto& c : cases)
    {
        const auto d = findDriveOf (c.path);
        EXPECT_EQ (d.has_value(), c.drive.has_value()) << c.path.getFullPathName();
        EXPECT_EQ (isOnPresentDrive (c.path), c.drive.has_value()) << c.path.getFullPathName();
        if (d && c.drive)
        {
            EXPECT_EQ (d->root, *c.drive) << c.path.getFullPathName();
        }
    }
}

TEST (PlatformDrives, LibraryOnAMountThatIsGoneIsOnNoPresentDrive)
{
    DriveSeams seams;
    DesktopMachine machine;
    const auto library = machine.mnt ("gone").getChildFile ("Tavro/Vintrel library");

    seams.useMountTable (machine.table, machine.labelFolder, machine.blockFolder);
    // While the table holds "gone", its folder is a drive root.
    EXPECT_TRUE (isOnPresentDrive (library));

    // Unplugged: the folder where it was mounted is left on the root file system.
    seams.useMountTable (withoutLineContaining (machine.table, "/gone "), machine.labelFolder, machine.blockFolder);
    // Without its line, the folder lies on the root file system outside HOME and belongs to no
    // drive; the list drops from 5 to 4.
    EXPECT_FALSE (isOnPresentDrive (library));
    EXPECT_EQ (listDrives().size(), 4u);
}

TEST (PlatformDrives, HomeOnItsOwnFileSystemIsTheRootOfThatDrive)
{
    DriveSeams seams;
    // HOME's parent is the mount point of a separate file system, yet the drive root is HOME
    // itself.
    seams.useMountTable (expand (fixture ("mountinfo-own-home.txt"),
                                 { { "@HOMEPARENT@", home().getParentDirectory().getFullPathName().toStdString() } }));
    platformtest::ScratchFolder sibling;

    const auto drives = listDrives();
    ASSERT_EQ (drives.size(), 1u);
    EXPECT_EQ (drives[0].root, home());
    EXPECT_EQ (drives[0].id, dev (8, 2));

    EXPECT_TRUE (isOnPresentDrive (home().getChildFile ("Tavro")));
    // The same file system outside HOME does not count, so a scratch sibling of HOME is on no
    // drive.
    EXPECT_FALSE (isOnPresentDrive (juce::File (sibling.path).getChildFile ("Tavro"))); // same fs, outside HOME
    EXPECT_FALSE (isOnPresentDrive (juce::File ("/usr/share")));                         // the root fs

    EXPECT_TRUE (defaultLibraryFolder ("Vintrel").isAChildOf (home()));
}

// Runs against the real mount table with no seams set.
TEST (PlatformDrives, DefaultLibraryFolderOnThisMachineIsUnderHome)
{
    const auto drives = listDrives();
    ASSERT_FALSE (drives.empty());
    EXPECT_EQ (drives.front().root, home());
    for (auto& d : drives)
        EXPECT_NE (d.root, juce::File ("/"));

    const auto library = defaultLibraryFolder ("Vintrel");
    // The library must never land at "/Tavro" on the root file system.
    EXPECT_FALSE (library.getParentDirectory() == juce::File ("/Tavro"));
    if (drives.size() == 1)
    {
        EXPECT_EQ (library, home().getChildFile ("Tavro/Vintrel library"));
    }
    EXPECT_TRUE (isOnPresentDrive (home().getChildFile ("Tavro")));
    EXPECT_FALSE (isOnPresentDrive (juce::File ("/Tavro")));
}

TEST (PlatformDrives, VolumeIdAndSpaceComeFromTheFileSystem)
{
    struct stat st {};
    ASSERT_EQ (stat (tavrotest::homeFolder().c_str(), &st), 0);
    // The id is the st_dev of the path; a missing path or an empty File gives 0.
    EXPECT_EQ (getVolumeId (home()), (juce::uint64) st.st_dev);
    EXPECT_EQ (getVolumeId (home().getChildFile ("no/such/folder")), 0u);
    EXPECT_EQ (getVolumeId (juce::File()), 0u);

    // A folder not made yet is measured on the file system that would hold it.
    const auto here = getVolumeSpace (home());
    // A missing path is measured on the file system of its nearest existing parent, here HOME's.
    const auto later = getVolumeSpace (home().getChildFile ("not/made/yet"));
    EXPECT_GT (here.totalBytes, 0);
    EXPECT_EQ (later.totalBytes, here.totalBytes);
}

TEST (PlatformDrives, FixedDrivesStandForTheMountTable)
{
    DriveSeams seams;
    platformtest::ScratchFolder scratch (0755);
    const juce::File c (scratch.make ("c", 0755)), d (scratch.make ("d", 0755));
    // A fixed list replaces the mount table; fields are root, label, id, total bytes, free bytes,
    // removable, as the checks below read them back.
    pf::testing::setDrivesForTesting (std::vector<Drive> { { c, "", 1, 500'000'000'000, 20'000'000'000, false },
                                                       { d, "Data", 2, 2'000'000'000, 1'000'000'000, true } });

    const auto drives = listDrives();
    ASSERT_EQ (drives.size(), 2u);
    // An empty label is still shown as "Local Disk".
    EXPECT_EQ (drives[0].label, "Local Disk");
    EXPECT_EQ (findDriveOf (d.getChildFile ("Tavro/x"))->root, d);
    // A folder next to the listed roots but not inside one is on no drive.
    EXPECT_FALSE (isOnPresentDrive (juce::File (scratch.path).getChildFile ("e/Tavro")));
    EXPECT_EQ (getVolumeId (c.getChildFile ("x")), 1u);
    EXPECT_EQ (getVolumeSpace (d.getChildFile ("x")).freeBytes, 1'000'000'000);
}

// As an ordinary user: a mount counts only where the folder "Tavro" could be created.
TEST (PlatformDrives, MountWhereTheUserCannotCreateTheFolderIsNoDrive)
{
    if (! platformtest::canRunAsNobody())
        GTEST_SKIP() << "needs root and setpriv to act as an unprivileged user";

    platformtest::ScratchFolder scratch (0755);
    // The child runs with this folder as HOME, open to all so it can create "Tavro" there.
    const auto userHome = scratch.make ("home", 0777);
    scratch.make ("open", 0777);
    // Owned by root with mode 0755: the unprivileged child cannot create "Tavro" here, so this
    // mount is left out.
    scratch.make ("closed", 0755);
    scratch.make ("prepared", 0755);
    // "Tavro" already exists and is writable, so this mount counts though its root is closed.
    scratch.make ("prepared/Tavro", 0777);
    const auto table = expand ("27 1 254:1 / / rw - ext4 /dev/vda1 rw\n"
                               "41 27 8:17 / @MNT@/open rw - ext4 /dev/sdb1 rw\n"
                               "42 27 8:33 / @MNT@/closed rw - ext4 /dev/sdc1 rw\n"
                               "43 27 8:49 / @MNT@/prepared rw - ext4 /dev/sdd1 rw\n",
                               { { "@MNT@", scratch.path } });
    const auto tablePath = scratch.path + "/mountinfo";
    platformtest::writeText (tablePath, table);
    // The child reads the table from this file, so it must be readable by others.
    chmod (tablePath.c_str(), 0644);

    const auto child = platformtest::runAsNobody ("drives:" + tablePath, { { "HOME", userHome } });
    ASSERT_TRUE (WIFEXITED (child.status) && WEXITSTATUS (child.status) == 0) << child.output;
    // Expected: HOME first, then "open" and "prepared", and "closed" missing.
    EXPECT_EQ (child.output, userHome + "\n" + scratch.path + "/open\n" + scratch.path + "/prepared\n");
}

namespace
{
std::string drivesActions (const std::string& action)
{
    // The text after the 7-character "drives:" prefix is the path of the mount table file.
    if (action.rfind ("drives:", 0) == 0)
    {
        pf::testing::DriveSources s;
        s.mountInfo = juce::String::fromUTF8 (platformtest::readText (action.substr (7)).c_str());
        // With empty label and block folders, every drive keeps the default label and is fixed.
        s.labelFolder = juce::File();
        s.blockDeviceFolder = juce::File();
        pf::testing::setDriveSourcesForTesting (s);
        std::string out;
        for (auto& d : listDrives())
            out += d.root.getFullPathName().toStdString() + "\n";
        return out;
    }
    return "unknown action\n";
}

// Last in the file: the child's work runs during static initialisation and needs everything above built.
const int drivesChildHook = platformtest::childHook (&drivesActions);
} // namespace

// Presence is judged by the mount holding a path on any file system (a network share, the root file
// system outside HOME), and a mount counts as there while the table holds that point with that device.
TEST (PlatformDrives, AMountIsPresentWhileTheTableHoldsItsPointAndDevice)
{
    DriveSeams seams;
    DesktopMachine machine;
    seams.useMountTable (machine.table, machine.labelFolder, machine.blockFolder);

    struct Case
    {
        juce::File path;
        juce::File mountPoint;
        juce::uint64 device;
    };

    // Unlike findDriveOf, findMountOf also reports non-drive mounts: a network share, tmpfs, and
    // the root file system for a path outside HOME.
    const Case cases[] = {
        { machine.mnt ("share").getChildFile ("Vintrel library"), machine.mnt ("share"), dev (0, 41) },
        { machine.mnt ("scratch").getChildFile ("lib"), machine.mnt ("scratch"), dev (0, 40) },
        { juce::File ("/srv/Tavro/Vintrel library"), juce::File ("/"), dev (254, 1) },
        { machine.mnt ("gone").getChildFile ("Tavro"), machine.mnt ("gone"), dev (8, 65) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path.getFullPathName());
        const auto found = findMountOf (c.path);
        ASSERT_TRUE (found.has_value());
        EXPECT_EQ (found->mountPoint, c.mountPoint);
        EXPECT_EQ (found->device, c.device);
        EXPECT_TRUE (isMountStillPresent (*found));
    }

    const auto share = *findMountOf (machine.mnt ("share").getChildFile ("lib"));
    const auto gone = *findMountOf (machine.mnt ("gone").getChildFile ("lib"));

    // Gone from the table, mounted again from another device, or hidden by a later mount on its point.
    seams.useMountTable (withoutLineContaining (machine.table, "/share "));
    EXPECT_FALSE (isMountStillPresent (share));
    EXPECT_TRUE (isMountStillPresent (gone));
    // Same mount point, but the device changes from 8:65 to 8:66, so it is no longer the mount
    // that was found.
    seams.useMountTable (expand (machine.table, { { " 8:65 ", " 8:66 " } }));
    EXPECT_FALSE (isMountStillPresent (gone));
    // A later tmpfs on the same point hides the earlier mount even though its line is still there.
    seams.useMountTable (machine.table + "50 27 0:55 / " + machine.mnt ("gone").getFullPathName().toStdString() + " rw - tmpfs tmpfs rw\n");
    EXPECT_FALSE (isMountStillPresent (gone));
    // Presence is judged against the table set at the time of the call, so putting back the first
    // table makes "gone" present again.
    seams.useMountTable (machine.table);
    EXPECT_TRUE (isMountStillPresent (gone));

    // With a fixed list, a path inside a listed root is there while that root stays listed.
    const auto listed = home().getChildFile ("drives-fixed");
    Drive fixed;
    fixed.root = listed;
    fixed.id = 7;
    // A fixed list takes the place of the table for findMountOf too; the mount is then the listed
    // root.
    pf::testing::setDrivesForTesting (std::vector<Drive> { fixed });
    const auto inListed = findMountOf (listed.getChildFile ("lib"));
    ASSERT_TRUE (inListed.has_value());
    EXPECT_EQ (inListed->listedRoot, listed);
    EXPECT_FALSE (findMountOf (home().getChildFile ("elsewhere")).has_value()) << "outside the listed roots: on no mount";
    EXPECT_TRUE (isMountStillPresent (*inListed));
    // An empty list, unlike std::nullopt, keeps the fixed list in force with no drives in it, so
    // the listed root is gone.
    pf::testing::setDrivesForTesting (std::vector<Drive>());
    EXPECT_FALSE (isMountStillPresent (*inListed));
}
