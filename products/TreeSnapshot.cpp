#include "TreeSnapshot.h"

#include <core/platform/PathUtils.h>

#include <algorithm>

#include <dirent.h>

namespace product::tree
{
std::string join (const std::string& folder, const std::string& name)
{
    if (name.empty())
        return folder;

    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool listNames (const std::string& folder, std::vector<std::string>& names)
{
    DIR* dir = ::opendir (folder.c_str());

    if (dir == nullptr)
        return false;

    while (auto* entry = ::readdir (dir))
    {
        const std::string name (entry->d_name);

        if (name != "." && name != "..")
            names.push_back (name);
    }

    ::closedir (dir);
    std::sort (names.begin(), names.end());
    return true;
}

bool describe (const std::string& path, TreeEntry& entry, struct stat& st)
{
    if (::lstat (path.c_str(), &st) != 0)
        return false;

    entry = {};

    if (S_ISREG (st.st_mode))
    {
        entry.kind = 'f';
        entry.size = (juce::int64) st.st_size;
    }
    else if (S_ISDIR (st.st_mode))
    {
        entry.kind = 'd';
    }
    else if (S_ISLNK (st.st_mode))
    {
        entry.kind = 'l';
        entry.linkText = Tavro::platform::readLink (path);
    }
    else
    {
        entry.kind = 'o';
    }

    return true;
}

bool addToSnapshot (const std::string& root, const std::string& relative, TreeSnapshot& snapshot,
                    const std::function<bool()>& shouldStop, int depth)
{
    if (shouldStop && shouldStop())
        return false;

    TreeEntry entry;
    struct stat st {};

    if (! describe (join (root, relative), entry, st) || depth > 512)
        return false;

    snapshot[relative] = entry;

    if (entry.kind != 'd')
        return true;

    std::vector<std::string> names;

    if (! listNames (join (root, relative), names))
        return false;

    for (const auto& name : names)
        if (! addToSnapshot (root, relative + "/" + name, snapshot, shouldStop, depth + 1))
            return false;

    return true;
}
} // namespace product::tree

//==============================================================================
namespace product
{
std::optional<TreeSnapshot> snapshotTree (const juce::File& folder, const std::function<bool()>& shouldStop)
{
    const auto root = folder.getFullPathName().toStdString();
    std::vector<std::string> names;

    if (! tree::listNames (root, names))
        return std::nullopt;

    TreeSnapshot snapshot;

    for (const auto& name : names)
        if (! tree::addToSnapshot (root, name, snapshot, shouldStop))
            return std::nullopt;

    return snapshot;
}
} // namespace product
