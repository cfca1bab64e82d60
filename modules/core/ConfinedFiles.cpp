/*
 * Confines deletion, folder creation, atomic writing and moving to paths below a root. The
 * relative path is split into parts and the root is opened as a handle. Every part but the last is
 * then reached from the handle before it, so the final step acts on a name inside a folder that is
 * already open. openWriterInside walks that chain itself, so it can make missing folders through a
 * caller's hook and report where a failure arose; the other operations leave the walk to openChain
 * and hand the last part to the shared entry helpers.
 */
#include "ConfinedFiles.h"

#include "FileTrees.h"

#include "DiskNames.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace Tavro
{
using namespace descriptors;

namespace
{
// Text path of the first count parts joined onto the root, starting from "/" when the root is
// empty; for example, root "/opt", parts {"x","y","z"} and count 2 give "/opt/x/y".
std::string joinParts (const std::string& rootPath, const std::vector<std::string>& parts, size_t count)
{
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

    // Only the parent folder is opened, with creation off; a part missing on the way means the
    // target cannot exist, so notFound counts as already deleted.
    if (auto r = openChain (rootFd.get(), parts, parts.size() - 1, false, defaultFolderMode, {}, parent); ! r)
        return r.error == FileError::notFound ? FileResult() : r;

    return deleteEntryAt (parent.get(), parts.back());
}

FileResult createFoldersInside (const juce::File& root, const juce::String& relative, mode_t mode, Ownership owner)
{
    return createFoldersInside (root.getFullPathName().toStdString(), relative.toStdString(), mode, owner);
}

FileResult createFoldersInside (const std::string& root, const std::string& relative, mode_t mode, Ownership owner)
{
    std::vector<std::string> parts;
    Fd rootFd, folder;

    if (! splitRelative (relative, parts))
        return FileResult::failure (FileError::invalid);

    // The root is opened by its path, so links on the way to it are followed, unlike the parts
    // below it; a relative root is refused rather than resolved against the working folder.
    if (root.empty() || root[0] != '/')
        return FileResult::failure (FileError::invalid);

    rootFd.reset (::open (root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    if (! rootFd.valid())
        return lastError();

    // Every part, the last one included, is walked with creation on.
    return openChain (rootFd.get(), parts, parts.size(), true, mode, owner, folder);
}

FileResult openWriterInside (AtomicFileWriter& writer, const juce::File& root, const juce::String& relative,
                             AtomicFileWriter::Options options, const FolderMaker& makeFolder, std::string* failedAt)
{
    std::vector<std::string> parts;
    auto path = names::bytesOf (root);
    Fd folder;

    const auto failAt = [failedAt] (FileResult r, const std::string& where)
    {
        if (failedAt != nullptr)
            *failedAt = where;

        return r;
    };

    if (! splitRelative (relative, parts))
        return failAt (FileResult::failure (FileError::invalid), path);

    if (auto r = openRoot (root, folder); ! r)
        return failAt (r, path);

    // Each part but the last is a folder on the way; path keeps the full path of the open handle
    // for failure reports and for the writer.
    for (size_t i = 0; i + 1 < parts.size(); ++i)
    {
        const auto& name = parts[i];
        const auto next = joinPath (path, name);
        Fd child (::openat (folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

        if (! child.valid() && errno == ENOENT)
        {
            // EEXIST counts as made, since another process may create the folder between the
            // failed open and mkdirat; the folder is then reopened with O_NOFOLLOW, so a link put
            // there in the meantime still fails.
            const int error = makeFolder ? makeFolder (folder.get(), name, next)
                                         : (::mkdirat (folder.get(), name.c_str(), 0777) == 0 || errno == EEXIST ? 0 : errno);

            // A name that is too long is blamed on the new folder's path, and any other refusal on
            // the parent folder that refused it.
            if (error != 0)
                return failAt (FileResult::fromErrno (error), error == ENAMETOOLONG ? next : path);

            child.reset (::openat (folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }

        if (! child.valid())
        {
            // errno is saved before fstatat can overwrite it; fstatat, which does not follow
            // links, tells a link (isLink) or a non-folder (notRegular) standing where a folder
            // goes.
            const int error = errno;
            struct stat st {};

            if (::fstatat (folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && ! S_ISDIR (st.st_mode))
                return failAt (FileResult::failure (S_ISLNK (st.st_mode) ? FileError::isLink : FileError::notRegular, error), next);

            return failAt (FileResult::fromErrno (error), next);
        }

        folder = std::move (child);
        path = next;
    }

    // The last open folder handle moves into the writer, which works on the file by name inside
    // it.
    const auto r = writer.open (std::move (folder), path, parts.back(), options);

    if (! r)
    {
        // A link, a non-regular entry or a name that is too long is reported at the file's own
        // path; any other failure is reported at its folder.
        const bool inTheWay = r.error == FileError::isLink || r.error == FileError::notRegular || r.errorNumber == ENAMETOOLONG;
        failAt (r, inTheWay ? joinPath (path, parts.back()) : path);
    }

    return r;
}

FileResult moveInside (const juce::File& root, const juce::String& sourceRelative, const juce::String& targetRelative,
                       ExistingTarget existing, Ownership owner)
{
    std::vector<std::string> from, to;
    Fd rootFd, fromFolder, toFolder;

    if (! splitRelative (sourceRelative, from) || ! splitRelative (targetRelative, to))
        return FileResult::failure (FileError::invalid);

    // The target may not be the source or lie below it: from {"a","b"} to {"a","b","c"} matches on
    // the first two parts and is refused before anything is opened.
    if (to.size() >= from.size() && std::equal (from.begin(), from.end(), to.begin()))
        return FileResult::failure (FileError::insideSource);

    if (auto r = openRoot (root, rootFd); ! r)
        return r;

    if (auto r = openChain (rootFd.get(), from, from.size() - 1, false, defaultFolderMode, {}, fromFolder); ! r)
        return r;

    // The source chain is only opened, while the target's missing folders are made with 0755 and
    // given to the owner.
    if (auto r = openChain (rootFd.get(), to, to.size() - 1, true, 0755, owner, toFolder); ! r)
        return r;

    const auto rootPath = root.getFullPathName().toStdString();
    return moveEntryAt (fromFolder.get(), from.back(), toFolder.get(), joinParts (rootPath, to, to.size() - 1),
                        to.back(), existing, owner, nullptr);
}
} // namespace Tavro
