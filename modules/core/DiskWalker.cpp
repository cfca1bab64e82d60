/*
 * Reads folders through open handles. readEntries lists a private duplicate of a handle, listNames
 * and listNamesAndKinds sort what it yields, and list adds a fstatat, without following links, for
 * each name. walkTree recurses depth first, opening each subfolder by name relative to its parent
 * without following links. Listing failures return false with errno kept across cleanup and
 * sorting, and folders the walk cannot read go to one callback.
 */
#include "DiskWalker.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace Tavro::walk
{
using descriptors::Fd;

namespace
{
Kind kindOf (mode_t mode)
{
    if (S_ISREG (mode)) return Kind::file;
    if (S_ISDIR (mode)) return Kind::folder;
    if (S_ISLNK (mode)) return Kind::link;
    return Kind::other;
}

// depthLeft counts the levels still allowed: with maxDepth 0 the top entries are visited, but each
// subfolder's call gets -1, fails as unreadable and reports its relative path.
bool walkBelow (int folderFd, const std::string& prefix, const Visitor& visit, const std::function<bool()>& shouldStop,
                int depthLeft, bool skipUnreadable, const std::function<void (const std::string&)>& onUnreadable)
{
    std::vector<Entry> entries;

    if (depthLeft < 0 || ! list (folderFd, entries))
    {
        // Told once, by the level that could not read it; the levels above only pass the failure on.
        if (onUnreadable && ! prefix.empty())
            onUnreadable (prefix);

        return false;
    }

    for (const auto& entry : entries)
    {
        if (shouldStop && shouldStop())
            return false;

        // Relative paths are built from the bytes of the names; the top level has an empty prefix,
        // so its names stand alone.
        const auto relative = prefix.empty() ? entry.name : prefix + "/" + entry.name;

        // An entry is entered only when visit returns true and it is a folder; links are never
        // entered.
        if (! visit (relative, entry) || entry.kind != Kind::folder)
            continue;

        // Reopening by name with O_NOFOLLOW means that a folder replaced by a link since the
        // listing fails here instead of being followed.
        const auto sub = openFolderAt (folderFd, entry.name);

        if (! sub.valid())
        {
            if (onUnreadable)
                onUnreadable (relative);

            if (! skipUnreadable)
                return false;

            continue;
        }

        const bool whole = walkBelow (sub.get(), relative, visit, shouldStop, depthLeft - 1, skipUnreadable, onUnreadable);

        // An incomplete walk of a subfolder ends this level unless unreadable folders are skipped;
        // a stop request ends it either way, since shouldStop is asked again.
        if (! whole && (! skipUnreadable || (shouldStop && shouldStop())))
            return false;
    }

    return true;
}
} // namespace

Fd openFolder (const std::string& path, bool followLinkAtEnd)
{
    // A relative path or an embedded NUL is refused with EINVAL, because c_str would cut the path
    // at the NUL and open a different one.
    if (path.empty() || path[0] != '/' || path.find ('\0') != std::string::npos)
    {
        errno = EINVAL;
        return {};
    }

    return Fd (::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinkAtEnd ? 0 : O_NOFOLLOW)));
}

Fd openFolderAt (int folderFd, const std::string& name)
{
    // An embedded NUL is refused for the same reason as in openFolder: the name passed to openat
    // would end early.
    if (descriptors::isBadName (name) || name.find ('\0') != std::string::npos)
    {
        errno = EINVAL;
        return {};
    }

    return Fd (::openat (folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

namespace
{
Listed listedKind (unsigned char type)
{
    switch (type)
    {
        case DT_REG: return Listed::file;
        case DT_DIR: return Listed::folder;
        case DT_LNK: return Listed::link;
        case DT_UNKNOWN: return Listed::unknown;
        default: return Listed::other;
    }
}

// Reads the folder's entries (without "." and ".."), handing each to take.
template <typename Take>
bool readEntries (int folderFd, Take&& take)
{
    // A handle of its own, so the caller's keeps its position and stays open.
    const int copy = ::openat (folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (copy < 0)
        return false;

    // On success fdopendir takes over the copy, which closedir closes later, so the copy is closed
    // directly only when fdopendir fails.
    DIR* dir = ::fdopendir (copy);

    if (dir == nullptr)
    {
        ::close (copy);
        return false;
    }

    bool ok = true;

    for (;;)
    {
        // readdir returns null both at the end and on an error; clearing errno beforehand tells
        // the two apart.
        errno = 0;
        auto* entry = ::readdir (dir);

        if (entry == nullptr)
        {
            ok = errno == 0;
            break;
        }

        if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
            take (*entry);
    }

    // errno is saved so that closedir cannot hide readdir's error from the caller.
    const int e = errno;
    ::closedir (dir);
    errno = e;
    return ok;
}
} // namespace

bool listNames (int folderFd, std::vector<std::string>& names)
{
    const auto first = names.size();
    const bool ok = readEntries (folderFd, [&] (const dirent& entry) { names.emplace_back (entry.d_name); });
    const int e = errno;
    // Only the names appended here are sorted, so the names the caller already held keep their
    // places; errno is restored afterwards.
    std::sort (names.begin() + (std::ptrdiff_t) first, names.end());
    errno = e;
    return ok;
}

bool listNamesAndKinds (int folderFd, std::vector<ListedName>& names)
{
    const auto first = names.size();
    const bool ok = readEntries (folderFd, [&] (const dirent& entry) { names.push_back ({ entry.d_name, listedKind (entry.d_type) }); });
    const int e = errno;
    std::sort (names.begin() + (std::ptrdiff_t) first, names.end(), [] (const ListedName& a, const ListedName& b) { return a.name < b.name; });
    errno = e;
    return ok;
}

std::string pathOfOpenFolder (int folderFd)
{
    // The kernel's own name of the handle: read from /proc, which never waits on the folder's drive.
    char buffer[PATH_MAX + 1];
    const auto link = "/proc/self/fd/" + std::to_string (folderFd);
    // readlink writes no terminating NUL; a result that fills the whole buffer may have been cut,
    // and an answer not starting with "/" is no path, so both give empty.
    const auto size = ::readlink (link.c_str(), buffer, sizeof (buffer));

    if (size <= 0 || (size_t) size >= sizeof (buffer) || buffer[0] != '/')
        return {};

    return std::string (buffer, (size_t) size);
}

Kind kindThroughLink (int folderFd, const Entry& entry)
{
    struct stat target {};

    if (entry.kind != Kind::link)
        return entry.kind;

    // Flags 0 follow the link; a target that is missing or cannot be read gives other.
    if (::fstatat (folderFd, entry.name.c_str(), &target, 0) != 0)
        return Kind::other;

    return S_ISREG (target.st_mode) ? Kind::file : S_ISDIR (target.st_mode) ? Kind::folder : Kind::other;
}

bool list (int folderFd, std::vector<Entry>& entries)
{
    std::vector<std::string> names;

    if (! listNames (folderFd, names))
        return false;

    for (auto& name : names)
    {
        Entry entry;

        // An entry removed between the listing and fstatat is dropped; folderFd is stored as
        // given, not duplicated.
        if (::fstatat (folderFd, name.c_str(), &entry.info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;

        entry.kind = kindOf (entry.info.st_mode);
        entry.folderFd = folderFd;
        entry.name = std::move (name);
        entries.push_back (std::move (entry));
    }

    return true;
}

bool walkTree (int folderFd, const Visitor& visit, const std::function<bool()>& shouldStop, int maxDepth, bool skipUnreadable,
               const std::function<void (const std::string&)>& onUnreadable)
{
    return walkBelow (folderFd, {}, visit, shouldStop, maxDepth, skipUnreadable, onUnreadable);
}
} // namespace Tavro::walk
