#include "AtomicFileWriter.h"
#include "DiskNames.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tavro
{
using namespace descriptors;

namespace
{
// How old a temporary that no writer holds must be before a sweep takes it: one younger may be a
// writer's that is being made (named before it is locked), or a user's file of a name like ours.
constexpr time_t staleAfterSeconds = 60;

time_t sweepNow()
{
    const auto clock = currentHooks().sweepClock;
    return clock ? clock() : ::time (nullptr);
}

bool isTempNameOf (const std::string& entry, const std::string& prefix)
{
    return entry.size() == prefix.size() + 8 && entry.compare (0, prefix.size(), prefix) == 0 && isTempName (entry);
}

// Removes one temporary when no live writer holds it; its size goes to `bytes`. A writer keeps an
// exclusive flock on its temporary from before it has a name (O_TMPFILE) or, where the file system has
// no unnamed files, creates it with mode 0 and gives it its mode only once it holds the lock. Only a
// file last changed more than a minute ago goes: one younger may be a writer's being made (named before
// it is locked) or a user's of a name like ours. A file with another link stays too: a writer's
// temporary never has one, so its bytes are someone's under another name. Only the inode whose type, age and
// lock were checked is removed: held by a handle from the first look, and still the one under the name
// just before the unlink (a rename between that look and the unlink, in this same folder, is the one
// race left).
bool removeIfStale (int folderFd, const std::string& entry, time_t now, juce::int64& bytes)
{
    Fd handle (::openat (folderFd, entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat held {}, there {};

    if (! handle.valid() || ::fstat (handle.get(), &held) != 0 || ! S_ISREG (held.st_mode) || held.st_nlink > 1)
        return false;

    // Age is the time of its last change, which no user tool can set back (a write, a chmod, a rename
    // and a link all count).
    const bool modeZero = (held.st_mode & 07777) == 0;

    if (now - held.st_ctime <= staleAfterSeconds)
        return false;

    // The lock is tried on that same inode. A mode-0 one that this user may not open was never given its
    // mode by a writer: made by one killed before it locked, and old.
    Fd locked (reopenHandle (handle.get(), O_RDONLY | O_NONBLOCK));

    if (locked.valid() ? ::flock (locked.get(), LOCK_EX | LOCK_NB) != 0 : ! (modeZero && errno == EACCES))
        return false;

    // Still the same file under that name (a writer's commit may have taken the name away meanwhile).
    if (::fstatat (folderFd, entry.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || there.st_ino != held.st_ino
        || there.st_dev != held.st_dev || ::unlinkat (folderFd, entry.c_str(), 0) != 0)
        return false;

    bytes += (juce::int64) held.st_size;
    return true;
}

// Removes temporaries of the named file that no live writer holds.
void removeStaleTemporaries (int folderFd, const std::string& name)
{
    std::vector<std::string> names;

    if (! listFolder (folderFd, names))
        return;

    const auto prefix = tempPrefix (name);
    const auto now = sweepNow();
    juce::int64 bytes = 0;

    for (auto& entry : names)
        if (isTempNameOf (entry, prefix))
            removeIfStale (folderFd, entry, now, bytes);
}
} // namespace

//==============================================================================
AtomicFileWriter::~AtomicFileWriter() { abort(); }

void AtomicFileWriter::closeFolder()
{
    if (folderFd >= 0)
        ::close (folderFd);

    folderFd = -1;
}

juce::File AtomicFileWriter::getTemporaryFile() const
{
    return isOpen() ? names::fileOf (joinPath (folderPath, tempName)).value_or (juce::File()) : juce::File();
}

FileResult AtomicFileWriter::open (const juce::File& target, Options newOptions)
{
    return open (names::bytesOf (target), newOptions);
}

FileResult AtomicFileWriter::open (const std::string& targetPath, Options newOptions)
{
    abort();

    auto path = targetPath;

    if (path.empty())
        return FileResult::failure (FileError::invalid);

    if (newOptions.followLinks)
    {
        path = resolveLinks (path);

        if (path.empty())
            return FileResult::failure (FileError::isLink, ELOOP);
    }

    std::string folder, fileName;

    if (! splitPath (path, folder, fileName))
        return FileResult::failure (FileError::invalid);

    const int dir = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (dir < 0)
        return lastError();

    return openAt (dir, folder, fileName, newOptions);
}

FileResult AtomicFileWriter::open (Fd folder, const std::string& folderPathOfIt, const std::string& fileName, Options newOptions)
{
    abort();

    if (! folder.valid())
        return FileResult::failure (FileError::invalid);

    newOptions.followLinks = false;
    return openAt (folder.release(), folderPathOfIt, fileName, newOptions);
}

FileResult AtomicFileWriter::openAt (int dir, const std::string& dirPath, const std::string& fileName, Options newOptions)
{
    abort();
    folderFd = dir;
    folderPath = dirPath;
    name = fileName;
    options = newOptions;
    written = 0;
    targetFile = names::fileOf (joinPath (folderPath, name)).value_or (juce::File());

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

    // A name the folder cannot hold (too long, say) fails here, not at the commit after every byte.
    if (! exists && errno != ENOENT)
        return failWith (lastError());

    if (exists)
    {
        switch (options.existing)
        {
            case ExistingTarget::refuse:
                return failWith (FileResult::failure (FileError::exists, EEXIST));

            case ExistingTarget::replace:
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

    if (options.removeStaleTemporaries)
        removeStaleTemporaries (folderFd, name);

    // The mode set after the file is made: a replacement's, or one asked for.
    std::optional<mode_t> mode = options.newFileMode;

    if (replacing && ! (options.replaceMode && mode))
        mode = old.st_mode & 07777;

    // An unnamed file, locked before it gets a name; otherwise a named one of mode 0 until it is locked.
    // Nothing can open an unnamed file, so a new one is made with its final mode at once (the umask's,
    // as for any file made here) and only a mode asked for is set afterwards: no per-file read of the
    // umask (/proc) and no chmod on a download's thousands of new files.
    int file = ::openat (folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode ? 0600 : 0666);

    if (file >= 0)
    {
        const auto procPath = "/proc/self/fd/" + std::to_string (file);
        bool linked = false;

        if (::flock (file, LOCK_EX) == 0 && (! mode || ::fchmod (file, *mode) == 0))
        {
            for (int attempt = 0; attempt < 100 && ! linked; ++attempt)
            {
                tempName = newTempName (name);
                linked = ::linkat (file, "", folderFd, tempName.c_str(), AT_EMPTY_PATH) == 0
                         || (errno != EEXIST
                             && ::linkat (AT_FDCWD, procPath.c_str(), folderFd, tempName.c_str(), AT_SYMLINK_FOLLOW) == 0);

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

    const mode_t namedMode = file >= 0 ? 0 : mode ? *mode : (0666 & ~currentUmask());

    for (int attempt = 0; attempt < 100 && file < 0; ++attempt)
    {
        tempName = newTempName (name);
        file = ::openat (folderFd, tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);

        if (file < 0 && errno != EEXIST)
            return failWith (lastError());

        if (file >= 0 && (::flock (file, LOCK_EX) != 0 || ::fchmod (file, namedMode) != 0))
        {
            const auto r = lastError();
            ::unlinkat (folderFd, tempName.c_str(), 0);
            ::close (file);
            return failWith (r);
        }
    }

    if (file < 0)
        return failWith (FileResult::failure (FileError::other, EEXIST));

    fd = file;

    // The new file takes the old one's owner where we may give it.
    if (replacing && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
        (void) ::fchown (fd, old.st_uid, old.st_gid);

    return {};
}

FileResult AtomicFileWriter::write (const void* data, size_t size)
{
    if (! isOpen() || (data == nullptr && size > 0))
        return FileResult::failure (FileError::invalid);

    auto* p = static_cast<const char*> (data);

    while (size > 0)
    {
        const auto n = ::write (fd, p, size);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            return n == 0 ? FileResult::failure (FileError::noSpace, ENOSPC) : lastError();

        p += n;
        size -= (size_t) n;
        written += n;
    }

    return {};
}

FileResult AtomicFileWriter::restart()
{
    if (! isOpen())
        return FileResult::failure (FileError::invalid);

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

    if (options.sync && ::fsync (fd) != 0)
        r = lastError();

    if (r && modificationTime != nullptr)
    {
        const struct timespec times[2] = { { 0, UTIME_OMIT }, *modificationTime };

        if (::futimens (fd, times) != 0)
            r = lastError();
    }

    if (r)
    {
        if (auto hook = currentHooks().beforeCommitRename)
            hook (getTemporaryFile());

        std::string used;
        r = renameWithPolicy (folderFd, tempName, folderFd, name, options.existing, used);

        if (r)
            name = used;
    }

    if (! r)
    {
        abort();
        return r;
    }

    // The lock goes only now that the temporary's name is gone.
    ::close (fd);
    fd = -1;
    targetFile = names::fileOf (joinPath (folderPath, name)).value_or (juce::File());

    if (options.sync)
        (void) ::fsync (folderFd); // makes the rename itself durable

    closeFolder();
    return {};
}

void AtomicFileWriter::abort()
{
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

int removeStaleTemporariesIn (const juce::File& root, const std::vector<std::string>& folderParts, juce::int64* bytes)
{
    Fd rootFd, folderFd;
    std::vector<std::string> names;

    if (! openRoot (root, rootFd) || ! openChain (rootFd.get(), folderParts, folderParts.size(), false, defaultFolderMode, {}, folderFd)
        || ! listFolder (folderFd.get(), names))
        return 0;

    const auto now = sweepNow();
    int removed = 0;
    juce::int64 removedBytes = 0;

    for (auto& entry : names)
        if (isTempName (entry) && removeIfStale (folderFd.get(), entry, now, removedBytes))
            ++removed;

    if (bytes != nullptr)
        *bytes += removedBytes;

    return removed;
}
} // namespace Tavro
