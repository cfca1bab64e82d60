/*
 * Copies, moves and deletes files, links and folder trees by folder handle. Each public function
 * splits its path into a parent folder, opened by handle, and a last name; it refuses a target
 * inside its source and hands off to the TreeOperations walks, which look at every entry with
 * fstatat without following links. A regular file is copied through an AtomicFileWriter's
 * temporary and checked against the source's size and modification time before its commit. A link
 * is recreated as a link under a temporary name and renamed into place, and a folder is made or
 * merged into, with its entries copied recursively under replace. A move tries rename first, falls
 * back to that copy only on EXDEV or when the test hook asks, and deletes the source last.
 */
#include "FileTrees.h"

#include "AtomicFileWriter.h"
#include "DiskNames.h"

#include <core/platform/PathUtils.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tavro
{
using namespace descriptors;

namespace descriptors
{
// Settings for one copy walk, passed unchanged down every level of recursion: the owner given to
// what is created, and whether each regular file's writer syncs.
struct CopyContext
{
    Ownership owner;
    bool syncFiles = false;
};

// The copy and move walks; a friend of the writer, whose temporary a file copy fills through the
// target folder's handle.
struct TreeOperations
{
    // A target in the way of a folder copy or a move: refused under refuse; under replace a link is
    // never replaced, and a folder only takes the place of a folder, a file of a file.
    static FileResult checkExistingTarget (bool targetExists, const struct stat& there, const struct stat& source,
                                           ExistingTarget existing)
    {
        // A missing target never conflicts, whatever the policy.
        if (! targetExists)
            return {};

        if (existing == ExistingTarget::refuse)
            return FileResult::failure (FileError::exists, EEXIST);

        // Under keepBoth nothing is checked here, since the caller goes to a free sibling name
        // instead.
        if (existing == ExistingTarget::replace)
        {
            if (S_ISLNK (there.st_mode))
                return FileResult::failure (FileError::isLink);

            // For example, a folder source over a file target (or a file over a folder) is
            // notRegular, while a file over a file passes and is left to the rename.
            if (S_ISDIR (there.st_mode) != S_ISDIR (source.st_mode))
                return FileResult::failure (FileError::notRegular);
        }

        return {};
    }

    // Copies one regular file folder/name to the target folder under the policy, never following a
    // link at either end. The copy keeps the source's mode and modification time; a source that
    // changed while it was read fails the copy.
    static FileResult copyRegularAt (int fromDir, const std::string& fromName, int toDir, const std::string& toPath,
                                     const std::string& toName, ExistingTarget existing, const CopyContext& context,
                                     std::string* finalName = nullptr)
    {
        Fd in;
        struct stat before {};

        // Only a regular file's inode is opened and read; `before` keeps its size and modification
        // time for the check after the read.
        if (auto r = openRegularFile (fromDir, fromName, FinalLink::refuse, in, &before); ! r)
            return r;

        // The writer works on its own close-on-exec duplicate of the folder handle rather than on
        // toDir itself.
        const int dirCopy = ::fcntl (toDir, F_DUPFD_CLOEXEC, 0);

        if (dirCopy < 0)
            return lastError();

        AtomicFileWriter writer;
        AtomicFileWriter::Options options;
        options.existing = existing;
        options.sync = context.syncFiles;
        // With followLinks false, a link at the target name is not written through.
        options.followLinks = false;

        if (auto r = writer.openAt (dirCopy, toPath, toName, options); ! r)
            return r;

        // The mode goes on the temporary before any data; 07777 keeps the permission, setuid,
        // setgid and sticky bits, so 0100644 becomes 0644.
        if (::fchmod (writer.fd, before.st_mode & 07777) != 0)
            return lastError();

        if (auto r = applyOwner (writer.fd, context.owner); ! r)
            return r;

        std::vector<char> buffer (1 << 16);

        for (;;)
        {
            const auto got = ::read (in.get(), buffer.data(), buffer.size());

            // A read interrupted by a signal is retried rather than failing the copy.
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

        // Three checks: the source's size is unchanged, every byte of it was written, and its
        // modification time is unchanged to the nanosecond. For example, a 1000-byte file that
        // grew to 1200 during the read fails as changed, and no commit happens.
        if (after.st_size != before.st_size || writer.getBytesWritten() != before.st_size
            || after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
            return FileResult::failure (FileError::changed);

        // The commit gives the target the source's modification time; `writer.name` then holds the
        // name actually used, which differs from toName under keepBoth.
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

        // Any failed look at the target, not only ENOENT, counts as no target.
        const bool targetExists = ::fstatat (toDir, toName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;

        if (S_ISREG (st.st_mode))
            return copyRegularAt (fromDir, fromName, toDir, toPath, toName, existing, context, finalName);

        if (S_ISLNK (st.st_mode))
        {
            char text[4096];
            // readlinkat does not terminate the text, so one byte is kept for the terminator added
            // below.
            const auto n = ::readlinkat (fromDir, fromName.c_str(), text, sizeof (text) - 1);

            if (n < 0)
                return lastError();

            text[n] = 0;

            // Under replace, a link never takes a folder's place; under refuse and keepBoth
            // renameWithPolicy decides.
            if (targetExists && existing == ExistingTarget::replace && S_ISDIR (there.st_mode))
                return FileResult::failure (FileError::notRegular);

            // A new link beside the target, renamed into place under the policy.
            for (int attempt = 0; attempt < 100; ++attempt)
            {
                // Up to 100 fresh temporary names are tried; EEXIST means the name was taken, so
                // another is drawn.
                const auto temp = newTempName (toName);

                if (::symlinkat (text, toDir, temp.c_str()) != 0)
                {
                    if (errno == EEXIST)
                        continue;

                    return lastError();
                }

                if (context.owner.isSet())
                    (void) ::fchownat (toDir, temp.c_str(), context.owner.uid, context.owner.gid, AT_SYMLINK_NOFOLLOW);

                std::string used;
                auto r = renameWithPolicy (toDir, temp, toDir, toName, existing, used);

                // A refused or failed rename removes the temporary link, so nothing is left beside
                // the target.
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

        // Recursion is bounded at 512 levels and reported with ELOOP.
        if (depth > 512)
            return FileResult::failure (FileError::other, ELOOP);

        std::string used = toName;

        if (auto r = checkExistingTarget (targetExists, there, st, existing); ! r)
            return r;

        bool made = false;

        // A folder is made when the target is missing, or under keepBoth at the first free name: n
        // = 1 tries toName, n = 2 "name (2)", and so on. Under replace over an existing folder,
        // nothing is made and the copy merges into it. 0700 keeps it writable while it is filled.
        if (! targetExists || existing == ExistingTarget::keepBoth)
        {
            for (int n = 1; ! made; ++n)
            {
                used = n == 1 ? toName : siblingName (toName, n);

                if (::mkdirat (toDir, used.c_str(), 0700) == 0)
                    made = true;
                else if (errno != EEXIST || n > 10000)
                    return lastError();
            }
        }

        // Both folders are opened O_NOFOLLOW, so a link swapped in for either since the look fails
        // with ELOOP and is reported as isLink.
        Fd from (::openat (fromDir, fromName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        Fd to (::openat (toDir, used.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

        if (! from.valid() || ! to.valid())
            return errno == ELOOP ? FileResult::failure (FileError::isLink, ELOOP) : lastError();

        std::vector<std::string> names;

        if (! listFolder (from.get(), names))
            return lastError();

        const auto subPath = joinPath (toPath, used);

        // Entries go under replace, so a merge overwrites same-named files; the first failure ends
        // the walk and leaves what was already copied.
        for (auto& entry : names)
            if (auto r = copyEntryAt (from.get(), entry, to.get(), subPath, entry, ExistingTarget::replace, context,
                                      nullptr, depth + 1);
                ! r)
                return r;

        // Only a folder this call made gets the source's mode and owner, a merged-into folder
        // keeps its own. It is set after the contents, so a 0555 source folder does not block its
        // own entries.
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

        const bool targetExists = ::fstatat (toDir, toName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;

        // A move is checked against the target once, up front, whichever path it then takes.
        if (auto r = checkExistingTarget (targetExists, there, st, existing); ! r)
            return r;

        std::string used;

        if (! currentHooks().moveAlwaysCopies)
        {
            auto r = renameWithPolicy (fromDir, fromName, toDir, toName, existing, used);

            if (r)
            {
                if (finalName != nullptr)
                    *finalName = used;

                // A successful rename is followed by chownTreeAt over the moved entry, under the
                // name used.
                return chownTreeAt (toDir, used, owner);
            }

            // Only a cross-file-system failure (EXDEV) falls through to copying; any other rename
            // error is returned as it is.
            if (r.errorNumber != EXDEV)
                return r;
        }

        CopyContext context;
        context.owner = owner;

        if (S_ISREG (st.st_mode))
        {
            // The writer's own temporary and rename; synced, since the source goes next.
            context.syncFiles = true;

            if (auto r = copyRegularAt (fromDir, fromName, toDir, toPath, toName, existing, context, &used); ! r)
                return r;
        }
        else
        {
            // A link or a tree goes to a temporary name first, so that a failed copy can be taken away whole.
            std::string temp;
            struct stat taken {};

            // Names are drawn until one names no entry at all, links included.
            do
                temp = newTempName (toName);
            while (::fstatat (toDir, temp.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0);

            // The copy itself goes to the fresh name under refuse; the user's policy applies only
            // at the rename below.
            auto r = copyEntryAt (fromDir, fromName, toDir, toPath, temp, ExistingTarget::refuse, context);

            if (r)
            {
                ::syncfs (toDir);
                r = renameWithPolicy (toDir, temp, toDir, toName, existing, used);
            }

            if (! r)
            {
                // On any failure the temporary copy is deleted and the source is left as it was.
                deleteEntryAt (toDir, temp);
                return r;
            }
        }

        if (finalName != nullptr)
            *finalName = used;

        // The copy is in place and on the disk: only now does the source go.
        return deleteEntryAt (fromDir, fromName);
    }
};

// Sets up a CopyContext from the arguments and runs the single-file copy.
FileResult copyFileAt (int fromDir, const std::string& fromName, int toDir, const std::string& toPath,
                       const std::string& toName, ExistingTarget existing, bool sync, const Ownership& owner,
                       std::string* finalName)
{
    CopyContext context;
    context.owner = owner;
    context.syncFiles = sync;
    return TreeOperations::copyRegularAt (fromDir, fromName, toDir, toPath, toName, existing, context, finalName);
}

FileResult moveEntryAt (int fromDir, const std::string& fromName, int toDir, const std::string& toPath,
                        const std::string& toName, ExistingTarget existing, const Ownership& owner,
                        std::string* finalName)
{
    return TreeOperations::moveAt (fromDir, fromName, toDir, toPath, toName, existing, owner, finalName);
}
} // namespace descriptors

//==============================================================================
namespace
{
// The path with its folder resolved through links, the last component kept as it is.
std::string canonicalParentPath (const std::string& path)
{
    std::string folder, name;

    // An unsplittable path gives an empty string, which checkNotInside refuses as invalid.
    if (! splitPath (platform::normalisePath (path), folder, name))
        return {};

    return joinPath (platform::canonicalPath (folder), name);
}

struct Endpoint
{
    Fd folder;
    std::string folderPath, name;
};

FileResult openEndpoint (const std::string& path, Endpoint& out)
{
    if (! splitPath (path, out.folderPath, out.name))
        return FileResult::failure (FileError::invalid);

    // The parent folder is opened following links on its own path; only the last name is then
    // handled with the *at calls.
    out.folder.reset (::open (out.folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return out.folder.valid() ? FileResult() : lastError();
}

FileResult checkNotInside (const std::string& source, const std::string& target)
{
    const auto from = canonicalParentPath (source);
    const auto to = canonicalParentPath (target);

    if (from.empty() || to.empty())
        return FileResult::failure (FileError::invalid);

    // Refused when platform::pathContains holds for the source and the target, as for source /x/a
    // and target /x/a/b.
    return platform::pathContains (from, to) ? FileResult::failure (FileError::insideSource) : FileResult();
}

// Both ends of a copy or move, opened by handle; a target inside its source is refused first.
FileResult openSourceAndTarget (const std::string& source, const std::string& target, Endpoint& from, Endpoint& to)
{
    // This check runs on the paths before either handle is opened.
    if (auto r = checkNotInside (source, target); ! r)
        return r;

    if (auto r = openEndpoint (source, from); ! r)
        return r;

    return openEndpoint (target, to);
}
} // namespace

FileResult copyTreeSafely (const juce::File& source, const juce::File& target, ExistingTarget existing, juce::File* copiedTo)
{
    std::string used;
    auto r = copyTreeSafely (names::bytesOf (source), names::bytesOf (target), existing, &used);

    // A name that names::fileOf cannot turn into a juce::File gives an empty File.
    if (r && copiedTo != nullptr)
        *copiedTo = names::fileOf (used).value_or (juce::File());

    return r;
}

FileResult copyTreeSafely (const std::string& source, const std::string& target, ExistingTarget existing, std::string* copiedTo)
{
    Endpoint from, to;

    if (auto r = openSourceAndTarget (source, target, from, to); ! r)
        return r;

    struct stat st {};
    // single: the source exists and is not a folder. Then the writer syncs that one file; a tree
    // is flushed once by syncfs afterwards. A failed look makes single false and leaves the error
    // to copyEntryAt.
    const bool single = ::fstatat (from.folder.get(), from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && ! S_ISDIR (st.st_mode);

    CopyContext context;
    context.syncFiles = single;
    std::string used;
    auto r = TreeOperations::copyEntryAt (from.folder.get(), from.name, to.folder.get(), to.folderPath, to.name,
                                              existing, context, &used);

    if (! single)
        ::syncfs (to.folder.get());

    // The result path is the target's folder path joined with the name used, such as a "name (2)"
    // sibling.
    if (r && copiedTo != nullptr)
        *copiedTo = joinPath (to.folderPath, used);

    return r;
}

FileResult moveSafely (const juce::File& source, const juce::File& target, ExistingTarget existing, juce::File* movedTo)
{
    std::string used;
    auto r = moveSafely (names::bytesOf (source), names::bytesOf (target), existing, &used);

    // movedTo is set whenever a name was used, even on failure, such as a failed deletion of the
    // source after the copy, so the caller learns where the entry now is.
    if (! used.empty() && movedTo != nullptr)
        *movedTo = names::fileOf (used).value_or (juce::File());

    return r;
}

FileResult moveSafely (const std::string& source, const std::string& target, ExistingTarget existing, std::string* movedTo)
{
    Endpoint from, to;

    if (auto r = openSourceAndTarget (source, target, from, to); ! r)
        return r;

    std::string used;
    auto r = TreeOperations::moveAt (from.folder.get(), from.name, to.folder.get(), to.folderPath, to.name,
                                         existing, {}, &used);

    if (! used.empty() && movedTo != nullptr)
        *movedTo = joinPath (to.folderPath, used);

    return r;
}

FileResult deleteWithoutFollowingLinks (const juce::File& path)
{
    return deleteWithoutFollowingLinks (names::bytesOf (path));
}

FileResult deleteWithoutFollowingLinks (const std::string& path)
{
    Endpoint at;

    // Only a missing parent folder counts as deleted; an invalid path or any other failure is
    // returned.
    if (auto r = openEndpoint (path, at); ! r)
        return r.error == FileError::notFound ? FileResult() : r;

    return deleteEntryAt (at.folder.get(), at.name);
}

FileResult createFolderPath (const std::string& path)
{
    // Must be absolute and hold no NUL byte, which the C calls would cut at.
    if (path.empty() || path[0] != '/' || path.find ('\0') != std::string::npos)
        return FileResult::failure (FileError::invalid);

    // Each prefix ending before a '/' is made in turn: "/a/b/c" tries "/a", "/a/b", then "/a/b/c".
    for (size_t end = path.find ('/', 1);; end = path.find ('/', end + 1))
    {
        const auto part = path.substr (0, end);

        // A prefix ending in '/' (from "//" or a trailing slash) is skipped, and EEXIST is ignored
        // even for a file; the final stat catches that case.
        if (! part.empty() && part.back() != '/' && ::mkdir (part.c_str(), 0777) != 0 && errno != EEXIST)
            return lastError();

        if (end == std::string::npos)
            break;
    }

    struct stat st {};
    // The final look follows links, so a link to a folder counts as made; anything else is
    // notRegular with ENOTDIR.
    return ::stat (path.c_str(), &st) == 0 && S_ISDIR (st.st_mode) ? FileResult() : FileResult::failure (FileError::notRegular, ENOTDIR);
}
} // namespace Tavro
