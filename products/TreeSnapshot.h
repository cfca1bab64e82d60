#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace product
{
// What a folder tree holds, by path relative to its top (the bytes of the names, never decoded): the kind of each entry, the size of each file
// and the text of each link. Links are recorded, never followed.
struct TreeEntry
{
    char kind = 'f'; // 'f' file, 'd' folder, 'l' link, 'o' anything else
    juce::int64 size = 0;
    std::string linkText;

    bool operator== (const TreeEntry& other) const
    {
        return kind == other.kind && size == other.size && linkText == other.linkText;
    }
};

using TreeSnapshot = std::map<std::string, TreeEntry>;

// The tree below the folder (the folder itself is not an entry); none when shouldStop said so between
// two entries, or when a folder of the tree cannot be read: unreadable, when given, then gets that
// folder's path (bytes).
std::optional<TreeSnapshot> snapshotTree (const juce::File& folder, const std::function<bool()>& shouldStop = {},
                                          std::string* unreadable = nullptr);
std::optional<TreeSnapshot> snapshotTree (const std::string& folderPath, const std::function<bool()>& shouldStop = {},
                                          std::string* unreadable = nullptr);

// The steps a snapshot is made of, for code that walks a tree entry by entry (a library move).
namespace tree
{
std::string join (const std::string& folder, const std::string& name);

// The names in a folder, sorted so that a move goes through them in one known order.
bool listNames (const std::string& folder, std::vector<std::string>& names);

// The entry at the path, links not followed; st is what lstat said of it.
bool describe (const std::string& path, TreeEntry& entry, struct stat& st);

// Adds the entry at root/relative and, for a folder, everything below it.
bool addToSnapshot (const std::string& root, const std::string& relative, TreeSnapshot& snapshot,
                    const std::function<bool()>& shouldStop, int depth = 0);
} // namespace tree
} // namespace product
