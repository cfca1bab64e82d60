#pragma once

#include "FileDescriptors.h"

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

// The one walker of folders that users and archives fill. Names stay the bytes the directory holds;
// every entry is reached relative to its folder's handle and never through a link.
namespace Tavro::walk
{
using descriptors::Fd;

enum class Kind { file, folder, link, other };

struct Entry
{
    std::string name;     // the bytes of the directory entry
    Kind kind = Kind::other;
    struct stat info {};  // what fstatat said of it, links not followed
    int folderFd = -1;    // its folder's handle, open while a walk's visitor runs
};

// Opens an absolute folder (bytes). Links on the way to it are followed; one at the folder itself only
// when asked.
descriptors::Fd openFolder (const std::string& path, bool followLinkAtEnd = false);

// Opens the folder folderFd/name, never through a link.
descriptors::Fd openFolderAt (int folderFd, const std::string& name);

// The names in an open folder (without "." and ".."), sorted by their bytes. False when it cannot be read.
bool listNames (int folderFd, std::vector<std::string>& names);

// What a folder's own listing says an entry is, before anyone looks at the entry: unknown where the file
// system does not say. A mount point is listed as the folder it covers.
enum class Listed { file, folder, link, other, unknown };

struct ListedName
{
    std::string name;
    Listed kind = Listed::unknown;
};

// The names in an open folder with what the listing says of each, sorted by their bytes, without a
// call on any entry: an entry on a drive that stops answering (a mount point inside) holds nothing up.
bool listNamesAndKinds (int folderFd, std::vector<ListedName>& names);

// Where an open folder is, as the kernel names it (no call on the disk); empty when it cannot say.
std::string pathOfOpenFolder (int folderFd);

// The same, each described without following links. An entry gone since the listing is left out.
bool list (int folderFd, std::vector<Entry>& entries);

// What a listed entry is, a link taken as what it leads to (other when it leads nowhere), for lists
// that show what the user would open through it.
Kind kindThroughLink (int folderFd, const Entry& entry);

// Calls visit for every entry below the open folder, depth first, names in byte order, with its path
// relative to the folder ("a/b", bytes). A folder is entered when visit returns true. False when
// shouldStop said so, or when a folder could not be read or was swapped for something else meanwhile:
// such a folder is told to onUnreadable with its relative path (with skipUnreadable it is passed over,
// and the walk goes on).
using Visitor = std::function<bool (const std::string& relative, const Entry& entry)>;
bool walkTree (int folderFd, const Visitor& visit, const std::function<bool()>& shouldStop = {}, int maxDepth = 512,
               bool skipUnreadable = false, const std::function<void (const std::string&)>& onUnreadable = {});
} // namespace Tavro::walk
