#include "DiskWalker.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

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

        const auto relative = prefix.empty() ? entry.name : prefix + "/" + entry.name;

        if (! visit (relative, entry) || entry.kind != Kind::folder)
            continue;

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

        if (! whole && (! skipUnreadable || (shouldStop && shouldStop())))
            return false;
    }

    return true;
}
} // namespace

Fd openFolder (const std::string& path, bool followLinkAtEnd)
{
    if (path.empty() || path[0] != '/' || path.find ('\0') != std::string::npos)
    {
        errno = EINVAL;
        return {};
    }

    return Fd (::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinkAtEnd ? 0 : O_NOFOLLOW)));
}

Fd openFolderAt (int folderFd, const std::string& name)
{
    if (descriptors::isBadName (name) || name.find ('\0') != std::string::npos)
    {
        errno = EINVAL;
        return {};
    }

    return Fd (::openat (folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool listNames (int folderFd, std::vector<std::string>& names)
{
    // A handle of its own, so the caller's keeps its position and stays open.
    const int copy = ::openat (folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (copy < 0)
        return false;

    DIR* dir = ::fdopendir (copy);

    if (dir == nullptr)
    {
        ::close (copy);
        return false;
    }

    const auto first = names.size();
    bool ok = true;

    for (;;)
    {
        errno = 0;
        auto* entry = ::readdir (dir);

        if (entry == nullptr)
        {
            ok = errno == 0;
            break;
        }

        if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
            names.emplace_back (entry->d_name);
    }

    const int e = errno;
    ::closedir (dir);
    std::sort (names.begin() + (std::ptrdiff_t) first, names.end());
    errno = e;
    return ok;
}

Kind kindThroughLink (int folderFd, const Entry& entry)
{
    struct stat target {};

    if (entry.kind != Kind::link)
        return entry.kind;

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
