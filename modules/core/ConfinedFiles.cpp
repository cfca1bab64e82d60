#include "ConfinedFiles.h"

#include "FileTrees.h"

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <vector>

namespace Tavro
{
using namespace descriptors;

namespace
{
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

    if (root.empty() || root[0] != '/')
        return FileResult::failure (FileError::invalid);

    rootFd.reset (::open (root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    if (! rootFd.valid())
        return lastError();

    return openChain (rootFd.get(), parts, parts.size(), true, mode, owner, folder);
}

FileResult moveInside (const juce::File& root, const juce::String& sourceRelative, const juce::String& targetRelative,
                       ExistingTarget existing, Ownership owner)
{
    std::vector<std::string> from, to;
    Fd rootFd, fromFolder, toFolder;

    if (! splitRelative (sourceRelative, from) || ! splitRelative (targetRelative, to))
        return FileResult::failure (FileError::invalid);

    if (to.size() >= from.size() && std::equal (from.begin(), from.end(), to.begin()))
        return FileResult::failure (FileError::insideSource);

    if (auto r = openRoot (root, rootFd); ! r)
        return r;

    if (auto r = openChain (rootFd.get(), from, from.size() - 1, false, defaultFolderMode, {}, fromFolder); ! r)
        return r;

    if (auto r = openChain (rootFd.get(), to, to.size() - 1, true, 0755, owner, toFolder); ! r)
        return r;

    const auto rootPath = root.getFullPathName().toStdString();
    return moveEntryAt (fromFolder.get(), from.back(), toFolder.get(), joinParts (rootPath, to, to.size() - 1),
                        to.back(), existing, owner, nullptr);
}
} // namespace Tavro
