/*
 * Writes, copies, moves and deletes files on Linux through folder handles and *at calls, so no
 * step follows a symbolic link where it must not and a half-written file never appears under its
 * final name. AtomicFileWriter writes into a locked temporary ".~name.xxxxxxxx" beside the target
 * and renames it into place under the ExistingTarget policy on commit. Clean-up uses that lock to
 * tell stale temporaries from live ones. SafeFilesInternals builds copies and moves on the writer,
 * falling back from a rename to a checked copy plus deletion. The *Inside functions walk relative
 * paths from an opened root, and mergeSubfolders copies newer files from subfolders up into the
 * root.
 */
#include "SafeFiles.h"

#include <core/Logging.h>
#include <core/platform/PathUtils.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tavro
{
namespace
{
// Test hooks shared by all threads. Readers take a copy under hooksLock, so a hook can be replaced
// while another thread commits.
std::mutex hooksLock;
testing::SafeFileHooks hooks;

testing::SafeFileHooks currentHooks()
{
    std::lock_guard<std::mutex> lock (hooksLock);
    return hooks;
}

// Owns one file descriptor and closes it on destruction or reset. Moving transfers ownership,
// copying is forbidden, and -1 means none.
class Fd
{
public:
    Fd() = default;
    explicit Fd (int f) : fd (f) {}
    ~Fd() { reset(); }
    Fd (Fd&& other) noexcept : fd (other.release()) {}
    Fd& operator= (Fd&& other) noexcept { reset (other.release()); return *this; }
    Fd (const Fd&) = delete;
    Fd& operator= (const Fd&) = delete;

    int get() const noexcept { return fd; }
    bool valid() const noexcept { return fd >= 0; }
    int release() noexcept { const int f = fd; fd = -1; return f; }

    void reset (int f = -1)
    {
        if (fd >= 0)
            ::close (fd);

        fd = f;
    }

private:
    int fd = -1;
};

FileResult lastError() { return FileResult::fromErrno (errno); }

// Accepts only a single path component: an empty name, ".", "..", or anything with a slash is
// refused.
bool isBadName (const std::string& name) { return name.empty() || name == "." || name == ".." || name.find ('/') != std::string::npos; }

// Example: "song.wav" gives ".~song.wav.", and a temporary such as ".~song.wav.1a2b3c4d". Cutting
// the name at 200 bytes keeps any temporary within 211 bytes.
std::string tempPrefix (const std::string& name) { return ".~" + name.substr (0, 200) + "."; }

std::string newTempName (const std::string& name)
{
    char suffix[16];
    // The process id keeps forked processes, which share the generator's state, apart.
    const auto value = (unsigned) juce::Random::getSystemRandom().nextInt() ^ ((unsigned) ::getpid() * 2654435761u);
    // Always eight lowercase hex digits, the fixed length that isTempNameOf and isAnyTempName
    // check for.
    std::snprintf (suffix, sizeof (suffix), "%08x", value);
    return tempPrefix (name) + suffix;
}

bool isTempNameOf (const std::string& entry, const std::string& prefix)
{
    // Requires exactly the prefix plus 8 hex digits. For "a" (prefix ".~a.", 12 bytes in all), a
    // temporary of "a.b" is 14 bytes long and is not matched.
    if (entry.size() != prefix.size() + 8 || entry.compare (0, prefix.size(), prefix) != 0)
        return false;

    for (size_t i = prefix.size(); i < entry.size(); ++i)
        if (! std::isxdigit ((unsigned char) entry[i]))
            return false;

    return true;
}

// The process's umask without changing it (umask(2) can only be read by setting it).
mode_t currentUmask()
{
    // Linux gives the Umask line in octal; strtoul skips the tab, and base 8 reads "0022" as 022.
    if (const auto status = platform::readSmallFile ("/proc/self/status"))
    {
        const auto at = status->find ("Umask:");

        if (at != std::string::npos)
            return (mode_t) std::strtoul (status->c_str() + at + 6, nullptr, 8) & 0777;
    }

    // Used when /proc cannot be read or the line is absent.
    return 022;
}

// The names of a folder's entries, without "." and "..".
bool listFolder (int folderFd, std::vector<std::string>& names)
{
    // A second descriptor for the folder, because closedir closes the one fdopendir took, and the
    // caller's folderFd must stay open.
    const int copy = ::openat (folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (copy < 0)
        return false;

    DIR* dir = ::fdopendir (copy);

    if (dir == nullptr)
    {
        ::close (copy);
        return false;
    }

    while (auto* entry = ::readdir (dir))
        if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
            names.emplace_back (entry->d_name);

    ::closedir (dir);
    return true;
}

// Any writer's temporary: ".~" + a name of at most 200 bytes + "." + 8 hex digits.
bool isAnyTempName (const std::string& entry)
{
    // At least 12 bytes (".~", one name byte, ".", 8 digits), with the dot exactly 9 bytes from
    // the end.
    if (entry.size() < 2 + 1 + 1 + 8 || entry.compare (0, 2, ".~") != 0 || entry[entry.size() - 9] != '.')
        return false;

    for (size_t i = entry.size() - 8; i < entry.size(); ++i)
        if (! std::isxdigit ((unsigned char) entry[i]))
            return false;

    return true;
}

// Removes one temporary when no live writer holds it; its size goes to `bytes`. A writer keeps an
// exclusive flock on its temporary from before it has a name (O_TMPFILE) or, where the file system has
// no unnamed files, creates it with mode 0 and gives it its mode only once it holds the lock.
bool removeIfStale (int folderFd, const std::string& entry, juce::int64& bytes)
{
    struct stat st {};

    // Only regular files are ever removed, and the name is looked at without following a link.
    if (::fstatat (folderFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || ! S_ISREG (st.st_mode))
        return false;

    // A mode-0 file is a named writer's temporary before it has locked. One whose status changed
    // more than 60 seconds ago is removed; a younger one is kept.
    if ((st.st_mode & 07777) == 0)
    {
        // Being made right now, or left by a writer killed before it locked: only the old ones go.
        if (::time (nullptr) - st.st_ctime > 60 && ::unlinkat (folderFd, entry.c_str(), 0) == 0)
        {
            // The size is counted only when the unlink itself succeeded.
            bytes += (juce::int64) st.st_size;
            return true;
        }

        return false;
    }

    Fd fd (::openat (folderFd, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat held {}, now {};

    // A live writer holds LOCK_EX until it commits or aborts, so this non-blocking try fails and
    // the file is kept. The lock taken here lasts until fd goes out of scope, past the unlink. The
    // inode and device are then compared with what the name points at now.
    if (! fd.valid() || ::flock (fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat (fd.get(), &held) != 0)
        return false;

    // Still the same file under that name (a writer's commit may have taken the name away meanwhile).
    if (::fstatat (folderFd, entry.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == held.st_ino
        && now.st_dev == held.st_dev && ::unlinkat (folderFd, entry.c_str(), 0) == 0)
    {
        bytes += (juce::int64) held.st_size;
        return true;
    }

    return false;
}

// Removes temporaries of the named file that no live writer holds.
void removeStaleTemporaries (int folderFd, const std::string& name)
{
    std::vector<std::string> names;

    if (! listFolder (folderFd, names))
        return;

    // Only temporaries of this one name are considered; the freed size is counted but not
    // reported.
    const auto prefix = tempPrefix (name);
    juce::int64 bytes = 0;

    for (auto& entry : names)
        if (isTempNameOf (entry, prefix))
            removeIfStale (folderFd, entry, bytes);
}

// rename(2) that never replaces: renameat2's flag, or link and unlink where the file system lacks it.
int renameNoReplace (int fromDir, const std::string& from, int toDir, const std::string& to)
{
    // RENAME_NOREPLACE fails with EEXIST when the target exists, and renameWithPolicy uses that to
    // try the next sibling name.
    if (::renameat2 (fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;

    // Only a missing flag or system call falls back to linking. Any other error, EEXIST included,
    // is returned with errno kept.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;

    // linkat also fails with EEXIST when the name is taken, so the no-replace rule holds on this
    // path too. The source name goes only after the new link exists.
    if (::linkat (fromDir, from.c_str(), toDir, to.c_str(), 0) != 0)
        return -1;

    ::unlinkat (fromDir, from.c_str(), 0);
    return 0;
}

// "name (n).ext": the extension is what follows the last dot, unless the name starts with it.
std::string siblingName (const std::string& name, int n)
{
    // Examples: "take.wav" with 2 gives "take (2).wav"; ".hidden" with 2 gives ".hidden (2)";
    // "notes" with 3 gives "notes (3)".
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
    // replace is a plain rename over whatever is there; a non-empty folder in the way is reported
    // as exists.
    if (existing == ExistingTarget::replace)
    {
        if (::renameat (fromDir, from.c_str(), toDir, to.c_str()) != 0)
            return errno == ENOTEMPTY ? FileResult::failure (FileError::exists, ENOTEMPTY) : lastError();

        finalName = to;
        return {};
    }

    // refuse tries only the name itself. keepBoth tries "name", then "name (2)", and so on up to
    // 9999, until one is free.
    for (int n = 1; n < 10000; ++n)
    {
        const auto candidate = n == 1 ? to : siblingName (to, n);

        if (renameNoReplace (fromDir, from, toDir, candidate) == 0)
        {
            finalName = candidate;
            return {};
        }

        // Any error other than a taken name ends the search at once, reported from errno.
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
    // More than 40 hops is taken for a loop and gives an empty result.
    for (int hops = 0; hops < 40; ++hops)
    {
        struct stat st {};

        if (::lstat (path.c_str(), &st) != 0 || ! S_ISLNK (st.st_mode))
            return path;

        const auto target = platform::readLink (path);

        // A link that cannot be read also gives empty, which open reports as a loop.
        if (target.empty())
            return {};

        // Example: "/a/b/link" pointing to "x/y" becomes "/a/b/x/y"; an absolute target replaces
        // the whole path.
        path = target.front() == '/' ? target : path.substr (0, path.rfind ('/') + 1) + target;
    }

    return {};
}

// Needs an absolute path. "/song" gives folder "/" and name "song"; "/a/" fails because its name
// is empty.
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
    // Empty tokens, such as those between repeated slashes, are skipped; only "." and ".." make
    // the whole path invalid.
    for (auto& token : juce::StringArray::fromTokens (relative, "/", ""))
    {
        if (token.isEmpty())
            continue;

        const auto part = token.toStdString();

        // A component with an embedded NUL would be cut short by the C calls, so it is refused
        // too.
        if (part == "." || part == ".." || part.find ('\0') != std::string::npos)
            return false;

        parts.push_back (part);
    }

    return ! parts.empty();
}

// A marker, not a real mode. Folders made with it keep what mkdir gives; any other mode is set by
// fchmod after the folder is opened.
constexpr mode_t defaultFolderMode = (mode_t) -1; // 0777 less the umask, as mkdir(2) gives

FileResult applyOwner (int fd, const Ownership& owner)
{
    if (owner.isSet() && ::fchown (fd, owner.uid, owner.gid) != 0)
        return lastError();

    return {};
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
            // With an explicit mode, the folder starts as 0700 and gets its mode and owner only
            // once it has been opened.
            made = ::mkdirat (current.get(), part.c_str(), mode == defaultFolderMode ? 0777 : 0700) == 0;

            // EEXIST means another process made the folder meanwhile. It is then opened like an
            // existing one, and made stays false, so it gets no mode or owner.
            if (! made && errno != EEXIST)
                return lastError();

            next.reset (::openat (current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }

        if (! next.valid())
        {
            const int e = errno;
            struct stat st {};

            // Tells a link in the way (refused by O_NOFOLLOW) from a file or other non-folder;
            // otherwise the open's own errno is reported.
            if (::fstatat (current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                return FileResult::failure (S_ISLNK (st.st_mode) ? FileError::isLink : FileError::notRegular, e);

            return FileResult::fromErrno (e);
        }

        // Only folders made here get the mode and owner; existing ones are left as they are.
        if (made)
        {
            if (mode != defaultFolderMode && ::fchmod (next.get(), mode) != 0)
                return lastError();

            if (auto r = applyOwner (next.get(), owner); ! r)
                return r;
        }

        // Each component is opened relative to the previous handle, so a component swapped for a
        // link meanwhile is refused, never followed.
        current = std::move (next);
    }

    out = std::move (current);
    return {};
}

// Deletes folder/name: a link or file by unlinking it, a folder with everything in it, walked by
// handle. Goes on past failures and reports the first.
FileResult deleteEntryAt (int folderFd, const std::string& name, int depth = 0)
{
    // An entry that is already gone counts as deleted.
    struct stat st {};

    if (::fstatat (folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? FileResult() : lastError();

    if (! S_ISDIR (st.st_mode))
        return ::unlinkat (folderFd, name.c_str(), 0) == 0 || errno == ENOENT ? FileResult() : lastError();

    // Past 512 levels the walk stops with ELOOP instead of recursing further.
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

    // Every child is tried, even after a failure; first keeps only the earliest failure.
    for (auto& entry : names)
        if (auto r = deleteEntryAt (sub.get(), entry, depth + 1); ! r && first)
            first = r;

    // Removing the folder fails when a child could not be removed. That error is kept only if no
    // earlier one came first.
    if (::unlinkat (folderFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && first)
        first = lastError();

    return first;
}

// Gives folder/name, and everything below it when it is a folder, the owner, without following
// links. Stops at the first failure; with no owner set there is nothing to do.
FileResult chownTreeAt (int folderFd, const std::string& name, const Ownership& owner, int depth = 0)
{
    if (! owner.isSet())
        return {};

    if (::fchownat (folderFd, name.c_str(), owner.uid, owner.gid, AT_SYMLINK_NOFOLLOW) != 0)
        return lastError();

    Fd sub (::openat (folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

    // A file or link fails to open as a folder, which ends the walk here. Past 512 levels, the
    // rest is left as it is.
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
    // Examples: "/" and "a" give "/a"; "/x" and "a" give "/x/a".
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Settings shared by every file of one copy: the owner to give new entries, and whether each file
// is fsynced before its rename.
struct CopyContext
{
    Ownership owner;
    bool syncFiles = false;
};
} // namespace

//==============================================================================
struct SafeFilesInternals
{
    // Copies one regular file folder/name to the target folder under the policy, never following a
    // link at either end. The copy keeps the source's mode and modification time; a source that
    // changed while it was read fails the copy.
    static FileResult copyRegularAt (int fromDir, const std::string& fromName, int toDir, const std::string& toPath,
                                     const std::string& toName, ExistingTarget existing, const CopyContext& context,
                                     std::string* finalName = nullptr)
    {
        // O_NONBLOCK keeps the open of a FIFO from blocking before fstat can refuse it.
        Fd in (::openat (fromDir, fromName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));

        if (! in.valid())
            return errno == ELOOP ? FileResult::failure (FileError::isLink, ELOOP) : lastError();

        struct stat before {};

        if (::fstat (in.get(), &before) != 0)
            return lastError();

        if (! S_ISREG (before.st_mode))
            return FileResult::failure (FileError::notRegular);

        // The writer takes over the folder handle it is given and closes it, so it gets a
        // duplicate and toDir stays open for the caller.
        const int dirCopy = ::fcntl (toDir, F_DUPFD_CLOEXEC, 0);

        if (dirCopy < 0)
            return lastError();

        AtomicFileWriter writer;
        AtomicFileWriter::Options options;
        options.existing = existing;
        options.sync = context.syncFiles;
        options.followLinks = false;

        // With followLinks false, openAt works on the handle alone, and an existing link at the
        // target is refused under replace.
        if (auto r = writer.openAt (dirCopy, toPath, toName, options); ! r)
            return r;

        // The mode is set after openAt has set its own, so the copy gets the source's permission
        // bits.
        if (::fchmod (writer.fd, before.st_mode & 07777) != 0)
            return lastError();

        if (auto r = applyOwner (writer.fd, context.owner); ! r)
            return r;

        // Reads 64 KiB at a time: EINTR retries the read, and a read of zero bytes is the end of
        // the file.
        std::vector<char> buffer (1 << 16);

        for (;;)
        {
            const auto got = ::read (in.get(), buffer.data(), buffer.size());

            if (got < 0 && errno == EINTR)
                continue;

            if (got < 0)
                return lastError();

            if (got == 0)
                break;

            if (auto r = writer.write (buffer.data(), (size_t) got); ! r)
                return r;
        }

        struct stat after {};

        if (::fstat (in.get(), &after) != 0)
            return lastError();

        // Size and modification time are compared before and after reading. Any difference, or
        // fewer bytes written than the size, means the source was written to meanwhile.
        if (after.st_size != before.st_size || writer.getBytesWritten() != before.st_size
            || after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
            return FileResult::failure (FileError::changed);

        // The copy gets the source's modification time, which mergeFolder later compares against.
        auto r = writer.commitWithTime (&before.st_mtim);

        if (r && finalName != nullptr)
            *finalName = writer.name;

        return r;
    }

    // Copies folder/name (a file, a link as a link, or a folder tree) to the target folder.
    static FileResult copyEntryAt (int fromDir, const std::string& fromName, int toDir, const std::string& toPath,
                                   const std::string& toName, ExistingTarget existing, const CopyContext& context,
                                   std::string* finalName = nullptr, int depth = 0)
    {
        struct stat st {}, there {};

        if (::fstatat (fromDir, fromName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return lastError();

        // The target is looked at without following a link; a link at the target is never entered.
        const bool targetExists = ::fstatat (toDir, toName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;

        if (S_ISREG (st.st_mode))
            return copyRegularAt (fromDir, fromName, toDir, toPath, toName, existing, context, finalName);

        if (S_ISLNK (st.st_mode))
        {
            char text[4096];
            const auto n = ::readlinkat (fromDir, fromName.c_str(), text, sizeof (text) - 1);

            if (n < 0)
                return lastError();

            text[n] = 0;

            // A link cannot replace a folder, since renaming a non-folder over a folder fails.
            if (targetExists && existing == ExistingTarget::replace && S_ISDIR (there.st_mode))
                return FileResult::failure (FileError::notRegular);

            // A new link beside the target, renamed into place under the policy.
            for (int attempt = 0; attempt < 100; ++attempt)
            {
                // Up to 100 random names are tried; a name that is already taken is retried.
                const auto temp = newTempName (toName);

                if (::symlinkat (text, toDir, temp.c_str()) != 0)
                {
                    if (errno == EEXIST)
                        continue;

                    return lastError();
                }

                // The link's own owner is set on a best-effort basis; a failure is ignored.
                if (context.owner.isSet())
                    (void) ::fchownat (toDir, temp.c_str(), context.owner.uid, context.owner.gid, AT_SYMLINK_NOFOLLOW);

                std::string used;
                auto r = renameWithPolicy (toDir, temp, toDir, toName, existing, used);

                // On failure, the link made under the temporary name is removed, so nothing is
                // left behind.
                if (! r)
                    ::unlinkat (toDir, temp.c_str(), 0);
                else if (finalName != nullptr)
                    *finalName = used;

                return r;
            }

            return FileResult::failure (FileError::other, EEXIST);
        }

        if (! S_ISDIR (st.st_mode))
            return FileResult::failure (FileError::notRegular);

        if (depth > 512)
            return FileResult::failure (FileError::other, ELOOP);

        std::string used = toName;

        // refuse fails. replace merges only into an existing real folder. keepBoth makes a new
        // sibling folder.
        if (targetExists)
        {
            if (existing == ExistingTarget::refuse)
                return FileResult::failure (FileError::exists, EEXIST);

            if (existing == ExistingTarget::replace)
            {
                if (S_ISLNK (there.st_mode))
                    return FileResult::failure (FileError::isLink);

                if (! S_ISDIR (there.st_mode))
                    return FileResult::failure (FileError::notRegular);
            }
        }

        bool made = false;

        // A new folder is made 0700 while it is filled; the source's mode is applied at the end.
        if (! targetExists || existing == ExistingTarget::keepBoth)
        {
            for (int n = 1; ! made; ++n)
            {
                used = n == 1 ? toName : siblingName (toName, n);

                // Example: with "Takes" taken, "Takes (2)" is tried, then "Takes (3)", stopping
                // with an error beyond 10000.
                if (::mkdirat (toDir, used.c_str(), 0700) == 0)
                    made = true;
                else if (errno != EEXIST || n > 10000)
                    return lastError();
            }
        }

        Fd from (::openat (fromDir, fromName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        Fd to (::openat (toDir, used.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

        if (! from.valid() || ! to.valid())
            return errno == ELOOP ? FileResult::failure (FileError::isLink, ELOOP) : lastError();

        std::vector<std::string> names;

        if (! listFolder (from.get(), names))
            return lastError();

        const auto subPath = joinPath (toPath, used);

        // Entries inside are copied with replace, so files already in a merged folder are
        // overwritten.
        for (auto& entry : names)
            if (auto r = copyEntryAt (from.get(), entry, to.get(), subPath, entry, ExistingTarget::replace, context,
                                      nullptr, depth + 1);
                ! r)
                return r;

        // Only a folder made here gets the source's mode and owner, and only after its contents
        // are in, so a read-only source folder can still be filled.
        if (made)
        {
            if (::fchmod (to.get(), st.st_mode & 07777) != 0)
                return lastError();

            if (auto r = applyOwner (to.get(), context.owner); ! r)
                return r;
        }

        if (finalName != nullptr)
            *finalName = used;

        return {};
    }

    // Moves fromDir/fromName to toDir/toName: a rename, else a checked copy, and only then the source's
    // deletion. What is moved is given to the owner when one is set.
    static FileResult moveAt (int fromDir, const std::string& fromName, int toDir, const std::string& toPath,
                              const std::string& toName, ExistingTarget existing, const Ownership& owner,
                              std::string* finalName)
    {
        struct stat st {}, there {};

        if (::fstatat (fromDir, fromName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return lastError();

        // Checked before any rename, so a mismatch is refused whether the move ends up renaming or
        // copying.
        const bool targetExists = ::fstatat (toDir, toName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;

        if (targetExists)
        {
            if (existing == ExistingTarget::refuse)
                return FileResult::failure (FileError::exists, EEXIST);

            if (existing == ExistingTarget::replace)
            {
                if (S_ISLNK (there.st_mode))
                    return FileResult::failure (FileError::isLink);

                // A folder may replace only a folder, and a non-folder only a non-folder.
                if (S_ISDIR (there.st_mode) != S_ISDIR (st.st_mode))
                    return FileResult::failure (FileError::notRegular);
            }
        }

        std::string used;

        // A test hook can force the copy path even on a single file system.
        if (! currentHooks().moveAlwaysCopies)
        {
            auto r = renameWithPolicy (fromDir, fromName, toDir, toName, existing, used);

            if (r)
            {
                if (finalName != nullptr)
                    *finalName = used;

                // A rename keeps the inode, so ownership is given to the moved tree afterwards.
                return chownTreeAt (toDir, used, owner);
            }

            // Only a cross-device rename (EXDEV) goes on to copying; any other failure is
            // returned.
            if (r.errorNumber != EXDEV)
                return r;
        }

        CopyContext context;
        context.owner = owner;

        if (S_ISREG (st.st_mode))
        {
            // The writer's own temporary and rename; synced, since the source goes next.
            context.syncFiles = true;

            // copyRegularAt's writer uses its own temporary, rename and policy, so no extra name
            // is needed here.
            if (auto r = copyRegularAt (fromDir, fromName, toDir, toPath, toName, existing, context, &used); ! r)
                return r;
        }
        else
        {
            // A link or a tree goes to a temporary name first, so that a failed copy can be taken away whole.
            std::string temp;
            struct stat taken {};

            // Picks a temporary name that is not in use now. copyEntryAt with refuse then fails
            // instead of writing into a name taken meanwhile.
            do
                temp = newTempName (toName);
            while (::fstatat (toDir, temp.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0);

            auto r = copyEntryAt (fromDir, fromName, toDir, toPath, temp, ExistingTarget::refuse, context);

            // syncfs flushes the whole target file system, so the tree is on disk before it takes
            // its final name.
            if (r)
            {
                ::syncfs (toDir);
                r = renameWithPolicy (toDir, temp, toDir, toName, existing, used);
            }

            if (! r)
            {
                // Removes whatever was copied under the temporary name, all of it.
                deleteEntryAt (toDir, temp);
                return r;
            }
        }

        // used is set before the source is deleted, so the caller learns where the copy went even
        // if that deletion fails.
        if (finalName != nullptr)
            *finalName = used;

        // The copy is in place and on the disk: only now does the source go.
        return deleteEntryAt (fromDir, fromName);
    }
};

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

    // The system's text for errorNumber is added in brackets when it is not 0; none gives "ok"
    // without any.
    if (errorNumber != 0)
        text << " (" << std::strerror (errorNumber) << ")";

    return text;
}

FileResult FileResult::fromErrno (int e)
{
    switch (e)
    {
        // errno 0 still counts as a failure, with no system text.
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

//==============================================================================
AtomicFileWriter::~AtomicFileWriter() { abort(); }

// Setting -1 makes a second call, from abort or the destructor, do nothing.
void AtomicFileWriter::closeFolder()
{
    if (folderFd >= 0)
        ::close (folderFd);

    folderFd = -1;
}

// An empty File once the writer is not open.
juce::File AtomicFileWriter::getTemporaryFile() const
{
    return isOpen() ? juce::File (juce::String::fromUTF8 (joinPath (folderPath, tempName).c_str())) : juce::File();
}

FileResult AtomicFileWriter::open (const juce::File& target, Options newOptions)
{
    // Any earlier, uncommitted write is thrown away first.
    abort();

    auto path = target.getFullPathName().toStdString();

    if (path.empty())
        return FileResult::failure (FileError::invalid);

    // Writing through a link replaces the file it points at and leaves the link itself in place.
    if (newOptions.followLinks)
    {
        path = resolveLinks (path);

        if (path.empty())
            return FileResult::failure (FileError::isLink, ELOOP);
    }

    std::string folder, fileName;

    if (! splitPath (path, folder, fileName))
        return FileResult::failure (FileError::invalid);

    // This handle passes to openAt, which owns it from then on.
    const int dir = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (dir < 0)
        return lastError();

    return openAt (dir, folder, fileName, newOptions);
}

FileResult AtomicFileWriter::openAt (int dir, const std::string& dirPath, const std::string& fileName, Options newOptions)
{
    abort();
    // The writer owns dir from here, and every failure path closes it through failWith.
    folderFd = dir;
    folderPath = dirPath;
    name = fileName;
    options = newOptions;
    written = 0;
    targetFile = juce::File (juce::String::fromUTF8 (joinPath (folderPath, name).c_str()));

    auto failWith = [this] (FileResult r)
    {
        closeFolder();
        return r;
    };

    if (isBadName (name))
        return failWith (FileResult::failure (FileError::invalid));

    struct stat old {};
    const bool exists = ::fstatat (folderFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    bool replacing = false;

    if (exists)
    {
        switch (options.existing)
        {
            case ExistingTarget::refuse:
                return failWith (FileResult::failure (FileError::exists, EEXIST));

            case ExistingTarget::replace:
                // Under replace, only an existing regular file, writable for the effective ids
                // (AT_EACCESS), may be replaced.
                if (S_ISLNK (old.st_mode))
                    return failWith (FileResult::failure (FileError::isLink));

                if (! S_ISREG (old.st_mode))
                    return failWith (FileResult::failure (FileError::notRegular));

                // A read-only file stays protected, though a rename over it would work.
                if (::faccessat (folderFd, name.c_str(), W_OK, AT_EACCESS) != 0)
                    return failWith (lastError());

                replacing = true;
                break;

            case ExistingTarget::keepBoth:
                break;
        }
    }

    // Clears temporaries of this name left by killed writers before a new one is made.
    if (options.removeStaleTemporaries)
        removeStaleTemporaries (folderFd, name);

    // A replacement keeps the old file's permission bits. A new file gets 0666 less the umask, for
    // example 0644 under umask 022.
    const mode_t mode = replacing ? (old.st_mode & 07777) : (0666 & ~currentUmask());

    // An unnamed file, locked before it gets a name; otherwise a named one of mode 0 until it is locked.
    int file = ::openat (folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);

    // The open above gives file >= 0 only where the folder's file system supports O_TMPFILE; its
    // 0600 holds only until fchmod. Otherwise the named fallback below runs.
    if (file >= 0)
    {
        const auto procPath = "/proc/self/fd/" + std::to_string (file);
        bool linked = false;

        // The lock comes before the link, so once the file has a name its lock already tells
        // removeIfStale that it is live.
        if (::flock (file, LOCK_EX) == 0 && ::fchmod (file, mode) == 0)
        {
            for (int attempt = 0; attempt < 100 && ! linked; ++attempt)
            {
                tempName = newTempName (name);
                // AT_EMPTY_PATH links the descriptor itself. Where that fails with anything but
                // EEXIST, the /proc/self/fd path is linked with AT_SYMLINK_FOLLOW instead.
                linked = ::linkat (file, "", folderFd, tempName.c_str(), AT_EMPTY_PATH) == 0
                         || (errno != EEXIST
                             && ::linkat (AT_FDCWD, procPath.c_str(), folderFd, tempName.c_str(), AT_SYMLINK_FOLLOW) == 0);

                // Any failure other than a taken name gives up on the unnamed file and falls back
                // to a named one.
                if (! linked && errno != EEXIST)
                    break;
            }
        }

        if (! linked)
        {
            ::close (file);
            file = -1;
        }
    }

    // The named fallback is created with mode 0, so removeIfStale treats it as still being made
    // until fchmod, after the lock, gives it its mode.
    for (int attempt = 0; attempt < 100 && file < 0; ++attempt)
    {
        tempName = newTempName (name);
        file = ::openat (folderFd, tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);

        if (file < 0 && errno != EEXIST)
            return failWith (lastError());

        // A lock or mode failure removes the new file at once, so no mode-0 file is left to wait
        // for clean-up.
        if (file >= 0 && (::flock (file, LOCK_EX) != 0 || ::fchmod (file, mode) != 0))
        {
            const auto r = lastError();
            ::unlinkat (folderFd, tempName.c_str(), 0);
            ::close (file);
            return failWith (r);
        }
    }

    // All 100 tried names were taken.
    if (file < 0)
        return failWith (FileResult::failure (FileError::other, EEXIST));

    // A failure of the fchown below is ignored and leaves the writer's own ids.
    fd = file;

    // The new file takes the old one's owner where we may give it.
    if (replacing && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
        (void) ::fchown (fd, old.st_uid, old.st_gid);

    return {};
}

FileResult AtomicFileWriter::write (const void* data, size_t size)
{
    // A null pointer is allowed only with size 0.
    if (! isOpen() || (data == nullptr && size > 0))
        return FileResult::failure (FileError::invalid);

    auto* p = static_cast<const char*> (data);

    while (size > 0)
    {
        const auto n = ::write (fd, p, size);

        if (n < 0 && errno == EINTR)
            continue;

        // A write of 0 bytes is taken as a full disk, so the loop cannot spin.
        if (n <= 0)
            return n == 0 ? FileResult::failure (FileError::noSpace, ENOSPC) : lastError();

        p += n;
        size -= (size_t) n;
        // written counts the bytes written, which copyRegularAt checks against the source size.
        written += n;
    }

    return {};
}

FileResult AtomicFileWriter::restart()
{
    if (! isOpen())
        return FileResult::failure (FileError::invalid);

    // Truncates and rewinds the same locked temporary, so the content starts over without a new
    // name.
    if (::ftruncate (fd, 0) != 0 || ::lseek (fd, 0, SEEK_SET) != 0)
        return lastError();

    written = 0;
    return {};
}

FileResult AtomicFileWriter::commit (std::optional<juce::Time> modificationTime)
{
    if (! modificationTime)
        return commitWithTime (nullptr);

    const auto ms = modificationTime->toMilliseconds();
    struct timespec when {};
    when.tv_sec = (time_t) (ms / 1000);
    // Negative times work too: -1500 ms gives -1 s and -500000000 ns, which is normalised below to
    // -2 s and 500000000 ns.
    when.tv_nsec = (long) ((ms % 1000) * 1000000);

    if (when.tv_nsec < 0)
    {
        when.tv_sec -= 1;
        when.tv_nsec += 1000000000;
    }

    return commitWithTime (&when);
}

FileResult AtomicFileWriter::commitWithTime (const struct timespec* modificationTime)
{
    if (! isOpen())
        return FileResult::failure (FileError::invalid);

    FileResult r;

    // fsync runs only when asked, and its failure stops the commit.
    if (options.sync && ::fsync (fd) != 0)
        r = lastError();

    if (r && modificationTime != nullptr)
    {
        // UTIME_OMIT leaves the access time alone; only the modification time is set.
        const struct timespec times[2] = { { 0, UTIME_OMIT }, *modificationTime };

        if (::futimens (fd, times) != 0)
            r = lastError();
    }

    if (r)
    {
        // A test hook sees the temporary just before it is renamed.
        if (auto hook = currentHooks().beforeCommitRename)
            hook (getTemporaryFile());

        std::string used;
        // The policy is applied again at rename time, so a target that appeared since open is
        // still handled by it. Under keepBoth, name becomes the sibling that was used.
        r = renameWithPolicy (folderFd, tempName, folderFd, name, options.existing, used);

        if (r)
            name = used;
    }

    // Any failure removes the temporary and closes the folder.
    if (! r)
    {
        abort();
        return r;
    }

    // The lock goes only now that the temporary's name is gone.
    ::close (fd);
    // targetFile now names the final name, which may be a sibling under keepBoth.
    fd = -1;
    targetFile = juce::File (juce::String::fromUTF8 (joinPath (folderPath, name).c_str()));

    // The folder is fsynced only when sync was asked for, and its failure is ignored.
    if (options.sync)
        (void) ::fsync (folderFd); // makes the rename itself durable

    closeFolder();
    return {};
}

void AtomicFileWriter::abort()
{
    // Only an open writer has a temporary to remove; after a commit, abort only closes what is
    // left.
    if (fd >= 0)
    {
        // Unlinked while still locked, so that no other writer's clean-up can take it for a stale one.
        ::unlinkat (folderFd, tempName.c_str(), 0);
        ::close (fd);
        fd = -1;
    }

    closeFolder();
    written = 0;
}

//==============================================================================
namespace
{
// The path with its folder resolved through links, the last component kept as it is.
std::string canonicalParentPath (const std::string& path)
{
    // Empty when the normalised path cannot be split into folder and name.
    std::string folder, name;

    if (! splitPath (platform::normalisePath (path), folder, name))
        return {};

    return joinPath (platform::canonicalPath (folder), name);
}

// A folder handle plus the folder's path and the entry's name, used for the *at calls on one end.
struct Endpoint
{
    Fd folder;
    std::string folderPath, name;
};

FileResult openEndpoint (const juce::File& file, Endpoint& out)
{
    if (! splitPath (file.getFullPathName().toStdString(), out.folderPath, out.name))
        return FileResult::failure (FileError::invalid);

    // The folder must already exist; a missing one fails as notFound.
    out.folder.reset (::open (out.folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return out.folder.valid() ? FileResult() : lastError();
}

FileResult checkNotInside (const juce::File& source, const juce::File& target)
{
    const auto from = canonicalParentPath (source.getFullPathName().toStdString());
    const auto to = canonicalParentPath (target.getFullPathName().toStdString());

    if (from.empty() || to.empty())
        return FileResult::failure (FileError::invalid);

    // Both folders are resolved first, so a link in either folder path does not hide the nesting.
    return platform::pathContains (from, to) ? FileResult::failure (FileError::insideSource) : FileResult();
}

juce::File fileAt (const std::string& folder, const std::string& name)
{
    return juce::File (juce::String::fromUTF8 (joinPath (folder, name).c_str()));
}

// Both ends of a copy or move, opened by handle; a target inside its source is refused first.
FileResult openSourceAndTarget (const juce::File& source, const juce::File& target, Endpoint& from, Endpoint& to)
{
    if (auto r = checkNotInside (source, target); ! r)
        return r;

    if (auto r = openEndpoint (source, from); ! r)
        return r;

    return openEndpoint (target, to);
}
} // namespace

FileResult copyTreeSafely (const juce::File& source, const juce::File& target, ExistingTarget existing, juce::File* copiedTo)
{
    Endpoint from, to;

    if (auto r = openSourceAndTarget (source, target, from, to); ! r)
        return r;

    struct stat st {};
    // A single file is fsynced by the writer; a tree gets one syncfs afterwards instead of one
    // fsync per file.
    const bool single = ::fstatat (from.folder.get(), from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && ! S_ISDIR (st.st_mode);

    CopyContext context;
    context.syncFiles = single;
    std::string used;
    auto r = SafeFilesInternals::copyEntryAt (from.folder.get(), from.name, to.folder.get(), to.folderPath, to.name,
                                              existing, context, &used);

    if (! single)
        ::syncfs (to.folder.get());

    if (r && copiedTo != nullptr)
        *copiedTo = fileAt (to.folderPath, used);

    return r;
}

FileResult moveSafely (const juce::File& source, const juce::File& target, ExistingTarget existing, juce::File* movedTo)
{
    Endpoint from, to;

    if (auto r = openSourceAndTarget (source, target, from, to); ! r)
        return r;

    std::string used;
    auto r = SafeFilesInternals::moveAt (from.folder.get(), from.name, to.folder.get(), to.folderPath, to.name,
                                         existing, {}, &used);

    // used is set once the entry has its final name, even when deleting the source then fails, so
    // movedTo still tells where it went.
    if (! used.empty() && movedTo != nullptr)
        *movedTo = fileAt (to.folderPath, used);

    return r;
}

int removeStaleTemporariesIn (const juce::File& folder, juce::int64* bytes)
{
    const auto path = folder.getFullPathName();

    // A relative path removes nothing, returns 0 and adds nothing to bytes.
    if (! path.startsWithChar ('/'))
        return 0;

    Fd folderFd (::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> names;

    if (! folderFd.valid() || ! listFolder (folderFd.get(), names))
        return 0;

    int removed = 0;
    juce::int64 removedBytes = 0;

    // Matches any writer's temporaries, not just those of one name; live ones stay.
    for (auto& entry : names)
        if (isAnyTempName (entry) && removeIfStale (folderFd.get(), entry, removedBytes))
            ++removed;

    if (bytes != nullptr)
        *bytes += removedBytes;

    return removed;
}

FileResult deleteWithoutFollowingLinks (const juce::File& path)
{
    Endpoint at;

    // A missing folder counts as already deleted.
    if (auto r = openEndpoint (path, at); ! r)
        return r.error == FileError::notFound ? FileResult() : r;

    return deleteEntryAt (at.folder.get(), at.name);
}

//==============================================================================
namespace
{
FileResult openRoot (const juce::File& root, Fd& out)
{
    const auto path = root.getFullPathName();

    if (! path.startsWithChar ('/'))
        return FileResult::failure (FileError::invalid);

    out.reset (::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return out.valid() ? FileResult() : lastError();
}

std::string joinParts (const std::string& rootPath, const std::vector<std::string>& parts, size_t count)
{
    // Example: "/data" with {"a", "b"} and count 2 gives "/data/a/b".
    std::string path = rootPath.empty() ? "/" : rootPath;

    for (size_t i = 0; i < count; ++i)
        path = joinPath (path, parts[i]);

    return path;
}
} // namespace

FileResult deleteInside (const juce::File& root, const juce::String& relative)
{
    std::vector<std::string> parts;
    Fd rootFd, parent;

    if (! splitRelative (relative, parts))
        return FileResult::failure (FileError::invalid);

    if (auto r = openRoot (root, rootFd); ! r)
        return r;

    // Only the folders above the last component are opened, and none is made; a missing one means
    // nothing to delete.
    if (auto r = openChain (rootFd.get(), parts, parts.size() - 1, false, defaultFolderMode, {}, parent); ! r)
        return r.error == FileError::notFound ? FileResult() : r;

    return deleteEntryAt (parent.get(), parts.back());
}

FileResult createFoldersInside (const juce::File& root, const juce::String& relative, mode_t mode, Ownership owner)
{
    std::vector<std::string> parts;
    Fd rootFd, folder;

    if (! splitRelative (relative, parts))
        return FileResult::failure (FileError::invalid);

    if (auto r = openRoot (root, rootFd); ! r)
        return r;

    // Every component, the last one included, is a folder to open or make.
    return openChain (rootFd.get(), parts, parts.size(), true, mode, owner, folder);
}

FileResult moveInside (const juce::File& root, const juce::String& sourceRelative, const juce::String& targetRelative,
                       ExistingTarget existing, Ownership owner)
{
    std::vector<std::string> from, to;
    Fd rootFd, fromFolder, toFolder;

    if (! splitRelative (sourceRelative, from) || ! splitRelative (targetRelative, to))
        return FileResult::failure (FileError::invalid);

    // Refuses a target equal to the source or below it, for example "a/b" into "a/b/c".
    if (to.size() >= from.size() && std::equal (from.begin(), from.end(), to.begin()))
        return FileResult::failure (FileError::insideSource);

    if (auto r = openRoot (root, rootFd); ! r)
        return r;

    if (auto r = openChain (rootFd.get(), from, from.size() - 1, false, defaultFolderMode, {}, fromFolder); ! r)
        return r;

    // Missing target folders are made 0755 and given the owner.
    if (auto r = openChain (rootFd.get(), to, to.size() - 1, true, 0755, owner, toFolder); ! r)
        return r;

    const auto rootPath = root.getFullPathName().toStdString();
    return SafeFilesInternals::moveAt (fromFolder.get(), from.back(), toFolder.get(), joinParts (rootPath, to, to.size() - 1),
                                       to.back(), existing, owner, nullptr);
}

//==============================================================================
namespace
{
struct Merge
{
    // The data folder's handle, from which target folders are opened, and its path, used for log
    // names.
    int rootFd;
    juce::File folder;
};

void mergeFolder (const Merge& merge, int fromFd, const juce::File& fromFolder, std::vector<std::string>& relative, int depth)
{
    std::vector<std::string> names;

    // Past 512 levels, or on a folder that cannot be read, the merge of this branch stops without
    // a log.
    if (depth > 512 || ! listFolder (fromFd, names))
        return;

    for (auto& entry : names)
    {
        struct stat st {};

        if (::fstatat (fromFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;

        const auto source = fromFolder.getChildFile (juce::String::fromUTF8 (entry.c_str()));

        if (S_ISDIR (st.st_mode))
        {
            Fd sub (::openat (fromFd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

            if (sub.valid())
            {
                // relative holds the path below the merged subfolder, pushed and popped around the
                // recursion, so each file lands at the same relative place under the root.
                relative.push_back (entry);
                mergeFolder (merge, sub.get(), source, relative, depth + 1);
                relative.pop_back();
            }

            continue;
        }

        if (! S_ISREG (st.st_mode))
            continue; // links are never followed

        auto target = merge.folder;

        for (auto& part : relative)
            target = target.getChildFile (juce::String::fromUTF8 (part.c_str()));

        target = target.getChildFile (juce::String::fromUTF8 (entry.c_str()));
        const auto what = source.getFullPathName() + " to " + target.getFullPathName();

        // The target's folders are made and entered from the data folder down, never through a link.
        Fd targetFolder;

        // A failure skips only this file, with an error logged.
        if (! openChain (merge.rootFd, relative, relative.size(), true, defaultFolderMode, {}, targetFolder))
        {
            Logging::logMessage ("Copy failed " + what, LogLevel::error);
            continue;
        }

        struct stat there {};

        // Skipped when the target is a regular file at least as new. With a source at 100.5 s, a
        // target at 100.5 s is skipped and one at 100.4 s is replaced.
        if (::fstatat (targetFolder.get(), entry.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (there.st_mode)
            && (st.st_mtim.tv_sec < there.st_mtim.tv_sec
                || (st.st_mtim.tv_sec == there.st_mtim.tv_sec && st.st_mtim.tv_nsec <= there.st_mtim.tv_nsec)))
        {
            Logging::logMessage ("No need to copy " + what, LogLevel::info);
            continue;
        }

        CopyContext context;
        context.syncFiles = true;
        // The copy is synced, replaces the target and keeps the source's time, so a later merge
        // sees the two as equal.
        const auto r = SafeFilesInternals::copyRegularAt (fromFd, entry, targetFolder.get(),
                                                          target.getParentDirectory().getFullPathName().toStdString(),
                                                          entry, ExistingTarget::replace, context);

        if (r)
            Logging::logMessage ("Copy " + what, LogLevel::info);
        else
            Logging::logMessage ("Copy failed " + what + ": " + r.describe(), LogLevel::error);
    }
}
} // namespace

void mergeSubfolders (const juce::File& folder, int nameLength)
{
    Fd rootFd;
    std::vector<std::string> names;

    if (! openRoot (folder, rootFd) || ! listFolder (rootFd.get(), names))
        return;

    for (auto& entry : names)
    {
        // Only entries whose name is exactly nameLength characters long, counted as JUCE
        // characters rather than bytes, are merged.
        if (juce::String::fromUTF8 (entry.c_str()).length() != nameLength)
            continue;

        // O_DIRECTORY with O_NOFOLLOW makes files and links fail to open, so they are skipped.
        Fd sub (::openat (rootFd.get(), entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

        if (! sub.valid())
            continue; // a file or a link

        std::vector<std::string> relative;
        mergeFolder ({ rootFd.get(), folder }, sub.get(), folder.getChildFile (juce::String::fromUTF8 (entry.c_str())),
                     relative, 0);
    }
}

namespace testing
{
// Replaces every hook at once under the lock, so readers see either the old set or the new one.
void setSafeFileHooksForTesting (SafeFileHooks newHooks)
{
    std::lock_guard<std::mutex> lock (hooksLock);
    hooks = std::move (newHooks);
}
} // namespace testing
} // namespace Tavro
