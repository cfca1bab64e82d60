/*
 * Records a folder tree as a map from relative path to entry kind, file size and link text, never
 * following links. snapshotTree walks the tree by folder handle through the disk walker and fills
 * the map from each entry it visits. The tree helpers do the same work by path: addToSnapshot
 * calls describe (lstat) for one path, then listNames for a folder, and recurses. In both routes a
 * stop request or an unreadable folder discards the whole result.
 */
#include "TreeSnapshot.h"

#include <core/DiskWalker.h>
#include <core/platform/PathUtils.h>

#include <algorithm>

#include <unistd.h>


namespace
{
std::string readLinkAt (int folderFd, const std::string& name)
{
    char text[4096];
    const auto n = ::readlinkat (folderFd, name.c_str(), text, sizeof (text));
    // A read that fills the whole buffer may be cut short, so it yields an empty text, as does a
    // failure.
    return n > 0 && (size_t) n < sizeof (text) ? std::string (text, (size_t) n) : std::string();
}
} // namespace

namespace product::tree
{
std::string join (const std::string& folder, const std::string& name)
{
    if (name.empty())
        return folder;

    // join ("/", "a") gives "/a" rather than "//a"; join ("/x", "a") gives "/x/a".
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool listNames (const std::string& folder, std::vector<std::string>& names)
{
    const auto fd = Tavro::walk::openFolder (folder, true);
    return fd.valid() && Tavro::walk::listNames (fd.get(), names);
}

bool describe (const std::string& path, TreeEntry& entry, struct stat& st)
{
    if (::lstat (path.c_str(), &st) != 0)
        return false;

    // Cleared so that a reused entry keeps no size or link text from its last kind.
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

    // Any entry that fails, or a depth past 512, aborts the whole walk, not just this branch.
    if (! describe (join (root, relative), entry, st) || depth > 512)
        return false;

    snapshot[relative] = entry;

    if (entry.kind != 'd')
        return true;

    std::vector<std::string> names;

    if (! listNames (join (root, relative), names))
        return false;

    // Keys are built as relative + "/" + name, so from relative "" a child is keyed "/name".
    for (const auto& name : names)
        if (! addToSnapshot (root, relative + "/" + name, snapshot, shouldStop, depth + 1))
            return false;

    return true;
}
} // namespace product::tree

//==============================================================================
namespace product
{
std::optional<TreeSnapshot> snapshotTree (const juce::File& folder, const std::function<bool()>& shouldStop, std::string* unreadable)
{
    return snapshotTree (folder.getFullPathName().toStdString(), shouldStop, unreadable);
}

std::optional<TreeSnapshot> snapshotTree (const std::string& folder, const std::function<bool()>& shouldStop, std::string* unreadable)
{
    // Cleared first, so a non-empty value afterwards always comes from this call.
    if (unreadable != nullptr)
        unreadable->clear();

    const auto fd = Tavro::walk::openFolder (folder, true);

    if (! fd.valid())
    {
        if (unreadable != nullptr)
            *unreadable = folder;

        return std::nullopt;
    }

    // Each folder is entered by handle from the one above it, so a folder swapped for a link meanwhile
    // is never followed.
    TreeSnapshot snapshot;
    const auto visit = [&snapshot] (const std::string& relative, const Tavro::walk::Entry& e)
    {
        TreeEntry entry;

        switch (e.kind)
        {
            case Tavro::walk::Kind::file:   entry.kind = 'f'; entry.size = (juce::int64) e.info.st_size; break;
            case Tavro::walk::Kind::folder: entry.kind = 'd'; break;
            case Tavro::walk::Kind::link:   entry.kind = 'l'; entry.linkText = readLinkAt (e.folderFd, e.name); break;
            case Tavro::walk::Kind::other:  entry.kind = 'o'; break;
        }

        snapshot[relative] = entry;
        // Returning true keeps the walk going.
        return true;
    };

    const auto tellUnreadable = [&] (const std::string& relative)
    {
        if (unreadable != nullptr)
            *unreadable = tree::join (folder, relative);
    };

    if (! Tavro::walk::walkTree (fd.get(), visit, shouldStop, 512, false, tellUnreadable))
    {
        // The folder itself could not be listed.
        if (unreadable != nullptr && unreadable->empty() && ! (shouldStop && shouldStop()))
            *unreadable = folder;

        return std::nullopt;
    }

    return snapshot;
}
} // namespace product
