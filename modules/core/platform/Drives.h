#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

// Drives and volumes from the mount table. Real block-device file systems only; $HOME stands for the root
// of its own file system, so nothing is ever placed in "/". Another mount is a drive only where this user
// can create the folder "Tavro". Identity is the device number (st_dev).
namespace Tavro::platform
{
/** One line of /proc/self/mountinfo. */
struct MountEntry
{
    juce::uint64 device = 0; // the st_dev of files on this mount (major:minor of the line)
    juce::String fsRoot;     // the folder of the file system mounted here ("/" unless a bind mount)
    juce::String mountPoint;
    juce::String fsType;
    juce::String source;
};

/** Parses mountinfo text; malformed lines are skipped, octal escapes (\040 ...) decoded. */
std::vector<MountEntry> parseMountInfo (const juce::String& text);

struct Drive
{
    juce::File root;          // the drive's root folder ($HOME for its own file system)
    juce::String label;       // the volume label, "Local Disk" when it has none
    juce::uint64 id = 0;      // device number
    juce::int64 totalBytes = 0;
    juce::int64 freeBytes = 0; // available to this user
    bool removable = false;
};

/** The drives present now: $HOME's first, then the other mounts in mount-table order. */
std::vector<Drive> listDrives();

/** The drive holding the path: found by the longest mount point that contains it; a path on $HOME's file
    system belongs to a drive only inside $HOME. */
std::optional<Drive> findDriveOf (const juce::File& path);

/** True when findDriveOf finds a drive; an empty File is on no drive. */
bool isOnPresentDrive (const juce::File& path);

/** Where the file system holding a path is mounted, on any file system (network and FUSE mounts too):
    what presence is judged by, apart from the drive list. */
struct MountOf
{
    juce::File mountPoint;      // the longest mount point of the table holding the path
    juce::uint64 device = 0;    // that mount's device number
    juce::File listedRoot;      // with a fixed drive list: the listed root holding the path, if any

    bool operator== (const MountOf& o) const
    {
        return mountPoint == o.mountPoint && device == o.device && listedRoot == o.listedRoot;
    }
};

/** The mount holding the path (resolved through links, so it touches the path: ask it on a worker);
    none when the mount table cannot be read, or a fixed drive list holds no root containing it. */
std::optional<MountOf> findMountOf (const juce::File& path);

/** The mount point of the system's mount table that holds the path by its text alone: no link is
    followed and nothing on a drive is touched, so it can be asked of a drive that does not answer. Empty
    when the path is not absolute or the table cannot be read. */
juce::String mountPointByText (const juce::String& path);

/** The mount point holding the path once its links are followed, from a thread that may wait on the
    drive `stayOn` (a mount point): only entries of that mount, or of the mounts holding it, are read; the
    root of another mount is never touched. Where following further would read another mount, the
    mount reached so far is told, for its own thread to go on. Empty when the path is not absolute or
    the table cannot be read. */
juce::String mountPointFollowingLinks (const juce::String& path, const juce::String& stayOn);

/** Whether that mount is still in the mount table, at the same point with the same device (and, with
    a fixed drive list, its listed root still listed). Reads only the mount table, never a path. */
bool isMountStillPresent (const MountOf& mount);

/** Every mount point of the mount table as the bytes of its path, non-text ones included; empty when the
    table cannot be read. Reads only the table (a file under /proc, which never waits on a drive), so a
    list of names can tell which of them another file system covers without touching any. */
std::vector<std::string> listMountPoints();

/** The device number of the file system holding the path (st_dev); 0 when it cannot be read. */
juce::uint64 getVolumeId (const juce::File& path);

struct VolumeSpace
{
    juce::int64 totalBytes = 0;
    juce::int64 freeBytes = 0; // available to this user
};

/** Size and free space of the file system holding the path, or of its nearest existing parent folder. */
VolumeSpace getVolumeSpace (const juce::File& path);

namespace testing
{
/** Where the drive list comes from; a default-constructed value means the real system. A test that gives
    a mount table gives the two folders too, so that no label or flag of the real machine leaks in. */
struct DriveSources
{
    std::optional<juce::String> mountInfo;                         // none: /proc/self/mountinfo
    juce::File labelFolder { "/dev/disk/by-label" };               // label links to the devices
    juce::File blockDeviceFolder { "/sys/dev/block" };             // "major:minor/removable"
};

void setDriveSourcesForTesting (const DriveSources& sources);

/** A fixed list of folders standing for the drives; replaces the mount table entirely (membership is then
    "inside one of the roots"; sizes and ids are taken as given). An empty optional restores the system. */
void setDrivesForTesting (std::optional<std::vector<Drive>> drives);
} // namespace testing
} // namespace Tavro::platform
