/*
 * Finds the drives and mounts that paths live on by reading the Linux mount table
 * (/proc/self/mountinfo). parseMountInfo and readMountTable turn the table into MountEntry
 * records, visibleMounts drops mounts hidden by later ones, and longestMountContaining picks the
 * mount a path falls on. systemDrives puts the home folder's mount first, then writable
 * block-device mounts, with labels from a folder of links, removable flags from a folder of block
 * devices and space from statvfs. Test seams in one lock-guarded object can replace those sources,
 * or the whole drive list, which then wins over the system's. kernelMountsFor keeps its own cached
 * copy of the kernel's table for per-path queries.
 */
#include "Drives.h"
#include "Folders.h"
#include "../DiskNames.h"

#include "PathUtils.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Tavro::platform
{
namespace
{
// The seams are built on first use, so that they work from any static initialiser too.
struct Seams
{
    // sources replaces where the table, labels and block devices are read from; fixedDrives, when
    // set, replaces the drive list outright.
    std::mutex lock;
    testing::DriveSources sources;
    std::optional<std::vector<Drive>> fixedDrives;
};

Seams& seams()
{
    // A function-local static is built on its first call, so a caller from another static
    // initialiser never finds it unbuilt.
    static Seams s;
    return s;
}

testing::DriveSources currentSources()
{
    std::lock_guard<std::mutex> guard (seams().lock);
    // A copy is returned so the lock is not held while files are read.
    return seams().sources;
}

std::optional<std::vector<Drive>> currentFixedDrives()
{
    std::lock_guard<std::mutex> guard (seams().lock);
    return seams().fixedDrives;
}

// Mount-table fields escape blanks, tabs, line feeds and backslashes as three octal digits.
std::string decodeOctal (const std::string& s)
{
    std::string out;
    out.reserve (s.size());
    for (size_t i = 0; i < s.size(); ++i)
    {
        const auto isOct = [] (char c) { return c >= '0' && c <= '7'; };
        // i + 3 < size ensures all three digits exist; "a\040b" gives "a b", octal 040 being 32.
        if (s[i] == '\\' && i + 3 < s.size() && isOct (s[i + 1]) && isOct (s[i + 2]) && isOct (s[i + 3]))
        {
            out += (char) (((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += s[i];
    }
    return out;
}

// udev writes unsafe characters of a label as "\xNN".
std::string decodeUdevName (const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
    {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && std::isxdigit ((unsigned char) s[i + 2])
            && std::isxdigit ((unsigned char) s[i + 3]))
        {
            // "My\x20Disk" gives "My Disk"; a backslash not followed by x and two hex digits is
            // kept as it is.
            out += (char) std::stoi (s.substr (i + 2, 2), nullptr, 16);
            i += 3;
            continue;
        }
        out += s[i];
    }
    return out;
}

juce::String labelOf (const juce::File& labelFolder, const std::string& source)
{
    // Only an absolute source can match a link's target; anything else, or no label folder, gives
    // no label.
    if (source.empty() || source[0] != '/' || labelFolder == juce::File())
        return {};

    const auto folder = labelFolder.getFullPathName().toStdString();
    DIR* dir = opendir (folder.c_str());
    if (dir == nullptr)
        return {};

    const auto wanted = normalisePath (source);
    const auto wantedReal = realPath (source);
    std::string found;

    while (auto* entry = readdir (dir))
    {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;

        const auto link = folder + "/" + name;
        auto target = readLink (link);
        if (target.empty())
            continue;
        // An empty target is skipped above; a relative one is taken relative to the label folder.
        if (target[0] != '/')
            target = folder + "/" + target;

        // A match by normalised text, or else by both real paths, so a source named through
        // another link still finds its label.
        if (normalisePath (target) == wanted || (! wantedReal.empty() && realPath (link) == wantedReal))
        {
            found = decodeUdevName (name);
            break;
        }
    }
    closedir (dir);
    // The first matching link wins; a label that does not decode to text gives an empty one.
    return names::decode (found).value_or (juce::String());
}

bool isRemovable (const juce::File& blockFolder, juce::uint64 device)
{
    if (blockFolder == juce::File())
        return false;

    // The node is named after the device numbers: device 8:1 gives "<blockFolder>/8:1".
    const auto node = blockFolder.getFullPathName().toStdString() + "/" + std::to_string (major (device)) + ":"
                      + std::to_string (minor (device));
    auto flag = readSmallFile (node + "/removable");
    // Tried only when the node has no removable file of its own but does hold a partition file.
    if (! flag && access ((node + "/partition").c_str(), F_OK) == 0)
        flag = readSmallFile (node + "/../removable"); // a partition: its disk says
    // No file, or anything but a leading '1', counts as not removable.
    return flag && ! flag->empty() && (*flag)[0] == '1';
}

VolumeSpace spaceOf (const std::string& path)
{
    struct statvfs vfs {};
    if (statvfs (path.c_str(), &vfs) != 0)
        return {};
    // f_bavail counts blocks free to an unprivileged user, so reserved blocks are left out; a
    // failed statvfs gives the default VolumeSpace.
    return { (juce::int64) vfs.f_blocks * (juce::int64) vfs.f_frsize,
             (juce::int64) vfs.f_bavail * (juce::int64) vfs.f_frsize };
}

// A mount is offered as a drive only where this user could create the folder "Tavro" there.
bool canCreateTavroFolderIn (const std::string& mountPoint)
{
    // For "/" this gives "/Tavro", not "//Tavro".
    const auto child = (mountPoint == "/" ? std::string() : mountPoint) + "/Tavro";
    struct stat st {};
    // An existing Tavro must be a folder this process may write to and enter, checked with
    // effective ids; otherwise the mount point itself must allow creating it.
    if (stat (child.c_str(), &st) == 0)
        return S_ISDIR (st.st_mode) && faccessat (AT_FDCWD, child.c_str(), W_OK | X_OK, AT_EACCESS) == 0;

    return stat (mountPoint.c_str(), &st) == 0 && S_ISDIR (st.st_mode)
           && faccessat (AT_FDCWD, mountPoint.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// The mount table; none when it cannot be read. A mount point's bytes stand in the table as they are: a
// line that is not text names no drive we could show, and must not stop the others being read.
std::optional<std::vector<MountEntry>> readMountTable (const testing::DriveSources& src)
{
    // A mountInfo text from the seams stands in for the kernel's table when set.
    const auto text = src.mountInfo ? std::optional<std::string> (src.mountInfo->toStdString())
                                    : readSmallFile ("/proc/self/mountinfo", 16 * 1024 * 1024);
    if (! text)
        return std::nullopt;

    std::string readable;
    for (size_t start = 0; start < text->size();)
    {
        // Each line keeps its line feed, so the kept lines join back into a table; a last line
        // without one runs to the end.
        auto end = text->find ('\n', start);
        end = end == std::string::npos ? text->size() : end + 1;
        const auto line = text->substr (start, end - start);
        if (names::isDecodable (line))
            readable += line;
        start = end;
    }
    // A decode that still fails parses as empty text and gives no mounts.
    return parseMountInfo (names::decode (readable).value_or (juce::String()));
}

struct DriveTable
{
    std::vector<Drive> drives;
    // roots[i] belongs to drives[i]; when there are drives, index 0 is the home drive.
    std::vector<std::string> roots; // canonical form of each drive's root
    std::vector<MountEntry> visible;
    // The device of the home folder's mount; findDriveOf uses it to treat that device's paths
    // specially.
    juce::uint64 homeDevice = 0;
};

std::vector<MountEntry> visibleMounts (const std::vector<MountEntry>& all)
{
    // Quadratic in the number of mounts: an entry is kept only if no later one shares its point,
    // so two mounts on /mnt keep only the second.
    std::vector<MountEntry> visible;

    // A later mount on the same point hides the earlier one.
    for (size_t i = 0; i < all.size(); ++i)
        if (std::none_of (all.begin() + (long) i + 1, all.end(), [&] (const MountEntry& later) { return later.mountPoint == all[i].mountPoint; }))
            visible.push_back (all[i]);

    return visible;
}

const MountEntry* longestMountContaining (const std::vector<MountEntry>& mounts, const std::string& path)
{
    const MountEntry* best = nullptr;
    size_t bestLength = 0;
    for (auto& m : mounts)
    {
        const auto mp = m.mountPoint.toStdString();
        // >= lets a later mount on the same point win, matching visibleMounts where the later one
        // hides the earlier.
        if (pathContains (mp, path) && (best == nullptr || mp.size() >= bestLength))
        {
            best = &m;
            bestLength = mp.size();
        }
    }
    return best;
}

DriveTable systemDrives (bool withDetails)
{
    DriveTable table;
    const auto src = currentSources();

    const auto read = readMountTable (src);
    // An unreadable table, no home folder or a home on no mount all give an empty table.
    if (! read)
        return table;

    table.visible = visibleMounts (*read);

    const auto home = homeFolder();
    // The canonical home path is what the mount points and later lookups are compared with.
    const auto homePath = canonicalPath (home.getFullPathName().toStdString());
    const auto* homeMount = longestMountContaining (table.visible, homePath);
    if (home == juce::File() || homeMount == nullptr)
        return table;

    table.homeDevice = homeMount->device;

    const auto addDrive = [&] (const juce::File& root, const std::string& canonicalRoot, const MountEntry& m)
    {
        Drive d;
        d.root = root;
        d.id = m.device;
        // Without details a drive has only its root, id and the default label; labels, space and
        // removability each need file-system reads.
        if (withDetails)
        {
            d.label = labelOf (src.labelFolder, m.source.toStdString());
            const auto space = spaceOf (canonicalRoot);
            d.totalBytes = space.totalBytes;
            d.freeBytes = space.freeBytes;
            d.removable = isRemovable (src.blockDeviceFolder, m.device);
        }
        if (d.label.isEmpty())
            d.label = "Local Disk";
        table.drives.push_back (d);
        table.roots.push_back (canonicalRoot);
    };

    addDrive (home, homePath, *homeMount);

    for (auto& m : table.visible)
    {
        const auto mp = m.mountPoint.toStdString();
        // One drive per device: another mount of the home device, or of any device already listed,
        // is skipped.
        const bool taken = std::any_of (table.drives.begin(), table.drives.end(),
                                        [&] (const Drive& d) { return d.id == m.device; });
        // The root file system counts only through $HOME; only block devices hold drives.
        if (taken || mp == "/" || ! m.source.startsWith ("/dev/") || ! canCreateTavroFolderIn (mp))
            continue;
        // Here the mount point's own text serves as both the root and its stored canonical form.
        addDrive (juce::File (m.mountPoint), mp, m);
    }
    return table;
}

std::optional<Drive> fixedDriveOf (const std::vector<Drive>& drives, const std::string& path)
{
    std::optional<Drive> best;
    size_t bestLength = 0;
    for (auto& d : drives)
    {
        if (d.root == juce::File())
            continue;
        const auto root = canonicalPath (d.root.getFullPathName().toStdString());
        // The longest containing root wins, so a drive mounted inside another drive's folder owns
        // the paths beneath it.
        if (pathContains (root, path) && (! best || root.size() >= bestLength))
        {
            best = d;
            bestLength = root.size();
        }
    }
    return best;
}
} // namespace

std::vector<MountEntry> parseMountInfo (const juce::String& text)
{
    std::vector<MountEntry> result;
    for (auto& line : juce::StringArray::fromLines (text))
    {
        // Fields are split at blanks; escaped blanks inside a field stay as \040 until
        // decodeOctal.
        auto tokens = juce::StringArray::fromTokens (line, " ", "");
        tokens.removeEmptyStrings();
        // The "-" ending the optional fields is searched from the seventh field on. "36 35 98:0
        // /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw" gives sep 7, fsType "ext3" and
        // source "/dev/root".
        const int sep = tokens.indexOf ("-", false, 6);
        if (tokens.size() < 7 || sep < 0 || sep + 1 >= tokens.size())
            continue;

        const auto numbers = juce::StringArray::fromTokens (tokens[2], ":", "");
        // Both device numbers must be non-empty digit strings; "98:0" gives makedev(98, 0).
        if (numbers.size() != 2 || ! numbers[0].containsOnly ("0123456789") || ! numbers[1].containsOnly ("0123456789")
            || numbers[0].isEmpty() || numbers[1].isEmpty())
            continue;

        MountEntry m;
        m.device = makedev ((unsigned) numbers[0].getLargeIntValue(), (unsigned) numbers[1].getLargeIntValue());
        const auto fsRoot = names::decode (decodeOctal (tokens[3].toStdString()));
        const auto mountPoint = names::decode (decodeOctal (tokens[4].toStdString()));
        // A line with no field after the type gets an empty source.
        const auto source = sep + 2 < tokens.size() ? names::decode (decodeOctal (tokens[sep + 2].toStdString()))
                                                    : std::optional<juce::String> (juce::String());
        if (! fsRoot || ! mountPoint || ! source)
            continue; // escaped bytes that are not text
        m.fsRoot = *fsRoot;
        m.mountPoint = *mountPoint;
        m.fsType = tokens[sep + 1];
        m.source = *source;
        // A mount point that is not absolute drops the line.
        if (! m.mountPoint.startsWith ("/"))
            continue;
        result.push_back (m);
    }
    return result;
}

std::vector<Drive> listDrives()
{
    // A fixed list replaces the system's entirely; only the default label is filled in.
    if (auto fixed = currentFixedDrives())
    {
        for (auto& d : *fixed)
            if (d.label.isEmpty())
                d.label = "Local Disk";
        return *fixed;
    }
    return systemDrives (true).drives;
}

std::optional<Drive> findDriveOf (const juce::File& path)
{
    if (path == juce::File())
        return {};

    // The canonical path is what every root and mount point is compared with.
    const auto p = canonicalPath (path.getFullPathName().toStdString());

    if (auto fixed = currentFixedDrives())
    {
        auto d = fixedDriveOf (*fixed, p);
        if (d && d->label.isEmpty())
            d->label = "Local Disk";
        return d;
    }

    auto table = systemDrives (true);
    if (table.drives.empty())
        return {};

    const auto* m = longestMountContaining (table.visible, p);
    if (m == nullptr)
        return {};

    // On the home device only paths under the home root count; elsewhere on that device a path is
    // on no drive.
    if (m->device == table.homeDevice)
    {
        if (pathContains (table.roots[0], p))
            return table.drives[0];
        return {};
    }

    // Other mounts match by device id, so another mount of a listed device maps to the same drive.
    for (auto& d : table.drives)
        if (d.id == m->device)
            return d;
    return {};
}

bool isOnPresentDrive (const juce::File& path) { return findDriveOf (path).has_value(); }

std::optional<MountOf> findMountOf (const juce::File& path)
{
    if (path == juce::File())
        return {};

    const auto p = canonicalPath (path.getFullPathName().toStdString());
    // The mount table is read even under a fixed drive list, which only narrows the answer below.
    const auto table = readMountTable (currentSources());

    if (! table)
        return {};

    const auto visible = visibleMounts (*table);
    const auto* m = longestMountContaining (visible, p);

    if (m == nullptr)
        return {};

    MountOf found;
    found.mountPoint = juce::File (m->mountPoint);
    found.device = m->device;

    // A fixed list stands for the mount table: a path outside its roots is on no mount.
    if (auto fixed = currentFixedDrives())
    {
        const auto d = fixedDriveOf (*fixed, p);

        if (! d)
            return {};

        // listedRoot lets isMountStillPresent check that this root is still in the fixed list.
        found.listedRoot = d->root;
    }

    return found;
}

namespace
{
// Always the system's own table: what a drive holds up is decided by the kernel's mounts, whatever drive
// list stands in for them. None for a path that is not absolute, or when the table cannot be read.
std::optional<std::vector<MountEntry>> kernelMountsFor (const juce::String& path)
{
    if (! path.startsWithChar ('/'))
        return {};

    // Read again only when the kernel says the table changed (a poll on the open table reports each
    // change once): a save asks about thousands of files at once.
    static std::mutex lock;
    static std::optional<std::vector<MountEntry>> visible;
    // Opened once for the process; a failed open (-1) makes every call read the table again.
    static const int watch = ::open ("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    const std::lock_guard<std::mutex> guard (lock);
    pollfd changed { watch, POLLPRI, 0 };
    // A zero timeout makes poll a check only; POLLPRI or POLLERR means the table changed since the
    // last check.
    const auto hasChanged = watch < 0 || (::poll (&changed, 1, 0) > 0 && (changed.revents & (POLLPRI | POLLERR)) != 0);

    if (! visible || hasChanged)
    {
        // Default sources, so a test's mount table never enters this cache.
        const auto table = readMountTable (testing::DriveSources());
        visible = table ? std::optional<std::vector<MountEntry>> (visibleMounts (*table)) : std::nullopt;
    }

    // A copy is returned so the caller works outside the lock.
    return visible;
}
} // namespace

juce::String mountPointByText (const juce::String& path)
{
    const auto visible = kernelMountsFor (path);

    if (! visible)
        return {};

    // Matched by text alone: links in the path are not followed.
    const auto* m = longestMountContaining (*visible, path.toStdString());
    return m != nullptr ? m->mountPoint : juce::String();
}

juce::String mountPointFollowingLinks (const juce::String& path, const juce::String& stayOn)
{
    const auto mounts = kernelMountsFor (path);

    if (! mounts)
        return {};

    const auto& visible = *mounts;
    // The point of the mount holding p as text, or empty when none does.
    const auto mountOf = [&visible] (const std::string& p)
    {
        const auto* m = longestMountContaining (visible, p);
        return m != nullptr ? m->mountPoint.toStdString() : std::string();
    };
    const auto isMountPoint = [&visible] (const std::string& p)
    {
        return std::any_of (visible.begin(), visible.end(), [&p] (const MountEntry& m) { return m.mountPoint.toStdString() == p; });
    };
    const auto stay = stayOn.toStdString();
    // join avoids a double slash after the root.
    const auto join = [] (const std::string& folder, const std::string& name) { return folder == "/" ? "/" + name : folder + "/" + name; };

    // The components still to walk, the next one last.
    std::vector<std::string> todo;
    const auto pushPath = [&todo] (const std::string& text)
    {
        std::vector<std::string> parts;

        for (size_t start = 0; start <= text.size();)
        {
            // Splits at every slash; empty parts from leading or doubled slashes are skipped when
            // popped.
            const auto end = std::min (text.find ('/', start), text.size());
            parts.push_back (text.substr (start, end - start));
            start = end + 1;
        }

        // Pushed reversed so back() is the next component; a link's target lands on top of what
        // remains of the path.
        todo.insert (todo.end(), parts.rbegin(), parts.rend());
    };

    std::string resolved = "/";
    pushPath (path.toStdString());
    int links = 0;

    while (! todo.empty())
    {
        const auto name = todo.back();
        todo.pop_back();

        if (name.empty() || name == ".")
            continue;

        if (name == "..")
        {
            const auto slash = resolved.rfind ('/');
            // "/a/b" becomes "/a" and "/a" becomes "/"; ".." at the root stays at the root.
            resolved = slash == 0 ? "/" : resolved.substr (0, slash);
            continue;
        }

        const auto next = join (resolved, name);
        const auto mount = mountOf (next);
        // The walk goes on only while the component's mount is stayOn itself or one whose point
        // contains stayOn.
        const auto holdsOurs = mount == stay || pathContains (mount, stay);

        // A mount's root is its own drive's to read (and never a link); so is anything on a drive that
        // does not hold ours.
        if (! holdsOurs)
            return juce::String::fromUTF8 (mount.c_str());

        // A mount point is taken as it stands, without lstat.
        if (isMountPoint (next))
        {
            resolved = next;
            continue;
        }

        struct stat st {};

        // Anything that is not a readable link, and every link after the fortieth, is taken as a
        // plain component.
        if (::lstat (next.c_str(), &st) != 0 || ! S_ISLNK (st.st_mode) || ++links > 40)
        {
            resolved = next;
            continue;
        }

        const auto target = readLink (next);

        if (target.empty())
        {
            resolved = next;
            continue;
        }

        // An absolute target restarts from the root; a relative one resolves from the link's
        // folder, which resolved still is. "/a/l/x" with l -> "../b" ends as "/b/x".
        if (target[0] == '/')
            resolved = "/";

        pushPath (target);
    }

    // Every component walked: the mount of the fully resolved path.
    return juce::String::fromUTF8 (mountOf (resolved).c_str());
}

bool isMountStillPresent (const MountOf& mount)
{
    // For a mount found under a fixed list, its root must still be listed.
    if (mount.listedRoot != juce::File())
    {
        const auto fixed = currentFixedDrives();

        if (! fixed || std::none_of (fixed->begin(), fixed->end(), [&] (const Drive& d) { return d.root == mount.listedRoot; }))
            return false;
    }

    const auto table = readMountTable (currentSources());

    if (! table)
        return false;

    const auto visible = visibleMounts (*table);
    // Present means a visible mount at the same point with the same device id; another file system
    // mounted at that point does not count.
    return std::any_of (visible.begin(), visible.end(), [&] (const MountEntry& m)
                        { return juce::File (m.mountPoint) == mount.mountPoint && m.device == mount.device; });
}

std::vector<std::string> listMountPoints()
{
    // Unlike readMountTable, lines are not filtered for text and hidden mounts are not removed;
    // each absolute point is returned as bytes with octal escapes decoded.
    const auto src = currentSources();
    const auto text = src.mountInfo ? std::optional<std::string> (src.mountInfo->toStdString())
                                    : readSmallFile ("/proc/self/mountinfo", 16 * 1024 * 1024);
    std::vector<std::string> points;

    if (! text)
        return points;

    // The fifth field of each line: "id parent major:minor root mount-point ...".
    for (size_t start = 0; start < text->size();)
    {
        auto end = text->find ('\n', start);
        end = end == std::string::npos ? text->size() : end;
        size_t field = start;

        // Skips four blank-separated fields; a line with fewer leaves field at end and adds
        // nothing. "36 35 98:0 /mnt1 /mnt2 rw" gives "/mnt2".
        for (int skip = 0; skip < 4 && field < end; ++skip)
        {
            field = text->find (' ', field);
            field = field == std::string::npos || field >= end ? end : field + 1;
        }

        const auto stop = std::min (end, text->find (' ', field));

        if (field < stop && (*text)[field] == '/')
            points.push_back (decodeOctal (text->substr (field, stop - field)));

        // end is the line feed or the text's end, so end + 1 steps past it or out of the loop.
        start = end + 1;
    }

    return points;
}

juce::uint64 getVolumeId (const juce::File& path)
{
    if (path == juce::File())
        return 0;

    // With a fixed list the id is that of the drive whose root holds the path, or 0 when none
    // does.
    if (auto fixed = currentFixedDrives())
    {
        const auto d = fixedDriveOf (*fixed, canonicalPath (path.getFullPathName().toStdString()));
        return d ? d->id : 0;
    }

    struct stat st {};
    if (stat (path.getFullPathName().toRawUTF8(), &st) != 0)
        return 0;
    // Otherwise the device number of the file system holding the path; 0 stands for an empty path
    // or a failed stat.
    return (juce::uint64) st.st_dev;
}

VolumeSpace getVolumeSpace (const juce::File& path)
{
    if (path == juce::File())
        return {};

    if (auto fixed = currentFixedDrives())
    {
        const auto d = fixedDriveOf (*fixed, canonicalPath (path.getFullPathName().toStdString()));
        return d ? VolumeSpace { d->totalBytes, d->freeBytes } : VolumeSpace {};
    }

    // A folder that does not exist yet is measured on the file system that would hold it.
    auto p = path.getFullPathName().toStdString();
    // A missing "/data/new/folder" is measured at "/data/new", "/data" or "/", whichever exists
    // first; if even "/" fails, the default VolumeSpace is returned.
    for (;;)
    {
        struct stat st {};
        if (stat (p.c_str(), &st) == 0)
            return spaceOf (p);
        const auto slash = p.find_last_of ('/');
        // A path without any slash also gives the default VolumeSpace.
        if (slash == std::string::npos || p == "/")
            return {};
        p = slash == 0 ? "/" : p.substr (0, slash);
    }
}

namespace testing
{
void setDriveSourcesForTesting (const DriveSources& s)
{
    std::lock_guard<std::mutex> guard (seams().lock);
    // Takes effect on the next read; a call already holding a copy finishes with the old sources,
    // and kernelMountsFor never uses these.
    seams().sources = s;
}

void setDrivesForTesting (std::optional<std::vector<Drive>> drives)
{
    std::lock_guard<std::mutex> guard (seams().lock);
    // std::nullopt returns to the system's own drives.
    seams().fixedDrives = std::move (drives);
}
} // namespace testing
} // namespace Tavro::platform
