#include "FileDescriptors.h"
#include "DiskWalker.h"

#include <core/platform/PathUtils.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tavro
{
namespace
{
std::mutex hooksLock;
testing::SafeFileHooks hooks;

#if TAVRO_TEST_HOOKS
// Set only while a test's hook is: every other open goes by without taking the lock.
std::atomic<bool> lookHookSet { false };
#endif
} // namespace

//==============================================================================
juce::String FileResult::describe() const
{
    juce::String text;

    switch (error)
    {
        case FileError::none:         return "ok";
        case FileError::notFound:     text = "not found"; break;
        case FileError::permission:   text = "permission denied"; break;
        case FileError::noSpace:      text = "no space left"; break;
        case FileError::exists:       text = "the target exists"; break;
        case FileError::isLink:       text = "a symbolic link is in the way"; break;
        case FileError::notRegular:   text = "not a regular file or folder"; break;
        case FileError::insideSource: text = "the target lies inside the source"; break;
        case FileError::changed:      text = "the source changed while it was copied"; break;
        case FileError::invalid:      text = "invalid path"; break;
        case FileError::other:        text = "failed"; break;
    }

    if (errorNumber != 0)
        text << " (" << std::strerror (errorNumber) << ")";

    return text;
}

FileResult FileResult::fromErrno (int e)
{
    switch (e)
    {
        case 0:         return failure (FileError::other, 0);
        case ENOENT:
        case ENOTDIR:   return failure (FileError::notFound, e);
        case EACCES:
        case EPERM:
        case EROFS:     return failure (FileError::permission, e);
        case ENOSPC:
        case EFBIG:
        case EDQUOT:    return failure (FileError::noSpace, e);
        case EEXIST:    return failure (FileError::exists, e);
        case ELOOP:     return failure (FileError::isLink, e);
        case EISDIR:    return failure (FileError::notRegular, e);
        default:        return failure (FileError::other, e);
    }
}

namespace testing
{
void setSafeFileHooksForTesting (SafeFileHooks newHooks)
{
    std::lock_guard<std::mutex> lock (hooksLock);
    hooks = std::move (newHooks);
#if TAVRO_TEST_HOOKS
    lookHookSet = hooks.betweenLookAndOpen != nullptr;
#endif
}
} // namespace testing

//==============================================================================
namespace descriptors
{
void Fd::reset (int f)
{
    if (fd >= 0)
        ::close (fd);

    fd = f;
}

testing::SafeFileHooks currentHooks()
{
    std::lock_guard<std::mutex> lock (hooksLock);
    return hooks;
}

FileResult lastError() { return FileResult::fromErrno (errno); }

bool isBadName (const std::string& name) { return name.empty() || name == "." || name == ".." || name.find ('/') != std::string::npos; }

std::string tempPrefix (const std::string& name) { return ".~" + name.substr (0, 200) + "."; }

bool isTempName (const std::string& entry)
{
    // ".~", the name (1 to 200 bytes, itself a good name), ".", 8 digits as "%08x" writes them.
    if (entry.size() < 2 + 1 + 1 + 8 || entry.size() > 2 + 200 + 1 + 8 || entry.compare (0, 2, ".~") != 0
        || entry[entry.size() - 9] != '.' || isBadName (entry.substr (2, entry.size() - 11)))
        return false;

    for (size_t i = entry.size() - 8; i < entry.size(); ++i)
        if (! ((entry[i] >= '0' && entry[i] <= '9') || (entry[i] >= 'a' && entry[i] <= 'f')))
            return false;

    return true;
}

std::string newTempName (const std::string& name)
{
    char suffix[16];
    // From the kernel: writers on several threads, and forked processes, each draw their own.
    const auto value = (unsigned) platform::randomBits();
    std::snprintf (suffix, sizeof (suffix), "%08x", value);
    return tempPrefix (name) + suffix;
}

// The process's umask without changing it (umask(2) can only be read by setting it).
mode_t currentUmask()
{
    if (const auto status = platform::readSmallFile ("/proc/self/status"))
    {
        const auto at = status->find ("Umask:");

        if (at != std::string::npos)
            return (mode_t) std::strtoul (status->c_str() + at + 6, nullptr, 8) & 0777;
    }

    return 022;
}

// The names of a folder's entries, without "." and "..", as bytes.
bool listFolder (int folderFd, std::vector<std::string>& names)
{
    return walk::listNames (folderFd, names);
}

// rename(2) that never replaces: renameat2's flag, or link and unlink where the file system lacks it.
int renameNoReplace (int fromDir, const std::string& from, int toDir, const std::string& to)
{
    if (::renameat2 (fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;

    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;

    if (::linkat (fromDir, from.c_str(), toDir, to.c_str(), 0) != 0)
        return -1;

    ::unlinkat (fromDir, from.c_str(), 0);
    return 0;
}

// "name (n).ext": the extension is what follows the last dot, unless the name starts with it.
std::string siblingName (const std::string& name, int n)
{
    const auto dot = name.rfind ('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const auto base = hasExtension ? name.substr (0, dot) : name;
    const auto ext = hasExtension ? name.substr (dot) : std::string();
    return base + " (" + std::to_string (n) + ")" + ext;
}

// Puts `from` in place under the policy; `finalName` gets the name used.
FileResult renameWithPolicy (int fromDir, const std::string& from, int toDir, const std::string& to,
                             ExistingTarget existing, std::string& finalName)
{
    if (existing == ExistingTarget::replace)
    {
        if (::renameat (fromDir, from.c_str(), toDir, to.c_str()) != 0)
            return errno == ENOTEMPTY ? FileResult::failure (FileError::exists, ENOTEMPTY) : lastError();

        finalName = to;
        return {};
    }

    for (int n = 1; n < 10000; ++n)
    {
        const auto candidate = n == 1 ? to : siblingName (to, n);

        if (renameNoReplace (fromDir, from, toDir, candidate) == 0)
        {
            finalName = candidate;
            return {};
        }

        if (errno != EEXIST)
            return lastError();

        if (existing == ExistingTarget::refuse)
            return FileResult::failure (FileError::exists, EEXIST);
    }

    return FileResult::failure (FileError::exists, EEXIST);
}

// The file a path finally names, following symbolic links (relative ones against their folder), so
// that a link is written through. Empty for a link loop.
std::string resolveLinks (std::string path)
{
    for (int hops = 0; hops < 40; ++hops)
    {
        struct stat st {};

        if (::lstat (path.c_str(), &st) != 0 || ! S_ISLNK (st.st_mode))
            return path;

        const auto target = platform::readLink (path);

        if (target.empty())
            return {};

        path = target.front() == '/' ? target : path.substr (0, path.rfind ('/') + 1) + target;
    }

    return {};
}

bool splitPath (const std::string& path, std::string& folder, std::string& name)
{
    const auto slash = path.rfind ('/');

    if (path.empty() || path[0] != '/' || slash == std::string::npos)
        return false;

    folder = slash == 0 ? std::string ("/") : path.substr (0, slash);
    name = path.substr (slash + 1);
    return ! isBadName (name);
}

// "a/b//c" into its components; false for an empty path or any "." or ".." component.
bool splitRelative (const juce::String& relative, std::vector<std::string>& parts)
{
    return splitRelative (relative.toStdString(), parts);
}

bool splitRelative (const std::string& relative, std::vector<std::string>& parts)
{
    if (relative.find ('\0') != std::string::npos)
        return false;

    for (size_t start = 0; start <= relative.size();)
    {
        auto slash = relative.find ('/', start);

        if (slash == std::string::npos)
            slash = relative.size();

        const auto part = relative.substr (start, slash - start);
        start = slash + 1;

        if (part.empty())
            continue;

        if (part == "." || part == "..")
            return false;

        parts.push_back (part);
    }

    return ! parts.empty();
}

FileResult applyOwner (int fd, const Ownership& owner)
{
    if (owner.isSet() && ::fchown (fd, owner.uid, owner.gid) != 0)
        return lastError();

    return {};
}

int reopenHandle (int handle, int flags)
{
    // The magic link of /proc opens the inode the handle holds, not whatever its name names now.
    const auto path = "/proc/self/fd/" + std::to_string (handle);
    return ::open (path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
}

FileResult openRegularFile (int folderFd, const std::string& path, FinalLink link, Fd& out, struct stat* info)
{
    out.reset();

    if (path.empty() || path.find ('\0') != std::string::npos)
        return FileResult::failure (FileError::invalid);

    // The inode the name stands for, held without opening it: a device's driver is not called, a FIFO
    // not waited on, and a refused link is held as the link itself.
    Fd handle (::openat (folderFd, path.c_str(), O_PATH | O_CLOEXEC | (link == FinalLink::refuse ? O_NOFOLLOW : 0)));
    struct stat looked {};

    if (! handle.valid() || ::fstat (handle.get(), &looked) != 0)
        return lastError();

    if (S_ISLNK (looked.st_mode))
        return FileResult::failure (FileError::isLink, ELOOP);

    if (! S_ISREG (looked.st_mode))
        return FileResult::failure (FileError::notRegular, S_ISDIR (looked.st_mode) ? EISDIR : 0);

#if TAVRO_TEST_HOOKS
    if (lookHookSet)
        if (const auto hook = currentHooks().betweenLookAndOpen)
            hook (path);
#endif

    // That inode and no other, whatever took its name since the look; non-blocking as a last guard.
    Fd fd (reopenHandle (handle.get(), O_RDONLY | O_NONBLOCK));
    struct stat st {};

    if (! fd.valid() || ::fstat (fd.get(), &st) != 0)
        return lastError();

    if (! S_ISREG (st.st_mode) || st.st_dev != looked.st_dev || st.st_ino != looked.st_ino)
        return FileResult::failure (FileError::notRegular, 0);

    if (const int flags = ::fcntl (fd.get(), F_GETFL); flags < 0 || ::fcntl (fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return lastError();

    if (info != nullptr)
        *info = st;

    out = std::move (fd);
    return {};
}

FileResult openRegularFile (const std::string& path, FinalLink link, Fd& out, struct stat* info)
{
    return openRegularFile (AT_FDCWD, path, link, out, info);
}

FileResult openRoot (const juce::File& root, Fd& out)
{
    const auto path = root.getFullPathName();

    if (! path.startsWithChar ('/'))
        return FileResult::failure (FileError::invalid);

    out.reset (::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return out.valid() ? FileResult() : lastError();
}

// Opens root/parts[0..count) one component at a time, never following a link; missing folders are
// made when asked, with the mode and owner.
FileResult openChain (int rootFd, const std::vector<std::string>& parts, size_t count, bool create, mode_t mode,
                      const Ownership& owner, Fd& out)
{
    Fd current (::openat (rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    if (! current.valid())
        return lastError();

    for (size_t i = 0; i < count; ++i)
    {
        const auto& part = parts[i];
        bool made = false;
        Fd next (::openat (current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

        if (! next.valid() && errno == ENOENT && create)
        {
            made = ::mkdirat (current.get(), part.c_str(), mode == defaultFolderMode ? 0777 : 0700) == 0;

            if (! made && errno != EEXIST)
                return lastError();

            next.reset (::openat (current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }

        if (! next.valid())
        {
            const int e = errno;
            struct stat st {};

            if (::fstatat (current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                return FileResult::failure (S_ISLNK (st.st_mode) ? FileError::isLink : FileError::notRegular, e);

            return FileResult::fromErrno (e);
        }

        if (made)
        {
            if (mode != defaultFolderMode && ::fchmod (next.get(), mode) != 0)
                return lastError();

            if (auto r = applyOwner (next.get(), owner); ! r)
                return r;
        }

        current = std::move (next);
    }

    out = std::move (current);
    return {};
}

// Deletes folder/name: a link or file by unlinking it, a folder with everything in it, walked by
// handle. Goes on past failures and reports the first.
FileResult deleteEntryAt (int folderFd, const std::string& name, int depth)
{
    struct stat st {};

    if (::fstatat (folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? FileResult() : lastError();

    if (! S_ISDIR (st.st_mode))
        return ::unlinkat (folderFd, name.c_str(), 0) == 0 || errno == ENOENT ? FileResult() : lastError();

    if (depth > 512)
        return FileResult::failure (FileError::other, ELOOP);

    Fd sub (::openat (folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

    if (! sub.valid())
    {
        // Swapped for a link or a file since: remove that itself.
        if (errno == ELOOP || errno == ENOTDIR)
            return ::unlinkat (folderFd, name.c_str(), 0) == 0 ? FileResult() : lastError();

        return lastError();
    }

    std::vector<std::string> names;

    if (! listFolder (sub.get(), names))
        return lastError();

    FileResult first;

    for (auto& entry : names)
        if (auto r = deleteEntryAt (sub.get(), entry, depth + 1); ! r && first)
            first = r;

    if (::unlinkat (folderFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && first)
        first = lastError();

    return first;
}

FileResult chownTreeAt (int folderFd, const std::string& name, const Ownership& owner, int depth)
{
    if (! owner.isSet())
        return {};

    if (::fchownat (folderFd, name.c_str(), owner.uid, owner.gid, AT_SYMLINK_NOFOLLOW) != 0)
        return lastError();

    Fd sub (::openat (folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

    if (! sub.valid() || depth > 512)
        return {}; // not a folder

    std::vector<std::string> names;
    listFolder (sub.get(), names);

    for (auto& entry : names)
        if (auto r = chownTreeAt (sub.get(), entry, owner, depth + 1); ! r)
            return r;

    return {};
}

std::string joinPath (const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}
} // namespace descriptors
} // namespace Tavro
